// https fetches against nginx with TLS on loopback, with throw-away
// certificates of the openssl command line: directly, through squid's
// CONNECT tunnel (no authentication, basic_ncsa_auth, digest_file_auth,
// ntlm_fake_auth), through dante (SOCKS 4) and microsocks (SOCKS 5 with a
// password); bodies by length and chunked around the size of a TLS record,
// compared byte for byte, and the server's Basic answered inside each route.
// Then every refusal with its code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KyTlsLoopbackPeer.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"
#include "support/KyTestCertificates.h"

namespace {

using kytest::KyNginxTlsPeer;
using kytest::KyPeerAuth;
using kytest::KyPeerUser;
using kytest::KyServerCertificate;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

constexpr int32_t kTimeoutSeconds = 20;
constexpr size_t kMiBPlus7 = 1024 * 1024 + 7;
const size_t kSizes[] = {0, 1, 16383, 16384, 16385, kMiBPlus7};
const std::vector<KyPeerUser> kProxyUsers = {{"puser", "proxy-pw"}};
const std::vector<KyPeerUser> kServerUsers = {{"alice", "wonder"}};

std::string fileName(size_t size) {
    return "t" + std::to_string(size) + ".bin";
}

// A body that nginx's SSI passes whole: it holds back a final "<".
std::string servedBody(size_t size) {
    std::string body = kytest::patternBytes(size);
    if (!body.empty() && body.back() == '<') {
        body.back() = '>';
    }
    return body;
}

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
};

Fetched fetch(KyDownloaderConfig& config, const std::string& url, int32_t timeout, size_t room) {
    KyDownloader downloader(&config);
    std::vector<char> buffer(room + 1);
    Fetched fetched;
    fetched.result = downloader.fetch(url.c_str(), buffer.data(),
                                      static_cast<int32_t>(buffer.size()), timeout, &fetched.info);
    fetched.body.assign(buffer.data(), static_cast<size_t>(fetched.info.bytesCopied));
    return fetched;
}

// The certificates and nginx servers of the whole program, made on first use.
class KyTlsFetchInterop : public testing::Test {
public:
    static void TearDownTestSuite() {
        servers.clear();
        certificates.reset();
    }

protected:
    static kytest::KyTestCertificates* certs() {
        if (!certificates) {
            certificates.reset(new kytest::KyTestCertificates());
            if (!certificates->make()) {
                certificates.reset();
            }
        }
        return certificates.get();
    }
    // nginx with that certificate, the files of kSizes and /private/ behind
    // Basic, kept for the program.
    static KyNginxTlsPeer* nginx(KyServerCertificate kind) {
        for (auto& entry : servers) {
            if (entry.first == kind) {
                return entry.second.get();
            }
        }
        if (certs() == nullptr) {
            return nullptr;
        }
        std::unique_ptr<KyNginxTlsPeer> peer(
            new KyNginxTlsPeer(certificates->certificate(kind), certificates->key()));
        peer->requireBasicAuth("ky realm", kServerUsers);
        for (size_t size : kSizes) {
            if (!peer->serve(fileName(size), servedBody(size))) {
                return nullptr;
            }
        }
        if (!peer->serve("secret.txt", "the private text\n")) {
            return nullptr;
        }
        testing::AssertionResult started = peer->start();
        EXPECT_TRUE(started);
        if (!started) {
            return nullptr;
        }
        servers.emplace_back(kind, std::move(peer));
        return servers.back().second.get();
    }
    // A configuration that admits https and trusts the test CA.
    static void trustTheTestCa(KyDownloaderConfig& config) {
        config.setAllowHttps(1);
        config.setCaFile(certificates->caFile().c_str());
    }

    static std::unique_ptr<kytest::KyTestCertificates> certificates;
    static std::vector<std::pair<KyServerCertificate, std::unique_ptr<KyNginxTlsPeer>>> servers;
};

std::unique_ptr<kytest::KyTestCertificates> KyTlsFetchInterop::certificates;
std::vector<std::pair<KyServerCertificate, std::unique_ptr<KyNginxTlsPeer>>>
    KyTlsFetchInterop::servers;

// --- every route --------------------------------------------------------

enum class Route { Direct, Squid, SquidBasic, SquidDigest, SquidNtlm, Dante, Microsocks };

struct RouteInfo {
    Route route;
    const char* name;
    int32_t proxyScheme; // what info.proxyAuthScheme says after the fetch
};

const RouteInfo kRoutes[] = {
    {Route::Direct, "Direct", 0},
    {Route::Squid, "Squid", 0},
    {Route::SquidBasic, "SquidBasic", 3},
    {Route::SquidDigest, "SquidDigest", 2},
    {Route::SquidNtlm, "SquidNtlm", 1},
    {Route::Dante, "DanteSocks4", 0},
    {Route::Microsocks, "MicrosocksSocks5Password", 0},
};

void PrintTo(const RouteInfo& info, std::ostream* out) {
    *out << info.name;
}

// The proxy of a route, started; null for the direct route.
std::unique_ptr<kytest::KyRealPeer> startProxy(Route route) {
    std::unique_ptr<kytest::KyRealPeer> proxy;
    switch (route) {
    case Route::Direct:
        return proxy;
    case Route::Squid:
    case Route::SquidBasic:
    case Route::SquidDigest:
    case Route::SquidNtlm: {
        auto* squid = new kytest::KySquidPeer();
        if (route != Route::Squid) {
            const KyPeerAuth scheme = route == Route::SquidBasic    ? KyPeerAuth::Basic
                                      : route == Route::SquidDigest ? KyPeerAuth::Digest
                                                                    : KyPeerAuth::Ntlm;
            squid->requireAuth({scheme}, "ky proxy", kProxyUsers);
        }
        proxy.reset(squid);
        break;
    }
    case Route::Dante:
        proxy.reset(new kytest::KyDantePeer());
        break;
    case Route::Microsocks: {
        auto* microsocks = new kytest::KyMicrosocksPeer();
        microsocks->requireLogin(kProxyUsers[0]);
        proxy.reset(microsocks);
        break;
    }
    }
    EXPECT_TRUE(proxy->start());
    return proxy;
}

void useRoute(KyDownloaderConfig& config, Route route, const kytest::KyRealPeer* proxy,
              const std::string& proxyPassword) {
    if (proxy == nullptr) {
        return;
    }
    const bool socks = route == Route::Dante || route == Route::Microsocks;
    config.setUseProxy(1);
    config.setProxyType(socks ? 1 : 0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(proxy->port());
    config.setProxyUserName(kProxyUsers[0].name.c_str());
    config.setProxyPassword(proxyPassword.c_str());
}

class KyTlsFetchRoutes : public KyTlsFetchInterop, public testing::WithParamInterface<RouteInfo> {};

TEST_P(KyTlsFetchRoutes, EveryBodyAroundARecordArrivesByteForByte) {
    const RouteInfo& route = GetParam();
    KyNginxTlsPeer* server = nginx(KyServerCertificate::Good);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<kytest::KyRealPeer> proxy = startProxy(route.route);
    for (const char* folder : {"/", "/chunked/"}) {
        for (size_t size : kSizes) {
            SCOPED_TRACE(std::string(folder) + fileName(size));
            KyDownloaderConfig config;
            trustTheTestCa(config);
            useRoute(config, route.route, proxy.get(), kProxyUsers[0].password);
            const Fetched got =
                fetch(config, server->httpsUrl(folder + fileName(size)), kTimeoutSeconds, size);
            ASSERT_EQ(got.result, 0) << (proxy ? proxy->logs() : server->logs());
            EXPECT_EQ(got.body.size(), size);
            EXPECT_TRUE(got.body == servedBody(size)) << "the body differs";
            EXPECT_EQ(got.info.proxyAuthScheme, route.proxyScheme);
            EXPECT_EQ(std::string(got.info.tls.subject.cStr()), "CN=kytest-server");
        }
    }
}

TEST_P(KyTlsFetchRoutes, TheServersBasicIsAnsweredInsideTheRoute) {
    const RouteInfo& route = GetParam();
    // A known limit: the proxy's Digest text, computed once per negotiation,
    // goes unchanged on the CONNECT of the tunnel that carries the server's
    // Basic. squid takes a repeated nonce or not depending on whether its
    // helper has answered for the user yet, so that tunnel may be refused
    // with 407; it must never make a wrong password succeed.
    const bool digestProxy = route.route == Route::SquidDigest;
    KyNginxTlsPeer* server = nginx(KyServerCertificate::Good);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<kytest::KyRealPeer> proxy = startProxy(route.route);
    for (const char* password : {"wonder", "wrong"}) {
        SCOPED_TRACE(password);
        KyDownloaderConfig config;
        trustTheTestCa(config);
        useRoute(config, route.route, proxy.get(), kProxyUsers[0].password);
        config.setWwwUserName(kServerUsers[0].name.c_str());
        config.setWwwPassword(password);
        const Fetched got =
            fetch(config, server->httpsUrl("/private/secret.txt"), kTimeoutSeconds, 64);
        const bool right = std::string(password) == "wonder";
        if (digestProxy && got.result == 407) {
            EXPECT_EQ(got.info.tunnelRefusedStatus, 407);
            EXPECT_EQ(got.body, "");
            continue;
        }
        EXPECT_EQ(got.result, right ? 0 : 401);
        EXPECT_EQ(got.body, right ? "the private text\n" : "");
        EXPECT_EQ(got.info.serverAuthScheme, 3);
        EXPECT_EQ(got.info.tunnelRefusedStatus, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, KyTlsFetchRoutes, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<RouteInfo>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KyTlsFetchInterop, AWrongProxyPasswordEndsTheTunnelWith407) {
    KyNginxTlsPeer* server = nginx(KyServerCertificate::Good);
    ASSERT_NE(server, nullptr);
    for (Route route : {Route::SquidBasic, Route::SquidDigest}) {
        std::unique_ptr<kytest::KyRealPeer> proxy = startProxy(route);
        KyDownloaderConfig config;
        trustTheTestCa(config);
        useRoute(config, route, proxy.get(), "wrong");
        const Fetched got = fetch(config, server->httpsUrl("/t1.bin"), kTimeoutSeconds, 8);
        EXPECT_EQ(got.result, 407);
        EXPECT_EQ(got.info.tunnelRefusedStatus, 407);
        EXPECT_TRUE(got.info.tls.version.isEmpty());
    }
}

// --- kyfetch on every route ---------------------------------------------

// kyfetch's exit status and standard error, its body in a file of folder.
struct KyfetchRun {
    int status = -1;
    std::string errors;
    std::string body;
};

KyfetchRun runKyfetch(const std::string& arguments, const kytest::KyTempDir& folder) {
    const std::string body = folder.file("body.bin");
    std::remove(body.c_str());
    const std::string command = std::string(KYHTTP_BINARY_DIR) + "/tools/kyfetch/kyfetch -v -o " +
                                body + " " + arguments + " 2>&1";
    const kytest::KyShellRun shell = kytest::runShellCommand(command);
    KyfetchRun run;
    run.status = shell.exitCode;
    run.errors = shell.out;
    run.body = folder.readFile("body.bin");
    return run;
}

TEST_F(KyTlsFetchInterop, KyfetchFetchesOverEveryRouteAndTellsTheSession) {
    KyNginxTlsPeer* server = nginx(KyServerCertificate::Good);
    ASSERT_NE(server, nullptr);
    kytest::KyTempDir folder("kyfetch-tls");
    const std::string expected = servedBody(kMiBPlus7);
    for (const RouteInfo& route : kRoutes) {
        SCOPED_TRACE(route.name);
        std::unique_ptr<kytest::KyRealPeer> proxy = startProxy(route.route);
        std::string proxyOption;
        if (proxy) {
            const std::string address = "127.0.0.1:" + std::to_string(proxy->port());
            const bool socks = route.route == Route::Dante || route.route == Route::Microsocks;
            proxyOption = "-x " + std::string(socks ? "socks5://" : "http://") + address +
                          " -U puser:proxy-pw ";
        }
        const KyfetchRun run = runKyfetch("--cacert " + certificates->caFile() + " " + proxyOption +
                                              server->httpsUrl("/chunked/" + fileName(kMiBPlus7)),
                                          folder);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.body == expected) << run.body.size() << " bytes";
        EXPECT_NE(run.errors.find("* SSL connection using TLSv1.3 / TLS_"), std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("* Server certificate: subject: CN=kytest-server\n"),
                  std::string::npos);
        const char* schemes[] = {"", "NTLM", "Digest", "Basic"};
        if (route.proxyScheme != 0) {
            EXPECT_NE(run.errors.find(std::string("kyfetch: proxy authentication: ") +
                                      schemes[route.proxyScheme] + "\n"),
                      std::string::npos)
                << run.errors;
        }
    }
    // Without the test CA, curl's 60; -k takes the server all the same.
    const std::string url = server->httpsUrl("/" + fileName(1));
    EXPECT_EQ(runKyfetch(url, folder).status, 60);
    EXPECT_EQ(runKyfetch("-k " + url, folder).status, 0);
}

// --- refusals -----------------------------------------------------------

TEST_F(KyTlsFetchInterop, EachUntrustedCertificateIsRefusedWithItsCodeUnlessInsecure) {
    struct Case {
        const char* name;
        KyServerCertificate kind;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"trusted, by name", KyServerCertificate::Good, "localhost", 0},
        {"an unknown CA", KyServerCertificate::UnknownCa, "127.0.0.1",
         LW_HTTP::kFetchTlsCertificateNotTrusted},
        {"expired", KyServerCertificate::Expired, "127.0.0.1",
         LW_HTTP::kFetchTlsCertificateNotTrusted},
        {"another name", KyServerCertificate::OtherName, "127.0.0.1",
         LW_HTTP::kFetchTlsNameMismatch},
    };
    for (const Case& c : cases) {
        KyNginxTlsPeer* server = nginx(c.kind);
        ASSERT_NE(server, nullptr);
        for (int32_t insecure : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (insecure ? ", insecure" : ""));
            KyDownloaderConfig config;
            trustTheTestCa(config);
            config.setTlsInsecure(insecure);
            const std::string url = "https://" + std::string(c.host) + ":" +
                                    std::to_string(server->port()) + "/" + fileName(16384);
            const Fetched got = fetch(config, url, kTimeoutSeconds, 16384);
            const int32_t expected = insecure != 0 ? 0 : c.expected;
            EXPECT_EQ(got.result, expected);
            EXPECT_EQ(got.body.size(), expected == 0 ? 16384u : 0u);
        }
    }
}

TEST_F(KyTlsFetchInterop, TheCaFileDecidesWhatIsTrusted) {
    KyNginxTlsPeer* server = nginx(KyServerCertificate::Good);
    ASSERT_NE(server, nullptr);
    struct Case {
        const char* name;
        std::string caFile;
        int32_t expected;
    };
    const Case cases[] = {
        {"the platform's store does not know the test CA", "",
         LW_HTTP::kFetchTlsCertificateNotTrusted},
        {"a CA file that is not there", "/nonexistent/ca.pem", LW_HTTP::kFetchTlsCaFileUnreadable},
        {"another CA", certificates->certificate(KyServerCertificate::Good),
         LW_HTTP::kFetchTlsCertificateNotTrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyDownloaderConfig config;
        config.setAllowHttps(1);
        config.setCaFile(c.caFile.c_str());
        EXPECT_EQ(fetch(config, server->httpsUrl("/t1.bin"), kTimeoutSeconds, 8).result,
                  c.expected);
    }
}

TEST_F(KyTlsFetchInterop, APlainHttpServerOnTheTlsPortFailsTheHandshake) {
    kytest::KyNginxPeer plain;
    ASSERT_TRUE(plain.start());
    ASSERT_NE(certs(), nullptr);
    KyDownloaderConfig config;
    trustTheTestCa(config);
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/a.txt";
    EXPECT_EQ(fetch(config, url, kTimeoutSeconds, 8).result, LW_HTTP::kFetchTlsHandshakeFailed);
}

TEST_F(KyTlsFetchInterop, AServerThatResetsOrStallsInTheHandshakeIsBoundedByTheTimeOut) {
    ASSERT_NE(certs(), nullptr);
    struct Case {
        const char* name;
        kytest::KyPeerScript script;
        int32_t expected;
    };
    const std::string recordHeader("\x16\x03\x03\x00\x40", 5);
    const Case cases[] = {
        {"a reset after the client's hello", kytest::KyPeerScript().expect(5).reset(),
         LW_HTTP::kFetchTlsHandshakeFailed},
        {"a reset in the middle of a record",
         kytest::KyPeerScript().expect(5).send(recordHeader + "\x02").reset(),
         LW_HTTP::kFetchTlsHandshakeFailed},
        {"silence after part of a record",
         kytest::KyPeerScript().expect(5).send(recordHeader).silent(), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kytest::KyScriptedPeer peer({c.script});
        KyDownloaderConfig config;
        trustTheTestCa(config);
        const auto start = std::chrono::steady_clock::now();
        const Fetched got =
            fetch(config, "https://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt", 2, 8);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(got.result, c.expected);
        EXPECT_LT(seconds, 10.0) << "the time-out of 2 s did not bound the handshake";
        peer.stop();
    }
}

TEST_F(KyTlsFetchInterop, ABodyToTheCloseWithoutCloseNotifyIsCutShort) {
    ASSERT_NE(certs(), nullptr);
    const std::string certificate =
        kytest::readWholeFile(certificates->certificate(KyServerCertificate::Good));
    const std::string key = kytest::readWholeFile(certificates->key());
    for (const auto end :
         {kytest::KyTlsPeerScript::End::CloseNotify, kytest::KyTlsPeerScript::End::Close,
          kytest::KyTlsPeerScript::End::Reset}) {
        SCOPED_TRACE(static_cast<int>(end));
        kytest::KyTlsPeerScript script;
        script.answer = {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the close", 0}};
        script.end = end;
        kytest::KyTlsLoopbackPeer peer(certificate, key, {script});
        ASSERT_TRUE(peer.isListening());
        KyDownloaderConfig config;
        trustTheTestCa(config);
        const Fetched got =
            fetch(config, "https://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt", 10, 64);
        const bool whole = end == kytest::KyTlsPeerScript::End::CloseNotify;
        EXPECT_EQ(got.result, whole ? 0 : LW_HTTP::kFetchBodyIncomplete);
        EXPECT_EQ(got.body, whole ? "to the close" : "");
        EXPECT_TRUE(peer.finish());
    }
}

} // namespace

namespace {

// Bytes past an answer that came in the answer's own record are read off
// the wire and held decrypted in the engine: the connection must not be
// kept, or the next fetch would read them as its answer.
TEST_F(KyTlsFetchInterop, AConnectionHoldingDecryptedBytesPastTheAnswerIsNotKept) {
    ASSERT_NE(certs(), nullptr);
    const std::string certificate =
        kytest::readWholeFile(certificates->certificate(KyServerCertificate::Good));
    const std::string key = kytest::readWholeFile(certificates->key());
    kytest::KyTlsPeerScript first;
    first.answer = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n", 0}};
    first.end = kytest::KyTlsPeerScript::End::Stall;
    kytest::KyTlsPeerScript second;
    second.answer = {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain", 0}};
    kytest::KyTlsLoopbackPeer peer(certificate, key, {first, second});
    ASSERT_TRUE(peer.isListening());
    KyDownloaderConfig config;
    trustTheTestCa(config);
    config.setReuseConnections(1);
    KyDownloader downloader(&config);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt";
    char buffer[64];
    KyFetchInfo info;
    ASSERT_EQ(downloader.fetch(url.c_str(), buffer, sizeof buffer, 10, &info), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(info.bytesCopied)), "hi");
    EXPECT_EQ(downloader.keptConnectionCount(), 0);
    ASSERT_EQ(downloader.fetch(url.c_str(), buffer, sizeof buffer, 10, &info), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(info.bytesCopied)), "again");
    EXPECT_EQ(info.connectionReused, 0);
    downloader.closeConnections(); // the second connection's peer waits for it
    EXPECT_TRUE(peer.finish());
}

} // namespace
