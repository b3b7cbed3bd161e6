// readAvailable, the body streams' read for large pieces: what the ring
// holds goes first; with the ring empty the bytes that have arrived go
// straight to the caller. The body, its end and its failures come out as
// read gives them, and nothing after the body leaves the socket.
#include "http/KyInputSocketStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrivingSocket.h"
#include "http/KyChunkedInputSocketStream.h"

namespace {

using kytest::ArrivingSocket;
using LW_HTTP::KyChunkedInputSocketStream;
using LW_HTTP::KyInputSocketStream;
using LW_HTTP::KyInputStream;

constexpr int32_t kRing = 4096;
constexpr int32_t kTimeout = -13;
constexpr int32_t kReset = -14;
const size_t kPieces[] = {1, 3, 7, 1000, 0};
const int32_t kCounts[] = {1, 5, 4096, 65536};

struct Drained {
    std::string bytes;
    bool eof = false;
    bool fail = false;
    bool timedOut = false;
};

Drained drainByReadAvailable(KyInputStream& stream, int32_t count) {
    Drained drained;
    std::vector<char> scratch(static_cast<size_t>(count));
    for (int guard = 0; guard < 1000000 && !stream.eof() && !stream.fail(); ++guard) {
        stream.readAvailable(scratch.data(), count);
        EXPECT_TRUE(stream.gcount() > 0 || stream.eof() || stream.fail());
        drained.bytes.append(scratch.data(), static_cast<size_t>(stream.gcount()));
    }
    drained.eof = stream.eof() != 0;
    drained.fail = stream.fail() != 0;
    drained.timedOut = stream.timedOut() != 0;
    return drained;
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

struct PlainCase {
    const char* name;
    std::string played;
    int32_t declared;
    int32_t ending;
    std::string body;
    bool fail;
    bool timedOut;
    std::string rest;
};

TEST(KyInputSocketStreamArrival, PlainBodiesComeOutWholeAndEndAsReadEndsThem) {
    const std::string big = pattern(10000);
    const PlainCase cases[] = {
        {"declared and sent", "0123456789", 10, 0, "0123456789", false, false, ""},
        {"bytes after the body stay", "0123456789next", 10, 0, "0123456789", false, false, "next"},
        {"short body", "012345", 10, 0, "012345", true, false, ""},
        {"close-delimited", big, 0, 0, big, false, false, ""},
        {"close-delimited reset", big, 0, kReset, big, true, false, ""},
        {"time-out inside the body", "0123", 10, kTimeout, "0123", true, true, ""},
        {"time-out of a close-delimited body", "0123", 0, kTimeout, "0123", true, true, ""},
        {"long declared body", big, 10000, 0, big, false, false, ""},
    };
    for (const PlainCase& c : cases) {
        for (size_t piece : kPieces) {
            for (int32_t count : kCounts) {
                ArrivingSocket socket(c.played, piece, c.ending);
                KyInputSocketStream stream(&socket, c.declared, kRing);
                const Drained drained = drainByReadAvailable(stream, count);
                const std::string where = std::string(c.name) + ", pieces of " +
                                          std::to_string(piece) + ", count " +
                                          std::to_string(count);
                EXPECT_TRUE(drained.bytes == c.body) << where;
                EXPECT_TRUE(drained.eof) << where;
                EXPECT_EQ(drained.fail, c.fail) << where;
                EXPECT_EQ(drained.timedOut, c.timedOut) << where;
                EXPECT_EQ(socket.rest(), c.rest) << where;
            }
        }
    }
}

TEST(KyInputSocketStreamArrival, HeldBytesGoFirstAndAloneThenTheSocket) {
    ArrivingSocket socket("abcdefgh", 0);
    KyInputSocketStream stream(&socket, 8, kRing);
    EXPECT_EQ(stream.get(), 'a'); // fills the ring with the whole body
    const int receivesAfterFill = socket.receives;
    stream.putback('Z');
    char bytes[64];
    stream.readAvailable(bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(stream.gcount())), "Zbcdefgh");
    EXPECT_EQ(socket.receives, receivesAfterFill);
    EXPECT_FALSE(stream.eof());
    stream.readAvailable(bytes, sizeof bytes);
    EXPECT_EQ(stream.gcount(), 0);
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.fail());
}

TEST(KyInputSocketStreamArrival, ALargePieceTakesWhatArrivedInOneReceive) {
    const std::string body = pattern(3000);
    ArrivingSocket socket(body, 0);
    KyInputSocketStream stream(&socket, 3000, kRing);
    std::vector<char> bytes(65536);
    stream.readAvailable(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(stream.gcount(), 3000);
    EXPECT_EQ(socket.receives, 1);
    EXPECT_TRUE(std::string(bytes.data(), 3000) == body);
}

TEST(KyInputSocketStreamArrival, BadArgumentsSetBadOnly) {
    ArrivingSocket socket("abc", 0);
    KyInputSocketStream stream(&socket, 3, kRing);
    char byte = 0;
    stream.readAvailable(nullptr, 4);
    EXPECT_TRUE(stream.bad());
    stream.readAvailable(&byte, 0);
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(stream.gcount(), 0);
    EXPECT_EQ(socket.rest(), "abc");
}

struct ChunkedCase {
    const char* name;
    std::string encoded;
    std::string body;
};

std::vector<ChunkedCase> chunkedCases() {
    const std::string big = pattern(70000);
    return {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"extension after a blank", "1A ext\r\n" + pattern(26) + "\r\n0\r\n\r\n", pattern(26)},
        {"several chunks", "3\r\nabc\r\n1\r\nd\r\n10\r\n" + pattern(16) + "\r\n0\r\n\r\n",
         "abcd" + pattern(16)},
        {"a chunk past the ring", "11170\r\n" + big + "\r\n0\r\n\r\n", big},
        {"empty body", "0\r\n\r\n", ""},
    };
}

TEST(KyChunkedInputSocketStreamArrival, ChunkedBodiesComeOutWholeAndLeaveTheRest) {
    for (const ChunkedCase& c : chunkedCases()) {
        for (size_t piece : kPieces) {
            for (int32_t count : kCounts) {
                ArrivingSocket socket(c.encoded + "NEXT", piece);
                KyChunkedInputSocketStream stream(&socket, 0, kRing);
                const Drained drained = drainByReadAvailable(stream, count);
                const std::string where = std::string(c.name) + ", pieces of " +
                                          std::to_string(piece) + ", count " +
                                          std::to_string(count);
                EXPECT_TRUE(drained.bytes == c.body) << where;
                EXPECT_TRUE(drained.eof) << where;
                EXPECT_FALSE(drained.fail) << where;
                EXPECT_EQ(socket.rest(), "NEXT") << where;
            }
        }
    }
}

TEST(KyChunkedInputSocketStreamArrival, ABodyCutAnywhereFailsAndATimeOutSaysSo) {
    for (const ChunkedCase& c : chunkedCases()) {
        if (c.encoded.size() > 100) {
            continue; // the short bodies hold every kind of cut
        }
        for (size_t cut = 0; cut < c.encoded.size(); ++cut) {
            for (int32_t ending : {0, kTimeout}) {
                for (size_t piece : {size_t(1), size_t(4), size_t(0)}) {
                    ArrivingSocket socket(c.encoded.substr(0, cut), piece, ending);
                    KyChunkedInputSocketStream stream(&socket, 0, kRing);
                    const Drained drained = drainByReadAvailable(stream, 64);
                    const std::string where =
                        std::string(c.name) + ", cut at " + std::to_string(cut) + ", ending " +
                        std::to_string(ending) + ", pieces of " + std::to_string(piece);
                    EXPECT_TRUE(drained.fail) << where;
                    EXPECT_EQ(drained.timedOut, ending == kTimeout) << where;
                    EXPECT_TRUE(c.body.compare(0, drained.bytes.size(), drained.bytes) == 0)
                        << where;
                }
            }
        }
    }
}

// A body that has arrived whole costs one look and one receive, whatever
// its chunks: the framing is walked in memory, and the receive takes the
// body's bytes and nothing after them.
TEST(KyChunkedInputSocketStreamArrival, DataEndAndTheNextSizeLineComeInOneReceive) {
    ArrivingSocket socket("3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\nNEXT", 0);
    KyChunkedInputSocketStream stream(&socket, 0, kRing);
    const Drained drained = drainByReadAvailable(stream, 64);
    EXPECT_EQ(drained.bytes, "abcdefg");
    EXPECT_FALSE(drained.fail);
    EXPECT_EQ(socket.peeks, 1);
    EXPECT_EQ(socket.receives, 1);
    EXPECT_EQ(socket.rest(), "NEXT");
}

} // namespace
