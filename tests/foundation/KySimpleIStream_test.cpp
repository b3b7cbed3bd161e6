/*
 * Checks an unformatted input stream over real files, looking after each call at three things: the
 * state bits, the count from gcount, and the next byte to be read. The fixture writes the content
 * to a temporary file and opens the stream on it, so one test can run many inputs in turn. State
 * bits describe the latest call and don't block the next one, which is why the tests go on reading
 * after a failure. Streams without a file are covered too, and report badbit.
 */
#include "foundation/KySimpleIStream.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/KyTempDir.h"

using LW_HTTP::ios_base;
using LW_HTTP::KySimpleIStream;

namespace {

constexpr ios_base::iostate kEof = ios_base::eofbit, kFail = ios_base::failbit,
                            kBad = ios_base::badbit;

class KySimpleIStreamTest : public ::testing::Test {
protected:
    // A stream opened for input over a file holding content.
    void openWith(const std::string& content) {
        stream.open(folder.writtenFile("input", content).c_str(), ios_base::binary);
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(stream.isOpen());
    }

    // Declared before the stream so that it is destroyed after it, when the file is no longer in
    // use.
    kytest::KyTempDir folder{"kyfoundation"};
    KySimpleIStream stream;
};

} // namespace

// n counts the terminating NUL, and the delimiter is stored and counted. For "abc\ndef", n = 5
// holds the line exactly; n = 4 stores "abc", sets failbit and leaves the newline unread. Reaching
// the end after some bytes sets eofbit alone.
TEST_F(KySimpleIStreamTest, GetlineCases) {
    struct Case {
        const char* input;
        int32_t n;
        char delimiter;
        const char* stored;
        uint64_t count;
        ios_base::iostate state;
        int nextByte;
    } cases[] = {
        {"abc\ndef", 6, '\n', "abc\n", 4, 0, 'd'}, {"abc\ndef", 3, '\n', "ab", 2, kFail, 'c'},
        {"abc\ndef", 5, '\n', "abc\n", 4, 0, 'd'}, {"abc\ndef", 4, '\n', "abc", 3, kFail, '\n'},
        {"abc\ndef", 1, '\n', "", 0, kFail, 'a'},  {"abc", 10, '\n', "abc", 3, kEof, EOF},
        {"", 10, '\n', "", 0, kEof | kFail, EOF},  {"a;b", 10, ';', "a;", 2, 0, 'b'},
        {"\n", 10, '\n', "\n", 1, 0, EOF},
    };
    for (const Case& c : cases) {
        openWith(c.input);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        stream.getline(buffer, c.n, c.delimiter);
        EXPECT_STREQ(buffer, c.stored) << c.input << " n=" << c.n;
        EXPECT_EQ(stream.gcount(), c.count) << c.input << " n=" << c.n;
        EXPECT_EQ(stream.getState(), c.state) << c.input << " n=" << c.n;
        // The byte after the terminator must still be filler, so nothing was written beyond the
        // NUL.
        EXPECT_EQ(buffer[c.count + 1], '#');
        EXPECT_EQ(stream.get(), c.nextByte) << c.input << " n=" << c.n;
    }
}

TEST_F(KySimpleIStreamTest, GetlineReadsLinesInTurnUntilTheEnd) {
    openWith("one\ntwo\nend");
    char buffer[8];
    const char* expected[] = {"one\n", "two\n", "end"};
    const ios_base::iostate states[] = {0, 0, kEof};
    for (int i = 0; i < 3; ++i) {
        stream.getline(buffer, sizeof buffer, '\n');
        EXPECT_STREQ(buffer, expected[i]);
        EXPECT_EQ(stream.getState(), states[i]);
    }
    // With nothing left to read, failbit joins eofbit and the buffer becomes an empty string.
    stream.getline(buffer, sizeof buffer, '\n');
    EXPECT_EQ(stream.getState(), kEof | kFail);
    EXPECT_EQ(stream.gcount(), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(KySimpleIStreamTest, GetlineKeepsByteFFAsData) {
    // The literal is split because a hex escape would otherwise take in the following 'a' or 'b'
    // as more digits.
    openWith("\xff\xff"
             "a\xff"
             "b\n");
    char buffer[16];
    stream.getline(buffer, sizeof buffer, '\n');
    EXPECT_EQ(stream.getState(), 0u);
    ASSERT_EQ(stream.gcount(), 6u);
    EXPECT_EQ(std::memcmp(buffer,
                          "\xff\xff"
                          "a\xff"
                          "b\n",
                          7),
              0);

    openWith("x\xffy");
    // Where char is signed, this delimiter is negative and equals EOF as an int, so bytes and end
    // of file must be told apart before comparing.
    stream.getline(buffer, sizeof buffer, '\xff');
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(stream.gcount(), 2u);
    EXPECT_EQ(stream.get(), 'y');
}

TEST_F(KySimpleIStreamTest, GetlineWithoutRoomOrBufferOrFile) {
    openWith("abc");
    char buffer[4] = {'#', '#', '#', '#'};
    // Reads 'a' first, so the count is 1 and the zero checked in the loop must come from getline
    // itself.
    stream.get();
    for (int32_t n : {0, -1, INT32_MIN}) {
        stream.getline(buffer, n, '\n');
        EXPECT_EQ(stream.getState(), kFail) << n;
        EXPECT_EQ(stream.gcount(), 0u);
        EXPECT_EQ(buffer[0], '#');
    }
    // The refused calls consumed nothing: 'b' is still next. A null buffer, in contrast, sets
    // badbit and leaves the count at the 1 from this get.
    EXPECT_EQ(stream.get(), 'b');
    stream.getline(nullptr, 4, '\n');
    EXPECT_EQ(stream.getState(), kBad);
    EXPECT_EQ(stream.gcount(), 1u);
    EXPECT_EQ(stream.get(), 'c');

    KySimpleIStream none;
    none.getline(buffer, 4, '\n');
    EXPECT_EQ(none.getState(), kBad);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(KySimpleIStreamTest, GetReturnsEveryByteValueAndMinusOneAtTheEnd) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    openWith(all);
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(stream.get(), b);
        ASSERT_EQ(stream.getState(), 0u);
    }
    // Requests for zero bytes clear the count and, with the file fully read, come before the get
    // that meets the end.
    stream.read(nullptr, 0);
    stream.ignore(0, '\n');
    EXPECT_EQ(stream.gcount(), 0u);
    stream.get();
    EXPECT_EQ(stream.getState(), kEof);
    // The failing get leaves the count of the last successful call.
    openWith("z");
    stream.get();
    EXPECT_EQ(stream.get(), -1);
    EXPECT_EQ(stream.getState(), kEof);
    EXPECT_EQ(stream.gcount(), 1u);

    KySimpleIStream none;
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(none.getState(), kBad);
}

TEST_F(KySimpleIStreamTest, ReadCountsWhatArrived) {
    openWith(std::string("ab\0cd", 5));
    char buffer[8];
    stream.read(buffer, 3);
    EXPECT_EQ(stream.gcount(), 3u);
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(std::memcmp(buffer, "ab\0", 3), 0);
    // Two bytes remain of the eight asked for; they are delivered and counted, with eofbit marking
    // the shortfall.
    stream.read(buffer, 8);
    EXPECT_EQ(stream.gcount(), 2u);
    EXPECT_EQ(stream.getState(), kEof);
    // Not sticky: a repositioned read succeeds again.
    stream.seek(0, 0);
    stream.read(buffer, 5);
    EXPECT_EQ(stream.getState(), 0u);
    // Unlike getline, read with a null buffer resets the count to 0.
    stream.read(nullptr, 1);
    EXPECT_EQ(stream.getState(), kBad);
    EXPECT_EQ(stream.gcount(), 0u);
    KySimpleIStream none;
    none.read(buffer, 1);
    EXPECT_EQ(none.getState(), kBad);
}

// A delimiter that is met is consumed and counted: "ab\ncd" gives 3 and leaves 'c'. A count of
// zero or less skips nothing, even when the next byte is the delimiter.
TEST_F(KySimpleIStreamTest, IgnoreCases) {
    struct Case {
        const char* input;
        int32_t n;
        char delimiter;
        uint64_t count;
        ios_base::iostate state;
        int nextByte;
    } cases[] = {
        {"abcdef", 3, '\n', 3, 0, 'd'},
        {"ab\ncd", 10, '\n', 3, 0, 'c'},
        {"ab", 10, '\n', 2, kEof, EOF},
        {"ab", 0, '\n', 0, 0, 'a'},
        {"ab", -4, 'a', 0, 0, 'a'},
        {"\xff"
         "x",
         5, '\xff', 1, 0, 'x'},
    };
    for (const Case& c : cases) {
        openWith(c.input);
        stream.ignore(c.n, c.delimiter);
        EXPECT_EQ(stream.gcount(), c.count) << c.input << " n=" << c.n;
        EXPECT_EQ(stream.getState(), c.state) << c.input << " n=" << c.n;
        EXPECT_EQ(stream.get(), c.nextByte) << c.input << " n=" << c.n;
    }
    KySimpleIStream none;
    none.ignore(1, '\n');
    EXPECT_EQ(none.getState(), kBad);
}

TEST_F(KySimpleIStreamTest, PutbackOfTheByteJustReadRereadsIt) {
    openWith("a\xff"
             "c");
    EXPECT_EQ(stream.get(), 'a');
    stream.putback('a');
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(stream.get(), 'a');
    EXPECT_EQ(stream.get(), 0xFF);
    // The byte must match as 0xFF whether char is signed or not; tell then shows the position
    // moved back from 2 to 1.
    stream.putback('\xff');
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(stream.tell(), 1);
    EXPECT_EQ(stream.get(), 0xFF);
}

TEST_F(KySimpleIStreamTest, PutbackOfADifferentByteSetsBadbitAndKeepsPosition) {
    openWith("abc");
    stream.get();
    stream.get();
    stream.putback('x');
    EXPECT_EQ(stream.getState(), kBad);
    EXPECT_EQ(stream.get(), 'c');

    openWith("abc");
    // At the start of the file there is no byte to step back over, so even the matching first byte
    // is refused.
    stream.putback('a');
    EXPECT_EQ(stream.getState(), kBad);
    EXPECT_EQ(stream.get(), 'a');

    KySimpleIStream none;
    none.putback('a');
    EXPECT_EQ(none.getState(), kBad);
}

TEST_F(KySimpleIStreamTest, OpenAddsInAndStartsAtTheBeginning) {
    std::string path = folder.writtenFile("input", "xyz");
    // Despite ate, reading begins at the first byte. open also adds the in mode, so a mode of 0
    // works below, while app combined with it is rejected.
    stream.open(path.c_str(), ios_base::ate);
    ASSERT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.getState(), 0u);
    EXPECT_EQ(stream.get(), 'x');

    stream.open(path.c_str(), 0);
    EXPECT_TRUE(stream.isOpen());
    stream.open(path.c_str(), ios_base::app);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getState(), kFail);

    // The path constructor takes the mode as it is.
    KySimpleIStream binaryOnly(path.c_str(), ios_base::binary);
    EXPECT_FALSE(binaryOnly.isOpen());
    EXPECT_EQ(binaryOnly.getState(), kFail);
    EXPECT_EQ(binaryOnly.gcount(), 0u);
    KySimpleIStream explicitIn(path.c_str(), ios_base::in);
    EXPECT_EQ(explicitIn.get(), 'x');
}

TEST_F(KySimpleIStreamTest, BorrowedHandleReadsFromItsPosition) {
    std::string path = folder.writtenFile("input", "hello");
    std::FILE* handle = std::fopen(path.c_str(), "rb");
    ASSERT_NE(handle, nullptr);
    std::fgetc(handle);
    {
        KySimpleIStream borrowed(handle);
        EXPECT_EQ(borrowed.get(), 'e');
    }
    // The stream took 'e' after the 'h' read here, and its destructor left the handle open, so the
    // owner goes on with 'l' and must close it.
    EXPECT_EQ(std::fgetc(handle), 'l');
    std::fclose(handle);
}
