// kyfetch.exe of the Windows build (Schannel, under Wine on GnuTLS) fetching
// https from nginx with TLS on loopback: directly and through squid's CONNECT
// tunnel with NTLM answered by the security provider, by length and chunked,
// at sizes around a TLS record, compared byte for byte; then the refusals
// with curl's exit statuses. The server's certificate comes from a throw-away
// CA that the Wine prefix does not trust, given with --cacert.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "KyNtlmChallengeRelay.h"
#include "KyWineKyfetch.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeerProcess.h"
#include "support/KyRealPeers.h"
#include "support/KyTestCertificates.h"

namespace {

using kytest::backslashPath;
using kytest::describe;
using kytest::kFetchTimeout;
using kytest::kNtlmUser;
using kytest::KyNginxTlsPeer;
using kytest::KyRunResult;
using kytest::KyServerCertificate;
using kytest::ntlmPasswordEnvironment;
using kytest::runKyfetch;
using kytest::runUnderWine;
using kytest::windowsPath;

constexpr std::size_t kMiBPlus7 = 1024 * 1024 + 7;
// Around the 16 KiB of a TLS record's plaintext, and past the 1 MiB mark.
const std::size_t kSizes[] = {0, 1, 16383, 16384, 16385, kMiBPlus7};
// What every nginx with TLS serves for the refusals (and -k's successes).
constexpr const char* kRefusedFile = "index.txt";
constexpr const char* kRefusedText = "hello\n";

std::string fileName(std::size_t size) {
    return "t" + std::to_string(size) + ".bin";
}

// A body that nginx's SSI passes whole: it holds back a final "<".
std::string servedBody(std::size_t size) {
    std::string body = kytest::patternBytes(size);
    if (!body.empty() && body.back() == '<') {
        body.back() = '>';
    }
    return body;
}

// The certificates and servers, started once for the program: nginx with
// TLS for each certificate of the refusals, a plain nginx, and squid asking
// for NTLM behind the challenge relay.
struct KyTlsPeers {
    kytest::KyTestCertificates certificates;
    std::vector<std::pair<KyServerCertificate, std::unique_ptr<KyNginxTlsPeer>>> servers;
    kytest::KyNginxPeer plain;
    kytest::KySquidPeer ntlmSquid;
    kytest::KyNtlmChallengeRelay relay;
    bool ready = false;
    std::string why;

    bool start() {
        testing::AssertionResult made = certificates.make();
        if (!made) {
            why = made.message();
            return false;
        }
        for (KyServerCertificate kind :
             {KyServerCertificate::Good, KyServerCertificate::Expired,
              KyServerCertificate::OtherName, KyServerCertificate::UnknownCa}) {
            servers.emplace_back(
                kind, new KyNginxTlsPeer(certificates.certificate(kind), certificates.key()));
        }
        for (auto& entry : servers) {
            if (!entry.second->serve(kRefusedFile, kRefusedText)) {
                why = "cannot write the served files";
                return false;
            }
        }
        for (std::size_t size : kSizes) {
            if (!server(KyServerCertificate::Good).serve(fileName(size), servedBody(size))) {
                why = "cannot write the served files";
                return false;
            }
        }
        ntlmSquid.requireAuth({kytest::KyPeerAuth::Ntlm}, "kyhttp", {kNtlmUser});
        std::vector<kytest::KyRealPeer*> all = {&plain, &ntlmSquid};
        for (auto& entry : servers) {
            all.push_back(entry.second.get());
        }
        for (kytest::KyRealPeer* peer : all) {
            testing::AssertionResult started = peer->start();
            if (!started) {
                why = peer->program() + ": " + started.message();
                return false;
            }
        }
        return relay.start(ntlmSquid.port(), &why);
    }

    KyNginxTlsPeer& server(KyServerCertificate kind) {
        for (auto& entry : servers) {
            if (entry.first == kind) {
                return *entry.second;
            }
        }
        return *servers.front().second;
    }
};

class KyWindowsKyfetchTls : public ::testing::Test {
protected:
    // The suites of this fixture share the servers: made by the first, ended
    // with the program.
    static void SetUpTestSuite() {
        if (!peers) {
            peers.reset(new KyTlsPeers);
            peers->ready = peers->start();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(peers->ready) << peers->why;
        ASSERT_EQ(::access(kytest::kKyfetchExe, R_OK), 0) << "no kyfetch.exe";
        ASSERT_EQ(::access(kytest::kWineLoader, X_OK), 0) << "no Wine loader";
        ASSERT_TRUE(output.ok());
    }

    // --cacert with the test CA, as a Windows user writes the path.
    static std::vector<std::string> trustTheTestCa() {
        return {"--cacert", backslashPath(peers->certificates.caFile())};
    }
    // The arguments that reach squid through the relay, NTLM answered by
    // the provider (the password comes from ntlmPasswordEnvironment).
    static std::vector<std::string> ntlmTunnel() {
        return {"-x", "http://127.0.0.1:" + std::to_string(peers->relay.port()), "-U",
                "KYDOM\\" + kNtlmUser.name};
    }
    static std::string goodUrl(const std::string& path) {
        return peers->server(KyServerCertificate::Good).httpsUrl(path);
    }

    static std::unique_ptr<KyTlsPeers> peers;
    kytest::KyTempDir output{"kyfetch-wine-tls"};
};

std::unique_ptr<KyTlsPeers> KyWindowsKyfetchTls::peers;

std::vector<std::string> joined(std::vector<std::string> args,
                                const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// --- bodies ---------------------------------------------------------------

struct KyTlsRoute {
    const char* name;
    bool tunnel;  // through squid's CONNECT with NTLM
    bool chunked; // nginx sends the file chunked
};

void PrintTo(const KyTlsRoute& route, std::ostream* out) {
    *out << route.name;
}

const KyTlsRoute kTlsRoutes[] = {
    {"Direct", false, false},
    {"DirectChunked", false, true},
    {"NtlmTunnel", true, false},
    {"NtlmTunnelChunked", true, true},
};

class KyWindowsKyfetchTlsBodies
    : public KyWindowsKyfetchTls,
      public ::testing::WithParamInterface<std::tuple<KyTlsRoute, std::size_t>> {};

TEST_P(KyWindowsKyfetchTlsBodies, BodyArrivesByteForByte) {
    const KyTlsRoute route = std::get<0>(GetParam());
    const std::size_t size = std::get<1>(GetParam());
    const std::string file = fileName(size);
    std::vector<std::string> args = joined(
        {"--timeout", kFetchTimeout, "-o", windowsPath(output.file(file))}, trustTheTestCa());
    if (route.tunnel) {
        args = joined(args, ntlmTunnel());
    }
    args.push_back(goodUrl((route.chunked ? "/chunked/" : "/") + file));

    const KyRunResult run = runKyfetch(args, ntlmPasswordEnvironment());
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    bool found = false;
    const std::string body = output.readFile(file, &found);
    ASSERT_TRUE(found) << "no output file";
    EXPECT_EQ(body.size(), size);
    EXPECT_TRUE(body == servedBody(size)) << "the body differs from the served file";
}

std::string
bodyCaseName(const ::testing::TestParamInfo<std::tuple<KyTlsRoute, std::size_t>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(RoutesAndSizes, KyWindowsKyfetchTlsBodies,
                         ::testing::Combine(::testing::ValuesIn(kTlsRoutes),
                                            ::testing::ValuesIn(kSizes)),
                         bodyCaseName);

// -v shows the session that Schannel agreed on, and the tunnel's CONNECT
// with the proxy's 407 answered before it. Wine's Schannel (on GnuTLS)
// offers TLS 1.2 at most, although nginx takes 1.3 as well. The password
// goes in -U's own text here, as a user would write it.
TEST_F(KyWindowsKyfetchTls, VerboseShowsTheTunnelAndTheSession) {
    const std::string target =
        "127.0.0.1:" + std::to_string(peers->server(KyServerCertificate::Good).port());
    const KyRunResult run = runKyfetch(joined(
        joined({"--timeout", kFetchTimeout, "-v", "-o", windowsPath(output.file("v.bin"))},
               trustTheTestCa()),
        {"-x", "http://127.0.0.1:" + std::to_string(peers->relay.port()), "-U",
         "KYDOM\\" + kNtlmUser.name + ":" + kNtlmUser.password, goodUrl("/" + fileName(16385))}));
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    for (const std::string& line :
         {"> CONNECT " + target + " HTTP/1.1", std::string("< HTTP/1.1 407"),
          std::string("< HTTP/1.1 200"), std::string("* SSL connection using TLSv1.2 / "),
          std::string("* Server certificate: subject: CN=kytest-server"), "> Host: " + target,
          std::string("proxy authentication: NTLM")}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << " missing in:\n" << run.err;
    }
    EXPECT_EQ(run.err.find(kNtlmUser.password), std::string::npos);
    // ntlm_fake_auth takes the user name of the type 3 message as the login.
    const std::string log = peers->ntlmSquid.folder().readFile("logs/access.log");
    const std::string::size_type tunnel = log.find("TCP_TUNNEL/200");
    ASSERT_NE(tunnel, std::string::npos) << log;
    const std::string line = log.substr(tunnel, log.find('\n', tunnel) - tunnel);
    EXPECT_NE(line.find("CONNECT " + target), std::string::npos) << line;
    EXPECT_NE(line.find(kNtlmUser.name), std::string::npos) << line;
}

// --- refusals -------------------------------------------------------------

enum class KyTlsServer { Good, Expired, OtherName, UnknownCa, PlainHttp };

struct KyRefusal {
    const char* name;
    KyTlsServer server;
    bool caFile;           // --cacert with the test CA (else the system's store)
    const char* extra;     // one more option, or ""
    int exitStatus;        // curl's
    const char* errorLine; // the start of kyfetch's line on standard error
};

void PrintTo(const KyRefusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

const KyRefusal kRefusals[] = {
    // The prefix's store holds the host's CA bundle at most, never the test CA.
    {"SystemStoreLacksTheTestCa", KyTlsServer::Good, false, "", 60,
     "kyfetch: (60) The server's certificate is not trusted"},
    {"UnknownCa", KyTlsServer::UnknownCa, true, "", 60,
     "kyfetch: (60) The server's certificate is not trusted"},
    {"Expired", KyTlsServer::Expired, true, "", 60,
     "kyfetch: (60) The server's certificate is not trusted"},
    {"NameMismatch", KyTlsServer::OtherName, true, "", 60,
     "kyfetch: (60) The server's certificate is not made out to"},
    {"PlainHttpOnTheTlsPort", KyTlsServer::PlainHttp, true, "", 35,
     "kyfetch: (35) TLS handshake failed"},
    {"InsecureTakesAnUnknownCa", KyTlsServer::UnknownCa, false, "-k", 0, ""},
    {"InsecureTakesAnotherName", KyTlsServer::OtherName, false, "-k", 0, ""},
    // The test certificates name no CRL: their revocation status is unknown,
    // which best effort (the default) takes and strict does not.
    {"StrictRevocationRefusesAnUnknownStatus", KyTlsServer::Good, true, "--ssl-revoke-strict", 60,
     "kyfetch: (60) The revocation status of the server's certificate"},
    {"NoRevocationCheckTakesTheCertificate", KyTlsServer::Good, true, "--ssl-no-revoke", 0, ""},
};

KyServerCertificate certificateOf(KyTlsServer server) {
    switch (server) {
    case KyTlsServer::Expired:
        return KyServerCertificate::Expired;
    case KyTlsServer::OtherName:
        return KyServerCertificate::OtherName;
    case KyTlsServer::UnknownCa:
        return KyServerCertificate::UnknownCa;
    default:
        return KyServerCertificate::Good;
    }
}

class KyWindowsKyfetchTlsRefusals : public KyWindowsKyfetchTls,
                                    public ::testing::WithParamInterface<KyRefusal> {};

TEST_P(KyWindowsKyfetchTlsRefusals, EndsWithCurlsExitStatus) {
    const KyRefusal& refusal = GetParam();
    std::vector<std::string> args = {"--timeout", kFetchTimeout, "-o",
                                     windowsPath(output.file("r.bin"))};
    if (refusal.caFile) {
        args = joined(args, trustTheTestCa());
    }
    if (*refusal.extra != '\0') {
        args.push_back(refusal.extra);
    }
    args.push_back(refusal.server == KyTlsServer::PlainHttp
                       ? "https://127.0.0.1:" + std::to_string(peers->plain.port()) + "/"
                       : peers->server(certificateOf(refusal.server))
                             .httpsUrl(std::string("/") + kRefusedFile));

    const KyRunResult run = runKyfetch(args);
    EXPECT_EQ(run.exitStatus, refusal.exitStatus) << describe(run);
    EXPECT_EQ(run.err.rfind(refusal.errorLine, 0), 0u) << run.err;
    bool written = false;
    const std::string body = output.readFile("r.bin", &written);
    if (refusal.exitStatus != 0) {
        EXPECT_FALSE(written) << "a refused fetch wrote its output";
    } else {
        EXPECT_EQ(body, kRefusedText);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, KyWindowsKyfetchTlsRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<KyRefusal>& info) {
                             return std::string(info.param.name);
                         });

// A server that speaks TLS 1.3 alone has no version in common with Wine's
// Schannel: the handshake fails (35), it does not hang.
TEST_F(KyWindowsKyfetchTls, ServerWithTls13AloneFailsTheHandshakeUnderWine) {
    KyNginxTlsPeer only13(peers->certificates.certificate(KyServerCertificate::Good),
                          peers->certificates.key(), "TLSv1.3");
    ASSERT_TRUE(only13.serve("a.txt", "a\n"));
    ASSERT_TRUE(only13.start());
    const KyRunResult run = runKyfetch(joined(
        joined({"--timeout", kFetchTimeout}, trustTheTestCa()), {only13.httpsUrl("/a.txt")}));
    EXPECT_EQ(run.exitStatus, 35) << describe(run);
    EXPECT_EQ(run.err.rfind("kyfetch: (35) TLS handshake failed", 0), 0u) << run.err;
}

TEST_F(KyWindowsKyfetchTls, MissingCaFileEndsWith77) {
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, "--cacert", backslashPath(output.file("none.pem")),
                    goodUrl("/" + fileName(1))});
    EXPECT_EQ(run.exitStatus, 77) << describe(run);
    EXPECT_EQ(run.err.rfind("kyfetch: (77) Cannot read the CA file", 0), 0u) << run.err;
}

// --- the system's store ---------------------------------------------------

// Wine's crypt32 fills the Root store with the host's CA bundle
// (/etc/ssl/certs) and the prefix's registry stores. Its certutil.exe does
// nothing, so a CA goes into the current user's Root store as Windows keeps
// it: a registry key named by the SHA-1 thumbprint whose Blob value is the
// certificate as a serialised store element (property 32, the encoded
// certificate). The key is removed again at the end of the test.
class KyPrefixRootCertificate {
public:
    // Adds the certificate of the PEM file; ok() tells whether that worked.
    explicit KyPrefixRootCertificate(const std::string& pemFile) {
        std::string der;
        std::string fingerprint;
        if (!kytest::runProgram({"openssl", "x509", "-in", pemFile, "-outform", "DER"}, "", &der,
                                &why) ||
            !kytest::runProgram(
                {"openssl", "x509", "-in", pemFile, "-noout", "-fingerprint", "-sha1"}, "",
                &fingerprint, &why)) {
            return;
        }
        // "SHA1 Fingerprint=80:E1:...:14\n" -> "80E1...14"
        std::string thumbprint;
        for (char c : fingerprint.substr(fingerprint.find('=') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                thumbprint += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        key = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint;
        const KyRunResult added = runUnderWine(
            "reg", {"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blobHex(der), "/f"});
        if (added.exitStatus != 0) {
            why = "reg add: " + describe(added);
            key.clear();
        }
    }
    ~KyPrefixRootCertificate() {
        if (!key.empty()) {
            runUnderWine("reg", {"delete", key, "/f"});
        }
    }
    KyPrefixRootCertificate(const KyPrefixRootCertificate&) = delete;
    KyPrefixRootCertificate& operator=(const KyPrefixRootCertificate&) = delete;

    bool ok() const { return !key.empty(); }
    const std::string& failure() const { return why; }

private:
    // The serialised element as hex: property id, encoding type (1) and
    // length, each four bytes little-endian, then the DER bytes.
    static std::string blobHex(const std::string& der) {
        std::string bytes;
        for (uint32_t word : {32u, 1u, static_cast<uint32_t>(der.size())}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes += static_cast<char>((word >> shift) & 0xFF);
            }
        }
        bytes += der;
        std::string hex;
        char pair[3];
        for (unsigned char c : bytes) {
            std::snprintf(pair, sizeof pair, "%02X", c);
            hex += pair;
        }
        return hex;
    }

    std::string key;
    std::string why;
};

// Without --cacert the certificate is checked against the system's store,
// which under Wine can be made to trust the test CA.
TEST_F(KyWindowsKyfetchTls, SystemStoreIsUsedWithoutCaFile) {
    const KyPrefixRootCertificate trusted(peers->certificates.caFile());
    ASSERT_TRUE(trusted.ok()) << trusted.failure();
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, "-o", windowsPath(output.file("s.bin")),
                    goodUrl("/" + fileName(16385))});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_TRUE(output.readFile("s.bin") == servedBody(16385));
}

TEST_F(KyWindowsKyfetchTls, SeveralUrlsGoOverOneSchannelConnection) {
    const KyRunResult run = runKyfetch(
        joined(joined({"--timeout", kFetchTimeout, "-v", "-o", windowsPath(output.file("a.bin")),
                       "-o", windowsPath(output.file("b.bin"))},
                      trustTheTestCa()),
               {goodUrl("/" + fileName(16385)), goodUrl("/" + fileName(1))}));
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(output.readFile("a.bin"), servedBody(16385));
    EXPECT_EQ(output.readFile("b.bin"), servedBody(1));
    EXPECT_NE(run.err.find("* Re-using existing connection"), std::string::npos)
        << run.err;
}

} // namespace
