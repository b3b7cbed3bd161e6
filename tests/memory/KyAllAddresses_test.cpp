// Every address of a name over the in-memory network: names with several
// addresses of both families, per-address connect faults (refused, silent,
// slow), a slow or silent resolver, and the race of connects over them, to
// the millisecond of the scripted clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "memory/KyHttpAnswers.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kFetchOK = 0;
constexpr int32_t kSocketNotOpened = 22;
constexpr int32_t kNotResolved = -5;
constexpr int32_t kNotConnected = -7;
constexpr int32_t kSocketTimedOut = -13;
constexpr int64_t kSilent = KyMemoryNetwork::kNeverAnswers;
constexpr int64_t kRefused = -1; // no script for the address
constexpr int64_t kStart = 700;

// One address of the name "srv" and how its port 80 answers a connect:
// after connectDelay milliseconds (0 at once, kSilent never), or refused.
struct Peer {
    const char* address;
    int64_t connectDelay;
};

struct Outcome {
    int32_t result = -1;
    int32_t socketError = 0;
    int64_t waited = 0;
    std::string body;
    std::string connectedAddress;
    int32_t addressesTried = 0;
};

struct Bench {
    Bench() { network.advanceClock(kStart); }

    void name(const char* host, const std::vector<Peer>& peers, uint16_t port = 80,
              const KyMemoryScript& script = KyMemoryScript::answer(kytest::httpAnswer("200 OK",
                                                                                       "ok"))) {
        for (const Peer& peer : peers) {
            ASSERT_TRUE(network.addHostAddress(host, peer.address));
            if (peer.connectDelay == kRefused) {
                continue;
            }
            ASSERT_TRUE(network.addScript(peer.address, port, script));
            ASSERT_TRUE(network.setConnectDelayMilliseconds(peer.address, port, peer.connectDelay));
        }
    }

    Outcome fetch(const char* url) {
        KyDownloader downloader(&config);
        char destination[64];
        KyFetchInfo info;
        Outcome run;
        run.result =
            downloader.fetch(KySimpleString(url), destination, sizeof destination, 0, &info);
        run.socketError = info.socketError;
        run.waited = network.nowMilliseconds() - kStart;
        run.body.assign(destination, static_cast<size_t>(info.bytesCopied));
        run.connectedAddress = info.connectedAddress.cStr();
        run.addressesTried = info.addressesTried;
        EXPECT_EQ(network.openHandles(), 0u);
        EXPECT_FALSE(network.blockedForever());
        return run;
    }

    // When each connect began, from the fetch's start.
    std::vector<int64_t> starts() const {
        std::vector<int64_t> moments;
        for (int64_t moment : network.connectStarts()) {
            moments.push_back(moment - kStart);
        }
        return moments;
    }

    KyMemoryNetwork network;
    KyDownloaderConfig config;
};

struct RaceCase {
    const char* title;
    std::vector<Peer> peers;
    int32_t connectTimeoutMilliseconds;
    int32_t result;
    int32_t socketError;
    const char* connected;
    int64_t waited;
    std::vector<int64_t> starts;
};

TEST(KyAllAddresses, RacesConnectsOverEveryAddressOfTheName) {
    const std::vector<RaceCase> cases = {
        {"the first answers at once",
         {{"2001:db8::1", 0}, {"10.0.0.1", 0}},
         0,
         kFetchOK,
         0,
         "2001:db8::1",
         0,
         {0}},
        {"a silent first is passed by the next after 250 ms",
         {{"2001:db8::1", kSilent}, {"10.0.0.1", 0}},
         0,
         kFetchOK,
         0,
         "10.0.0.1",
         250,
         {0, 250}},
        {"a refused first moves to the next at once",
         {{"10.0.0.1", kRefused}, {"10.0.0.2", 0}},
         0,
         kFetchOK,
         0,
         "10.0.0.2",
         0,
         {0, 0}},
        {"a slow first loses to a quicker later one",
         {{"10.0.0.1", 400}, {"2001:db8::2", 100}},
         0,
         kFetchOK,
         0,
         "2001:db8::2",
         350,
         {0, 250}},
        {"a slow first wins when it answers before the next begins",
         {{"10.0.0.1", 200}, {"2001:db8::2", 0}},
         0,
         kFetchOK,
         0,
         "10.0.0.1",
         200,
         {0}},
        {"families take turns, the first one's first",
         {{"2001:db8::1", kSilent},
          {"2001:db8::2", kSilent},
          {"10.0.0.1", kSilent},
          {"10.0.0.2", 0}},
         0,
         kFetchOK,
         0,
         "10.0.0.2",
         750,
         {0, 250, 500, 750}},
        {"every address refused",
         {{"10.0.0.1", kRefused}, {"2001:db8::1", kRefused}},
         0,
         kSocketNotOpened,
         kNotConnected,
         "",
         0,
         {0, 0}},
        {"every address silent, bounded by the connect time-out",
         {{"10.0.0.1", kSilent}, {"2001:db8::1", kSilent}, {"10.0.0.2", kSilent}},
         1200,
         kSocketNotOpened,
         kSocketTimedOut,
         "",
         1200,
         {0, 250, 500}},
        {"the connect time-out counts from the first attempt",
         {{"10.0.0.1", kSilent}, {"10.0.0.2", 900}},
         1000,
         kSocketNotOpened,
         kSocketTimedOut,
         "",
         1000,
         {0, 250}},
        {"an IPv6-only name", {{"2001:db8::7", 0}}, 0, kFetchOK, 0, "2001:db8::7", 0, {0}},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.title);
        Bench bench;
        bench.name("srv", c.peers);
        bench.config.setAllAddresses(1);
        bench.config.setConnectTimeoutMilliseconds(c.connectTimeoutMilliseconds);
        bench.network.setClockLimit(3600);
        const Outcome run = bench.fetch("http://srv/a.txt");
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.socketError, c.socketError);
        EXPECT_EQ(run.connectedAddress, c.connected);
        EXPECT_EQ(run.waited, c.waited);
        EXPECT_EQ(bench.starts(), c.starts);
        EXPECT_EQ(run.addressesTried, static_cast<int32_t>(c.starts.size()));
        EXPECT_EQ(run.body, c.result == kFetchOK ? "ok" : "");
        // Only the winner took a peer's script: the losers were closed unanswered.
        EXPECT_EQ(bench.network.connectionCount(), c.result == kFetchOK ? 1u : 0u);
    }
}

TEST(KyAllAddresses, TheWholeFetchDeadlineBoundsTheRace) {
    Bench bench;
    bench.name("srv", {{"10.0.0.1", kSilent}, {"2001:db8::1", kSilent}});
    bench.config.setAllAddresses(1);
    bench.config.setFetchDeadlineMilliseconds(400);
    const Outcome run = bench.fetch("http://srv/a.txt");
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.socketError, kSocketTimedOut);
    EXPECT_EQ(run.waited, 400);
    EXPECT_EQ(run.addressesTried, 2);
}

struct LookupCase {
    const char* title;
    int64_t resolverDelay;
    int32_t connectTimeoutMilliseconds;
    int32_t deadlineMilliseconds;
    int32_t result;
    int32_t socketError;
    int64_t waited;
};

TEST(KyAllAddresses, TheLookupIsBoundedByTheConnectTimeOutAndTheDeadline) {
    const std::vector<LookupCase> cases = {
        {"a silent resolver, the connect time-out", kSilent, 2000, 0, kSocketNotOpened,
         kSocketTimedOut, 2000},
        {"a silent resolver, the deadline", kSilent, 0, 1500, kSocketNotOpened, kSocketTimedOut,
         1500},
        {"a slow resolver within the time", 1000, 2000, 0, kFetchOK, 0, 1000},
        {"a slow resolver past the time", 3000, 2000, 0, kSocketNotOpened, kSocketTimedOut, 2000},
        {"the lookup's time is taken from the connect's", 900, 1000, 0, kSocketNotOpened,
         kSocketTimedOut, 1000},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.title);
        Bench bench;
        // The one address is slow enough that a lookup of 900 ms leaves it too little time.
        bench.name("srv", {{"10.0.0.1", 200}});
        bench.config.setAllAddresses(1);
        bench.config.setConnectTimeoutMilliseconds(c.connectTimeoutMilliseconds);
        bench.config.setFetchDeadlineMilliseconds(c.deadlineMilliseconds);
        bench.network.setResolveDelayMilliseconds(c.resolverDelay);
        const Outcome run = bench.fetch("http://srv/a.txt");
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.socketError, c.socketError);
        EXPECT_EQ(run.waited, c.waited + (c.result == kFetchOK ? 200 : 0));
    }
}

TEST(KyAllAddresses, AnUnknownNameIsNotResolvedWithoutAnyConnect) {
    Bench bench;
    bench.config.setAllAddresses(1);
    const Outcome run = bench.fetch("http://nowhere/a.txt");
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.socketError, kNotResolved);
    EXPECT_TRUE(bench.network.connectStarts().empty());
}

TEST(KyAllAddresses, WithoutTheSettingOnlyTheFirstIPv4AddressIsTried) {
    Bench bench;
    bench.name("srv", {{"2001:db8::1", 0}, {"10.0.0.1", kRefused}, {"10.0.0.2", 0}});
    const Outcome run = bench.fetch("http://srv/a.txt");
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.socketError, kNotConnected);
    EXPECT_EQ(run.addressesTried, 0);
    EXPECT_EQ(run.connectedAddress, "");
    EXPECT_TRUE(bench.network.connectStarts().empty());
}

struct ProxyCase {
    const char* title;
    int32_t proxyType; // 0 HTTP, 1 SOCKS
    uint16_t port;
    KyMemoryScript script;
};

TEST(KyAllAddresses, ProxyHostsGetEveryAddressToo) {
    const std::vector<ProxyCase> cases = {
        {"an HTTP proxy", 0, 3128, KyMemoryScript::answer(kytest::httpAnswer("200 OK", "ok"))},
        {"a SOCKS proxy", 1, 1080,
         KyMemoryScript()
             .expect(9)
             .send(kytest::socks4Granted())
             .expectHeaderBlock()
             .send(kytest::httpAnswer("200 OK", "ok"))},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.title);
        Bench bench;
        bench.network.addHost("srv", "10.0.0.1");
        bench.name("proxy", {{"10.0.0.8", kRefused}, {"2001:db8::9", 0}}, c.port, c.script);
        bench.config.setAllAddresses(1);
        bench.config.setUseProxy(1);
        bench.config.setProxyType(c.proxyType);
        bench.config.setProxyHost("proxy");
        bench.config.setProxyPort(c.port);
        const Outcome run = bench.fetch("http://srv/a.txt");
        EXPECT_EQ(run.result, kFetchOK);
        EXPECT_EQ(run.body, "ok");
        EXPECT_EQ(run.connectedAddress, "2001:db8::9");
        EXPECT_EQ(run.addressesTried, 2);
    }
}

} // namespace
