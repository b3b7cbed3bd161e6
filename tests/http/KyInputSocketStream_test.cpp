#include "http/KyInputSocketStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeSocket.h"
#include "support/KyNothrowFailure.h"
#include "StreamDrain.h"
#include "support/KyTempDir.h"

using kytest::Drained;
using kytest::FakeSocket;
using LW_HTTP::KyInputSocketStream;

namespace {

constexpr int32_t kLibraryBufferSize = 4096;

enum class Drain { read1024, read7, read1, get };

Drained drain(KyInputSocketStream& stream, Drain how) {
    switch (how) {
    case Drain::read1024:
        return kytest::drainByRead(stream, 1024);
    case Drain::read7:
        return kytest::drainByRead(stream, 7);
    case Drain::read1:
        return kytest::drainByRead(stream, 1);
    case Drain::get:
        return kytest::drainByGet(stream);
    }
    return Drained();
}

} // namespace

// How a plain body ends, whatever the reader's piece size and the ring size.
TEST(KyInputSocketStream, EndsEachBodyAsCompleteOrFailed) {
    struct Case {
        const char* name;
        int32_t declared;
        int32_t bufferSize; // 0: try several
        void (*script)(FakeSocket&);
        std::string expected;
        bool fail;
        bool timedOut;
        std::string unread;
    };
    const std::string body5000 = kytest::patternBytes(5000);
    const Case cases[] = {
        {"declared 10, all sent, more waiting", 10, 0,
         [](FakeSocket& s) { s.data("0123456789NEXT"); }, "0123456789", false, false, "NEXT"},
        {"declared 10, 6 sent then close", 10, 0, [](FakeSocket& s) { s.data("012345"); }, "012345",
         true, false, ""},
        {"declared 10, nothing sent", 10, 0, [](FakeSocket&) {}, "", true, false, ""},
        {"by close, 5000 bytes", 0, 0, [](FakeSocket& s) { s.data(kytest::patternBytes(5000)); },
         body5000, false, false, ""},
        {"by close, nothing", 0, 0, [](FakeSocket&) {}, "", false, false, ""},
        {"declared 10, time-out at once", 10, 0, [](FakeSocket& s) { s.timeout().data("late"); },
         "", true, true, "late"},
        {"by close, time-out after one ring", 0, 4, [](FakeSocket& s) { s.data("abc").timeout(); },
         "abc", true, true, ""},
        {"declared 10, receive failure after 3", 10, 0,
         [](FakeSocket& s) { s.data("abc").failure(-11); }, "abc", true, false, ""},
        // A reset may have cut a close-delimited body: only an orderly close ends it.
        {"by close, reset after 3", 0, 0, [](FakeSocket& s) { s.data("abc").failure(-14); }, "abc",
         true, false, ""},
        {"by close, timed-out link after 3", 0, 0,
         [](FakeSocket& s) { s.data("abc").failure(-13); }, "abc", true, true, ""},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> bufferSizes = {2, 3, 7, kLibraryBufferSize};
        if (c.bufferSize != 0) {
            bufferSizes = {c.bufferSize};
        }
        for (int32_t bufferSize : bufferSizes) {
            for (Drain how : {Drain::read1024, Drain::read7, Drain::read1, Drain::get}) {
                SCOPED_TRACE(testing::Message() << c.name << ", ring " << bufferSize << ", drain "
                                                << static_cast<int>(how));
                FakeSocket socket;
                c.script(socket);
                KyInputSocketStream stream(&socket, c.declared, bufferSize);
                const Drained got = drain(stream, how);
                EXPECT_EQ(c.expected, got.bytes);
                EXPECT_TRUE(got.eof);
                EXPECT_EQ(c.fail, got.fail != 0);
                EXPECT_EQ(c.timedOut, got.timedOut != 0);
                EXPECT_FALSE(got.bad);
                EXPECT_EQ(c.unread, socket.unread());
                for (int32_t asked : socket.requests) {
                    EXPECT_LE(asked, bufferSize - 1);
                }
            }
        }
    }
}

TEST(KyInputSocketStream, ExactReadOfTheDeclaredLengthLeavesEofForTheNextRead) {
    FakeSocket socket;
    socket.data("0123456789");
    KyInputSocketStream stream(&socket, 10, kLibraryBufferSize);
    char piece[16] = {};
    stream.read(piece, 10);
    EXPECT_EQ(10, stream.gcount());
    EXPECT_EQ(0, std::memcmp(piece, "0123456789", 10));
    EXPECT_FALSE(stream.eof());
    stream.read(piece, 10);
    EXPECT_EQ(0, stream.gcount());
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(10, stream.contentLength());
}

// The socket waits for every byte asked for, so asking past the body would
// stall until the peer closes or the time-out runs out.
TEST(KyInputSocketStream, AsksTheSocketForExactlyWhatTheBodyOwes) {
    FakeSocket socket;
    socket.data(std::string(5000, 'x') + "NEXT");
    KyInputSocketStream stream(&socket, 5000, kLibraryBufferSize);
    const Drained got = kytest::drainByRead(stream, 1024);
    EXPECT_EQ(5000u, got.bytes.size());
    EXPECT_FALSE(got.fail);
    EXPECT_EQ("NEXT", socket.unread());
    int32_t asked = 0;
    for (size_t i = 0; i < socket.requests.size(); ++i) {
        EXPECT_LE(socket.requests[i], kLibraryBufferSize - 1);
        EXPECT_EQ(1, socket.waitAllFlags[i]);
        asked += socket.requests[i];
    }
    EXPECT_EQ(5000, asked);
}

// The fill that meets the short end has also stored the bytes that did
// arrive: get hands them all out, and only then fail shows.
TEST(KyInputSocketStream, ShortBodyHandsOutTheBytesThatArrivedBeforeFailing) {
    FakeSocket socket;
    socket.data("012345");
    KyInputSocketStream stream(&socket, 10, kLibraryBufferSize);
    for (char expected : std::string("012345")) {
        EXPECT_EQ(static_cast<uint8_t>(expected), stream.get());
        EXPECT_FALSE(stream.fail());
    }
    EXPECT_EQ(-1, stream.get());
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.timedOut());
    EXPECT_FALSE(stream.isOk());
}

TEST(KyInputSocketStream, BrokenConstructionSetsAllThreeFlagsAndReadsNothing) {
    struct Case {
        const char* name;
        bool withSocket;
        int32_t contentLength;
        int32_t bufferSize;
    };
    const Case cases[] = {
        {"no socket", false, 0, kLibraryBufferSize},
        {"negative length", true, -1, kLibraryBufferSize},
        {"ring of 0", true, 0, 0},
        {"negative ring", true, 0, -5},
        // One slot always stays free: a ring of one byte holds nothing.
        {"ring of 1", true, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocket socket;
        socket.data("0123456789");
        {
            KyInputSocketStream stream(c.withSocket ? &socket : nullptr, c.contentLength,
                                       c.bufferSize);
            EXPECT_TRUE(stream.bad());
            EXPECT_TRUE(stream.fail());
            EXPECT_TRUE(stream.eof());
            EXPECT_FALSE(stream.isOk());
            EXPECT_EQ(-1, stream.get());
            char piece[4] = {'?', '?', '?', '?'};
            stream.read(piece, 4);
            EXPECT_EQ(0, stream.gcount());
            EXPECT_EQ('?', piece[0]);
            EXPECT_EQ(c.withSocket ? 2 : 1, socket.getRefCount());
        }
        EXPECT_TRUE(socket.requests.empty());
        EXPECT_EQ(1, socket.getRefCount());
    }
}

TEST(KyInputSocketStream, HoldsOneSocketReferenceForItsLife) {
    FakeSocket socket;
    {
        KyInputSocketStream stream(&socket, 0, kLibraryBufferSize);
        EXPECT_EQ(2, socket.getRefCount());
    }
    EXPECT_EQ(1, socket.getRefCount());
}

TEST(KyInputSocketStream, OneByteWaitsAfterPutbackAndComesFirst) {
    FakeSocket socket;
    socket.data("bc");
    KyInputSocketStream stream(&socket, 2, kLibraryBufferSize);
    stream.putback('a');
    stream.putback('z'); // ignored: a byte already waits
    EXPECT_EQ('a', stream.peek());
    EXPECT_EQ('a', stream.get());
    EXPECT_EQ('b', stream.peek());
    EXPECT_EQ('b', stream.get());
    stream.putback('\xff');
    char piece[4] = {};
    stream.read(piece, 4);
    EXPECT_EQ(2, stream.gcount());
    EXPECT_EQ('\xff', piece[0]);
    EXPECT_EQ('c', piece[1]);
    EXPECT_TRUE(stream.eof());
    stream.putback('x'); // ignored after eof
    EXPECT_EQ(-1, stream.get());
    EXPECT_EQ(-1, stream.peek());
}

TEST(KyInputSocketStream, GetlineStopsAtTheDelimiterOrAFullBuffer) {
    FakeSocket socket;
    socket.data("ab\ncdefg\nh");
    KyInputSocketStream stream(&socket, 0, kLibraryBufferSize);
    char line[8];
    std::memset(line, '?', sizeof line);
    stream.getline(line, 1, '\n');
    EXPECT_EQ(0, line[0]);
    EXPECT_EQ('?', line[1]);
    EXPECT_EQ(0, stream.gcount());

    stream.getline(line, 8, '\n');
    EXPECT_STREQ("ab", line);
    EXPECT_EQ(3, stream.gcount()); // the delimiter is taken and counted

    stream.getline(line, 4, '\n'); // full buffer: three bytes, no flag
    EXPECT_STREQ("cde", line);
    EXPECT_EQ(3, stream.gcount());
    EXPECT_TRUE(stream.isOk());
    EXPECT_FALSE(stream.eof());

    stream.getline(line, 8, '\n');
    EXPECT_STREQ("fg", line);
    stream.getline(line, 8, '\n');
    EXPECT_STREQ("h", line);
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.fail());

    std::memset(line, '?', sizeof line);
    stream.getline(line, 8, '\n'); // after eof the buffer stays untouched
    EXPECT_EQ('?', line[0]);
}

TEST(KyInputSocketStream, IgnoreCountsEveryByteTakenTheDelimiterIncluded) {
    FakeSocket socket;
    socket.data("abc;defgh\xfe"
                "z");
    KyInputSocketStream stream(&socket, 0, kLibraryBufferSize);
    stream.ignore(0, ';');
    EXPECT_EQ(0, stream.gcount());
    stream.ignore(10, ';');
    EXPECT_EQ(4, stream.gcount());
    EXPECT_EQ('d', stream.peek());
    stream.ignore(2, ';');
    EXPECT_EQ(2, stream.gcount());
    stream.ignore(10, 0xfe); // the delimiter compares as a byte value 0..255
    EXPECT_EQ(4, stream.gcount());
    EXPECT_EQ('z', stream.get());
    stream.ignore(5, -1);
    EXPECT_EQ(0, stream.gcount());
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.bad());
}

TEST(KyInputSocketStream, InvalidArgumentsSetBadOnlyAndStopNothing) {
    FakeSocket socket;
    socket.data("abcdef");
    KyInputSocketStream stream(&socket, 6, kLibraryBufferSize);
    char piece[8] = {};
    stream.read(nullptr, 4);
    EXPECT_TRUE(stream.bad());
    EXPECT_FALSE(stream.fail());
    EXPECT_FALSE(stream.eof());
    EXPECT_EQ(0, stream.gcount());
    stream.read(piece, 0);
    stream.getline(nullptr, 4, '\n');
    stream.getline(piece, 0, '\n');
    stream.ignore(-1, 'x');
    EXPECT_FALSE(stream.fail());
    EXPECT_TRUE(socket.requests.empty());
    stream.read(piece, 6);
    EXPECT_EQ(6, stream.gcount());
    EXPECT_EQ(0, std::memcmp(piece, "abcdef", 6));
}

TEST(KyInputSocketStream, NothingIsHandedOutOnceFailed) {
    FakeSocket socket;
    socket.data("abc").timeout().data("more");
    KyInputSocketStream stream(&socket, 10, 4);
    const Drained got = kytest::drainByRead(stream, 100);
    EXPECT_EQ("abc", got.bytes);
    ASSERT_TRUE(got.fail);
    const size_t requestsAtFailure = socket.requests.size();
    char piece[4] = {'?', '?', '?', '?'};
    stream.read(piece, 4);
    EXPECT_EQ(0, stream.gcount());
    EXPECT_EQ('?', piece[0]);
    stream.getline(piece, 4, '\n');
    EXPECT_EQ('?', piece[0]);
    EXPECT_EQ(-1, stream.get());
    EXPECT_EQ(-1, stream.peek());
    EXPECT_EQ(requestsAtFailure, socket.requests.size());
    EXPECT_EQ("more", socket.unread());
}

TEST(KyInputSocketStream, RingThatCannotBeAllocatedMakesABrokenStream) {
    FakeSocket socket;
    socket.data("0123456789");
    kytest::RefuseLargeNothrowAllocations refuse(kLibraryBufferSize);
    KyInputSocketStream stream(&socket, 10, kLibraryBufferSize);
    EXPECT_EQ(1, refuse.refusals());
    EXPECT_TRUE(stream.bad());
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(-1, stream.get());
    EXPECT_TRUE(socket.requests.empty());
}

namespace {

// A peer that sends zero bytes without end, as fast as the ring takes them.
class EndlessZeroSocket : public LW_HTTP::KySocket {
public:
    int32_t recv(void*, int32_t length, int32_t, int32_t) override {
        lastError = 0;
        return length;
    }
};

} // namespace

TEST(KyInputSocketStream, CloseDelimitedBodyPastTwoGibibytesDoesNotOverflowItsCount) {
    EndlessZeroSocket socket;
    const int32_t ringBytes = 1 << 24;
    LW_HTTP::KyInputSocketStream stream(&socket, 0, ringBytes);
    std::vector<char> piece(ringBytes);
    int64_t total = 0;
    const int64_t pastInt32 = (int64_t(1) << 31) + ringBytes;
    while (total < pastInt32 && stream.isOk()) {
        stream.read(piece.data(), ringBytes - 1);
        total += stream.gcount();
    }
    EXPECT_GE(total, pastInt32);
    EXPECT_TRUE(stream.isOk());
    EXPECT_FALSE(stream.eof());
}
