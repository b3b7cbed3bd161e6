/*
 * Checks formatted and raw output to a file together with the state bits that calls leave behind.
 * The fixture opens a file in a temporary folder, and the tests read that file separately, so they
 * see what has been flushed so far or, after closing, the complete output. An output call replaces
 * the state with its own outcome instead of adding to it, which is why tests plant bits by hand
 * and compare the whole value afterwards. Further cases use a stream without a file, a borrowed
 * handle and a device that refuses data.
 */
#include "foundation/KySimpleOStream.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/KyTempDir.h"

using LW_HTTP::ios_base;
using LW_HTTP::KySimpleOStream;
using LW_HTTP::KySimpleString;

namespace {

constexpr ios_base::iostate kEof = ios_base::eofbit, kFail = ios_base::failbit,
                            kBad = ios_base::badbit;

class KySimpleOStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Binary keeps a line feed as one byte on Windows too. The out bit is left to open, which
        // adds it.
        stream.open(folder.file("output").c_str(), ios_base::binary);
        ASSERT_TRUE(stream.isOpen());
    }
    // What reached the file so far (buffered bytes have not).
    std::string onDisk() const {
        bool found = false;
        const std::string content = folder.readFile("output", &found);
        // The marker text keeps a missing file from passing as an empty one.
        return found ? content : "<missing>";
    }
    // Closing pushes the buffered bytes out first, so this gives the complete output.
    std::string afterClose() {
        stream.close();
        return onDisk();
    }

    // Declared before the stream, so it is destroyed after it and the folder outlives the stream
    // using it.
    kytest::KyTempDir folder{"kyfoundation"};
    KySimpleOStream stream;
};

// A manipulator: inserting the function makes the stream call it, and the returned reference lets
// the chain go on.
KySimpleOStream& tag(KySimpleOStream& s) {
    return s << "[tag]";
}

} // namespace

TEST_F(KySimpleOStreamTest, IntegersAreWrittenInDecimal) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    std::string expected;
    for (const Case& c : cases) {
        stream << c.value << ' ';
        EXPECT_EQ(stream.getState(), 0u);
        expected += std::string(c.text) + " ";
    }
    EXPECT_EQ(afterClose(), expected);
    EXPECT_EQ(std::string("-2147483648").size(), 11u);
}

TEST_F(KySimpleOStreamTest, TextsStringsBytesAndManipulators) {
    KySimpleString withZero;
    withZero.assignBytes(3, "x\0y");
    stream << "text" << '|' << withZero << '|' << KySimpleString("kept") << tag;
    stream.put('!');
    stream.write("raw\0", 4);
    EXPECT_EQ(stream.getState(), 0u);
    // The embedded zeros make an explicit length necessary: 4+1+3+1+4 for the chain, 5 for the
    // tag, 1 for put and 4 for write give 23.
    EXPECT_EQ(afterClose(), std::string("text|x\0y|kept[tag]!raw\0", 23));
}

TEST_F(KySimpleOStreamTest, NothingToWriteLeavesTheStateAlone) {
    // eofbit serves as a marker. A null text and an empty KySimpleString leave it in place, while
    // an empty literal counts as a successful write and clears it.
    stream.setState(kEof);
    stream << static_cast<const char*>(nullptr);
    EXPECT_EQ(stream.getState(), kEof);
    stream << KySimpleString();
    EXPECT_EQ(stream.getState(), kEof);
    stream << "";
    EXPECT_EQ(stream.getState(), 0u);
}

TEST_F(KySimpleOStreamTest, EndlWritesLineFeedAndFlushes) {
    stream << "line" << LW_HTTP::endl;
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(onDisk(), "line\n");
}

TEST_F(KySimpleOStreamTest, FlushDoesNothingWhileFailOrBadIsSet) {
    stream << "abc";
    // A blocked flush touches neither the state nor the buffer, so abc stays off the disk. eofbit
    // alone does not block, and the successful flush below clears it.
    for (ios_base::iostate blocked : {kFail, kBad, kFail | kBad | kEof}) {
        stream.setState(blocked);
        stream.flush();
        EXPECT_EQ(stream.getState(), blocked);
        EXPECT_EQ(onDisk(), "");
    }
    stream.setState(kEof);
    stream.flush();
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(onDisk(), "abc");
}

#ifndef _WIN32
// The full device accepts an open and refuses every byte that reaches it.
TEST(KySimpleOStream, FailedWriteIsBadbitAndFlushThenDoesNothing) {
    KySimpleOStream full("/dev/full", ios_base::out);
    ASSERT_TRUE(full.isOpen());
    // One MiB is meant to exceed the runtime's buffer, so bytes reach the device during the write
    // and the failure shows at once.
    std::vector<char> big(1 << 20, 'x');
    full.write(big.data(), big.size());
    EXPECT_EQ(full.getState(), kBad);
    full.flush();
    EXPECT_EQ(full.getState(), kBad);
    // Not sticky: a small write fits in the buffer and succeeds...
    full << "a";
    EXPECT_EQ(full.getState(), 0u);
    // ...and the runtime's failing flush shows as eofbit, not badbit.
    full.flush();
    EXPECT_EQ(full.getState(), kEof);
}
#endif

TEST(KySimpleOStream, WithoutAFileEveryOutputIsBadbit) {
    KySimpleOStream none;
    none.write("a", 1);
    EXPECT_EQ(none.getState(), kBad);
    // Cleared before each call, so that the badbit seen next comes from that call.
    none.setState(0);
    none.put('a');
    EXPECT_EQ(none.getState(), kBad);
    none.setState(0);
    none << 5;
    EXPECT_EQ(none.getState(), kBad);
    none.setState(0);
    none.flush();
    EXPECT_EQ(none.getState(), kBad);
    none.setState(0);
    none << LW_HTTP::endl;
    EXPECT_EQ(none.getState(), kBad);
}

TEST_F(KySimpleOStreamTest, NullBufferIsBadbit) {
    stream.write(nullptr, 3);
    EXPECT_EQ(stream.getState(), kBad);
    stream.write("ok", 2);
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(afterClose(), "ok");
}

TEST_F(KySimpleOStreamTest, OpenAddsOutButThePathConstructorDoesNot) {
    stream << "first";
    // Opening again closes the first file and so flushes it; app then continues behind "first".
    stream.open(folder.file("output").c_str(), ios_base::app);
    ASSERT_TRUE(stream.isOpen());
    stream << "+second";
    EXPECT_EQ(afterClose(), "first+second");

    stream.open(folder.file("output").c_str(), ios_base::trunc);
    ASSERT_TRUE(stream.isOpen());
    EXPECT_EQ(afterClose(), "");

    // The constructor takes the mode as given, and app without out is not a combination that
    // opens.
    KySimpleOStream appendOnly(folder.file("output").c_str(), ios_base::app);
    EXPECT_FALSE(appendOnly.isOpen());
    EXPECT_EQ(appendOnly.getState(), kFail);
}

TEST_F(KySimpleOStreamTest, BorrowedHandleStaysOpenAfterDestruction) {
    std::FILE* handle = std::fopen(folder.file("borrowed").c_str(), "w");
    ASSERT_NE(handle, nullptr);
    {
        KySimpleOStream borrowed(handle);
        borrowed << "via stream";
    }
    // Works only because the stream left the handle open. Both texts pass through the same FILE,
    // so their order is kept.
    std::fputs(" and after", handle);
    std::fclose(handle);
    EXPECT_EQ(folder.readFile("borrowed"), "via stream and after");
}
