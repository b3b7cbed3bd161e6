// The header reader over a socket that can look ahead: it finds the blank
// line in what has arrived and takes exactly the block, however the bytes
// are split into arrivals, so the body stream still finds the first body
// byte next on the socket.
#include "http/KyHeaderBlockReader.h"

#include <gtest/gtest.h>

#include <string>

#include "ArrivingSocket.h"

namespace {

using kytest::ArrivingSocket;
using LW_HTTP::KyHeaderBlockOutcome;
using LW_HTTP::KySimpleString;

constexpr uint64_t kLargeBudget = 1 << 20;
// Arrival sizes: byte by byte, odd splits of the blank line, whole blocks.
const size_t kPieces[] = {1, 2, 3, 5, 7, 64, 0};

std::string asString(const KySimpleString& s) {
    return std::string(s.cStr(), s.length());
}

struct Case {
    const char* name;
    std::string played;
    int32_t ending;
    KyHeaderBlockOutcome outcome;
    std::string block;
    std::string rest;
};

const Case kCases[] = {
    {"block then body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 0, KyHeaderBlockOutcome::complete,
     "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "body"},
    {"leading line ends", "\r\n\n\r\nHTTP/1.1 200 OK\r\n\r\nX", 0, KyHeaderBlockOutcome::complete,
     "HTTP/1.1 200 OK\r\n\r\n", "X"},
    {"next block stays", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0,
     KyHeaderBlockOutcome::complete, "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
    {"body of line ends", "HTTP/1.1 200 OK\r\n\r\n\r\n\r\n", 0, KyHeaderBlockOutcome::complete,
     "HTTP/1.1 200 OK\r\n\r\n", "\r\n\r\n"},
    {"bare line feeds end nothing", "HTTP/1.1 200 OK\n\n", 0, KyHeaderBlockOutcome::failed, "", ""},
    {"close inside the blank line", "HTTP/1.1 200 OK\r\n\r", 0, KyHeaderBlockOutcome::failed, "",
     ""},
    {"nothing at all", "", 0, KyHeaderBlockOutcome::failed, "", ""},
    {"only line ends", "\r\n\r\n\r\n", 0, KyHeaderBlockOutcome::failed, "", ""},
    {"time-out before the blank line", "HTTP/1.1 200 OK\r\n", -13, KyHeaderBlockOutcome::timedOut,
     "", ""},
    {"reset before the blank line", "HTTP/1.1 200", -14, KyHeaderBlockOutcome::failed, "", ""},
};

TEST(KyHeaderBlockReaderPeek, TakesExactlyTheBlockHoweverTheBytesArrive) {
    for (const Case& c : kCases) {
        for (size_t piece : kPieces) {
            ArrivingSocket socket(c.played, piece, c.ending);
            KySimpleString block("stale");
            uint64_t budget = kLargeBudget;
            EXPECT_EQ(LW_HTTP::readHeaderBlock(socket, block, budget), c.outcome)
                << c.name << ", pieces of " << piece;
            EXPECT_EQ(asString(block), c.block) << c.name << ", pieces of " << piece;
            EXPECT_EQ(socket.rest(), c.rest) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(KyHeaderBlockReaderPeek, ABlockThatArrivesWholeTakesOneLookAndOneReceive) {
    ArrivingSocket socket("HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 4\r\n\r\nbody", 0);
    KySimpleString block;
    uint64_t budget = kLargeBudget;
    ASSERT_EQ(LW_HTTP::readHeaderBlock(socket, block, budget), KyHeaderBlockOutcome::complete);
    EXPECT_EQ(socket.peeks, 1);
    EXPECT_EQ(socket.receives, 1);
    EXPECT_EQ(budget, kLargeBudget - block.length());
}

TEST(KyHeaderBlockReaderPeek, TheBudgetEndsTheBlockWithoutTakingMore) {
    const std::string played = "HTTP/1.1 200 OK\r\nLong: " + std::string(100, 'x') + "\r\n\r\n";
    for (size_t piece : kPieces) {
        for (uint64_t limit : {uint64_t(1), uint64_t(17), played.size() - 1}) {
            ArrivingSocket socket("\r\n" + played, piece);
            KySimpleString block;
            uint64_t budget = limit;
            EXPECT_EQ(LW_HTTP::readHeaderBlock(socket, block, budget),
                      KyHeaderBlockOutcome::tooLong)
                << "budget " << limit << ", pieces of " << piece;
            EXPECT_EQ(budget, 0u);
            // Skipped line ends count: exactly limit bytes left the socket.
            EXPECT_EQ(socket.rest(), ("\r\n" + played).substr(limit));
            EXPECT_TRUE(block.isEmpty());
        }
    }
}

// A socket that cannot look ahead (the plain test doubles) is read a byte
// at a time, with the same outcome.
class NoPeekSocket : public ArrivingSocket {
public:
    using ArrivingSocket::ArrivingSocket;
    int32_t peek(void*, int32_t) override {
        lastError = -11;
        return -11;
    }
};

TEST(KyHeaderBlockReaderPeek, ASocketThatCannotLookAheadIsReadByteByByte) {
    for (const Case& c : kCases) {
        NoPeekSocket socket(c.played, 0, c.ending);
        KySimpleString block;
        uint64_t budget = kLargeBudget;
        EXPECT_EQ(LW_HTTP::readHeaderBlock(socket, block, budget), c.outcome) << c.name;
        EXPECT_EQ(asString(block), c.block) << c.name;
        EXPECT_EQ(socket.rest(), c.rest) << c.name;
    }
}

} // namespace
