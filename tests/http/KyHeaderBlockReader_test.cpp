/*
 * Checks that readHeaderBlock takes bytes up to and including the first blank line, drops line
 * ends ahead of the block, and reports how the read ended. The cases play a fixed text through
 * PlayedSocket, whose recv moves one position forward, then compare the outcome, the gathered
 * block and what rest() says is still unread. The budget goes in by reference and comes back
 * reduced by the bytes taken, so the position also proves that nothing beyond it was read.
 */
#include "http/KyHeaderBlockReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/KySocket.h"

using LW_HTTP::KyHeaderBlockOutcome;
using LW_HTTP::KySimpleString;

namespace {

// Plays a fixed text, then ends like a closed peer (count 0, lastError 0) or
// like a time-out (count 0, lastError -13). Counts the bytes handed out.
class PlayedSocket : public LW_HTTP::KySocket {
public:
    PlayedSocket(std::string text, bool endsInTimeout)
        : text(std::move(text)), endsInTimeout(endsInTimeout) {}

    // Hands out the smaller of what is left and what is asked for, so a short receive means the
    // text has run out. Only then does endsInTimeout turn lastError into -13: with "HTTP/1.1 200"
    // read one byte at a time, twelve receives return 1 with lastError 0 and the thirteenth
    // returns 0 with -13.
    int32_t recv(void* buffer, int32_t length, int32_t, int32_t) override {
        const size_t left = text.size() - taken;
        const size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
        std::memcpy(buffer, text.data() + taken, n);
        taken += n;
        lastError = (n < static_cast<size_t>(length) && endsInTimeout) ? -13 : 0;
        return static_cast<int32_t>(n);
    }

    std::string rest() const { return text.substr(taken); }

private:
    std::string text;
    bool endsInTimeout;
    size_t taken = 0;
};

// Gives the socket up through release() when a case ends, also when an ASSERT leaves the test
// early. The tests create the socket with new and free it nowhere else.
struct SocketHolder {
    explicit SocketHolder(PlayedSocket* s) : socket(s) {}
    ~SocketHolder() { socket->release(); }
    PlayedSocket* socket;
};

// Builds from pointer and length, so a zero byte inside the block would not cut the comparison
// short.
std::string asString(const KySimpleString& s) {
    return std::string(s.cStr(), s.length());
}

} // namespace

TEST(KyHeaderBlockReader, EndsAtTheBlankLineAndLeavesTheRestOnTheSocket) {
    struct Case {
        const char* name;
        std::string played;
        bool endsInTimeout;
        KyHeaderBlockOutcome outcome;
        std::string block;
        std::string rest;
    };
    const Case cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY", false, KyHeaderBlockOutcome::complete,
         "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "BODY"},
        {"leading line ends skipped", "\r\n\n\r\r\nHTTP/1.1 204 X\r\n\r\n\r\n", false,
         KyHeaderBlockOutcome::complete, "HTTP/1.1 204 X\r\n\r\n", "\r\n"},
        {"close before the blank line", "HTTP/1.1 200 OK\r\nA: b\r\n", false,
         KyHeaderBlockOutcome::failed, "", ""},
        {"close at once", "", false, KyHeaderBlockOutcome::failed, "", ""},
        {"only line ends, then close", "\r\n\r\n\r\n", false, KyHeaderBlockOutcome::failed, "", ""},
        {"bare LF line ends never end a block", "HTTP/1.1 200 OK\n\nBODY", false,
         KyHeaderBlockOutcome::failed, "", ""},
        {"time-out in the middle", "HTTP/1.1 200", true, KyHeaderBlockOutcome::timedOut, "", ""},
        {"time-out at once", "", true, KyHeaderBlockOutcome::timedOut, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketHolder holder(new PlayedSocket(c.played, c.endsInTimeout));
        // Filled beforehand, so the cases that expect an empty block show that a failed or
        // timed-out read clears it.
        KySimpleString block("left over");
        uint64_t budget = 1000;
        EXPECT_EQ(c.outcome, LW_HTTP::readHeaderBlock(*holder.socket, block, budget));
        EXPECT_EQ(c.block, asString(block));
        EXPECT_EQ(c.rest, holder.socket->rest());
    }
}

TEST(KyHeaderBlockReader, BudgetCountsEveryByteTakenSkippedLineEndsIncluded) {
    const std::string block = "HTTP/1.1 200 OK\r\nX: y\r\n\r\n";
    struct Case {
        const char* name;
        std::string played;
        uint64_t budget;
        KyHeaderBlockOutcome outcome;
        uint64_t budgetLeft;
    };
    // The block is 25 bytes: 17 for the status line, 6 for the field, 2 for the blank line. A
    // budget of 24 therefore ends in tooLong with 0 left, and with four line-end bytes in front a
    // budget of 28 is one short of the 29 needed.
    const Case cases[] = {
        {"exactly the budget", block, block.size(), KyHeaderBlockOutcome::complete, 0},
        {"one byte short", block, block.size() - 1, KyHeaderBlockOutcome::tooLong, 0},
        {"room to spare", block + "body", block.size() + 10, KyHeaderBlockOutcome::complete, 10},
        {"line-end flood", std::string(5000, '\n'), 100, KyHeaderBlockOutcome::tooLong, 0},
        {"skipped line ends count", "\r\n\r\n" + block, block.size() + 3,
         KyHeaderBlockOutcome::tooLong, 0},
        {"endless field", "HTTP/1.1 200 OK\r\nX: " + std::string(10000, 'a'), 4096,
         KyHeaderBlockOutcome::tooLong, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketHolder holder(new PlayedSocket(c.played, false));
        KySimpleString got;
        uint64_t budget = c.budget;
        EXPECT_EQ(c.outcome, LW_HTTP::readHeaderBlock(*holder.socket, got, budget));
        EXPECT_EQ(c.budgetLeft, budget);
        EXPECT_EQ(c.outcome == KyHeaderBlockOutcome::complete, !got.isEmpty());
        // Nothing past the budget leaves the socket.
        EXPECT_EQ(c.played.size() - (c.budget - budget), holder.socket->rest().size());
    }
}

// A header block of many bytes is gathered in amortised time: 200 KB of
// fields arrive one byte per receive and come out whole.
TEST(KyHeaderBlockReader, GathersALargeBlockWhole) {
    std::string played = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; played.size() < 200000; ++i) {
        played += "X-Field-" + std::to_string(i) + ": some value\r\n";
    }
    played += "\r\n";
    SocketHolder holder(new PlayedSocket(played + "after", false));
    KySimpleString got;
    // 256 KB lies above the roughly 200,000 bytes built here, so the budget cannot be what ends
    // the read.
    uint64_t budget = 256 * 1024;
    ASSERT_EQ(KyHeaderBlockOutcome::complete,
              LW_HTTP::readHeaderBlock(*holder.socket, got, budget));
    EXPECT_EQ(played, asString(got));
    EXPECT_EQ("after", holder.socket->rest());
}
