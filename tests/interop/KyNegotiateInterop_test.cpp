// Negotiate (SPNEGO with Kerberos) against real peers on loopback: an MIT
// KDC of the test's own realm, Apache with mod_auth_gssapi as the origin
// server, squid with negotiate_kerberos_auth as the proxy (plain GET and
// CONNECT), dante for the SOCKS route, and a scripted server that offers
// Negotiate and NTLM together.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "support/KyKerberosRealm.h"
#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyKerberosRealm;

constexpr const char* kBody = "the kerberised text\n";
constexpr int32_t kSchemeNegotiate = 4;
constexpr int32_t kSchemeNtlm = 1;

struct Fetched {
    int32_t result = -1;
    std::string body;
    LW_HTTP::KyFetchInfo info;
};

Fetched fetch(LW_HTTP::KyDownloaderConfig& config, const std::string& url) {
    LW_HTTP::KyDownloader downloader(&config);
    std::vector<char> buffer(4096);
    Fetched fetched;
    fetched.result = downloader.fetch(url.c_str(), buffer.data(),
                                      static_cast<int32_t>(buffer.size()), 10, &fetched.info);
    fetched.body.assign(buffer.data(), static_cast<size_t>(fetched.info.bytesCopied));
    return fetched;
}

// The service name comes from the host name: URLs and proxies say localhost.
std::string localUrl(int port, const std::string& path) {
    return "http://localhost:" + std::to_string(port) + path;
}

void useProxy(LW_HTTP::KyDownloaderConfig& config, int32_t type, int port) {
    config.setUseProxy(1);
    config.setProxyType(type);
    config.setProxyHost("localhost");
    config.setProxyPort(port);
}

// Every line that went out, as the trace sink saw it.
class SentLines : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char* bytes, uint64_t length) override {
        lines.emplace_back(bytes, static_cast<size_t>(length));
    }
    void lineReceived(const char*, uint64_t) override {}
    int count(const std::string& start) const {
        int n = 0;
        for (const std::string& line : lines)
            n += line.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines;
};

// squid and Apache write a request's access line once its answer has gone
// out, which may be after the client has the body: waits (generously) until
// the log names what, and returns the log.
template <typename ReadLog> std::string logNaming(ReadLog readLog, const std::string& what) {
    std::string log;
    for (int tries = 0; tries < 100; ++tries) {
        log = readLog();
        if (log.find(what) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return log;
}

std::string squidLogNaming(const kytest::KySquidPeer& squid, const std::string& what) {
    return logNaming([&squid] { return squid.folder().readFile("logs/access.log"); }, what);
}

class KyNegotiateInterop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LW_HTTP::KyDownloader::isNegotiateAvailable())
            << "this build has no GSS-API (libkrb5-dev)";
        ASSERT_TRUE(realm.start());
        ASSERT_TRUE(realm.getTicket());
    }
    void startApache() {
        apache.requireNegotiate(realm.keytab());
        ASSERT_TRUE(apache.serve("secret.txt", kBody));
        ASSERT_TRUE(apache.start());
    }
    void startSquid() {
        squid.requireNegotiate(realm.keytab(), realm.krb5Config(),
                               std::string(KyKerberosRealm::kService) + "@" +
                                   KyKerberosRealm::kRealm);
        ASSERT_TRUE(squid.start());
    }
    std::string apacheUrl() const { return localUrl(apache.port(), "/private/secret.txt"); }

    KyKerberosRealm realm;
    kytest::KyApachePeer apache;
    kytest::KySquidPeer squid;
};

TEST_F(KyNegotiateInterop, ApacheTakesTheTicketAndItsFinalTokenCompletesTheContext) {
    startApache();
    LW_HTTP::KyDownloaderConfig config;
    config.setNegotiate(1);
    SentLines sent;
    config.setTraceSink(&sent);
    const Fetched fetched = fetch(config, apacheUrl());
    ASSERT_EQ(0, fetched.result) << apache.logs();
    EXPECT_EQ(kBody, fetched.body);
    EXPECT_EQ(kSchemeNegotiate, fetched.info.serverAuthScheme);
    // One leg, its token masked in the trace.
    EXPECT_EQ(1, sent.count("Authorization: Negotiate *****"));
    const std::string named = KyKerberosRealm::userPrincipal() + " Negotiate";
    const std::string access = logNaming([this] { return apache.accessLog(); }, named);
    EXPECT_NE(std::string::npos, access.find(named)) << access;
}

TEST_F(KyNegotiateInterop, WithTheSettingOffNegotiateIsNotAnswered) {
    startApache();
    LW_HTTP::KyDownloaderConfig config;
    const Fetched fetched = fetch(config, apacheUrl());
    EXPECT_EQ(401, fetched.result);
    EXPECT_EQ(std::string::npos, apache.accessLog().find(" Negotiate ")) << apache.accessLog();
}

TEST_F(KyNegotiateInterop, WithoutATicketTheFetchEndsWith401) {
    startApache();
    realm.dropTicket();
    LW_HTTP::KyDownloaderConfig config;
    config.setNegotiate(1);
    EXPECT_EQ(401, fetch(config, apacheUrl()).result);
}

TEST_F(KyNegotiateInterop, AUserAndPasswordGetTheirOwnTicket) {
    startApache();
    realm.dropTicket();
    LW_HTTP::KyDownloaderConfig config;
    config.setNegotiate(1);
    config.setWwwUserName(KyKerberosRealm::kUser);
    config.setWwwPassword(KyKerberosRealm::kPassword);
    const Fetched fetched = fetch(config, apacheUrl());
    ASSERT_EQ(0, fetched.result) << apache.logs();
    EXPECT_EQ(kBody, fetched.body);

    config.setWwwPassword("not-the-password");
    EXPECT_EQ(401, fetch(config, apacheUrl()).result);
}

// squid authenticates the proxy side; the server behind it asks for nothing.
TEST_F(KyNegotiateInterop, SquidTakesTheTicketForAPlainFetch) {
    startSquid();
    kytest::KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serve("open.txt", kBody));
    ASSERT_TRUE(nginx.start());
    LW_HTTP::KyDownloaderConfig config;
    useProxy(config, 0, squid.port());
    config.setProxyNegotiate(1);
    const Fetched fetched = fetch(config, localUrl(nginx.port(), "/open.txt"));
    ASSERT_EQ(0, fetched.result) << squid.logs();
    EXPECT_EQ(kBody, fetched.body);
    EXPECT_EQ(kSchemeNegotiate, fetched.info.proxyAuthScheme);
    const std::string access = squidLogNaming(squid, KyKerberosRealm::userPrincipal());
    EXPECT_NE(std::string::npos, access.find(KyKerberosRealm::userPrincipal())) << access;

    config.setProxyNegotiate(0);
    EXPECT_EQ(407, fetch(config, localUrl(nginx.port(), "/open.txt")).result);
}

// Both sides at once: squid's Negotiate for the proxy, Apache's behind it,
// each with the ticket for its own service.
TEST_F(KyNegotiateInterop, SquidAndApacheBehindItBothTakeTheTicket) {
    startSquid();
    startApache();
    LW_HTTP::KyDownloaderConfig config;
    useProxy(config, 0, squid.port());
    config.setProxyNegotiate(1);
    config.setNegotiate(1);
    const Fetched fetched = fetch(config, apacheUrl());
    ASSERT_EQ(0, fetched.result) << squid.logs() << apache.logs();
    EXPECT_EQ(kBody, fetched.body);
    EXPECT_EQ(kSchemeNegotiate, fetched.info.proxyAuthScheme);
    EXPECT_EQ(kSchemeNegotiate, fetched.info.serverAuthScheme);
}

TEST_F(KyNegotiateInterop, ApacheThroughDante) {
    startApache();
    kytest::KyDantePeer dante;
    ASSERT_TRUE(dante.start());
    LW_HTTP::KyDownloaderConfig config;
    config.setUseProxy(1);
    config.setProxyType(1);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(dante.port());
    config.setNegotiate(1);
    const Fetched fetched = fetch(config, apacheUrl());
    ASSERT_EQ(0, fetched.result) << apache.logs();
    EXPECT_EQ(kBody, fetched.body);
}

// A server offering both, NTLM first in its answer: Negotiate still goes
// first while a ticket is held, and NTLM goes when none is.
TEST_F(KyNegotiateInterop, NegotiateBeforeNtlmAndNtlmWithoutATicket) {
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\n"
                                  "WWW-Authenticate: NTLM\r\n"
                                  "WWW-Authenticate: Negotiate\r\n"
                                  "Content-Length: 0\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (bool ticket : {true, false}) {
        SCOPED_TRACE(ticket ? "with a ticket" : "without a ticket");
        if (!ticket)
            realm.dropTicket();
        kytest::KyScriptedPeer peer({
            kytest::KyPeerScript::answer(challenge),
            kytest::KyPeerScript().expectHeaderBlock().send(ok).close(),
        });
        ASSERT_TRUE(peer.isListening());
        LW_HTTP::KyDownloaderConfig config;
        config.setNegotiate(1);
        const Fetched fetched = fetch(config, localUrl(peer.port(), "/f.txt"));
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(0, fetched.result);
        EXPECT_EQ(ticket ? kSchemeNegotiate : kSchemeNtlm, fetched.info.serverAuthScheme);
        const std::string second = peer.received(1);
        EXPECT_NE(std::string::npos,
                  second.find(ticket ? "Authorization: Negotiate " : "Authorization: NTLM "))
            << second;
    }
}

} // namespace
