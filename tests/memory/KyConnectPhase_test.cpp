// The connect phase's bound over the in-memory network: one limit on all
// that comes before the request (connect, SOCKS negotiation, CONNECT
// exchange, TLS handshake), to the millisecond, for each connection the
// fetch opens; and the connect time-out in milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kSocketNotOpened = 22;
constexpr int32_t kTimedOut = 30;
constexpr int32_t kSocketTimedOut = -13;
// Where every fetch here starts: inside a second, so that a limit read in
// whole seconds would show.
constexpr int64_t kStart = 700;

enum class Route { Direct, Socks, HttpProxy };

// What one fetch met, its time on the virtual clock from its start.
struct Outcome {
    int32_t result = -1;
    int32_t socketError = 0;
    int64_t waited = 0; // milliseconds
    std::string body;
};

// One fetch over a network of its own, started kStart into the clock.
struct Bench {
    Bench() {
        network.addHost("srv", "10.0.0.1");
        network.addHost("next", "10.0.0.2");
        network.addHost("proxy", "10.0.0.9");
        network.advanceClock(kStart);
    }

    void route(Route how) {
        if (how == Route::Direct) {
            return;
        }
        config.setUseProxy(1);
        config.setProxyType(how == Route::Socks ? 1 : 0);
        config.setProxyHost("proxy");
        config.setProxyPort(how == Route::Socks ? 1080 : 3128);
    }

    Outcome fetch(const char* url, int32_t timeoutSeconds) {
        config.setAllowHttps(1);
        config.setTlsInsecure(1);
        KyDownloader downloader(&config);
        char destination[64];
        KyFetchInfo info;
        Outcome run;
        run.result = downloader.fetch(KySimpleString(url), destination, sizeof destination,
                                      timeoutSeconds, &info);
        run.socketError = info.socketError;
        run.waited = network.nowMilliseconds() - kStart;
        run.body.assign(destination, static_cast<size_t>(info.bytesCopied));
        EXPECT_EQ(network.openHandles(), 0u);
        EXPECT_FALSE(network.blockedForever());
        return run;
    }

    KyMemoryNetwork network;
    KyDownloaderConfig config;
};

class ConnectPhase : public ::testing::Test, protected Bench {};

bool hasTls() {
    return std::string(KYTEST_TLS_ENGINE) != "";
}

const std::string kSocks4Grant("\0\x5a\0\0\0\0\0\0", 8);
const std::string kSocks4Refusal("\0\x5b\0\0\0\0\0\0", 8);
// The greeting answered (no authentication), the request never.
KyMemoryScript socks5Stalling() {
    return KyMemoryScript().expect(3).send(std::string("\x05\x00", 2)).expect(10).stall();
}

struct Stall {
    const char* name;
    Route route;
    const char* url;
    const char* address; // whom the script plays
    uint16_t port;
    KyMemoryScript script;
    int32_t result;
    int32_t socketError; // checked when not 0
    bool needsTls;
    KyMemoryScript secondScript = KyMemoryScript(); // the next connection's, when it has steps
};

std::vector<Stall> stalls() {
    return {
        {"connect that is never answered", Route::Direct, "http://srv/a.txt", "10.0.0.1", 80,
         KyMemoryScript(), kSocketNotOpened, kSocketTimedOut, false},
        {"silent SOCKS proxy", Route::Socks, "http://srv/a.txt", "10.0.0.9", 1080,
         KyMemoryScript().expect(9).stall(), kSocketNotOpened, kSocketTimedOut, false},
        {"SOCKS proxy that grants too late", Route::Socks, "http://srv/a.txt", "10.0.0.9", 1080,
         KyMemoryScript().expect(9).delay(60).send(kSocks4Grant).stall(), kSocketNotOpened,
         kSocketTimedOut, false},
        // SOCKS 4 refused at once, and the SOCKS 5 request's reply never
        // comes: the time, not the proxy's refusal, ended the negotiation.
        {"SOCKS 5 reply after a SOCKS 4 refusal", Route::Socks, "http://srv/a.txt", "10.0.0.9",
         1080, KyMemoryScript().expect(9).send(kSocks4Refusal), kSocketNotOpened, kSocketTimedOut,
         false, socks5Stalling()},
        {"CONNECT never answered", Route::HttpProxy, "https://srv/a.txt", "10.0.0.9", 3128,
         KyMemoryScript().expectHeaderBlock().stall(), kTimedOut, 0, true},
        {"CONNECT answer cut in its header", Route::HttpProxy, "https://srv/a.txt", "10.0.0.9",
         3128, KyMemoryScript().expectHeaderBlock().send("HTTP/1.1 200 Conn").stall(), kTimedOut, 0,
         true},
        {"TLS handshake that never gets an answer", Route::Direct, "https://srv/a.txt", "10.0.0.1",
         443, KyMemoryScript().expect(1).stall(), kTimedOut, 0, true},
        {"TLS handshake inside a SOCKS tunnel", Route::Socks, "https://srv/a.txt", "10.0.0.9", 1080,
         KyMemoryScript().expect(9).send(kSocks4Grant).expect(10).stall(), kTimedOut, 0, true},
        {"TLS handshake inside a CONNECT tunnel", Route::HttpProxy, "https://srv/a.txt", "10.0.0.9",
         3128,
         KyMemoryScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 200 Connection established\r\n\r\n")
             .expect(1)
             .stall(),
         kTimedOut, 0, true},
    };
}

} // namespace

// Whatever step of the connection stalls, the fetch ends when the phase
// does, to the millisecond, with the code a deadline gives at that step,
// however long the per-call time-out.
TEST(ConnectPhaseStalls, EndEveryStepOfTheConnectionAtThePhasesEnd) {
    for (const Stall& stall : stalls()) {
        if (stall.needsTls && !hasTls()) {
            continue;
        }
        for (int32_t timeout : {0, 30}) {
            SCOPED_TRACE(testing::Message() << stall.name << ", time-out " << timeout);
            Bench f;
            if (stall.script.steps().empty()) {
                f.network.setConnectDelay(stall.address, stall.port,
                                          KyMemoryNetwork::kNeverAnswers);
            }
            f.network.addScript(stall.address, stall.port, stall.script);
            if (!stall.secondScript.steps().empty()) {
                f.network.addScript(stall.address, stall.port, stall.secondScript);
            }
            f.route(stall.route);
            f.config.setConnectPhaseMilliseconds(2500);
            const Outcome run = f.fetch(stall.url, timeout);
            EXPECT_EQ(run.result, stall.result);
            if (stall.socketError != 0) {
                EXPECT_EQ(run.socketError, stall.socketError);
            }
            EXPECT_EQ(run.waited, 2500);
        }
    }
}

// The phase ends when the request goes out: an answer that is slow to come,
// and a body slower still, are the time-out's and the deadline's to judge.
TEST_F(ConnectPhase, EndsWhenTheRequestIsSent) {
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript()
                          .expectHeaderBlock()
                          .delay(3)
                          .send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
                          .trickle("hello", 1)
                          .close());
    config.setConnectPhaseMilliseconds(500);
    const Outcome run = fetch("http://srv/a.txt", 30);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "hello");
    EXPECT_EQ(run.waited, 8000);
}

// The time the connect took counts against the phase that the handshake
// then runs out.
TEST_F(ConnectPhase, CountsTheConnectAndTheHandshakeTogether) {
    if (!hasTls()) {
        GTEST_SKIP() << "this build has no TLS engine";
    }
    network.addScript("10.0.0.1", 443, KyMemoryScript().expect(1).stall());
    network.setConnectDelayMilliseconds("10.0.0.1", 443, 400);
    config.setConnectPhaseMilliseconds(1000);
    const Outcome run = fetch("https://srv/a.txt", 5);
    EXPECT_EQ(run.result, kTimedOut);
    EXPECT_EQ(run.waited, 1000) << "the connect's 400 ms count against the phase";
}

// The earlier of the phase and the whole-fetch deadline ends the connection,
// and once it stands the deadline alone goes on.
TEST(ConnectPhaseAndDeadline, EachEndWhatTheyBound) {
    struct Case {
        const char* name;
        int32_t phase;
        int32_t deadline;
        bool silentAfterTheRequest;
        int32_t result;
        int64_t waited;
    };
    const Case cases[] = {
        {"deadline before the phase's end", 5000, 1200, false, kSocketNotOpened, 1200},
        {"phase before the deadline", 1200, 5000, false, kSocketNotOpened, 1200},
        {"deadline after the connection", 1200, 5000, true, kTimedOut, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench f;
        f.route(Route::Socks);
        f.network.addScript("10.0.0.9", 1080,
                            c.silentAfterTheRequest
                                ? KyMemoryScript().expect(9).send(kSocks4Grant).stall()
                                : KyMemoryScript().expect(9).stall());
        f.config.setConnectPhaseMilliseconds(c.phase);
        f.config.setFetchDeadlineMilliseconds(c.deadline);
        const Outcome run = f.fetch("http://srv/a.txt", 0);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.waited, c.waited);
    }
}

// Each connection of the fetch gets a phase of its own: a redirect's second
// connection is bounded from its own start, not from the fetch's.
TEST_F(ConnectPhase, StartsAgainForEachConnection) {
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript()
                          .expectHeaderBlock()
                          .delay(2)
                          .send("HTTP/1.1 302 Found\r\nLocation: http://next/b.txt\r\n"
                                "Content-Length: 0\r\n\r\n")
                          .close());
    network.setConnectDelay("10.0.0.2", 80, KyMemoryNetwork::kNeverAnswers);
    config.setMaxRedirects(1);
    config.setConnectPhaseMilliseconds(1500);
    const Outcome run = fetch("http://srv/a.txt", 30);
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.socketError, kSocketTimedOut);
    EXPECT_EQ(run.waited, 3500);
}

TEST_F(ConnectPhase, IsOffByDefault) {
    EXPECT_EQ(config.getConnectPhaseMilliseconds(), 0);
    network.addScript("10.0.0.9", 1080, KyMemoryScript().expect(9).stall());
    route(Route::Socks);
    // Nothing but the SOCKS negotiation's own 120 seconds ends the wait.
    const Outcome run = fetch("http://srv/a.txt", 0);
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.waited, 120000);
}

// The connect time-out in milliseconds bounds each connect alone, and takes
// the place of the one in seconds.
TEST_F(ConnectPhase, ConnectTimeOutInMillisecondsBoundsEachConnect) {
    network.setConnectDelay("10.0.0.1", 80, KyMemoryNetwork::kNeverAnswers);
    config.setConnectTimeoutSeconds(5);
    config.setConnectTimeoutMilliseconds(1500);
    const Outcome run = fetch("http://srv/a.txt", 0);
    EXPECT_EQ(run.result, kSocketNotOpened);
    EXPECT_EQ(run.socketError, kSocketTimedOut);
    EXPECT_EQ(run.waited, 1500);
}

TEST_F(ConnectPhase, ConnectTimeOutInMillisecondsLetsASlowConnectThrough) {
    network.setConnectDelayMilliseconds("10.0.0.1", 80, 1499);
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    config.setConnectTimeoutMilliseconds(1500);
    const Outcome run = fetch("http://srv/a.txt", 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "ok");
}
