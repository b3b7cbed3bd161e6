// Connections kept between fetches against nginx (keepalive_requests,
// keepalive_timeout), http and https, straight and through squid: nginx
// tells in each body the serial number of the connection that carried it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeers.h"
#include "support/KyTestCertificates.h"

namespace {

using kytest::KyNginxTlsPeer;
using kytest::KyServerCertificate;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

constexpr int32_t kTimeoutSeconds = 20;
// nginx closes a connection after three requests, or after two idle seconds.
constexpr const char* kKeepAliveConfig = "keepalive_requests 3;\n"
                                         "keepalive_timeout 2s;\n"
                                         "location = /connection { return 200 \"$connection\"; }";

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
};

Fetched fetch(KyDownloader& downloader, const std::string& url) {
    char buffer[64];
    Fetched fetched;
    fetched.result =
        downloader.fetch(url.c_str(), buffer, sizeof buffer, kTimeoutSeconds, &fetched.info);
    fetched.body.assign(buffer, static_cast<size_t>(fetched.info.bytesCopied));
    return fetched;
}

// Fetches url five times on one downloader: nginx's third request ends the
// first connection, and the next two go over a second one.
void expectTwoConnectionsForFiveFetches(KyDownloaderConfig& config, const std::string& url,
                                        bool serverSeesOurConnections) {
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    std::string serials[5];
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Fetched fetched = fetch(downloader, url);
        ASSERT_EQ(fetched.result, 0);
        serials[i] = fetched.body;
        EXPECT_EQ(fetched.info.connectionReused, i == 0 || i == 3 ? 0 : 1);
    }
    if (serverSeesOurConnections) {
        EXPECT_EQ(serials[0], serials[1]);
        EXPECT_EQ(serials[0], serials[2]);
        EXPECT_NE(serials[2], serials[3]);
        EXPECT_EQ(serials[3], serials[4]);
    }
}

class KyKeptConnectionInterop : public testing::Test {
protected:
    void SetUp() override {
        nginx.addServerConfig(kKeepAliveConfig);
        ASSERT_TRUE(nginx.start());
    }
    kytest::KyNginxPeer nginx;
};

TEST_F(KyKeptConnectionInterop, HttpKeepsTheConnectionUntilNginxEndsIt) {
    KyDownloaderConfig config;
    expectTwoConnectionsForFiveFetches(config, nginx.url("/connection"), true);
}

TEST_F(KyKeptConnectionInterop, AConnectionNginxClosedWhileIdleIsReplaced) {
    KyDownloaderConfig config;
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    const Fetched first = fetch(downloader, nginx.url("/connection"));
    ASSERT_EQ(first.result, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // past keepalive_timeout
    const Fetched second = fetch(downloader, nginx.url("/connection"));
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.info.connectionReused, 0);
    EXPECT_NE(first.body, second.body);
}

TEST_F(KyKeptConnectionInterop, SquidKeepsTheClientsConnection) {
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    KyDownloaderConfig config;
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(squid.port());
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // squid's own connections to nginx are its business: only ours counts.
        const Fetched fetched = fetch(downloader, nginx.url("/connection"));
        ASSERT_EQ(fetched.result, 0);
        EXPECT_EQ(fetched.info.connectionReused, i == 0 ? 0 : 1);
    }
}

class KyKeptTlsConnectionInterop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates.make());
        nginx.reset(new KyNginxTlsPeer(certificates.certificate(KyServerCertificate::Good),
                                       certificates.key()));
        nginx->addServerConfig(kKeepAliveConfig);
        ASSERT_TRUE(nginx->start());
        config.setAllowHttps(1);
        config.setCaFile(certificates.caFile().c_str());
    }
    kytest::KyTestCertificates certificates;
    std::unique_ptr<KyNginxTlsPeer> nginx;
    KyDownloaderConfig config;
};

TEST_F(KyKeptTlsConnectionInterop, HttpsKeepsTheConnectionUntilNginxEndsIt) {
    expectTwoConnectionsForFiveFetches(config, nginx->httpsUrl("/connection"), true);
}

TEST_F(KyKeptTlsConnectionInterop, HttpsThroughSquidKeepsTheTunnel) {
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(squid.port());
    // The tunnel is one connection to nginx, which ends it after three requests.
    expectTwoConnectionsForFiveFetches(config, nginx->httpsUrl("/connection"), true);
}

// New connections of one downloader resume the TLS session of the first.
struct ResumeCase {
    const char* name;
    const char* protocols;
    const char* serverConfig;
    const char* version;
};

class KyTlsResumption : public testing::TestWithParam<ResumeCase> {};

TEST_P(KyTlsResumption, ANewConnectionResumesTheSession) {
    kytest::KyTestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    KyNginxTlsPeer nginx(certificates.certificate(KyServerCertificate::Good), certificates.key(),
                         GetParam().protocols);
    nginx.addServerConfig(GetParam().serverConfig);
    nginx.addServerConfig("location = /connection { return 200 \"$connection\"; }");
    ASSERT_TRUE(nginx.start());
    KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setCaFile(certificates.caFile().c_str());
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    std::string serials[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Fetched fetched = fetch(downloader, nginx.httpsUrl("/connection"));
        ASSERT_EQ(fetched.result, 0);
        serials[i] = fetched.body;
        EXPECT_EQ(fetched.info.connectionReused, 0);
        EXPECT_EQ(fetched.info.tls.version, GetParam().version);
        EXPECT_EQ(fetched.info.tls.resumed, i == 0 ? 0 : 1);
        EXPECT_FALSE(fetched.info.tls.subject.isEmpty());
        downloader.closeConnections();
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(serials[1], serials[2]);
}

TEST_P(KyTlsResumption, OtherTlsSettingsMakeAFullHandshake) {
    kytest::KyTestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    KyNginxTlsPeer nginx(certificates.certificate(KyServerCertificate::Good), certificates.key(),
                         GetParam().protocols);
    nginx.addServerConfig(GetParam().serverConfig);
    ASSERT_TRUE(nginx.serve("a.txt", "a"));
    ASSERT_TRUE(nginx.start());
    KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setTlsInsecure(1);
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    ASSERT_EQ(fetch(downloader, nginx.httpsUrl("/a.txt")).result, 0);
    downloader.closeConnections();
    // A session made without checks is never resumed where they apply.
    config.setTlsInsecure(0);
    config.setCaFile(certificates.caFile().c_str());
    const Fetched checked = fetch(downloader, nginx.httpsUrl("/a.txt"));
    ASSERT_EQ(checked.result, 0);
    EXPECT_EQ(checked.info.tls.resumed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, KyTlsResumption,
    testing::Values(ResumeCase{"Tls13Tickets", "TLSv1.3", "", "TLSv1.3"},
                    ResumeCase{"Tls12Tickets", "TLSv1.2", "", "TLSv1.2"},
                    ResumeCase{"Tls12SessionIds", "TLSv1.2",
                               "ssl_session_tickets off; ssl_session_cache shared:ky:1m;",
                               "TLSv1.2"}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

} // namespace
