// The TLS layer with the Schannel engine, run under Wine, against
// `openssl s_server` (a Linux program that Wine starts for the test) with
// the certificates and bodies that KyTlsFiles.cmake made before the run,
// and against plain scripted peers that do not speak TLS.
#include "net/KyTlsSocket.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "net/KySocket.h"
#include "net/KyTlsSessionCache.h"
#include "support/KyChildRun.h"
#include "support/KyScriptedPeer.h"

namespace {

using LW_HTTP::KySocket;
using LW_HTTP::KyTlsOptions;
using LW_HTTP::KyTlsSocket;

// Set by the build: the folder of the files (a Linux path), openssl and
// timeout (which ends a server that a failed test left waiting).
const std::string kFiles = KYTEST_TLS_FILES;
const std::string kOpenssl = KYTEST_OPENSSL;
const std::string kTimeout = KYTEST_TIMEOUT;
constexpr int32_t kTimeoutSeconds = 20;
constexpr int32_t kRefused = -7;
constexpr int32_t kTimedOut = -13;
// Set in the child's environment: the cases run only there.
constexpr char kChildMarker[] = "KYTEST_SCHANNEL_CHILD";
constexpr unsigned long kChildWaitMilliseconds = 300000;

// The same file as Wine shows it to Windows programs (drive Z: is /).
std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::string content;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return content;
    }
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        content.append(block, n);
    }
    std::fclose(file);
    return content;
}

// A loopback port for s_server that was free a moment ago. It is drawn
// from below the ephemeral range (32768 and up on Linux), where the
// outgoing connections of tests running beside this one take their ports,
// so that no other socket takes it before s_server binds it.
uint16_t freePort() {
    constexpr uint32_t kFirstPort = 20000;
    constexpr uint32_t kPorts = 10000;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    uint32_t seed = GetTickCount() * 2654435761u ^ GetCurrentProcessId();
    uint16_t port = 0;
    for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
        seed = seed * 1664525u + 1013904223u;
        const uint16_t candidate = static_cast<uint16_t>(kFirstPort + (seed >> 8) % kPorts);
        SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(candidate);
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port = candidate;
        }
        ::closesocket(probe);
    }
    WSACleanup();
    return port;
}

// Starts `openssl s_server` for one connection in the files' folder, which
// -WWW serves: "GET /t16384.bin" gets "HTTP/1.0 200 ok", a few fields, the
// file, and close_notify. The port it listens on, 0 when it did not start.
uint16_t startServer(const std::string& arguments, int connections = 1) {
    const uint16_t port = freePort();
    std::string command =
        windowsPath(kTimeout) + " 30 " + kOpenssl + " s_server -quiet -naccept " +
        std::to_string(connections) + " -WWW -accept 127.0.0.1:" + std::to_string(port) +
        " -key server.key " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const std::string folder = windowsPath(kFiles);
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process)) {
        return 0;
    }
    // The handles stay open until the process ends: under Wine, a socket
    // made later that took over the value of one closed here could at times
    // not be made non-blocking (WSAENOTSOCK).
    (void)process;
    return port;
}

KyTlsOptions trusting(const std::string& caFile) {
    KyTlsOptions options;
    options.caFile = caFile.c_str();
    return options;
}

// A layer over a plain socket, connected once the server listens, resuming
// from sessions when given.
KyTlsSocket* connectWhenListening(const char* host, uint16_t port, const KyTlsOptions& options,
                                  LW_HTTP::KyTlsSessionCache* sessions = nullptr) {
    KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, options);
    inner->release();
    if (tls == nullptr) {
        return nullptr;
    }
    tls->useSessionCache(sessions, host);
    tls->setTimeout(kTimeoutSeconds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        if (tls->create(0, 1, nullptr) == 1 && tls->connect(host, port) == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (tls->getLastError() == kRefused && std::chrono::steady_clock::now() < end);
    return tls;
}

// The body of a GET over tls, read until the end of the stream (s_server
// sends no length); *endCode gets lastError of that end.
std::string getBody(KyTlsSocket& tls, const std::string& path, int32_t* endCode) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    const int32_t length = static_cast<int32_t>(request.size());
    if (tls.send(request.data(), length, 1, 0) != length) {
        *endCode = tls.getLastError();
        return "";
    }
    std::string response;
    char block[10000];
    for (;;) {
        const int32_t n = tls.recvAvailable(block, sizeof block);
        if (n == 0) {
            *endCode = tls.getLastError();
            break;
        }
        response.append(block, static_cast<size_t>(n));
    }
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "(no header) " + response : response.substr(end + 4);
}

// Loading the security provider brings in Wine's secur32, which holds a
// Winsock startup of its own until the process ends; the Winsock seam cases
// of this program must see a process without one.
TEST(Schannel, CasesPassInAProcessOfTheirOwn) {
    if (!kytest::inChildRun(kChildMarker)) {
        EXPECT_EQ(0, kytest::runChild("SchannelLayer.*:*SchannelBodies.*", kChildMarker,
                                      kChildWaitMilliseconds))
            << "see the Schannel cases of the child above";
    }
}

class SchannelLayer : public testing::Test {
protected:
    void SetUp() override {
        if (!kytest::inChildRun(kChildMarker)) {
            GTEST_SKIP() << "run in a child process by Schannel.CasesPassInAProcessOfTheirOwn";
        }
    }
    std::string caFile = windowsPath(kFiles + "/ca.pem");
};

struct BodyCase {
    const char* version; // s_server's option
    size_t size;
};

class SchannelBodies : public SchannelLayer, public testing::WithParamInterface<BodyCase> {};

TEST_P(SchannelBodies, ArriveByteForByteAndTheStreamEndsWithCloseNotify) {
    const std::string name = "/t" + std::to_string(GetParam().size) + ".bin";
    const std::string expected = readFile(windowsPath(kFiles + name));
    ASSERT_EQ(expected.size(), GetParam().size) << "the files were not made";
    const uint16_t port = startServer(std::string("-cert good.pem ") + GetParam().version);
    ASSERT_NE(port, 0);
    KyTlsSocket* tls = connectWhenListening("127.0.0.1", port, trusting(caFile));
    ASSERT_NE(tls, nullptr);
    ASSERT_TRUE(tls->isEstablished()) << tls->getLastError();
    int32_t endCode = 1;
    const std::string body = getBody(*tls, name, &endCode);
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);
    EXPECT_EQ(endCode, 0);
    tls->release();
}

INSTANTIATE_TEST_SUITE_P(AroundARecord, SchannelBodies,
                         testing::Values(BodyCase{"-tls1_2", 0}, BodyCase{"-tls1_2", 1},
                                         BodyCase{"-tls1_2", 16383}, BodyCase{"-tls1_2", 16384},
                                         BodyCase{"-tls1_2", 16385}, BodyCase{"-tls1_2", 1048583},
                                         BodyCase{"", 16385}, BodyCase{"", 1048583}),
                         [](const testing::TestParamInfo<BodyCase>& info) {
                             return std::string(info.param.version[0] ? "Tls12_" : "Any_") +
                                    std::to_string(info.param.size);
                         });

TEST_F(SchannelLayer, EachUntrustedCertificateIsRefusedWithItsCodeUnlessInsecure) {
    struct Case {
        const char* certificate;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"good.pem", "localhost", 0},
        {"unknown-ca.pem", "127.0.0.1", LW_HTTP::kTlsCertificateNotTrusted},
        {"expired.pem", "127.0.0.1", LW_HTTP::kTlsCertificateNotTrusted},
        {"other-name.pem", "127.0.0.1", LW_HTTP::kTlsNameMismatch},
        {"other-name.pem", "localhost", LW_HTTP::kTlsNameMismatch},
    };
    for (const Case& c : cases) {
        for (int32_t insecure : {0, 1}) {
            SCOPED_TRACE(std::string(c.certificate) + " for " + c.host +
                         (insecure ? ", insecure" : ""));
            const uint16_t port = startServer(std::string("-cert ") + c.certificate);
            ASSERT_NE(port, 0);
            KyTlsOptions options = trusting(caFile);
            options.insecure = insecure;
            KyTlsSocket* tls = connectWhenListening(c.host, port, options);
            ASSERT_NE(tls, nullptr);
            const int32_t expected = insecure != 0 ? 0 : c.expected;
            EXPECT_EQ(tls->getLastError(), expected);
            if (tls->isEstablished()) {
                int32_t endCode = 1;
                EXPECT_EQ(getBody(*tls, "/t1.bin", &endCode),
                          readFile(windowsPath(kFiles + "/t1.bin")));
            }
            tls->release();
        }
    }
}

// The purpose of the certificate counts, for a name and for an address; a
// name counts only in the subjectAltName, never in the subject's CN.
TEST_F(SchannelLayer, ACertificateForClientsOrNamedOnlyInItsSubjectIsRefused) {
    struct Case {
        const char* certificate;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"client-only.pem", "localhost", LW_HTTP::kTlsCertificateNotTrusted},
        {"client-only.pem", "127.0.0.1", LW_HTTP::kTlsCertificateNotTrusted},
        {"cn-only.pem", "localhost", LW_HTTP::kTlsNameMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
        const uint16_t port = startServer(std::string("-cert ") + c.certificate);
        ASSERT_NE(port, 0);
        KyTlsSocket* tls = connectWhenListening(c.host, port, trusting(caFile));
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(tls->getLastError(), c.expected);
        tls->release();
    }
}

// The certificates' CRL is a file that Wine's crypt32 reads through the
// file: URL of their CRL distribution point.
TEST_F(SchannelLayer, EachRevocationModeTreatsRevokedListedAndUnlistedCertificatesAsItSays) {
    struct Case {
        const char* certificate;
        int32_t revocation;
        int32_t expected;
    };
    using LW_HTTP::kTlsRevocationBestEffort;
    using LW_HTTP::kTlsRevocationOff;
    using LW_HTTP::kTlsRevocationStrict;
    const Case cases[] = {
        {"revoked.pem", kTlsRevocationBestEffort, LW_HTTP::kTlsCertificateRevoked},
        {"revoked-strict.pem", kTlsRevocationStrict, LW_HTTP::kTlsCertificateRevoked},
        {"revoked.pem", kTlsRevocationOff, 0},
        {"listed.pem", kTlsRevocationBestEffort, 0},
        {"listed.pem", kTlsRevocationStrict, 0},
        // good.pem names no CRL: its status cannot be learnt.
        {"good.pem", kTlsRevocationBestEffort, 0},
        {"good.pem", kTlsRevocationStrict, LW_HTTP::kTlsRevocationUnknown},
        {"good.pem", kTlsRevocationOff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + ", revocation mode " +
                     std::to_string(c.revocation));
        const uint16_t port = startServer(std::string("-cert ") + c.certificate);
        ASSERT_NE(port, 0);
        KyTlsOptions options = trusting(caFile);
        options.revocation = c.revocation;
        KyTlsSocket* tls = connectWhenListening("localhost", port, options);
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(tls->getLastError(), c.expected);
        tls->release();
    }
}

// What kyfetch -v shows: the version and the subject always; the cipher
// suite's name where the system names it (Wine's Schannel may not).
TEST_F(SchannelLayer, TheSessionTellsItsVersionCipherAndServerCertificate) {
    for (int32_t insecure : {0, 1}) {
        SCOPED_TRACE(insecure ? "insecure" : "checked");
        const uint16_t port = startServer("-cert good.pem -tls1_2");
        ASSERT_NE(port, 0);
        KyTlsOptions options = trusting(caFile);
        options.insecure = insecure;
        KyTlsSocket* tls = connectWhenListening("localhost", port, options);
        ASSERT_NE(tls, nullptr);
        ASSERT_TRUE(tls->isEstablished()) << tls->getLastError();
        const LW_HTTP::KyTlsSessionInfo session = tls->getSessionInfo();
        EXPECT_EQ(std::string(session.version.cStr()), "TLSv1.2");
        EXPECT_NE(std::string(session.subject.cStr()).find("CN=kytest-server"), std::string::npos)
            << session.subject.cStr();
        const std::string cipher = session.cipher.cStr();
        EXPECT_TRUE(cipher.empty() || cipher.compare(0, 4, "TLS_") == 0) << cipher;
        std::printf("Schannel session: %s / %s, %s\n", session.version.cStr(), cipher.c_str(),
                    session.subject.cStr());
        int32_t endCode = 1;
        getBody(*tls, "/t1.bin", &endCode);
        tls->close();
        EXPECT_TRUE(tls->getSessionInfo().version.isEmpty()) << "the session ended";
        tls->release();
    }
}

// True under Wine, whose ntdll exports its version.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Schannel keeps resumable sessions per credentials handle: the layers that
// share a cache share one, a layer without it has its own. s_server's status
// page (-www) says whether it resumed ("Reused, ") or not ("New, "). Wine's
// Schannel (8.0) resumes nothing, so there only the agreement of the two
// sides and the shared handle's working handshakes are shown.
TEST_F(SchannelLayer, ALayerResumesTheSessionOfAnEarlierOneWithTheSameCacheOnly) {
    const uint16_t port = startServer("-cert good.pem -tls1_2 -www", 3);
    ASSERT_NE(port, 0);
    std::unique_ptr<LW_HTTP::KyTlsSessionCache> sessions(LW_HTTP::newTlsSessionCache());
    ASSERT_NE(sessions, nullptr);
    const bool resumes = !underWine();
    const struct {
        const char* name;
        LW_HTTP::KyTlsSessionCache* cache;
        bool resumed;
    } rounds[] = {{"first with the cache", sessions.get(), false},
                  {"second with the cache", sessions.get(), resumes},
                  {"without it", nullptr, false}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        KyTlsSocket* tls = connectWhenListening("localhost", port, trusting(caFile), round.cache);
        ASSERT_NE(tls, nullptr);
        ASSERT_TRUE(tls->isEstablished()) << tls->getLastError();
        const LW_HTTP::KyTlsSessionInfo session = tls->getSessionInfo();
        EXPECT_NE(std::string(session.subject.cStr()).find("CN=kytest-server"), std::string::npos)
            << "a resumed session still shows the certificate it checked";
        int32_t endCode = 1;
        const std::string page = getBody(*tls, "/", &endCode);
        const bool serverResumed = page.find("\nReused, ") != std::string::npos;
        EXPECT_TRUE(serverResumed || page.find("\nNew, ") != std::string::npos) << page;
        EXPECT_EQ(serverResumed, round.resumed);
        EXPECT_EQ(session.resumed, serverResumed ? 1 : 0) << "the layer reports what happened";
        tls->release();
    }
}

TEST_F(SchannelLayer, TheSystemStoreDoesNotTrustTheTestCaAndAnUnreadableCaFileHasItsCode) {
    struct Case {
        const char* caFile;
        int32_t expected;
    };
    const std::string notACertificate = windowsPath(kFiles + "/server.csr");
    for (const Case& c : {Case{nullptr, LW_HTTP::kTlsCertificateNotTrusted},
                          Case{"Z:\\nonexistent\\ca.pem", LW_HTTP::kTlsCaFileUnreadable},
                          Case{notACertificate.c_str(), LW_HTTP::kTlsCaFileUnreadable}}) {
        SCOPED_TRACE(c.caFile ? c.caFile : "the system store");
        const uint16_t port = startServer("-cert good.pem");
        ASSERT_NE(port, 0);
        KyTlsOptions options;
        options.caFile = c.caFile;
        KyTlsSocket* tls = connectWhenListening("127.0.0.1", port, options);
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(tls->getLastError(), c.expected);
        tls->release();
    }
}

TEST_F(SchannelLayer, HandshakesWithPeersThatDoNotSpeakTlsEndWithTheirCodes) {
    using kytest::KyPeerScript;
    const std::string recordHeader("\x16\x03\x03\x00\x40", 5);
    struct Case {
        const char* name;
        KyPeerScript script;
        int32_t timeoutSeconds;
        int32_t expected;
    };
    // Failures that come at once end with their own code, not with the 30 s
    // time-out's; every case ends well within 15 s on a loaded machine.
    const Case cases[] = {
        {"plain HTTP", KyPeerScript().expect(5).send("HTTP/1.1 400 Bad Request\r\n\r\n").close(),
         30, LW_HTTP::kTlsHandshakeFailed},
        {"a reset in the middle", KyPeerScript().expect(5).send(recordHeader + "\x02").reset(), 30,
         LW_HTTP::kTlsHandshakeFailed},
        {"silence in the middle", KyPeerScript().expect(5).send(recordHeader).silent(), 2,
         kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kytest::KyScriptedPeer peer({c.script});
        ASSERT_TRUE(peer.isListening());
        KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, trusting(caFile));
        inner->release();
        tls->setTimeout(c.timeoutSeconds);
        ASSERT_EQ(tls->create(0, 1, nullptr), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(tls->connect("127.0.0.1", peer.port()), 0);
        EXPECT_EQ(tls->getLastError(), c.expected);
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        tls->release();
        peer.stop();
    }
}

} // namespace
