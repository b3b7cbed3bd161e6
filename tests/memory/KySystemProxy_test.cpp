// Fetches that take their route from the system's proxy settings, scripted
// by the in-memory network: which peer gets the request, the order in which
// the routes are tried, and the time the settings' PAC work is given.
#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// Which peer gets the request for each answer of the settings. Peers
// without a script refuse the connect.
struct RouteCase {
    const char* name;
    int32_t kind;       // kFixed or kScript
    const char* proxy;  // the settings' proxy text
    const char* bypass; // their bypass list
    std::vector<std::pair<const char*, uint16_t>> answering; // peers that answer kOk
    const char* forbidding;                                  // a peer that answers 403
    const char* url;
    int32_t result;
    const char* requestLine; // of the one connection made; none when null
};

// The settings are asked about the URL as it goes out.
std::string questionFor(const std::string& url) {
    const size_t path = url.find('/', 7);
    return url.substr(0, path) + ":80" + url.substr(path);
}

class SystemProxyRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SystemProxyRoutes, TheRequestGoesWhereTheSettingsSay) {
    const RouteCase& c = GetParam();
    KyMemoryNetwork network;
    addHosts(network);
    network.setSystemProxy(c.kind, c.proxy, c.bypass);
    for (const auto& peer : c.answering) {
        network.addScript(peer.first, peer.second, KyMemoryScript::answer(kOk));
    }
    if (c.forbidding != nullptr) {
        network.addScript(c.forbidding, 3128,
                          KyMemoryScript::answer(kytest::httpAnswer("403 Forbidden")));
    }
    KyDownloaderConfig config;
    config.setUseSystemProxy(1);
    const Fetched run = fetch(config, c.url);
    EXPECT_EQ(run.result, c.result);
    if (c.result == 0) {
        EXPECT_EQ(run.body, "hello");
    }
    ASSERT_EQ(network.connectionCount(), c.requestLine != nullptr ? 1u : 0u);
    if (c.requestLine != nullptr) {
        EXPECT_EQ(firstLine(network.received(0)), c.requestLine);
    }
    EXPECT_EQ(network.openHandles(), 0u);
    EXPECT_EQ(network.lastSystemProxyURL(), questionFor(c.url));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SystemProxyRoutes,
    ::testing::Values(
        RouteCase{"AFixedProxyCarriesTheRequest", kFixed, "p2:3128", "<local>;*.corp",
                  {{"10.0.0.9", 3128}}, nullptr, "http://www.example.com/a.txt", 0,
                  "GET http://www.example.com:80/a.txt HTTP/1.1"},
        RouteCase{"ABypassedHostGoesDirect", kFixed, "p2:3128", "<local>;*.corp",
                  {{"10.0.0.1", 80}}, nullptr, "http://srv/a.txt", 0, "GET /a.txt HTTP/1.1"},
        // p1 refuses, p2 answers.
        RouteCase{"TriesEachRouteInTurnWhenItsConnectFails", kScript,
                  "PROXY p1:3128; PROXY p2:3128; DIRECT", "", {{"10.0.0.9", 3128}}, nullptr,
                  "http://srv/a.txt", 0, "GET http://srv:80/a.txt HTTP/1.1"},
        RouteCase{"EndsWithDirectWhenEveryProxyFails", kScript,
                  "PROXY p1:3128; SOCKS p2:1080; DIRECT", "", {{"10.0.0.1", 80}}, nullptr,
                  "http://srv/a.txt", 0, "GET /a.txt HTTP/1.1"},
        RouteCase{"AFailedConnectOfTheLastRouteIsTheResult", kScript,
                  "PROXY p1:3128; PROXY p2:3128", "", {}, nullptr, "http://srv/a.txt", 22,
                  nullptr},
        RouteCase{"AnAnswerOfTheProxyIsNotRetriedElsewhere", kScript, "PROXY p1:3128; DIRECT",
                  "", {{"10.0.0.1", 80}}, "10.0.0.8", "http://srv/a.txt", 403,
                  "GET http://srv:80/a.txt HTTP/1.1"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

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
