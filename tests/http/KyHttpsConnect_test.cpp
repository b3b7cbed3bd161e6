// https through an HTTP proxy over real loopback sockets, against a scripted
// proxy that speaks no TLS: the CONNECT exchange as it goes out, the proxy's
// 407 answered (Basic on a new socket, NTLM's legs on one), a refused
// tunnel, and a tunnel whose far end is no TLS server. Nothing here needs a
// TLS server, so it runs with every engine (Schannel under Wine too); a
// build without one refuses https with 3 before any connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/KyBase64.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "net/KyTlsSocket.h"
#include "support/KyNtlmServerChallenge.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

const char* const kUserAgent = "Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)";

std::string proxyChallenge(const std::string& challenge, const std::string& body) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ntlmChallenge() {
    const std::string message = kytest::ntlmServerChallenge();
    const LW_HTTP::KySimpleString text = LW_HTTP::base64EncodeBytes(message.data(), message.size());
    return "NTLM " + std::string(text.cStr(), static_cast<size_t>(text.length()));
}

struct Fetched {
    int32_t result = -1;
    KyFetchInfo info;
};

// https://origin.invalid:8443/a.txt through the proxy peer: the origin's
// name is the proxy's to resolve, never the client's.
Fetched fetchThrough(const KyScriptedPeer& proxy) {
    KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(proxy.port());
    config.setProxyUserName("puser");
    config.setProxyPassword("proxy-pw");
    KyDownloader downloader(&config);
    char destination[16];
    Fetched fetched;
    fetched.result = downloader.fetch("https://origin.invalid:8443/a.txt", destination,
                                      sizeof destination, 10, &fetched.info);
    return fetched;
}

std::string connectRequest(const std::string& proxyAuthorization = "") {
    return "CONNECT origin.invalid:8443 HTTP/1.1\r\nHost: origin.invalid:8443\r\nUser-Agent: " +
           std::string(kUserAgent) + "\r\n" + proxyAuthorization +
           "Proxy-Connection: Keep-Alive\r\n\r\n";
}

} // namespace

TEST(KyHttpsConnect, TheProxyIsAskedForATunnelAndItsRefusalIsTheResult) {
    KyScriptedPeer proxy({KyPeerScript::answer(
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndenied")});
    const Fetched fetched = fetchThrough(proxy);
    ASSERT_TRUE(proxy.finish());
    if (LW_HTTP::isTlsAvailable() == 0) {
        EXPECT_EQ(fetched.result, LW_HTTP::kFetchNoConnection);
        EXPECT_EQ(proxy.acceptedCount(), 0u);
        return;
    }
    EXPECT_EQ(fetched.result, 403);
    EXPECT_EQ(fetched.info.tunnelRefusedStatus, 403);
    EXPECT_EQ(proxy.received(0), connectRequest());
}

TEST(KyHttpsConnect, TheProxysChallengesAreAnsweredAndTheTunnelThenNeedsATlsServer) {
    if (LW_HTTP::isTlsAvailable() == 0) {
        GTEST_SKIP() << "no TLS engine in this build";
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<KyPeerScript> scripts;
        std::vector<std::string> lastConnects; // the requests of the last connection
        int32_t scheme;
    };
    const Case cases[] = {
        {"Basic, on a new socket",
         {KyPeerScript::answer(proxyChallenge("Basic realm=\"p\"", "no")),
          KyPeerScript().expectHeaderBlock().send(established).close()},
         {connectRequest("Proxy-Authorization: Basic cHVzZXI6cHJveHktcHc=\r\n")},
         3},
        {"NTLM, both legs on one socket",
         {KyPeerScript::answer(proxyChallenge("NTLM", "no")),
          KyPeerScript()
              .expectHeaderBlock()
              .send(proxyChallenge(ntlmChallenge(), "drain"))
              .expectHeaderBlock()
              .send(established)
              .close()},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer proxy(c.scripts);
        const Fetched fetched = fetchThrough(proxy);
        ASSERT_TRUE(proxy.finish());
        // The proxy closes where the server's hello should be.
        EXPECT_EQ(fetched.result, LW_HTTP::kFetchTlsHandshakeFailed);
        EXPECT_EQ(fetched.info.tunnelRefusedStatus, 0);
        EXPECT_EQ(fetched.info.proxyAuthScheme, c.scheme);
        ASSERT_EQ(proxy.acceptedCount(), 2u);
        EXPECT_EQ(proxy.received(0), connectRequest());
        const std::string last = proxy.received(1);
        if (!c.lastConnects.empty()) {
            EXPECT_EQ(last.substr(0, c.lastConnects[0].size()), c.lastConnects[0]);
        } else {
            const size_t second = last.find("\r\n\r\nCONNECT ");
            ASSERT_NE(second, std::string::npos) << last;
            EXPECT_NE(last.find("Proxy-Authorization: NTLM TlRMTVNTUAAB"), std::string::npos);
            EXPECT_NE(last.find("Proxy-Authorization: NTLM TlRMTVNTUAAD", second),
                      std::string::npos);
        }
        // After the tunnel, the client's hello and nothing in clear.
        const size_t tunnel = last.find("\r\n\r\n", last.rfind("CONNECT ")) + 4;
        ASSERT_LT(tunnel, last.size());
        EXPECT_EQ(last[tunnel], '\x16') << "a TLS handshake record";
        EXPECT_EQ(last.find("GET "), std::string::npos);
    }
}
