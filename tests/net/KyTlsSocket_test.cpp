// The TLS layer over real loopback sockets: against a TLS server of the test
// (OpenSSL), and against plain scripted peers that do not speak TLS or fail
// in the middle of a handshake.
#include "net/KyTlsSocket.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <vector>

#include "KyTlsLoopbackPeer.h"
#include "KyTlsTestCredentials.h"
#include "net/KySocketS.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::KyTlsLoopbackPeer;
using kytest::KyTlsPeerScript;
using LW_HTTP::KySimpleString;
using LW_HTTP::KySocket;
using LW_HTTP::KyTlsOptions;
using LW_HTTP::KyTlsSocket;

constexpr int32_t kTimedOut = -13;
const char* const kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr int32_t kRequestLength = 35;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Credentials for 127.0.0.1 and localhost, and their CA in a file.
class TlsLoopback : public testing::Test {
protected:
    static void SetUpTestSuite() {
        credentials = new kytest::KyTlsCredentials();
        ASSERT_TRUE(kytest::makeTlsCredentials("IP:127.0.0.1,DNS:localhost", 30, credentials));
        folder = new kytest::KyTempDir("kytest-tls");
        caFile = new std::string(folder->writtenFile("ca.pem", credentials->caPem));
    }
    static void TearDownTestSuite() {
        delete caFile;
        delete folder;
        delete credentials;
    }

    KyTlsOptions trusting() const {
        KyTlsOptions options;
        options.caFile = caFile->c_str();
        return options;
    }
    // A layer over a new plain socket, with the time-out given.
    KyTlsSocket* layer(int32_t timeoutSeconds, const KyTlsOptions& options) {
        KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, options);
        inner->release();
        if (tls != nullptr) {
            tls->setTimeout(timeoutSeconds);
            EXPECT_EQ(tls->create(0, 1, nullptr), 1);
        }
        return tls;
    }
    std::vector<KyTlsPeerScript>
    answering(const std::string& answer,
              KyTlsPeerScript::End end = KyTlsPeerScript::End::CloseNotify) {
        KyTlsPeerScript script;
        script.answer = {{answer, 0}};
        script.end = end;
        return {script};
    }
    // Reads until the end of the stream; the code of the end in *endCode.
    static std::string readAll(KySocket& socket, int32_t* endCode) {
        std::string got;
        char block[4096];
        for (;;) {
            const int32_t n = socket.recvAvailable(block, sizeof block);
            got.append(block, static_cast<size_t>(n));
            if (n == 0) {
                *endCode = socket.getLastError();
                return got;
            }
        }
    }

    static kytest::KyTlsCredentials* credentials;
    static kytest::KyTempDir* folder;
    static std::string* caFile;
};

kytest::KyTlsCredentials* TlsLoopback::credentials = nullptr;
kytest::KyTempDir* TlsLoopback::folder = nullptr;
std::string* TlsLoopback::caFile = nullptr;

TEST_F(TlsLoopback, AnExchangeByNameOrAddressEndsWithCloseNotifyBothWays) {
    struct Case {
        const char* host;
        const char* sni;
        int version;
    };
    for (const Case c : {Case{"127.0.0.1", "", TLS1_3_VERSION}, Case{"localhost", "localhost", 0},
                         Case{"127.0.0.1", "", TLS1_2_VERSION}}) {
        SCOPED_TRACE(c.host);
        std::vector<KyTlsPeerScript> scripts = answering("HTTP/1.1 200 OK\r\n\r\nhello");
        scripts[0].version = c.version;
        KyTlsLoopbackPeer peer(credentials->certificatePem, credentials->keyPem, scripts);
        ASSERT_TRUE(peer.isListening());
        KyTlsSocket* tls = layer(10, trusting());
        ASSERT_EQ(tls->connect(c.host, peer.port()), 1) << tls->getLastError();
        EXPECT_TRUE(tls->isEstablished());
        ASSERT_EQ(tls->send(kRequest, kRequestLength, 1, 0), kRequestLength);
        int32_t endCode = 1;
        EXPECT_EQ(readAll(*tls, &endCode), "HTTP/1.1 200 OK\r\n\r\nhello");
        EXPECT_EQ(endCode, 0);
        tls->close();
        EXPECT_FALSE(tls->isEstablished());
        tls->release();
        ASSERT_TRUE(peer.finish());
        const kytest::KyTlsPeerRecord seen = peer.record(0);
        EXPECT_EQ(seen.request, kRequest);
        EXPECT_EQ(seen.serverName, c.sni);
        EXPECT_TRUE(seen.clientClosed) << "no close_notify from the client";
        EXPECT_EQ(seen.version, c.version == 0 ? TLS1_3_VERSION : c.version);
    }
}

TEST_F(TlsLoopback, ACloseOrResetWithoutCloseNotifyIsMinusSeventyThree) {
    for (KyTlsPeerScript::End end : {KyTlsPeerScript::End::Close, KyTlsPeerScript::End::Reset}) {
        KyTlsLoopbackPeer peer(credentials->certificatePem, credentials->keyPem,
                               answering("cut here", end));
        KyTlsSocket* tls = layer(10, trusting());
        ASSERT_EQ(tls->connect("127.0.0.1", peer.port()), 1) << tls->getLastError();
        ASSERT_EQ(tls->send(kRequest, kRequestLength, 1, 0), kRequestLength);
        int32_t endCode = 1;
        EXPECT_EQ(readAll(*tls, &endCode), "cut here");
        EXPECT_EQ(endCode, LW_HTTP::kTlsClosedWithoutNotify);
        // It stays: the stream cannot go on after a cut.
        char byte;
        EXPECT_EQ(tls->recv(&byte, 1, 1, 0), 0);
        EXPECT_EQ(tls->getLastError(), LW_HTTP::kTlsClosedWithoutNotify);
        KySimpleString text;
        tls->getErrorText(text);
        EXPECT_STREQ(text.cStr(), "TLS connection closed without close_notify");
        tls->release();
    }
}

TEST_F(TlsLoopback, AReceiveThatTimedOutLeavesTheSessionToGoOn) {
    KyTlsPeerScript script;
    script.answer = {{"first", 0}, {"second", 2500}};
    KyTlsLoopbackPeer peer(credentials->certificatePem, credentials->keyPem, {script});
    KyTlsSocket* tls = layer(1, trusting());
    ASSERT_EQ(tls->connect("127.0.0.1", peer.port()), 1) << tls->getLastError();
    ASSERT_EQ(tls->send(kRequest, kRequestLength, 1, 0), kRequestLength);
    char bytes[64];
    EXPECT_EQ(tls->recv(bytes, 11, 1, 0), 5);
    EXPECT_EQ(tls->getLastError(), kTimedOut);
    EXPECT_EQ(std::string(bytes, 5), "first");
    std::string later;
    for (int attempt = 0; attempt < 8 && later.empty(); ++attempt) {
        const int32_t n = tls->recvAvailable(bytes, sizeof bytes);
        later.assign(bytes, static_cast<size_t>(n));
    }
    EXPECT_EQ(later, "second");
    EXPECT_EQ(tls->getLastError(), 0);
    tls->release();
}

TEST_F(TlsLoopback, ASendToAPeerThatResetIsAFailureNotASignal) {
    KyTlsLoopbackPeer peer(credentials->certificatePem, credentials->keyPem,
                           answering("", KyTlsPeerScript::End::Reset));
    KyTlsSocket* tls = layer(10, trusting());
    ASSERT_EQ(tls->connect("127.0.0.1", peer.port()), 1) << tls->getLastError();
    ASSERT_EQ(tls->send(kRequest, kRequestLength, 1, 0), kRequestLength);
    ASSERT_TRUE(peer.finish());
    const std::string block(256 * 1024, 'x');
    int32_t sent = static_cast<int32_t>(block.size());
    for (int i = 0; i < 16 && sent == static_cast<int32_t>(block.size()); ++i) {
        sent = tls->send(block.data(), static_cast<int32_t>(block.size()), 1, 0);
    }
    EXPECT_EQ(sent, 0);
    EXPECT_NE(tls->getLastError(), 0);
    tls->release();
}

TEST_F(TlsLoopback, TheLayerReleasesItsReferenceToTheInnerSocket) {
    KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, trusting());
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->getInner(), inner);
    EXPECT_EQ(inner->getRefCount(), 2);
    EXPECT_EQ(tls->release(), 0);
    EXPECT_EQ(inner->getRefCount(), 1);
    EXPECT_EQ(inner->release(), 0);
    EXPECT_EQ(LW_HTTP::newTlsSocket(nullptr, trusting()), nullptr);
}

TEST_F(TlsLoopback, AHandshakeOverASocketThatIsNotConnectedFails) {
    KyTlsSocket* tls = layer(2, trusting());
    EXPECT_EQ(tls->handshake("127.0.0.1"), 0);
    EXPECT_EQ(tls->getLastError(), LW_HTTP::kTlsHandshakeFailed);
    char byte;
    EXPECT_EQ(tls->recv(&byte, 1, 1, 0), 0);
    EXPECT_NE(tls->getLastError(), 0);
    EXPECT_EQ(tls->send("x", 1, 1, 0), 0);
    EXPECT_NE(tls->getLastError(), 0);
    tls->release();
}

// --- peers that do not speak TLS, or stop in the middle ----------------

struct HostileCase {
    const char* name;
    KyPeerScript script;
    int32_t timeoutSeconds;
    int32_t expected;
    double latestSeconds;
};

KyPeerScript trickled(const std::string& bytes, int pauseMs) {
    KyPeerScript script;
    script.expect(5);
    for (char byte : bytes) {
        script.pause(pauseMs).send(std::string(1, byte));
    }
    return script;
}

TEST_F(TlsLoopback, HandshakesWithPeersThatDoNotSpeakTlsEndWithTheirCodes) {
    const std::string recordHeader("\x16\x03\x03\x00\x40", 5);
    const HostileCase cases[] = {
        // Failures that come at once end with their own code, not with the
        // 30 s time-out's; the latest times leave a loaded machine room.
        {"plain HTTP on the TLS port",
         KyPeerScript().expect(5).send("HTTP/1.1 400 Bad Request\r\n\r\n").close(), 30,
         LW_HTTP::kTlsHandshakeFailed, 15},
        {"a reset in the middle of the handshake",
         KyPeerScript().expect(5).send(recordHeader + "\x02").reset(), 30,
         LW_HTTP::kTlsHandshakeFailed, 15},
        {"a close in the middle of the handshake", KyPeerScript().expect(5).close(), 30,
         LW_HTTP::kTlsHandshakeFailed, 15},
        {"silence in the middle of the handshake",
         KyPeerScript().expect(5).send(recordHeader).silent(), 2, kTimedOut, 15},
        // A byte every 0.7 s would take 48 s; the handshake gets 2 s in all.
        {"a record trickled slowly", trickled(recordHeader + std::string(64, '\x01'), 700), 2,
         kTimedOut, 15},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        ASSERT_TRUE(peer.isListening());
        KyTlsSocket* tls = layer(c.timeoutSeconds, trusting());
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(tls->connect("127.0.0.1", peer.port()), 0);
        EXPECT_EQ(tls->getLastError(), c.expected);
        EXPECT_LE(secondsSince(start), c.latestSeconds);
        tls->release();
        peer.stop();
    }
}

// --- codes and texts ---------------------------------------------------

// A layer whose code can be set, over a SOCKS socket whose code can be set.
class SocksInner : public LW_HTTP::KySocketS {
public:
    SocksInner() : KySocketS("127.0.0.1", 1080, nullptr, nullptr) {}
    void setLastError(int32_t code) { lastError = code; }
};
class CodedLayer : public KyTlsSocket {
public:
    CodedLayer(KySocket* inner, const KyTlsOptions& options) : KyTlsSocket(inner, options) {}
    void setLastError(int32_t code) { lastError = code; }
};

TEST(TlsCodes, EachCodeHasItsTextAndTheInnerSocketsCodesKeepTheirs) {
    struct Case {
        int32_t code;
        int32_t innerCode;
        int32_t expectedCode;
        const char* text;
    };
    const Case cases[] = {
        {-70, 0, -70, "TLS handshake failed"},
        {-71, 0, -71, "Server certificate not trusted"},
        {-72, 0, -72, "Server certificate does not match the host name"},
        {-73, 0, -73, "TLS connection closed without close_notify"},
        {-74, 0, -74, "Can't read the TLS CA file"},
        {-75, 0, -75, "TLS protocol error"},
        {-76, 0, -76, "Server certificate revoked"},
        {-77, 0, -77, "Server certificate's revocation status unknown"},
        {-13, 0, -13, "Timeout"},
        {-57, -57, -57, "Host unreachable"},
        {-57, 0, -2, "Fatal error"}, // not the inner socket's code (any more)
        {-69, 0, -2, "Fatal error"},
        {-78, 0, -2, "Fatal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SocksInner* inner = new SocksInner();
        CodedLayer* layer = new CodedLayer(inner, KyTlsOptions());
        inner->release();
        ASSERT_TRUE(layer->hasEngine());
        inner->setLastError(c.innerCode);
        layer->setLastError(c.code);
        KySimpleString text;
        EXPECT_EQ(layer->getErrorText(text), 1);
        EXPECT_STREQ(text.cStr(), c.text);
        layer->setLastError(c.code);
        int32_t code = 1;
        EXPECT_EQ(layer->getErrorCode(code), 1);
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_EQ(layer->getLastError(), c.expectedCode);
        layer->release();
    }
}

TEST(TlsCodes, TheLayerIsAClientOnly) {
    KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, KyTlsOptions());
    inner->release();
    EXPECT_EQ(tls->accept(nullptr), nullptr);
    EXPECT_EQ(tls->getLastError(), -12);
    tls->release();
}

} // namespace
