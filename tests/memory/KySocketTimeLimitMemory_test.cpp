// The time limits of the socket on the virtual clock of the in-memory
// network: what a wait-all receive takes up to the last second of its
// time-out, and connects to hosts that answer late or never, alone and
// inside whole fetches on every route.
#include <gtest/gtest.h>

#include <string>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "net/KySocket.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KySimpleString;
using LW_HTTP::KySocket;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int64_t kNever = KyMemoryNetwork::kNeverAnswers;

// The socket reference of one test, released however it ends.
struct Owned {
    Owned() : socket(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr)) {}
    ~Owned() { socket->release(); }
    KySocket* socket;
};

TEST(MemoryTimedReceive, AWaitAllReceiveTakesEveryByteUpToItsTimeOutsLastSecond) {
    struct Case {
        const char* name;
        KyMemoryScript script;
        std::string got;
        int32_t code;
    };
    // A time-out of 3 seconds; each receive hands out at most 2 bytes, as
    // small segments would.
    const Case cases[] = {
        {"all at once", KyMemoryScript().send("abcdef").stall(), "abcdef", 0},
        {"in the first seconds", KyMemoryScript().delay(1).send("ab").delay(1).send("cdef").stall(),
         "abcdef", 0},
        // Several segments at second 3 of 3: the time-out has not passed yet.
        {"in the last second",
         KyMemoryScript().delay(1).send("ab").delay(2).send("cd").send("ef").stall(), "abcdef", 0},
        {"a second too late", KyMemoryScript().delay(1).send("ab").delay(3).send("cdef").stall(),
         "", -13},
    };
    for (const Case& c : cases) {
        KyMemoryNetwork network;
        network.addScript("10.0.0.1", 80, c.script);
        network.setRecvPieceLimit(2);
        Owned owned;
        ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
        ASSERT_EQ(owned.socket->connect("10.0.0.1", 80), 1);
        owned.socket->setTimeout(3);
        char bytes[6] = {};
        const int32_t n = owned.socket->recv(bytes, sizeof bytes, 1, 0);
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), c.got) << c.name;
        EXPECT_EQ(owned.socket->getLastError(), c.code) << c.name;
    }
}

struct Limits {
    int32_t timeout;
    int32_t connectTimeout;
    int32_t deadline;
};

TEST(MemoryConnect, AConnectWaitsForItsAnswerAtMostUntilTheFirstLimitSet) {
    struct Case {
        const char* name;
        int64_t delay; // until the host answers
        Limits limits;
        int32_t connected;
        int32_t code;
        int64_t clock; // when the connect ended
    };
    const Case cases[] = {
        {"answer within the time-out", 1, {2, 0, 0}, 1, 0, 1},
        {"answer within the connect time-out", 3, {0, 4, 0}, 1, 0, 3},
        {"answer in the time-out's last second", 2, {2, 0, 0}, 1, 0, 2},
        {"late answer, no limit", 500, {0, 0, 0}, 1, 0, 500},
        {"time-out", kNever, {2, 0, 0}, 0, -13, 2},
        {"time-out before a late answer", 3, {2, 0, 0}, 0, -13, 2},
        {"connect time-out below the time-out", kNever, {10, 4, 0}, 0, -13, 4},
        {"time-out below the connect time-out", kNever, {3, 10, 0}, 0, -13, 3},
        {"deadline alone", kNever, {0, 0, 3}, 0, -13, 3},
        {"deadline below the time-out", kNever, {10, 0, 3}, 0, -13, 3},
    };
    for (const Case& c : cases) {
        KyMemoryNetwork network;
        network.addScript("10.0.0.1", 80, KyMemoryScript().send("hi").stall());
        network.setConnectDelay("10.0.0.1", 80, c.delay);
        Owned owned;
        ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
        owned.socket->setTimeout(c.limits.timeout);
        owned.socket->setConnectTimeout(c.limits.connectTimeout);
        owned.socket->setDeadlineAfter(c.limits.deadline);
        EXPECT_EQ(owned.socket->connect("10.0.0.1", 80), c.connected) << c.name;
        EXPECT_EQ(owned.socket->getLastError(), c.code) << c.name;
        EXPECT_EQ(network.now(), c.clock) << c.name;
        EXPECT_EQ(network.connectionCount(), c.connected == 1 ? 1u : 0u) << c.name;
    }
}

TEST(MemoryConnect, AnUnansweredConnectWithoutAnyLimitIsReportedAsAHang) {
    KyMemoryNetwork network;
    network.setConnectDelay("10.0.0.1", 80, kNever);
    Owned owned;
    ASSERT_EQ(owned.socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(owned.socket->connect("10.0.0.1", 80), 0);
    EXPECT_EQ(owned.socket->getLastError(), -7);
    EXPECT_TRUE(network.blockedForever());
}

// Whole fetches to a server, an HTTP proxy or a SOCKS proxy that never
// answers the connect: each ends as a failed connect (22) at the first limit.
TEST(MemoryConnect, EveryRouteOfAFetchBoundsItsConnect) {
    struct Route {
        const char* name;
        int32_t proxyType; // -1: direct
        uint16_t port;
    };
    const Route routes[] = {{"direct", -1, 80}, {"HTTP proxy", 0, 3128}, {"SOCKS proxy", 1, 1080}};
    struct Case {
        Limits limits;
        int64_t clock;
    };
    const Case cases[] = {{{2, 0, 0}, 2}, {{0, 0, 3}, 3}, {{10, 4, 0}, 4}, {{0, 5, 2}, 2}};
    for (const Route& route : routes) {
        for (const Case& c : cases) {
            KyMemoryNetwork network;
            network.addHost("srv", "10.0.0.1");
            network.addHost("proxy", "10.0.0.9");
            const char* host = route.proxyType < 0 ? "10.0.0.1" : "10.0.0.9";
            network.setConnectDelay(host, route.port, kNever);
            KyDownloaderConfig config;
            if (route.proxyType >= 0) {
                config.setUseProxy(1);
                config.setProxyType(route.proxyType);
                config.setProxyHost("proxy");
                config.setProxyPort(route.port);
            }
            config.setConnectTimeoutSeconds(c.limits.connectTimeout);
            config.setFetchDeadlineSeconds(c.limits.deadline);
            KyDownloader downloader(&config);
            char destination[16];
            EXPECT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                       sizeof destination, c.limits.timeout),
                      22)
                << route.name << ", clock " << c.clock;
            EXPECT_EQ(network.now(), c.clock) << route.name;
            EXPECT_FALSE(network.blockedForever()) << route.name;
            EXPECT_EQ(network.openHandles(), 0u) << route.name;
        }
    }
}

TEST(MemoryConnect, AConnectTimeOutLeavesAConnectAnsweredInTimeAlone) {
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    network.setConnectDelay("10.0.0.1", 80, 3);
    KyDownloaderConfig config;
    config.setConnectTimeoutSeconds(4);
    KyDownloader downloader(&config);
    char destination[2];
    EXPECT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination, 2, 0), 0);
    EXPECT_EQ(std::string(destination, 2), "ok");
    EXPECT_EQ(network.now(), 3);
}

} // namespace
