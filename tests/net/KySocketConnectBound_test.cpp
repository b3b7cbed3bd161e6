// A connect to a host that never answers ends by the first limit that is
// set (the connect time-out, the per-call time-out, the whole-fetch
// deadline), on real loopback sockets: a listener whose accept queue is full
// drops the connection requests as such a host does.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/KySocketS.h"
#include "support/KyScriptedPeer.h"
#include "support/KyUnansweredListener.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::KyUnansweredListener;
using LW_HTTP::KySocket;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Limits {
    int32_t timeout;
    int32_t connectTimeout;
    int32_t deadline;
};

void apply(KySocket& socket, const Limits& limits) {
    socket.setTimeout(limits.timeout);
    socket.setConnectTimeout(limits.connectTimeout);
    socket.setDeadlineAfter(limits.deadline);
}

// The socket reference of one test, released however it ends.
struct Owned {
    explicit Owned(KySocket* made) : socket(made) {}
    ~Owned() {
        if (socket != nullptr) {
            socket->release();
        }
    }
    KySocket* socket;
};

TEST(KySocketConnectBound, AnUnansweredConnectEndsAtTheFirstLimitSet) {
    struct Case {
        const char* name;
        Limits limits;
        double earliest;
        double latest;
    };
    // The latest times leave a loaded machine room and stay far below the
    // limit that was not to count (30 s) and the SYN retries (minutes); the
    // test of the millisecond limits below holds the earliest to their time.
    const Case cases[] = {
        {"time-out", {2, 0, 0}, 1.5, 15.0},
        {"connect time-out", {0, 1, 0}, 0.5, 15.0},
        {"connect time-out below the time-out", {30, 1, 0}, 0.5, 15.0},
        {"time-out below the connect time-out", {1, 30, 0}, 0.5, 15.0},
        {"deadline", {0, 0, 2}, 0.5, 15.0},
    };
    KyUnansweredListener blackHole;
    ASSERT_TRUE(blackHole.isReady()) << "the listener's queue did not fill";
    for (const Case& c : cases) {
        Owned owned(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
        ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
        apply(*owned.socket, c.limits);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(owned.socket->connect("127.0.0.1", blackHole.port()), 0) << c.name;
        const double waited = secondsSince(start);
        EXPECT_EQ(owned.socket->getLastError(), -13) << c.name;
        EXPECT_GE(waited, c.earliest) << c.name;
        EXPECT_LE(waited, c.latest) << c.name;
    }
}

TEST(KySocketConnectBound, AnUnansweredSocksProxyEndsByTheTimeOut) {
    KyUnansweredListener blackHole;
    ASSERT_TRUE(blackHole.isReady()) << "the listener's queue did not fill";
    Owned owned(LW_HTTP::newSocket("127.0.0.1", blackHole.port(), nullptr, nullptr));
    ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
    owned.socket->setTimeout(2);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(owned.socket->connect("127.0.0.1", 80), 0);
    const double waited = secondsSince(start);
    EXPECT_EQ(owned.socket->getLastError(), -13);
    EXPECT_GE(waited, 1.5);
    EXPECT_LE(waited, 15.0);
}

// Limits in milliseconds on real sockets: the connect ends no earlier than
// asked, and long before the next whole second would have ended it.
TEST(KySocketConnectBound, MillisecondLimitsEndAnUnansweredConnectNoEarlierThanAsked) {
    struct Case {
        const char* name;
        void (*apply)(KySocket&);
        double asked;
    };
    const Case cases[] = {
        {"connect time-out of 700 ms", [](KySocket& s) { s.setConnectTimeoutMilliseconds(700); },
         0.7},
        {"deadline of 1300 ms", [](KySocket& s) { s.setDeadlineAfterMilliseconds(1300); }, 1.3},
    };
    KyUnansweredListener blackHole;
    ASSERT_TRUE(blackHole.isReady()) << "the listener's queue did not fill";
    for (const Case& c : cases) {
        Owned owned(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
        ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
        const Clock::time_point start = Clock::now();
        c.apply(*owned.socket);
        EXPECT_EQ(owned.socket->connect("127.0.0.1", blackHole.port()), 0) << c.name;
        const double waited = secondsSince(start);
        EXPECT_EQ(owned.socket->getLastError(), -13) << c.name;
        EXPECT_GE(waited, c.asked) << c.name;
        EXPECT_LE(waited, 15.0) << c.name;
    }
}

// With a limit the connect does not block: a refusal still comes at once,
// and an answered connect leaves a socket whose calls block as before.
TEST(KySocketConnectBound, ALimitedConnectFailsAndSucceedsAsAPlainOne) {
    uint16_t closed = 0;
    {
        KyScriptedPeer gone;
        closed = gone.port();
    }
    Owned refused(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(refused.socket->create(0, 1, nullptr), 1);
    // -7, not the time-out's -13: the refusal did not wait for the limit.
    refused.socket->setConnectTimeout(30);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(refused.socket->connect("127.0.0.1", closed), 0);
    EXPECT_EQ(refused.socket->getLastError(), -7);
    EXPECT_LT(secondsSince(start), 15.0);

    KyScriptedPeer peer({KyPeerScript().pause(300).send("late")});
    Owned answered(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(answered.socket->create(0, 1, nullptr), 1);
    answered.socket->setConnectTimeout(5);
    ASSERT_EQ(answered.socket->connect("127.0.0.1", peer.port()), 1);
    // No time-out: a receive that did not block would find nothing yet.
    char bytes[4];
    EXPECT_EQ(answered.socket->recv(bytes, 4, 1, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "late");
    EXPECT_EQ(answered.socket->getLastError(), 0);
}

} // namespace

// A socket made while a limit was set is made non-blocking for its bounded
// connect. Once the limits are gone, every call blocks as a plain socket's
// does: a receive that did not would find nothing yet and fail at once.
TEST(KySocketConnectBound, ASocketMadeForABoundedConnectBlocksOnceTheLimitsAreGone) {
    struct Case {
        const char* name;
        Limits limits;
        std::string (*receive)(KySocket&);
    };
    const auto waitAll = [](KySocket& socket) {
        char bytes[4];
        const int32_t n = socket.recv(bytes, 4, 1, 0);
        return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    };
    const auto arrived = [](KySocket& socket) {
        char bytes[4];
        const int32_t n = socket.recvAvailable(bytes, 4);
        return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    };
    const auto look = [](KySocket& socket) {
        char bytes[4];
        const int32_t n = socket.peek(bytes, 4);
        return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    };
    const Case cases[] = {
        {"time-out, recv", {5, 0, 0}, waitAll},  {"connect time-out, recv", {0, 5, 0}, waitAll},
        {"deadline, recv", {0, 0, 30}, waitAll}, {"time-out, recvAvailable", {5, 0, 0}, arrived},
        {"time-out, peek", {5, 0, 0}, look},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript().pause(300).send("late")});
        Owned client(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
        apply(*client.socket, c.limits);
        ASSERT_EQ(client.socket->create(0, 1, nullptr), 1);
        ASSERT_EQ(client.socket->connect("127.0.0.1", peer.port()), 1);
        apply(*client.socket, {0, 0, 0});
        const std::string got = c.receive(*client.socket);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, std::string("late").substr(0, got.size()));
        EXPECT_EQ(client.socket->getLastError(), 0);
    }
}
