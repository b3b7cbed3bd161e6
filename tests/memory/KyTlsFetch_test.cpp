// https fetches over the in-memory network against a TLS server played by
// OpenSSL in the test: directly, through a SOCKS tunnel and through an HTTP
// proxy's CONNECT tunnel. The CONNECT exchange (its request, the proxy's
// 407 answered with Basic, Digest and NTLM, its refusals), the requests
// inside the tunnel (origin form, no proxy credentials, the server's 401
// answered there), the TLS codes, the time limits and the end of a body
// without close_notify.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KyHttpAnswers.h"
#include "KyTlsMemoryPeer.h"
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "net/KyTlsEngine.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace {

using kytest::httpAnswer;
using kytest::KyTlsMemoryHttpServer;
using kytest::ntlmChallenge;
using kytest::proxyChallenge;
using kytest::serverChallenge;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

constexpr uint16_t kProxyPort = 3128;
const char* const kUserAgent = "Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)";
const char* const kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string ok(const std::string& body) {
    return httpAnswer("200 OK", body);
}

// MD5 in lower-case hex, by OpenSSL rather than the library's own.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The RFC 2069 answer to the Digest challenge of kDigestChallenge for a
// CONNECT to srv:443, which signs that method and target.
std::string connectDigestResponse() {
    const std::string ha1 = md5Hex("puser:squid:proxy-pw");
    const std::string ha2 = md5Hex("CONNECT:srv:443");
    return "response=\"" + md5Hex(ha1 + ":abc:" + ha2) + "\"";
}

std::shared_ptr<KyTlsMemoryHttpServer> httpsServer(const std::vector<std::string>& answers) {
    return std::make_shared<KyTlsMemoryHttpServer>(kytest::memoryCredentials(), answers);
}

// A connection to the proxy that opens a tunnel with connectAnswer and
// then plays server inside it.
KyMemoryScript tunnel(std::shared_ptr<KyTlsMemoryHttpServer> server,
                      const std::string& connectAnswer = kEstablished) {
    KyMemoryScript script;
    script.expectHeaderBlock().send(connectAnswer).respond(std::move(server));
    return script.close();
}

// A connection to the proxy that answers one CONNECT with text and closes.
KyMemoryScript refusal(const std::string& text) {
    return KyMemoryScript().expectHeaderBlock().send(text).close();
}

// The header blocks that a connection carried before its TLS bytes.
std::vector<std::string> plainRequests(const std::string& sent) {
    std::vector<std::string> blocks;
    size_t at = 0;
    while (sent.compare(at, 8, "CONNECT ") == 0) {
        const size_t end = sent.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            break;
        }
        blocks.push_back(sent.substr(at, end + 4 - at));
        at = end + 4;
    }
    return blocks;
}

std::string connectRequest(const std::string& proxyAuthorization = "") {
    return "CONNECT srv:443 HTTP/1.1\r\nHost: srv:443\r\nUser-Agent: " + std::string(kUserAgent) +
           "\r\n" + proxyAuthorization + "Proxy-Connection: Keep-Alive\r\n\r\n";
}

std::string getRequest(const std::string& authorization = "",
                       const std::string& connection = "Close") {
    return "GET /a.txt HTTP/1.1\r\nHost: srv:443\r\nUser-Agent: " + std::string(kUserAgent) +
           "\r\nAccept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache,no-store\r\n" +
           authorization + "Proxy-Connection: Keep-Alive\r\nConnection: " + connection + "\r\n\r\n";
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

enum class Route { Direct, Socks, HttpProxy };

struct Client {
    Route route = Route::HttpProxy;
    const char* url = "https://srv/a.txt";
    int32_t timeoutSeconds = 5;
    bool proxyCredentials = true;
    bool serverCredentials = false;
    std::string caFile = kytest::memoryCaFile();
    int32_t insecure = 0;
    int32_t deadlineSeconds = 0;
    int32_t maxRedirects = 0;
    LW_HTTP::KyTraceSink* trace = nullptr;
    std::vector<std::string> headerLines;
};

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
    uint64_t openHandles = 0;
    bool hung = false;
    int64_t clock = 0;
};

// The network of one fetch: srv is 10.0.0.1, the proxy 10.0.0.9.
struct Network {
    Network() {
        network.addHost("srv", "10.0.0.1");
        network.addHost("proxy", "10.0.0.9");
    }
    void proxyPlays(const KyMemoryScript& script) {
        network.addScript("10.0.0.9", kProxyPort, script);
    }
    // server on srv:443, or at the far end of the proxy's SOCKS 4 or
    // CONNECT tunnel.
    void serveOver(Route route, std::shared_ptr<KyTlsMemoryHttpServer> server) {
        KyMemoryScript script;
        if (route == Route::Socks) {
            script.expect(9).send(kytest::socks4Granted());
        } else if (route == Route::HttpProxy) {
            script.expectHeaderBlock().send(kEstablished);
        }
        script.respond(std::move(server)).close();
        if (route == Route::Direct) {
            network.addScript("10.0.0.1", 443, script);
        } else {
            network.addScript("10.0.0.9", route == Route::Socks ? 1080 : kProxyPort, script);
        }
    }

    Fetched fetch(const Client& client) {
        KyDownloaderConfig config;
        config.setAllowHttps(1);
        config.setCaFile(client.caFile.c_str());
        config.setTlsInsecure(client.insecure);
        config.setFetchDeadlineSeconds(client.deadlineSeconds);
        config.setMaxRedirects(client.maxRedirects);
        config.setTraceSink(client.trace);
        for (const std::string& line : client.headerLines) {
            config.addHeaderLine(line.c_str());
        }
        if (client.route != Route::Direct) {
            config.setUseProxy(1);
            config.setProxyType(client.route == Route::Socks ? 1 : 0);
            config.setProxyHost("proxy");
            config.setProxyPort(client.route == Route::Socks ? 1080 : kProxyPort);
        }
        if (client.proxyCredentials) {
            config.setProxyUserName("puser");
            config.setProxyPassword("proxy-pw");
        }
        if (client.serverCredentials) {
            config.setWwwUserName("dom\\usr");
            config.setWwwPassword("server-pw");
        }
        KyDownloader downloader(&config);
        Fetched run;
        char destination[256] = {};
        run.result = downloader.fetch(KySimpleString(client.url), destination, sizeof destination,
                                      client.timeoutSeconds, &run.info);
        run.body.assign(destination, static_cast<size_t>(run.info.bytesCopied));
        run.openHandles = network.openHandles();
        run.hung = network.blockedForever();
        run.clock = network.now();
        return run;
    }

    KyMemoryNetwork network;
};

const char* const kBasicProxyLine = "Proxy-Authorization: Basic cHVzZXI6cHJveHktcHc=\r\n";

// --- the CONNECT exchange ------------------------------------------------

TEST(HttpsTunnel, TheConnectNamesTheOriginAndTheRequestInsideIsThatOfADirectRoute) {
    Network net;
    auto server = httpsServer({ok("tunnelled")});
    net.proxyPlays(tunnel(server));
    const Fetched run = net.fetch(Client());
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "tunnelled");
    EXPECT_EQ(plainRequests(net.network.received(0)), std::vector<std::string>({connectRequest()}));
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0], getRequest());
    EXPECT_EQ(server->server().serverName(), "srv");
    EXPECT_EQ(run.info.tunnelRefusedStatus, 0);
    EXPECT_EQ(std::string(run.info.tls.subject.cStr()), "CN=server");
    EXPECT_FALSE(run.info.tls.version.isEmpty());
    EXPECT_FALSE(run.info.tls.cipher.isEmpty());
    EXPECT_EQ(run.openHandles, 0u);
}

TEST(HttpsTunnel, ThePortOfTheUrlGoesIntoTheConnectAndTheHost) {
    Network net;
    auto server = httpsServer({ok("x")});
    net.proxyPlays(tunnel(server));
    Client client;
    client.url = "https://srv:8443/d/a.txt";
    ASSERT_EQ(net.fetch(client).result, 0);
    const std::string connect = "CONNECT srv:8443 HTTP/1.1\r\nHost: srv:8443\r\n";
    EXPECT_EQ(net.network.received(0).substr(0, connect.size()), connect);
    ASSERT_EQ(server->requests().size(), 1u);
    const std::string get = "GET /d/a.txt HTTP/1.1\r\nHost: srv:8443\r\n";
    EXPECT_EQ(server->requests()[0].substr(0, get.size()), get);
}

// An answer to CONNECT has no body; its bytes after the header are the
// server's, whatever its fields say. Interim answers come before it.
TEST(HttpsTunnel, TheTunnelBeginsRightAfterTheHeaderOfAnyTwoHundredAnswer) {
    const char* const answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 204 No Content\r\n\r\n",
    };
    for (const char* connectAnswer : answers) {
        SCOPED_TRACE(connectAnswer);
        Network net;
        net.proxyPlays(tunnel(httpsServer({ok("inside")}), connectAnswer));
        const Fetched run = net.fetch(Client());
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.body, "inside");
    }
}

TEST(HttpsTunnel, TheProxysAnswerIsAnsweredWithEachScheme) {
    const std::string digest = "Digest realm=\"squid\", nonce=\"abc\", qop=\"auth\"";
    struct Case {
        const char* name;
        std::vector<KyMemoryScript> scripts;
        std::vector<size_t> connectsPerConnection;
        int32_t scheme;
        std::string lastProxyLine; // what the CONNECT that opened the tunnel carried
    };
    auto server = httpsServer({ok("ok")});
    const Case cases[] = {
        {"Basic: the answer on a new socket",
         {refusal(proxyChallenge("Basic realm=\"squid\"")), tunnel(httpsServer({ok("ok")}))},
         {1, 1},
         3,
         kBasicProxyLine},
        {"Digest: signs the CONNECT's method and target",
         {refusal(proxyChallenge(digest)), tunnel(httpsServer({ok("ok")}))},
         {1, 1},
         2,
         "uri=\"srv:443\", " + connectDigestResponse()},
        {"NTLM: both legs on one socket",
         {refusal(proxyChallenge("NTLM")), KyMemoryScript()
                                               .expectHeaderBlock()
                                               .send(proxyChallenge(ntlmChallenge(), "drain me"))
                                               .expectHeaderBlock()
                                               .send(kEstablished)
                                               .respond(httpsServer({ok("ok")}))
                                               .close()},
         {1, 2},
         1,
         "Proxy-Authorization: NTLM TlRMTVNTUAADAAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        for (const KyMemoryScript& script : c.scripts) {
            net.proxyPlays(script);
        }
        const Fetched run = net.fetch(Client());
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.body, "ok");
        EXPECT_EQ(run.info.proxyAuthScheme, c.scheme);
        ASSERT_EQ(net.network.connectionCount(), c.connectsPerConnection.size());
        for (size_t i = 0; i < c.connectsPerConnection.size(); ++i) {
            EXPECT_EQ(plainRequests(net.network.received(i)).size(), c.connectsPerConnection[i])
                << "connection " << i;
        }
        const std::vector<std::string> last =
            plainRequests(net.network.received(c.connectsPerConnection.size() - 1));
        ASSERT_FALSE(last.empty());
        EXPECT_TRUE(holds(last.back(), c.lastProxyLine)) << last.back();
        EXPECT_FALSE(holds(plainRequests(net.network.received(0))[0], "Proxy-Authorization"));
        EXPECT_EQ(run.openHandles, 0u);
    }
}

TEST(HttpsTunnel, ARefusedConnectEndsWithItsStatusAndNoHandshake) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool proxyCredentials;
        int32_t expected;
    };
    const Case cases[] = {
        {"forbidden", {httpAnswer("403 Forbidden", "no")}, true, 403},
        {"the origin cannot be reached", {httpAnswer("503 Service Unavailable")}, true, 503},
        {"a redirect is not followed", {httpAnswer("302 Found\r\nLocation: http://x/")}, true, 302},
        {"a 401 of the proxy is no challenge to answer",
         {serverChallenge("Basic realm=\"x\"")},
         true,
         401},
        {"a challenge of a scheme not spoken", {proxyChallenge("Negotiate")}, true, 407},
        {"Basic refused twice",
         {proxyChallenge("Basic realm=\"x\""), proxyChallenge("Basic realm=\"x\"")},
         true,
         407},
        {"switching protocols", {"HTTP/1.1 101 Switching Protocols\r\n\r\n"}, true, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        for (const std::string& text : c.answers) {
            net.proxyPlays(refusal(text));
        }
        Client client;
        client.proxyCredentials = c.proxyCredentials;
        // A redirect answering the CONNECT is the proxy's, not the origin's.
        client.maxRedirects = 5;
        const Fetched run = net.fetch(client);
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(run.info.tunnelRefusedStatus, c.expected);
        EXPECT_EQ(run.info.redirectCount, 0);
        EXPECT_TRUE(run.info.tls.version.isEmpty());
        for (uint64_t i = 0; i < net.network.connectionCount(); ++i) {
            const std::string sent = net.network.received(i);
            EXPECT_EQ(plainRequests(sent).size(), 1u);
            EXPECT_TRUE(sent.size() == plainRequests(sent)[0].size()) << "bytes after the CONNECT";
        }
        EXPECT_EQ(run.openHandles, 0u);
    }
}

TEST(HttpsTunnel, ABrokenConnectAnswerHasTheCodeOfAnyBrokenHeader) {
    struct Case {
        const char* name;
        KyMemoryScript script;
        int32_t expected;
    };
    const Case cases[] = {
        {"the proxy closes", KyMemoryScript().expectHeaderBlock().close(), 24},
        {"the proxy falls silent", KyMemoryScript().expectHeaderBlock().stall(), 30},
        {"no status line", KyMemoryScript().expectHeaderBlock().send("junk\r\n\r\n").close(), 25},
        {"a header cut short",
         KyMemoryScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\n").close(), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        net.proxyPlays(c.script);
        const Fetched run = net.fetch(Client());
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(run.info.tunnelRefusedStatus, 0);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.openHandles, 0u);
    }
}

TEST(HttpsTunnel, AProxyUserNameWithALineBreakSendsNothing) {
    Network net;
    net.proxyPlays(tunnel(httpsServer({ok("x")})));
    KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setUseProxy(1);
    config.setProxyHost("proxy");
    config.setProxyPort(kProxyPort);
    config.setProxyUserName("evil\r\nX-Injected: 1");
    KyDownloader downloader(&config);
    char destination[8];
    EXPECT_EQ(
        downloader.fetch(KySimpleString("https://srv/a.txt"), destination, sizeof destination, 5),
        LW_HTTP::kFetchUnsafeRequestText);
    EXPECT_EQ(net.network.connectionCount(), 0u);
}

// --- inside the tunnel ---------------------------------------------------

TEST(HttpsTunnel, TheServersBasicIsAnsweredOnANewTunnelThatCarriesTheProxysCredentialsAgain) {
    Network net;
    auto first = httpsServer({serverChallenge("Basic realm=\"srv\"")});
    auto second = httpsServer({ok("private")});
    net.proxyPlays(refusal(proxyChallenge("Basic realm=\"squid\"")));
    net.proxyPlays(tunnel(first));
    net.proxyPlays(tunnel(second));
    Client client;
    client.serverCredentials = true;
    const Fetched run = net.fetch(client);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "private");
    EXPECT_EQ(run.info.serverAuthScheme, 3);
    EXPECT_EQ(run.info.proxyAuthScheme, 3);
    ASSERT_EQ(net.network.connectionCount(), 3u);
    for (uint64_t i = 1; i < 3; ++i) {
        EXPECT_EQ(plainRequests(net.network.received(i)),
                  std::vector<std::string>({connectRequest(kBasicProxyLine)}));
    }
    // The proxy's credentials never reach the origin.
    ASSERT_EQ(first->requests().size(), 1u);
    EXPECT_EQ(first->requests()[0], getRequest());
    ASSERT_EQ(second->requests().size(), 1u);
    EXPECT_EQ(second->requests()[0],
              getRequest("Authorization: Basic ZG9tXHVzcjpzZXJ2ZXItcHc=\r\n"));
}

// Unlike through a plain HTTP proxy, a tunnel is one connection from end to
// end: the server's NTLM legs share it.
TEST(HttpsTunnel, TheServersNtlmRunsInsideOneTunnel) {
    Network net;
    auto offer = httpsServer({serverChallenge("NTLM")});
    auto legs = httpsServer({serverChallenge(ntlmChallenge(), "drain"), ok("ntlm inside")});
    net.proxyPlays(tunnel(offer));
    net.proxyPlays(tunnel(legs));
    Client client;
    client.serverCredentials = true;
    const Fetched run = net.fetch(client);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.body, "ntlm inside");
    EXPECT_EQ(run.info.serverAuthScheme, 1);
    ASSERT_EQ(legs->requests().size(), 2u);
    EXPECT_TRUE(holds(legs->requests()[0], "Authorization: NTLM TlRMTVNTUAABAAAA"));
    EXPECT_TRUE(holds(legs->requests()[1], "Authorization: NTLM TlRMTVNTUAADAAAA"));
    EXPECT_TRUE(holds(legs->requests()[1], "Connection: Keep-Alive\r\n"));
    EXPECT_EQ(net.network.connectionCount(), 2u);
}

// A proxy's NTLM authenticates its socket only: every new tunnel runs its
// handshake again, whatever the server's scheme is.
TEST(HttpsTunnel, TheProxysNtlmRunsAgainOnEachNewTunnel) {
    for (const bool serverNtlm : {false, true}) {
        SCOPED_TRACE(serverNtlm ? "server NTLM" : "server Basic");
        Network net;
        auto proxyLegs = [](std::shared_ptr<KyTlsMemoryHttpServer> server) {
            return KyMemoryScript()
                .expectHeaderBlock()
                .send(proxyChallenge(ntlmChallenge(), "drain"))
                .expectHeaderBlock()
                .send(kEstablished)
                .respond(std::move(server))
                .close();
        };
        net.proxyPlays(refusal(proxyChallenge("NTLM")));
        const std::string offer = serverNtlm ? "NTLM" : "Basic realm=\"srv\"";
        net.proxyPlays(proxyLegs(httpsServer({serverChallenge(offer)})));
        auto last = serverNtlm ? httpsServer({serverChallenge(ntlmChallenge(), "x"), ok("done")})
                               : httpsServer({ok("done")});
        net.proxyPlays(proxyLegs(last));
        Client client;
        client.serverCredentials = true;
        const Fetched run = net.fetch(client);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.body, "done");
        EXPECT_EQ(run.info.proxyAuthScheme, 1);
        ASSERT_EQ(net.network.connectionCount(), 3u);
        const std::vector<std::string> connects = plainRequests(net.network.received(2));
        ASSERT_EQ(connects.size(), 2u);
        EXPECT_TRUE(holds(connects[0], "Proxy-Authorization: NTLM TlRMTVNTUAABAAAA"));
        EXPECT_TRUE(holds(connects[1], "Proxy-Authorization: NTLM TlRMTVNTUAADAAAA"));
    }
}

// The caller's Proxy-Authorization is for the proxy: it goes on the
// CONNECT in the negotiation's place, and never to the origin; the
// caller's other lines are for the origin alone.
TEST(HttpsTunnel, TheCallersProxyAuthorizationGoesOnTheConnectAndItsOtherLinesInside) {
    Network net;
    auto server = httpsServer({ok("x")});
    net.proxyPlays(tunnel(server));
    Client client;
    client.headerLines = {"Proxy-Authorization: Bearer token", "X-Trace: 7"};
    ASSERT_EQ(net.fetch(client).result, 0);
    EXPECT_EQ(plainRequests(net.network.received(0)),
              std::vector<std::string>({connectRequest("Proxy-Authorization: Bearer token\r\n")}));
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(holds(server->requests()[0], "Proxy-Authorization"));
    EXPECT_TRUE(holds(server->requests()[0], "\r\nX-Trace: 7\r\n"));
}

TEST(HttpsTunnel, AProxyChallengeFromTheOriginInsideTheTunnelIsNotAnswered) {
    Network net;
    auto server = httpsServer({proxyChallenge("Basic realm=\"harvest\"")});
    net.proxyPlays(tunnel(server));
    const Fetched run = net.fetch(Client());
    EXPECT_EQ(run.result, 407);
    EXPECT_EQ(run.info.tunnelRefusedStatus, 0);
    EXPECT_EQ(net.network.connectionCount(), 1u);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(holds(server->requests()[0], "Proxy-Authorization"));
}

// --- every route, and how a body ends ------------------------------------

TEST(HttpsRoutes, EachRouteCarriesTheRequestOverTls) {
    for (const Route route : {Route::Direct, Route::Socks, Route::HttpProxy}) {
        SCOPED_TRACE(static_cast<int>(route));
        Network net;
        auto server = httpsServer({ok("routed")});
        net.serveOver(route, server);
        Client client;
        client.route = route;
        const Fetched run = net.fetch(client);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.body, "routed");
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0], getRequest());
        if (route == Route::Socks) {
            // SOCKS 4 to 10.0.0.1:443.
            EXPECT_EQ(net.network.received(0).substr(0, 8),
                      std::string("\x04\x01\x01\xbb\x0a\x00\x00\x01", 8));
        }
    }
}

TEST(HttpsRoutes, ABodyToTheCloseIsWholeOnlyAfterCloseNotify) {
    struct Case {
        const char* name;
        bool closeNotify;
        LW_HTTP::memory::KyMemoryCut end;
        int32_t expected;
    };
    const Case cases[] = {
        {"close_notify, then a close", true, LW_HTTP::memory::KyMemoryCut::Close, 0},
        {"close_notify, then a reset", true, LW_HTTP::memory::KyMemoryCut::Reset, 0},
        {"a close without close_notify", false, LW_HTTP::memory::KyMemoryCut::Close, 7},
        {"a reset without close_notify", false, LW_HTTP::memory::KyMemoryCut::Reset, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        auto server = std::make_shared<KyTlsMemoryHttpServer>(
            kytest::memoryCredentials(),
            std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\nto the end"}, c.closeNotify);
        KyMemoryScript script;
        script.respond(server);
        net.network.addScript("10.0.0.1", 443,
                              c.end == LW_HTTP::memory::KyMemoryCut::Close ? script.close()
                                                                           : script.reset());
        Client client;
        client.route = Route::Direct;
        const Fetched run = net.fetch(client);
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(run.body, c.expected == 0 ? "to the end" : "");
        if (c.expected != 0) {
            EXPECT_EQ(run.info.socketError, LW_HTTP::kTlsClosedWithoutNotify);
        }
    }
}

// --- refusals and time limits --------------------------------------------

TEST(HttpsRefusals, EachFailureOfTheHandshakeHasItsCode) {
    kytest::KyTlsCredentials expired;
    kytest::KyTlsCredentials otherName;
    ASSERT_TRUE(kytest::makeTlsCredentials("DNS:srv,IP:10.0.0.1", -1, &expired));
    ASSERT_TRUE(kytest::makeTlsCredentials("DNS:other.example", 30, &otherName));
    const std::string expiredCa = kytest::temporaryFile(expired.caPem);
    const std::string otherCa = kytest::temporaryFile(otherName.caPem);
    struct Case {
        const char* name;
        const kytest::KyTlsCredentials* credentials;
        std::string caFile;
        int32_t insecure;
        int32_t expected;
    };
    const Case cases[] = {
        {"trusted", &kytest::memoryCredentials(), kytest::memoryCaFile(), 0, 0},
        {"the platform's store knows no test CA", &kytest::memoryCredentials(), "", 0, 33},
        {"expired", &expired, expiredCa, 0, 33},
        {"another name", &otherName, otherCa, 0, 34},
        {"another name, insecure", &otherName, "", 1, 0},
        {"expired, insecure", &expired, "", 1, 0},
        {"a CA file that is not there", &kytest::memoryCredentials(), "/nonexistent/ca.pem", 0, 35},
    };
    for (const Route route : {Route::Direct, Route::HttpProxy}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (route == Route::Direct ? ", direct" : ", tunnel"));
            Network net;
            auto server = std::make_shared<KyTlsMemoryHttpServer>(
                *c.credentials, std::vector<std::string>{ok("checked")});
            net.serveOver(route, server);
            Client client;
            client.route = route;
            client.caFile = c.caFile;
            client.insecure = c.insecure;
            const Fetched run = net.fetch(client);
            EXPECT_EQ(run.result, c.expected);
            EXPECT_EQ(run.body, c.expected == 0 ? "checked" : "");
            EXPECT_EQ(run.info.tls.version.isEmpty(), c.expected != 0);
            EXPECT_EQ(run.openHandles, 0u);
        }
    }
}

TEST(HttpsRefusals, AServerThatIsNoTlsServerFailsTheHandshakeWithinTheTimeLimits) {
    struct Case {
        const char* name;
        KyMemoryScript script;
        int32_t timeoutSeconds;
        int32_t deadlineSeconds;
        int32_t expected;
        int64_t latestClock;
    };
    const std::string recordHeader("\x16\x03\x03\x00\x40", 5);
    const Case cases[] = {
        {"plain HTTP on the TLS port",
         KyMemoryScript().expect(5).send("HTTP/1.1 400 Bad Request\r\n\r\n").close(), 5, 0, 32, 0},
        {"a reset in the middle of the handshake",
         KyMemoryScript().expect(5).send(recordHeader + "\x02\x00").reset(), 5, 0, 32, 0},
        {"a close before any answer", KyMemoryScript().expect(5).close(), 5, 0, 32, 0},
        {"silence in the handshake", KyMemoryScript().expect(5).send(recordHeader).stall(), 4, 0,
         30, 4},
        {"the whole-fetch deadline ends a trickle",
         KyMemoryScript().expect(5).trickleForever("\x16", 1), 0, 3, 30, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        net.network.addScript("10.0.0.1", 443, c.script);
        Client client;
        client.route = Route::Direct;
        client.timeoutSeconds = c.timeoutSeconds;
        client.deadlineSeconds = c.deadlineSeconds;
        const Fetched run = net.fetch(client);
        EXPECT_EQ(run.result, c.expected);
        EXPECT_LE(run.clock, c.latestClock);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.openHandles, 0u);
    }
}

TEST(HttpsRefusals, TheDeadlineBoundsTheConnectExchangeAndTheHandshakeTogether) {
    // The proxy answers after 2 s, then the server sends a byte a second.
    Network net;
    net.proxyPlays(KyMemoryScript()
                       .expectHeaderBlock()
                       .delay(2)
                       .send(kEstablished)
                       .expect(5)
                       .trickleForever("\x16", 1));
    Client client;
    client.timeoutSeconds = 0;
    client.deadlineSeconds = 5;
    const Fetched run = net.fetch(client);
    EXPECT_EQ(run.result, 30);
    EXPECT_EQ(run.clock, 5);
    EXPECT_FALSE(run.hung);
}

TEST(HttpsRefusals, AConnectTimeOutOfTheProxyIsAConnectFailure) {
    Network net;
    net.network.setConnectDelay("10.0.0.9", kProxyPort, KyMemoryNetwork::kNeverAnswers);
    Client client;
    client.timeoutSeconds = 3;
    const Fetched run = net.fetch(client);
    EXPECT_EQ(run.result, 22);
    EXPECT_EQ(run.info.socketError, -13);
}

} // namespace

// --- redirects and the trace ---------------------------------------------

namespace {

// The lines a fetch showed its trace, in order: "> " sent, "< " received,
// "* " a TLS session.
class RecordingTrace : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char* bytes, uint64_t length) override {
        lines.push_back("> " + std::string(bytes, static_cast<size_t>(length)));
    }
    void lineReceived(const char* bytes, uint64_t length) override {
        lines.push_back("< " + std::string(bytes, static_cast<size_t>(length)));
    }
    void tlsEstablished(const LW_HTTP::KyTlsSessionInfo& session) override {
        lines.push_back(std::string("* TLS ") + session.subject.cStr());
    }
    std::vector<std::string> lines;
};

std::string redirectTo(const std::string& location) {
    return httpAnswer("302 Found\r\nLocation: " + location);
}

} // namespace

TEST(HttpsTrace, TheConnectExchangeAndTheSessionAreTracedBeforeTheRequestInside) {
    Network net;
    net.proxyPlays(refusal(proxyChallenge("Basic realm=\"squid\"", "")));
    net.proxyPlays(tunnel(httpsServer({ok("traced")})));
    RecordingTrace trace;
    Client client;
    client.trace = &trace;
    ASSERT_EQ(net.fetch(client).result, 0);
    const std::vector<std::string> expected = {
        "> CONNECT srv:443 HTTP/1.1",
        "> Host: srv:443",
        std::string("> User-Agent: ") + kUserAgent,
        "> Proxy-Connection: Keep-Alive",
        "> ",
        "< HTTP/1.1 407 Proxy Authentication Required",
        "< Proxy-Authenticate: Basic realm=\"squid\"",
        "< Content-Length: 0",
        "< ",
        "> CONNECT srv:443 HTTP/1.1",
        "> Host: srv:443",
        std::string("> User-Agent: ") + kUserAgent,
        "> Proxy-Authorization: Basic *****",
        "> Proxy-Connection: Keep-Alive",
        "> ",
        "< HTTP/1.1 200 Connection established",
        "< ",
        "* TLS CN=server",
        "> GET /a.txt HTTP/1.1",
    };
    ASSERT_GE(trace.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(trace.lines.begin(), trace.lines.begin() + expected.size()),
              expected);
    EXPECT_EQ(trace.lines.back(), "< ");
}

// A hop between http and https changes the origin: the server's credentials
// stay behind, both ways, and a 401 there is not answered.
TEST(HttpsRedirects, AHopBetweenHttpAndHttpsNeverCarriesTheServersCredentials) {
    struct Hop {
        bool tls;
        uint16_t port;
    };
    struct Case {
        const char* name;
        const char* url;
        Hop from;
        const char* location;
        Hop to;
    };
    const Case cases[] = {
        {"http to https", "http://srv/a.txt", {false, 80}, "https://srv/b.txt", {true, 443}},
        {"https to http", "https://srv/a.txt", {true, 443}, "http://srv/b.txt", {false, 80}},
        // The scheme alone makes another origin.
        {"http to https on the same port",
         "http://srv:8443/a.txt",
         {false, 8443},
         "https://srv:8443/b.txt",
         {true, 8443}},
        {"https to http on the same port",
         "https://srv:8443/a.txt",
         {true, 8443},
         "http://srv:8443/b.txt",
         {false, 8443}},
    };
    const std::string challenge = serverChallenge("Basic realm=\"srv\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        // The first URL's server redirects; the second one's asks for credentials.
        auto first = httpsServer({redirectTo(c.location)});
        auto second = httpsServer({challenge});
        net.network.addScript("10.0.0.1", c.from.port,
                              c.from.tls ? KyMemoryScript().respond(first).close()
                                         : KyMemoryScript::answer(redirectTo(c.location)));
        net.network.addScript("10.0.0.1", c.to.port,
                              c.to.tls ? KyMemoryScript().respond(second).close()
                                       : KyMemoryScript::answer(challenge));
        Client client;
        client.route = Route::Direct;
        client.url = c.url;
        client.serverCredentials = true;
        client.maxRedirects = 5;
        const Fetched run = net.fetch(client);
        EXPECT_EQ(run.result, 401);
        EXPECT_EQ(run.info.redirectCount, 1);
        EXPECT_EQ(net.network.connectionCount(), 2u) << "the 401 was answered";
        const std::string request = c.to.tls
                                        ? (second->requests().empty() ? "" : second->requests()[0])
                                        : net.network.received(1);
        EXPECT_EQ(0u, request.find("GET /b.txt HTTP/1.1\r\n")) << request;
        EXPECT_FALSE(holds(request, "Authorization")) << request;
    }
}

TEST(HttpsRedirects, AnHttpsLocationIsFollowedOnlyWhenHttpsIsAdmitted) {
    for (const int32_t allow : {0, 1}) {
        SCOPED_TRACE(allow);
        Network net;
        net.network.addScript("10.0.0.1", 80,
                              KyMemoryScript::answer(redirectTo("https://srv/b.txt")));
        net.network.addScript("10.0.0.1", 443,
                              KyMemoryScript().respond(httpsServer({ok("secure")})).close());
        KyDownloaderConfig config;
        config.setAllowHttps(allow);
        config.setCaFile(kytest::memoryCaFile().c_str());
        config.setMaxRedirects(3);
        KyDownloader downloader(&config);
        char destination[16];
        KyFetchInfo info;
        const int32_t result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                                sizeof destination, 5, &info);
        EXPECT_EQ(result, allow != 0 ? 0 : LW_HTTP::kFetchRedirectSchemeUnsupported);
        EXPECT_EQ(std::string(info.finalURL.cStr()),
                  allow != 0 ? "https://srv:443/b.txt" : "http://srv:80/a.txt");
        EXPECT_EQ(net.network.connectionCount(), allow != 0 ? 2u : 1u);
    }
}
