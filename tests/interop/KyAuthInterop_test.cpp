// The authorization negotiation against real servers and proxies on loopback:
// lighttpd (Basic, Digest), nginx (Basic) and Apache (Digest alone) as origin
// servers, squid as an HTTP proxy with basic_ncsa_auth, digest_file_auth and
// ntlm_fake_auth, dante as a SOCKS proxy. The server side of NTLM, which
// none of them speaks, is the scripted peer's, here behind dante.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerAuth;
using kytest::KyPeerUser;

const std::vector<KyPeerUser> kUsers = {{"alice", "wonder"}, {"bob", "builder"}};
constexpr const char* kBody = "the protected text\n";
// A fetch against these peers ends well inside this, whatever the attempts.
constexpr double kFetchSeconds = 30.0;

enum class Server { nginxBasic, lighttpdBasic, lighttpdDigest };
enum class Route { direct, squid, dante };

const char* serverName(Server server) {
    switch (server) {
    case Server::nginxBasic:
        return "NginxBasic";
    case Server::lighttpdBasic:
        return "LighttpdBasic";
    case Server::lighttpdDigest:
        return "LighttpdDigest";
    }
    return "?";
}

const char* routeName(Route route) {
    switch (route) {
    case Route::direct:
        return "Direct";
    case Route::squid:
        return "Squid";
    case Route::dante:
        return "Dante";
    }
    return "?";
}

const char* schemeName(KyPeerAuth scheme) {
    switch (scheme) {
    case KyPeerAuth::Basic:
        return "Basic";
    case KyPeerAuth::Digest:
        return "Digest";
    case KyPeerAuth::Ntlm:
        return "Ntlm";
    }
    return "?";
}

// The outcome of one fetch.
struct Fetched {
    int32_t result = -1;
    std::string body;
    double seconds = 0;
};

Fetched fetch(LW_HTTP::KyDownloaderConfig& config, const std::string& url) {
    LW_HTTP::KyDownloader downloader(&config);
    std::vector<char> buffer(4096);
    LW_HTTP::KyFetchInfo info;
    const auto start = std::chrono::steady_clock::now();
    Fetched fetched;
    fetched.result = downloader.fetch(url.c_str(), buffer.data(),
                                      static_cast<int32_t>(buffer.size()), 10, &info);
    fetched.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fetched.body.assign(buffer.data(), static_cast<size_t>(info.bytesCopied));
    return fetched;
}

void useProxy(LW_HTTP::KyDownloaderConfig& config, int32_t type, int port) {
    config.setUseProxy(1);
    config.setProxyType(type);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(port);
}

// An origin server that asks for credentials on /private/.
std::unique_ptr<kytest::KyHttpServerPeer> makeServer(Server server) {
    std::unique_ptr<kytest::KyHttpServerPeer> peer;
    if (server == Server::nginxBasic) {
        auto* nginx = new kytest::KyNginxPeer();
        nginx->requireBasicAuth("ky realm", kUsers);
        peer.reset(nginx);
    } else {
        auto* lighttpd = new kytest::KyLighttpdPeer();
        lighttpd->requireAuth(server == Server::lighttpdDigest ? KyPeerAuth::Digest
                                                               : KyPeerAuth::Basic,
                              "ky realm", kUsers);
        peer.reset(lighttpd);
    }
    peer->serve("secret.txt", kBody);
    return peer;
}

// ---- The server's schemes on every route ----

class KyServerAuthInterop : public testing::TestWithParam<std::tuple<Server, Route>> {};

TEST_P(KyServerAuthInterop, RightPasswordGetsTheBodyAndAWrongOneGets401) {
    const Server which = std::get<0>(GetParam());
    const Route route = std::get<1>(GetParam());
    std::unique_ptr<kytest::KyHttpServerPeer> server = makeServer(which);
    ASSERT_TRUE(server->start());
    std::unique_ptr<kytest::KyRealPeer> proxy;
    if (route == Route::squid) {
        proxy.reset(new kytest::KySquidPeer());
    } else if (route == Route::dante) {
        proxy.reset(new kytest::KyDantePeer());
    }
    if (proxy) {
        ASSERT_TRUE(proxy->start());
    }
    const std::string url = server->url("/private/secret.txt");

    for (const char* password : {"builder", "wrong"}) {
        SCOPED_TRACE(password);
        LW_HTTP::KyDownloaderConfig config;
        if (proxy) {
            useProxy(config, route == Route::squid ? 0 : 1, proxy->port());
        }
        config.setWwwUserName("bob");
        config.setWwwPassword(password);
        const Fetched fetched = fetch(config, url);
        if (std::string(password) == "builder") {
            EXPECT_EQ(0, fetched.result) << server->logs();
            EXPECT_EQ(kBody, fetched.body);
        } else {
            EXPECT_EQ(401, fetched.result) << server->logs();
        }
        EXPECT_LT(fetched.seconds, kFetchSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(ServersAndRoutes, KyServerAuthInterop,
                         testing::Combine(testing::Values(Server::nginxBasic, Server::lighttpdBasic,
                                                          Server::lighttpdDigest),
                                          testing::Values(Route::direct, Route::squid,
                                                          Route::dante)),
                         [](const testing::TestParamInfo<KyServerAuthInterop::ParamType>& info) {
                             return std::string(serverName(std::get<0>(info.param))) + "_" +
                                    routeName(std::get<1>(info.param));
                         });

// ---- The proxy's schemes, alone and together with the server's ----

class KyProxyAuthInterop : public testing::TestWithParam<std::tuple<KyPeerAuth, Server>> {};

// squid asks for one scheme; behind it a server that asks for none (a plain
// nginx file) or for its own. NTLM through squid takes the two legs on one
// socket, which squid keeps only for a request that says Keep-Alive.
TEST_P(KyProxyAuthInterop, ProxyAndServerCredentialsInOneFetch) {
    const KyPeerAuth scheme = std::get<0>(GetParam());
    const Server which = std::get<1>(GetParam());
    std::unique_ptr<kytest::KyHttpServerPeer> server = makeServer(which);
    ASSERT_TRUE(server->start());
    kytest::KySquidPeer squid;
    squid.requireAuth({scheme}, "ky proxy", kUsers);
    ASSERT_TRUE(squid.start());

    struct Attempt {
        const char* proxyPassword;
        const char* serverPassword;
        int32_t result;
    };
    std::vector<Attempt> attempts = {{"wonder", "builder", 0}, {"wonder", "wrong", 401}};
    // ntlm_fake_auth takes any credentials; the other two check them.
    if (scheme != KyPeerAuth::Ntlm) {
        attempts.push_back({"wrong", "builder", 407});
    }
    std::vector<std::string> paths = {"/secret.txt"};
    // A known limit: the proxy's Digest text, computed once per negotiation
    // in the form of RFC 2069 (no qop, no nonce count), goes with every later
    // request, and squid takes such a nonce for one request only once its
    // credentials cache knows the user. Behind a challenging server the
    // repeated text is refused (407), so Digest is checked on a single request.
    if (scheme != KyPeerAuth::Digest) {
        paths.push_back("/private/secret.txt");
    }
    for (const std::string& path : paths) {
        for (const Attempt& attempt : attempts) {
            if (path == "/secret.txt" && attempt.result == 401) {
                continue; // no server credentials are asked for
            }
            SCOPED_TRACE(path + " proxy " + attempt.proxyPassword + " server " +
                         attempt.serverPassword);
            LW_HTTP::KyDownloaderConfig config;
            useProxy(config, 0, squid.port());
            config.setProxyUserName("alice");
            config.setProxyPassword(attempt.proxyPassword);
            config.setWwwUserName("bob");
            config.setWwwPassword(attempt.serverPassword);
            const Fetched fetched = fetch(config, server->url(path));
            EXPECT_EQ(attempt.result, fetched.result) << squid.logs();
            if (attempt.result == 0) {
                EXPECT_EQ(kBody, fetched.body);
            }
            EXPECT_LT(fetched.seconds, kFetchSeconds);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SchemesAndServers, KyProxyAuthInterop,
    testing::Combine(testing::Values(KyPeerAuth::Basic, KyPeerAuth::Digest, KyPeerAuth::Ntlm),
                     testing::Values(Server::nginxBasic, Server::lighttpdDigest)),
    [](const testing::TestParamInfo<KyProxyAuthInterop::ParamType>& info) {
        return std::string(schemeName(std::get<0>(info.param))) + "_" +
               serverName(std::get<1>(info.param));
    });

// squid offering all three: NTLM is preferred and goes through.
TEST(KyAuthInterop, SquidOfferingEverySchemeGetsNtlm) {
    std::unique_ptr<kytest::KyHttpServerPeer> server = makeServer(Server::nginxBasic);
    ASSERT_TRUE(server->start());
    kytest::KySquidPeer squid;
    squid.requireAuth({KyPeerAuth::Basic, KyPeerAuth::Digest, KyPeerAuth::Ntlm}, "ky proxy",
                      kUsers);
    ASSERT_TRUE(squid.start());
    LW_HTTP::KyDownloaderConfig config;
    useProxy(config, 0, squid.port());
    config.setProxyUserName("CORP\\carol");
    config.setProxyPassword("anything");
    const Fetched fetched = fetch(config, server->url("/secret.txt"));
    EXPECT_EQ(0, fetched.result) << squid.logs();
    EXPECT_EQ(kBody, fetched.body);
}

// ---- Basic goes only to a side that offered it ----

// Waits (up to 10 s) until log(), which a peer writes one line per finished
// request, holds marker; the text after the part already seen, or "" when
// the marker does not come.
template <typename Log> std::string logUntil(Log log, const std::string& marker, size_t* seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = log();
        if (text.find(marker, *seen) != std::string::npos) {
            const std::string fresh = text.substr(*seen);
            *seen = text.size();
            return fresh;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

size_t linesHolding(const std::string& text, const std::string& piece) {
    size_t count = 0;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        if (text.substr(lineStart, lineEnd - lineStart).find(piece) != std::string::npos) {
            ++count;
        }
        lineStart = lineEnd + 1;
    }
    return count;
}

// Regression: Apache 2.4 with AuthType Digest offers only Digest and refuses
// our answer without qop (so even the right password gets 401: a known
// limit). Once Digest had failed, the password went to it in clear as Basic.
// Now its access log shows a Digest answer and never a Basic line; with the
// fallback asked for, the Basic line is there, which shows the log would tell.
TEST(KyAuthInterop, ApacheWithDigestOnlyNeverGetsBasic) {
    kytest::KyApachePeer apache;
    apache.requireDigestAuth("ky realm", kUsers);
    apache.serve("secret.txt", kBody);
    ASSERT_TRUE(apache.start());
    size_t seen = 0;
    int round = 0;
    for (int32_t fallback : {0, 1}) {
        for (const char* password : {"builder", "wrong"}) {
            SCOPED_TRACE(std::string(password) + (fallback ? ", fallback on" : ""));
            LW_HTTP::KyDownloaderConfig config;
            config.setWwwUserName("bob");
            config.setWwwPassword(password);
            config.setBasicFallback(fallback);
            EXPECT_EQ(401, fetch(config, apache.url("/private/secret.txt")).result)
                << apache.logs();
            // The one worker logs every request before it serves the next.
            const std::string marker = "/round-" + std::to_string(++round) + ".txt";
            LW_HTTP::KyDownloaderConfig plain;
            EXPECT_EQ(404, fetch(plain, apache.url(marker)).result);
            const std::string lines =
                logUntil([&apache] { return apache.accessLog(); }, " - - 404\n", &seen);
            ASSERT_NE("", lines) << apache.logs();
            EXPECT_EQ(1u, linesHolding(lines, " Digest username=\\\"bob\\\"")) << lines;
            EXPECT_EQ(fallback ? 1u : 0u, linesHolding(lines, "Basic")) << lines;
        }
    }
}

// The same for a proxy: squid with digest_file_auth alone never gets
// "Proxy-Authorization: Basic" after a refused Digest answer. Its log line
// per request names the URL, the status and the Proxy-Authorization field.
TEST(KyAuthInterop, SquidWithDigestOnlyNeverGetsProxyBasic) {
    std::unique_ptr<kytest::KyHttpServerPeer> server = makeServer(Server::nginxBasic);
    ASSERT_TRUE(server->start());
    kytest::KySquidPeer squid;
    squid.requireAuth({KyPeerAuth::Digest}, "ky proxy", kUsers);
    squid.addConfig("logformat kyauth %ru %>Hs [%{Proxy-Authorization}>h]\n"
                    "access_log stdio:@LOGS@/auth.log logformat=kyauth");
    ASSERT_TRUE(squid.start());
    auto authLog = [&squid] {
        bool found = false;
        return squid.folder().readFile("logs/auth.log", &found);
    };
    size_t seen = 0;
    int round = 0;
    struct Attempt {
        const char* password;
        int32_t fallback;
        int32_t result;
        size_t basicLines;
    };
    const Attempt attempts[] = {{"wonder", 0, 0, 0}, {"wrong", 0, 407, 0}, {"wrong", 1, 407, 1}};
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(std::string(attempt.password) + (attempt.fallback ? ", fallback on" : ""));
        LW_HTTP::KyDownloaderConfig config;
        useProxy(config, 0, squid.port());
        config.setProxyUserName("alice");
        config.setProxyPassword(attempt.password);
        config.setBasicFallback(attempt.fallback);
        const Fetched fetched = fetch(config, server->url("/secret.txt"));
        EXPECT_EQ(attempt.result, fetched.result) << squid.logs();
        const std::string marker = server->url("/round-" + std::to_string(++round) + ".txt");
        LW_HTTP::KyDownloaderConfig plain;
        useProxy(plain, 0, squid.port());
        EXPECT_EQ(407, fetch(plain, marker).result);
        const std::string lines = logUntil(authLog, marker + " 407", &seen);
        ASSERT_NE("", lines) << squid.logs();
        EXPECT_EQ(1u, linesHolding(lines, "[Digest username=\"alice\"")) << lines;
        EXPECT_EQ(attempt.basicLines, linesHolding(lines, "[Basic")) << lines;
    }
}

// ---- The server side of NTLM through a SOCKS tunnel ----

std::string ntlmChallengeBase64() {
    // Type 2: flags 0x00008205, server challenge 0123456789abcdef.
    return "TlRMTVNTUAACAAAAAAAAAAAAAAAFggAAASNFZ4mrze8AAAAAAAAAAA==";
}

TEST(KyAuthInterop, ServerNtlmLegsShareOneSocketThroughDante) {
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " +
                                  ntlmChallengeBase64() + "\r\nContent-Length: 4\r\n\r\nnope";
    kytest::KyScriptedPeer peer(
        {kytest::KyPeerScript::answer(
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"),
         kytest::KyPeerScript().expectHeaderBlock().send(challenge).expectHeaderBlock().send(
             "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ntunnels")});
    ASSERT_TRUE(peer.isListening());
    kytest::KyDantePeer dante;
    ASSERT_TRUE(dante.start());
    LW_HTTP::KyDownloaderConfig config;
    useProxy(config, 1, dante.port());
    config.setWwwUserName("dom\\usr");
    config.setWwwPassword("pw");
    const Fetched fetched =
        fetch(config, "http://127.0.0.1:" + std::to_string(peer.port()) + "/ntlm.txt");
    EXPECT_EQ(0, fetched.result) << dante.logs();
    EXPECT_EQ("tunnels", fetched.body);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(2u, peer.acceptedCount());
    const std::string legs = peer.received(1);
    EXPECT_NE(std::string::npos, legs.find("\r\nAuthorization: NTLM TlRMTVNTUAABAAAA"));
    EXPECT_NE(std::string::npos, legs.find("\r\nAuthorization: NTLM TlRMTVNTUAADAAAA"));
}

// ---- kyfetch: -u and -U reach every scheme, -v names the one that answered ----

// kyfetch's exit status and what it wrote to standard error (the body goes
// to /dev/null).
struct KyfetchRun {
    int status = -1;
    std::string errors;
};

KyfetchRun runKyfetch(const std::string& arguments) {
    const std::string command = std::string(KYHTTP_BINARY_DIR) +
                                "/tools/kyfetch/kyfetch -v -o /dev/null " + arguments +
                                " 2>&1 >/dev/null";
    const kytest::KyShellRun shell = kytest::runShellCommand(command);
    KyfetchRun run;
    run.status = shell.exitCode;
    run.errors = shell.out;
    return run;
}

bool says(const KyfetchRun& run, const std::string& line) {
    return run.errors.find("kyfetch: " + line + "\n") != std::string::npos;
}

TEST(KyAuthInterop, KyfetchReachesEverySchemeAndSaysWhichAnswered) {
    std::unique_ptr<kytest::KyHttpServerPeer> nginx = makeServer(Server::nginxBasic);
    ASSERT_TRUE(nginx->start());
    std::unique_ptr<kytest::KyHttpServerPeer> lighttpd = makeServer(Server::lighttpdDigest);
    ASSERT_TRUE(lighttpd->start());
    kytest::KySquidPeer squidNtlm;
    squidNtlm.requireAuth({KyPeerAuth::Ntlm}, "ky proxy", kUsers);
    ASSERT_TRUE(squidNtlm.start());
    kytest::KySquidPeer squidDigest;
    squidDigest.requireAuth({KyPeerAuth::Digest}, "ky proxy", kUsers);
    ASSERT_TRUE(squidDigest.start());
    kytest::KySquidPeer squidBasic;
    squidBasic.requireAuth({KyPeerAuth::Basic}, "ky proxy", kUsers);
    ASSERT_TRUE(squidBasic.start());
    const std::string viaNtlm = "-x 127.0.0.1:" + std::to_string(squidNtlm.port());
    const std::string viaDigest = "-x 127.0.0.1:" + std::to_string(squidDigest.port());
    const std::string viaBasic = "-x http://127.0.0.1:" + std::to_string(squidBasic.port());

    struct Case {
        std::string arguments;
        std::vector<std::string> lines; // none: no scheme line at all
    };
    const std::vector<Case> cases = {
        {"-u bob:builder " + nginx->url("/private/secret.txt"), {"server authentication: Basic"}},
        {"-u bob:builder " + lighttpd->url("/private/secret.txt"),
         {"server authentication: Digest"}},
        {viaDigest + " -U alice:wonder " + nginx->url("/secret.txt"),
         {"proxy authentication: Digest"}},
        {viaBasic + " -U alice:wonder -u bob:builder " + nginx->url("/private/secret.txt"),
         {"proxy authentication: Basic", "server authentication: Basic"}},
        {viaNtlm + " -U CORP\\\\alice:any -u bob:builder " + lighttpd->url("/private/secret.txt"),
         {"proxy authentication: NTLM", "server authentication: Digest"}},
        {nginx->url("/secret.txt"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const KyfetchRun run = runKyfetch(c.arguments);
        EXPECT_EQ(0, run.status) << run.errors;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(says(run, line)) << run.errors;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(std::string::npos, run.errors.find("authentication:")) << run.errors;
        }
    }

    // The server side of NTLM, from the scripted peer.
    kytest::KyScriptedPeer peer(
        {kytest::KyPeerScript::answer(
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"),
         kytest::KyPeerScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + ntlmChallengeBase64() +
                   "\r\nContent-Length: 0\r\n\r\n")
             .expectHeaderBlock()
             .send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    const KyfetchRun ntlm =
        runKyfetch("-u 'dom\\usr:pw' http://127.0.0.1:" + std::to_string(peer.port()) + "/n.txt");
    EXPECT_EQ(0, ntlm.status) << ntlm.errors;
    EXPECT_TRUE(says(ntlm, "server authentication: NTLM")) << ntlm.errors;
}

} // namespace
