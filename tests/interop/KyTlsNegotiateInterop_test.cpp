// Negotiate on the https routes: squid's 407 to the CONNECT answered with
// the ticket, then nginx's TLS behind the tunnel; the tunnel's own 200 ends
// the proxy's legs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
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

} // namespace
