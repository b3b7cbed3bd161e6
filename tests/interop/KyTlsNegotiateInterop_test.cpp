// Negotiate on the https routes: squid's 407 to the CONNECT answered with
// the ticket, then nginx's TLS behind the tunnel; the tunnel's own 200 ends
// the proxy's legs. And Apache (mod_ssl, mod_auth_gssapi) behind the tunnel:
// its 401 answered inside the TLS, its final token on the 200 taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "support/KyKerberosRealm.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeers.h"
#include "support/KyTestCertificates.h"

namespace {

using kytest::KyKerberosRealm;

constexpr const char* kBody = "the tunnelled text\n";

TEST(KyTlsNegotiateInterop, SquidTakesTheTicketForTheConnectAndTheTunnelCarriesTls) {
    ASSERT_TRUE(LW_HTTP::KyDownloader::isNegotiateAvailable());
    KyKerberosRealm realm;
    ASSERT_TRUE(realm.start());
    ASSERT_TRUE(realm.getTicket());
    kytest::KyTestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    kytest::KyNginxTlsPeer nginx(certificates.certificate(kytest::KyServerCertificate::Good),
                                 certificates.key());
    ASSERT_TRUE(nginx.serve("open.txt", kBody));
    ASSERT_TRUE(nginx.start());
    kytest::KySquidPeer squid;
    squid.requireNegotiate(realm.keytab(), realm.krb5Config(),
                           std::string(KyKerberosRealm::kService) + "@" + KyKerberosRealm::kRealm);
    ASSERT_TRUE(squid.start());

    for (int32_t negotiate : {1, 0}) {
        SCOPED_TRACE(negotiate != 0 ? "Negotiate on" : "Negotiate off");
        LW_HTTP::KyDownloaderConfig config;
        config.setAllowHttps(1);
        config.setCaFile(certificates.caFile().c_str());
        config.setUseProxy(1);
        config.setProxyType(0);
        config.setProxyHost("localhost");
        config.setProxyPort(squid.port());
        config.setProxyNegotiate(negotiate);
        LW_HTTP::KyDownloader downloader(&config);
        std::vector<char> buffer(4096);
        LW_HTTP::KyFetchInfo info;
        const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/open.txt";
        const int32_t result = downloader.fetch(url.c_str(), buffer.data(),
                                                static_cast<int32_t>(buffer.size()), 10, &info);
        if (negotiate != 0) {
            ASSERT_EQ(0, result) << squid.logs();
            EXPECT_EQ(kBody, std::string(buffer.data(), static_cast<size_t>(info.bytesCopied)));
            EXPECT_EQ(4, info.proxyAuthScheme);
        } else {
            EXPECT_EQ(407, result);
        }
    }
}

// Every line that went out and came in, as the trace sink saw them.
class TracedLines : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char* bytes, uint64_t length) override {
        sent.emplace_back(bytes, static_cast<size_t>(length));
    }
    void lineReceived(const char* bytes, uint64_t length) override {
        received.emplace_back(bytes, static_cast<size_t>(length));
    }
    static int count(const std::vector<std::string>& lines, const std::string& start) {
        int n = 0;
        for (const std::string& line : lines)
            n += line.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    // The server's token on its 200: the Negotiate line after the last status line.
    std::string finalToken() const {
        std::string token;
        for (const std::string& line : received) {
            if (line.rfind("HTTP/", 0) == 0)
                token.clear();
            const std::string prefix = "WWW-Authenticate: Negotiate ";
            if (line.rfind(prefix, 0) == 0)
                token = line.substr(prefix.size());
        }
        return token;
    }
    std::vector<std::string> sent;
    std::vector<std::string> received;
};

// Both sides: squid's Negotiate for the CONNECT, then Apache's 401 inside
// the tunnel, each with the ticket for its own service.
TEST(KyTlsNegotiateInterop, ApacheBehindTheTunnelTakesTheTicketAndItsFinalToken) {
    ASSERT_TRUE(LW_HTTP::KyDownloader::isNegotiateAvailable());
    KyKerberosRealm realm;
    ASSERT_TRUE(realm.start());
    ASSERT_TRUE(realm.getTicket());
    kytest::KyTestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    kytest::KyApachePeer apache;
    apache.listenWithTls(certificates.certificate(kytest::KyServerCertificate::Good),
                         certificates.key());
    apache.requireNegotiate(realm.keytab());
    ASSERT_TRUE(apache.serve("secret.txt", kBody));
    ASSERT_TRUE(apache.start());
    kytest::KySquidPeer squid;
    squid.requireNegotiate(realm.keytab(), realm.krb5Config(),
                           std::string(KyKerberosRealm::kService) + "@" + KyKerberosRealm::kRealm);
    ASSERT_TRUE(squid.start());

    LW_HTTP::KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setCaFile(certificates.caFile().c_str());
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("localhost");
    config.setProxyPort(squid.port());
    config.setProxyNegotiate(1);
    config.setNegotiate(1);
    TracedLines traced;
    config.setTraceSink(&traced);
    LW_HTTP::KyDownloader downloader(&config);
    std::vector<char> buffer(4096);
    LW_HTTP::KyFetchInfo info;
    const std::string url =
        "https://localhost:" + std::to_string(apache.port()) + "/private/secret.txt";
    const int32_t result = downloader.fetch(url.c_str(), buffer.data(),
                                            static_cast<int32_t>(buffer.size()), 10, &info);
    ASSERT_EQ(0, result) << squid.logs() << apache.logs();
    EXPECT_EQ(kBody, std::string(buffer.data(), static_cast<size_t>(info.bytesCopied)));
    EXPECT_EQ(4, info.proxyAuthScheme);
    EXPECT_EQ(4, info.serverAuthScheme);
    // Apache closes after its 401 (no keep-alive): a second tunnel, its
    // CONNECT with a fresh proxy token, carries the answer.
    EXPECT_EQ(2, TracedLines::count(traced.sent, "Proxy-Authorization: Negotiate *****"));
    EXPECT_EQ(1, TracedLines::count(traced.sent, "Authorization: Negotiate *****"));
    EXPECT_EQ(1, TracedLines::count(traced.received, "HTTP/1.1 401"));
    // The 200's token went to the mechanism: with mutual authentication
    // left incomplete the fetch would have failed.
    EXPECT_FALSE(traced.finalToken().empty());
    // Apache writes the line once its answer has gone out.
    const std::string named = KyKerberosRealm::userPrincipal() + " Negotiate";
    std::string access = apache.accessLog();
    for (int tries = 0; tries < 100 && access.find(named) == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        access = apache.accessLog();
    }
    EXPECT_NE(std::string::npos, access.find(named)) << access;
}

} // namespace
