/*
 * Checks how a stream opens, borrows, positions and closes a C runtime FILE, and which state bits
 * remain after each step. A table of open modes with their visible effects drives two tests: one
 * opens each listed combination, the other expects failbit for the combinations not listed. A
 * derived probe exposes the handle, so tests can use the runtime directly and then learn from the
 * disk or the descriptor whether the stream closed it. Seeking replaces the state with its own
 * result, whereas telling the position leaves the state alone.
 */
#include "foundation/KySimpleStream.h"

#include <cerrno>
#include <cstdio>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include "support/KyTempDir.h"

using LW_HTTP::ios_base;
using LW_HTTP::KySimpleStream;

namespace {

// Lets a test reach the handle to probe what the runtime opened.
struct ProbeStream : KySimpleStream {
    using KySimpleStream::KySimpleStream;
    // Ask again after a reopen, since the stream then holds a different handle.
    std::FILE* handle() const { return file; }
};

// Where the runtime can tell (POSIX), a closed stream has closed its descriptor.
#ifdef _WIN32
int descriptorOf(std::FILE*) {
    // There is no descriptor to probe here; the value goes to a check that does nothing.
    return -1;
}
void expectDescriptorOpen(int, bool) {}
#else
int descriptorOf(std::FILE* f) {
    return ::fileno(f);
}
void expectDescriptorOpen(int fd, bool open) {
    // errno is read only after fcntl has returned -1, so a stale value cannot mislead. EBADF means
    // that the number is not an open descriptor; another error still counts as open.
    EXPECT_EQ(::fcntl(fd, F_GETFD) != -1 || errno != EBADF, open) << "descriptor " << fd;
}
#endif
// Needs a FILE that is still open. After a close, use the overload above with a number saved
// beforehand.
void expectDescriptorOpen(std::FILE* f, bool open) {
    expectDescriptorOpen(descriptorOf(f), open);
}

// What one open mode lets the runtime do to a file holding "abc": the first
// byte read (or EOF), then a 'Z' written at the position reached.
struct ModeCase {
    ios_base::openmode mode;
    // An int, so that EOF stays distinct from a byte value.
    int firstByte;
    const char* contentAfter;
    // False means that opening an absent path fails with failbit.
    bool createsMissingFile;
};

constexpr ios_base::openmode in = ios_base::in, out = ios_base::out, app = ios_base::app,
                             trunc = ios_base::trunc, bin = ios_base::binary;

// out without in cannot be read, hence EOF even where app keeps abc. Without app or in, out
// empties the file, as trunc does. in with out keeps the content, and after one byte has been read
// the Z lands on the b, giving aZc; with app it goes to the end wherever the position is. Rows
// with in but no out refuse the Z.
const ModeCase kModeCases[] = {
    {in, 'a', "abc", false},
    {out, EOF, "Z", true},
    {out | trunc, EOF, "Z", true},
    {out | app, EOF, "abcZ", true},
    {in | bin, 'a', "abc", false},
    {out | bin, EOF, "Z", true},
    {out | trunc | bin, EOF, "Z", true},
    {out | app | bin, EOF, "abcZ", true},
    {in | out, 'a', "aZc", false},
    {in | out | trunc, EOF, "Z", true},
    {in | out | app, 'a', "abcZ", true},
    {in | out | bin, 'a', "aZc", false},
    {in | out | trunc | bin, EOF, "Z", true},
    {in | out | app | bin, 'a', "abcZ", true},
};

class KySimpleStreamTest : public ::testing::Test {
protected:
    kytest::KyTempDir folder{"kyfoundation"};
};

} // namespace

TEST_F(KySimpleStreamTest, EveryRowOfTheModeTableOpensWithItsRuntimeMode) {
    for (const ModeCase& c : kModeCases) {
        // Each row needs its own abc, because the row before changed and then removed the file.
        std::string path = folder.writtenFile("probe", "abc");
        ProbeStream stream(path.c_str(), c.mode);
        ASSERT_TRUE(stream.isOpen()) << c.mode;
        EXPECT_EQ(stream.getState(), 0u);
        std::FILE* f = stream.handle();
        EXPECT_EQ(std::fgetc(f), c.firstByte) << c.mode;
        // C requires a positioning call between a read and a write on an update stream. Moving by
        // 0 meets that rule and keeps the position.
        std::fseek(f, 0, SEEK_CUR);
        std::fputc('Z', f);
        // The Z may still be buffered; closing brings it to disk before the comparison.
        stream.close();
        EXPECT_FALSE(stream.isOpen());
        EXPECT_EQ(folder.readFile("probe"), c.contentAfter) << c.mode;

        std::remove(path.c_str());
        ProbeStream missing(path.c_str(), c.mode);
        EXPECT_EQ(missing.isOpen(), c.createsMissingFile) << c.mode;
        EXPECT_EQ(missing.getState(), c.createsMissingFile ? 0u : ios_base::failbit);
    }
}

TEST_F(KySimpleStreamTest, CombinationsOutsideTheTableAreRefused) {
    std::string path = folder.writtenFile("probe", "abc");
    // Runs through the 64 combinations of the low six bits. ate is masked out for the lookup, so a
    // listed mode with ate added is skipped here, while ate alone must be refused.
    for (ios_base::openmode mode = 0; mode < 64; ++mode) {
        bool listed = false;
        for (const ModeCase& c : kModeCases)
            listed = listed || c.mode == (mode & ~ios_base::ate);
        if (listed)
            continue;
        KySimpleStream stream(path.c_str(), mode);
        EXPECT_FALSE(stream.isOpen()) << mode;
        EXPECT_EQ(stream.getState(), ios_base::failbit) << mode;
    }
    // A refused mode must not have emptied or changed the file.
    EXPECT_EQ(folder.readFile("probe"), "abc");
}

TEST_F(KySimpleStreamTest, AtePositionsAtTheEnd) {
    std::string path = folder.writtenFile("probe", "abc");
    KySimpleStream readWrite(path.c_str(), in | out | ios_base::ate);
    ASSERT_TRUE(readWrite.isOpen());
    EXPECT_EQ(readWrite.tell(), 3);
    readWrite.close();
    // out + ate is "w": the file is emptied, then positioned at its (new) end.
    KySimpleStream writeOnly(path.c_str(), out | ios_base::ate);
    ASSERT_TRUE(writeOnly.isOpen());
    EXPECT_EQ(writeOnly.getState(), 0u);
    EXPECT_EQ(writeOnly.tell(), 0);
    writeOnly.close();
    // Tells a file that exists but is empty from one that is missing.
    bool found = false;
    EXPECT_EQ(folder.readFile("probe", &found), "");
    EXPECT_TRUE(found);
}

TEST_F(KySimpleStreamTest, MissingFileOrPathFailsWithoutAFile) {
    KySimpleStream missing(folder.file("absent").c_str(), in);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.getState(), ios_base::failbit);
    KySimpleStream nullPath(nullptr, out);
    EXPECT_FALSE(nullPath.isOpen());
    EXPECT_EQ(nullPath.getState(), ios_base::failbit);
    // Having no file is not an error in itself: neither default construction nor a close without a
    // file sets a bit.
    KySimpleStream none;
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.getState(), 0u);
    none.close();
    EXPECT_EQ(none.getState(), 0u);
}

// Bytes written through a FILE stay in its buffer until it is flushed or
// closed, so what reached the disk tells whether the stream closed the handle.
TEST_F(KySimpleStreamTest, BorrowedHandleSurvivesDestructionButNotCloseOrOpen) {
    std::FILE* borrowed = std::fopen(folder.file("borrowed").c_str(), "w");
    ASSERT_NE(borrowed, nullptr);
    std::fputs("one", borrowed);
    { KySimpleStream stream(borrowed); }
    bool found = false;
    // "one" is still in the FILE's buffer, so the empty file shows that destroying the stream did
    // not close the handle.
    EXPECT_EQ(folder.readFile("borrowed", &found), "");
    EXPECT_TRUE(found);
    EXPECT_NE(std::fputs("+two", borrowed), EOF);
    std::fflush(borrowed);
    EXPECT_EQ(folder.readFile("borrowed"), "one+two");

    std::fputs("+three", borrowed);
    {
        KySimpleStream stream(borrowed);
        expectDescriptorOpen(borrowed, true);
        // Saved now, because the FILE may no longer be asked once it is closed.
        const int fd = descriptorOf(borrowed);
        // Unlike destruction, an explicit close does close a borrowed handle. The old pointer is
        // dead after this, so it is not passed to fclose and gets a new handle below.
        stream.close();
        EXPECT_FALSE(stream.isOpen());
        EXPECT_EQ(folder.readFile("borrowed"), "one+two+three");
        expectDescriptorOpen(fd, false);
    }

    borrowed = std::fopen(folder.file("borrowed").c_str(), "a");
    ASSERT_NE(borrowed, nullptr);
    std::fputs("+four", borrowed);
    ProbeStream reopened(borrowed);
    // open first closes the handle it holds, even a borrowed one, which brings "+four" to disk.
    reopened.open(folder.writtenFile("other", "xyz").c_str(), in);
    EXPECT_EQ(folder.readFile("borrowed"), "one+two+three+four");
    EXPECT_EQ(std::fgetc(reopened.handle()), 'x');

    // The cast selects the constructor taking a handle instead of the one taking a path.
    KySimpleStream nullHandle(static_cast<std::FILE*>(nullptr));
    EXPECT_FALSE(nullHandle.isOpen());
}

TEST_F(KySimpleStreamTest, OwnedFileIsClosedOnDestructionAndOnReopen) {
    std::string path = folder.file("written");
    int fd = -1;
    {
        ProbeStream stream(path.c_str(), out);
        fd = descriptorOf(stream.handle());
        std::fputs("kept", stream.handle());
    }
    expectDescriptorOpen(fd, false);
    EXPECT_EQ(folder.readFile("written"), "kept");

    ProbeStream stream(path.c_str(), out | app);
    std::fputs("+more", stream.handle());
    // Closes the append handle first; otherwise "+more" could still be in its buffer when the file
    // is read.
    stream.open(path.c_str(), in);
    EXPECT_EQ(folder.readFile("written"), "kept+more");
}

TEST_F(KySimpleStreamTest, SeekSetsStateFromItsOwnOutcome) {
    std::string path = folder.writtenFile("probe", "abcdef");
    KySimpleStream stream(path.c_str(), in);
    // Rows share one stream, so each starts where the last one ended: {1, 1} goes from 2 to 3, and
    // {-1, 2} counts back from the end of six bytes to 5. Origins 0, 1 and 2 are start, current
    // position and end. The three failing rows must leave the position at 0, and the last row
    // shows that seeking works again after them.
    struct Case {
        int32_t offset;
        int32_t origin;
        ios_base::iostate state;
        int32_t position;
    } cases[] = {
        {2, 0, 0, 2},
        {1, 1, 0, 3},
        {-1, 2, 0, 5},
        {0, 0, 0, 0},
        {-1, 0, ios_base::badbit, 0},
        {0, 3, ios_base::badbit, 0},
        {0, -1, ios_base::badbit, 0},
        {4, 0, 0, 4},
    };
    for (const Case& c : cases) {
        // Planted to show that earlier bits neither stop a seek nor survive it.
        stream.setState(ios_base::eofbit | ios_base::failbit);
        stream.seek(c.offset, c.origin);
        EXPECT_EQ(stream.getState(), c.state) << c.offset << "," << c.origin;
        stream.setState(0);
        EXPECT_EQ(stream.tell(), c.position) << c.offset << "," << c.origin;
    }
    KySimpleStream none;
    none.seek(0, 0);
    EXPECT_EQ(none.getState(), ios_base::badbit);
}

TEST_F(KySimpleStreamTest, TellAnswersMinusOneWhileFailbitIsSetAndKeepsState) {
    ProbeStream stream(folder.file("probe").c_str(), out);
    std::fputs("12345", stream.handle());
    // The position includes bytes that are still buffered.
    EXPECT_EQ(stream.tell(), 5);
    stream.setState(ios_base::failbit);
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_EQ(stream.getState(), ios_base::failbit);
    // Neither of these bits blocks tell, unlike failbit, and the call changes none of them.
    stream.setState(ios_base::badbit | ios_base::eofbit);
    EXPECT_EQ(stream.tell(), 5);
    EXPECT_EQ(stream.getState(), ios_base::badbit | ios_base::eofbit);
    KySimpleStream none;
    // Without a file the answer is also -1, but no bit is set, whereas seek sets badbit.
    EXPECT_EQ(none.tell(), -1);
    EXPECT_EQ(none.getState(), 0u);
}

#ifndef _WIN32
// The full device accepts an open and refuses every byte that reaches it.
TEST_F(KySimpleStreamTest, FailingCloseSetsFailbitAndForgetsTheFile) {
    ProbeStream stream("/dev/full", out);
    ASSERT_TRUE(stream.isOpen());
    // Four bytes fit in the buffer, so the refusal comes only when close flushes them.
    std::fputs("lost", stream.handle());
    stream.close();
    EXPECT_EQ(stream.getState(), ios_base::failbit);
    EXPECT_FALSE(stream.isOpen());
}
#endif
