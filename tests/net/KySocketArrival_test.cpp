// The socket's calls for bytes that have already arrived: peek, which looks
// without taking, and recvAvailable, which takes what is there without
// waiting for a whole length. Both wait only for the first byte, within the
// time-out when one is set.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KyLoopbackClient.h"
#include "KyTimeoutCaseName.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KySocket;
using Clock = std::chrono::steady_clock;

constexpr int32_t kTimeoutSeconds = 2;
// Bounds around a 2 s time-out: a wait never ends early, and a loaded
// machine may end it late, but far before the peer's silence ends.
constexpr double kEarliestTimeout = 1.5;
constexpr double kLatestTimeout = 15.0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Releases the socket however the test ends.
using Connected = kytest::KyLoopbackClient;

std::string received(KySocket& socket, int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    const int32_t got = socket.recv(&bytes[0], length, 1, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

class KySocketArrival : public testing::TestWithParam<int32_t> {};

TEST_P(KySocketArrival, PeekShowsWhatArrivedAndLeavesItToBeReceived) {
    KyScriptedPeer peer({KyPeerScript().send("HTTP/1.1 200 OK\r\n\r\nbody").silent()});
    Connected client(peer.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char seen[64];
    int32_t n = 0;
    // The bytes may come in more than one segment: look until all are there.
    for (int tries = 0; tries < 100 && n < 23; ++tries) {
        n = client.socket->peek(seen, sizeof seen);
        ASSERT_GT(n, 0);
    }
    EXPECT_EQ(std::string(seen, static_cast<size_t>(n)), "HTTP/1.1 200 OK\r\n\r\nbody");
    EXPECT_EQ(client.socket->getLastError(), 0);
    EXPECT_EQ(client.socket->peek(seen, 4), 4);
    EXPECT_EQ(std::string(seen, 4), "HTTP");
    EXPECT_EQ(received(*client.socket, 19), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(received(*client.socket, 4), "body");
}

TEST_P(KySocketArrival, PeekWaitsForTheFirstByte) {
    KyScriptedPeer peer({KyPeerScript().pause(300).send("late").silent()});
    Connected client(peer.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char seen[16];
    const int32_t n = client.socket->peek(seen, sizeof seen);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(seen, static_cast<size_t>(n)), std::string("late").substr(0, n));
}

TEST_P(KySocketArrival, RecvAvailableTakesWhatArrivedWithoutWaitingForTheRest) {
    // A timed recv would wait for all 4096 bytes; this one returns the 5 that came.
    KyScriptedPeer peer({KyPeerScript().send("hello").silent()});
    Connected client(peer.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char bytes[4096];
    std::string got;
    const Clock::time_point start = Clock::now();
    while (got.size() < 5) {
        const int32_t n = client.socket->recvAvailable(bytes, sizeof bytes);
        ASSERT_GT(n, 0) << "lastError " << client.socket->getLastError();
        got.append(bytes, static_cast<size_t>(n));
    }
    // A wait for the rest would last the whole time-out (or for ever).
    EXPECT_LT(secondsSince(start), kEarliestTimeout);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(client.socket->getLastError(), 0);
}

TEST_P(KySocketArrival, AClosedPeerGivesZeroWithoutAnError) {
    KyScriptedPeer peer({KyPeerScript().send("ab").close()});
    Connected client(peer.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char bytes[16];
    std::string got;
    int32_t n;
    while ((n = client.socket->recvAvailable(bytes, sizeof bytes)) > 0) {
        got.append(bytes, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(client.socket->getLastError(), 0);
    EXPECT_EQ(client.socket->peek(bytes, sizeof bytes), 0);
    EXPECT_EQ(client.socket->getLastError(), 0);
}

// A look leaves what it saw where it was: every kind of receive hands
// those bytes out first, in order, and goes on with what came after them.
TEST_P(KySocketArrival, BytesALookSawComeFirstInEveryReceive) {
    struct Case {
        const char* name;
        int32_t (*receive)(KySocket&, char*, int32_t);
    };
    const Case cases[] = {
        {"recv, wait-all",
         [](KySocket& s, char* bytes, int32_t length) { return s.recv(bytes, length, 1, 0); }},
        {"recv",
         [](KySocket& s, char* bytes, int32_t length) { return s.recv(bytes, length, 0, 0); }},
        {"recvAvailable",
         [](KySocket& s, char* bytes, int32_t length) { return s.recvAvailable(bytes, length); }},
    };
    const std::string sent = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript().send(sent).pause(200).send("more").silent()});
        Connected client(peer.port(), GetParam());
        ASSERT_TRUE(client.ok);
        char seen[64];
        int32_t n = 0;
        for (int tries = 0; tries < 100 && n < 10; ++tries) {
            n = client.socket->peek(seen, sizeof seen);
            ASSERT_GT(n, 0);
        }
        ASSERT_EQ(n, 10);
        ASSERT_EQ(client.socket->peek(seen, 3), 3);
        char bytes[10];
        std::string got;
        while (got.size() < sent.size()) {
            const int32_t taken = c.receive(*client.socket, bytes, sizeof bytes);
            ASSERT_GT(taken, 0);
            got.append(bytes, static_cast<size_t>(taken));
        }
        EXPECT_EQ(got, sent);
        EXPECT_EQ(received(*client.socket, 4), "more");
    }
}

// What a look saw belongs to the connection it came from: a socket made
// anew never hands it to the next one.
TEST_P(KySocketArrival, BytesALookSawAreDroppedWithTheirConnection) {
    KyScriptedPeer first({KyPeerScript().send("old bytes").silent()});
    KyScriptedPeer second({KyPeerScript().send("new").silent()});
    Connected client(first.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char seen[16];
    ASSERT_GT(client.socket->peek(seen, 1), 0);
    ASSERT_EQ(client.socket->create(0, 1, nullptr), 1);
    ASSERT_EQ(client.socket->connect("127.0.0.1", second.port()), 1);
    EXPECT_EQ(received(*client.socket, 3), "new");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, KySocketArrival,
                         testing::Values(0, kTimeoutSeconds), kytest::timeoutCaseName);

TEST(KySocketArrivalTimeout, ASilentPeerTimesOutBothCalls) {
    KyScriptedPeer peer({KyPeerScript().silent(), KyPeerScript().silent()});
    for (int call = 0; call < 2; ++call) {
        Connected client(peer.port(), kTimeoutSeconds);
        ASSERT_TRUE(client.ok);
        char bytes[16];
        const Clock::time_point start = Clock::now();
        if (call == 0) {
            EXPECT_EQ(client.socket->peek(bytes, sizeof bytes), -13);
        } else {
            EXPECT_EQ(client.socket->recvAvailable(bytes, sizeof bytes), 0);
        }
        const double waited = secondsSince(start);
        EXPECT_EQ(client.socket->getLastError(), -13);
        EXPECT_GE(waited, kEarliestTimeout);
        EXPECT_LE(waited, kLatestTimeout);
    }
}

#ifndef _WIN32
// (Wine reports a reset that a select saw first as an orderly close.)
TEST(KySocketArrivalReset, AResetConnectionIsAFailureNotAnEnd) {
    KyScriptedPeer peer({KyPeerScript().reset(), KyPeerScript().reset()});
    for (int call = 0; call < 2; ++call) {
        Connected client(peer.port(), kTimeoutSeconds);
        ASSERT_TRUE(client.ok);
        ASSERT_TRUE(peer.waitForAccepted(static_cast<size_t>(call) + 1));
        char bytes[16];
        if (call == 0) {
            EXPECT_EQ(client.socket->peek(bytes, sizeof bytes), -14);
        } else {
            EXPECT_EQ(client.socket->recvAvailable(bytes, sizeof bytes), 0);
        }
        EXPECT_EQ(client.socket->getLastError(), -14);
    }
}
#endif

} // namespace
