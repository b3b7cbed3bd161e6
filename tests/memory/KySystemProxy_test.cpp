// Fetches that take their route from the system's proxy settings, scripted
// by the in-memory network: which peer gets the request, the order in which
// the routes are tried, and the time the settings' PAC work is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "memory/KyHttpAnswers.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kFixed = 1;
constexpr int32_t kScript = 2;

const std::string kOk = kytest::httpAnswer("200 OK", "hello");

// srv at 10.0.0.1:80, proxies at 10.0.0.8 and 10.0.0.9.
void addHosts(KyMemoryNetwork& network) {
    network.addHost("srv", "10.0.0.1");
    network.addHost("p1", "10.0.0.8");
    network.addHost("p2", "10.0.0.9");
}

struct Fetched {
    int32_t result = -1;
    std::string body;
};

Fetched fetch(KyDownloaderConfig& config, const char* url, int32_t timeoutSeconds = 10) {
    char destination[64] = {};
    KyDownloader downloader(&config);
    Fetched out;
    LW_HTTP::KyFetchInfo info;
    out.result = downloader.fetch(KySimpleString(url), destination, sizeof destination,
                                  timeoutSeconds, &info);
    out.body.assign(destination, static_cast<size_t>(info.bytesCopied));
    return out;
}

std::string firstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(KySystemProxy, AFixedProxyCarriesTheRequest) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kFixed, "p2:3128", "<local>;*.corp");
    network.addScript("10.0.0.9", 3128, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    const Fetched run = fetch(config, "http://www.example.com/a.txt");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "hello");
    ASSERT_EQ(network.connectionCount(), 1u);
    EXPECT_EQ(firstLine(network.received(0)), "GET http://www.example.com:80/a.txt HTTP/1.1");
    EXPECT_EQ(network.lastSystemProxyURL(), "http://www.example.com:80/a.txt");
}

TEST(KySystemProxy, ABypassedHostGoesDirect) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kFixed, "p2:3128", "<local>;*.corp");
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    ASSERT_EQ(network.connectionCount(), 1u);
    EXPECT_EQ(firstLine(network.received(0)), "GET /a.txt HTTP/1.1");
}

TEST(KySystemProxy, TriesEachRouteInTurnWhenItsConnectFails) {
    KyMemoryNetwork network;
    addHosts(network);
    // p1 refuses (no script), p2 answers.
    network.setSystemProxy(kScript, "PROXY p1:3128; PROXY p2:3128; DIRECT", "");
    network.addScript("10.0.0.9", 3128, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    ASSERT_EQ(network.connectionCount(), 1u);
    EXPECT_EQ(firstLine(network.received(0)), "GET http://srv:80/a.txt HTTP/1.1");
    EXPECT_EQ(network.openHandles(), 0u);
}

TEST(KySystemProxy, EndsWithDirectWhenEveryProxyFails) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "PROXY p1:3128; SOCKS p2:1080; DIRECT", "");
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    ASSERT_EQ(network.connectionCount(), 1u);
    EXPECT_EQ(firstLine(network.received(0)), "GET /a.txt HTTP/1.1");
}

TEST(KySystemProxy, AFailedConnectOfTheLastRouteIsTheResult) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "PROXY p1:3128; PROXY p2:3128", "");
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 22);
    EXPECT_EQ(network.connectionCount(), 0u);
}

TEST(KySystemProxy, AnAnswerOfTheProxyIsNotRetriedElsewhere) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "PROXY p1:3128; DIRECT", "");
    network.addScript("10.0.0.8", 3128,
                      KyMemoryScript::answer(kytest::httpAnswer("403 Forbidden")));
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 403);
    EXPECT_EQ(network.connectionCount(), 1u);
}

TEST(KySystemProxy, ASocksRouteTunnels) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "SOCKS p2:1080", "");
    network.addScript(
        "10.0.0.9", 1080,
        KyMemoryScript().expect(9).send(kytest::socks4Granted()).expectHeaderBlock().send(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    ASSERT_EQ(network.connectionCount(), 1u);
    EXPECT_EQ(network.received(0).substr(0, 4), std::string("\x04\x01\x00\x50", 4));
}

TEST(KySystemProxy, IsNotAskedWhenOffOrWhenAProxyIsConfigured) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kFixed, "p2:3128", "");
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
    network.addScript("10.0.0.8", 8080, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    config.setUseSystemProxy(1);
    config.setUseProxy(1);
    config.setProxyHost("p1");
    config.setProxyPort(8080);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    EXPECT_EQ(network.systemProxyQuestions(), 0u);
    ASSERT_EQ(network.connectionCount(), 2u);
    EXPECT_EQ(firstLine(network.received(0)), "GET /a.txt HTTP/1.1");
    EXPECT_EQ(firstLine(network.received(1)), "GET http://srv:80/a.txt HTTP/1.1");
}

TEST(KySystemProxy, NoSettingsGoDirect) {
    KyMemoryNetwork network;
    addHosts(network);
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    EXPECT_EQ(network.systemProxyQuestions(), 1u);
}

TEST(KySystemProxy, ThePacWorkGetsWhatIsLeftOfTheFetchsTime) {
    struct Case {
        int32_t deadlineSeconds;
        int32_t deadlineMilliseconds;
        int32_t timeoutSeconds;
        int32_t milliseconds;
    };
    const std::vector<Case> cases = {
        {0, 0, 7, 7000},
        {5, 0, 7, 5000},
        {0, 2500, 7, 2500},
        {0, 0, 0, 30000},
        {0, 0, INT32_MAX, INT32_MAX},
        {INT32_MAX, 0, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        KyMemoryNetwork network;
        addHosts(network);
        network.setSystemProxy(kScript, "DIRECT", "");
        network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kOk));
        KyDownloaderConfig config;
        config.setUseSystemProxy(1);
        config.setFetchDeadlineSeconds(c.deadlineSeconds);
        config.setFetchDeadlineMilliseconds(c.deadlineMilliseconds);
        EXPECT_EQ(fetch(config, "http://srv/a.txt", c.timeoutSeconds).result, 0);
        EXPECT_EQ(network.lastSystemProxyTimeLimit(), c.milliseconds)
            << "deadline " << c.deadlineSeconds << " s, " << c.deadlineMilliseconds
            << " ms, time-out " << c.timeoutSeconds;
    }
}

// The deadline that began before the PAC work goes on bounding the next
// routes: a first proxy that never answers its connect uses it up.
TEST(KySystemProxy, TheDeadlineSpansEveryRoute) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "PROXY p1:3128; PROXY p2:3128", "");
    network.setConnectDelay("10.0.0.8", 3128, KyMemoryNetwork::kNeverAnswers);
    network.addScript("10.0.0.9", 3128, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    config.setFetchDeadlineSeconds(4);
    EXPECT_NE(fetch(config, "http://srv/a.txt", 60).result, 0);
    EXPECT_LE(network.now(), 4);
    EXPECT_EQ(network.connectionCount(), 0u);
}

TEST(KySystemProxy, EachRedirectHopAsksAgain) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kFixed, "p2:3128", "srv");
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript::answer(
                          kytest::httpAnswer("302 Found\r\nLocation: http://www.example.com/b")));
    network.addScript("10.0.0.9", 3128, KyMemoryScript::answer(kOk));
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    config.setMaxRedirects(2);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    EXPECT_EQ(network.systemProxyQuestions(), 2u);
    ASSERT_EQ(network.connectionCount(), 2u);
    EXPECT_EQ(firstLine(network.received(1)), "GET http://www.example.com:80/b HTTP/1.1");
}

class AnswerTrace : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char*, uint64_t) override {}
    void lineReceived(const char*, uint64_t) override {}
    void systemProxyAnswered(int32_t source, const char* proxy, uint64_t length) override {
        answers.push_back(std::to_string(source) + " " + std::string(proxy, length));
    }
    std::vector<std::string> answers;
};

TEST(KySystemProxy, TheTraceSeesTheAnswer) {
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(kScript, "PROXY p2:3128", "");
    network.addScript("10.0.0.9", 3128, KyMemoryScript::answer(kOk));
    AnswerTrace trace;
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    config.setTraceSink(&trace);
    EXPECT_EQ(fetch(config, "http://srv/a.txt").result, 0);
    EXPECT_EQ(trace.answers, std::vector<std::string>{"2 PROXY p2:3128"});
}

} // namespace
