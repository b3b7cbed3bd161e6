// The TLS layer against nginx with TLS on loopback, with throw-away
// certificates of the openssl command line: bodies around the size of a
// record by length and chunked over TLS 1.2 and 1.3, the layer inside a
// SOCKS tunnel (dante) and a CONNECT tunnel (squid), and each refusal of a
// certificate with its code.
#include "net/KyTlsSocket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/KySocket.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeers.h"
#include "support/KyTestCertificates.h"

namespace {

using kytest::KyNginxTlsPeer;
using kytest::KyServerCertificate;
using LW_HTTP::KySocket;
using LW_HTTP::KyTlsOptions;
using LW_HTTP::KyTlsSocket;

constexpr int32_t kTimeoutSeconds = 20;
constexpr size_t kMiBPlus7 = 1024 * 1024 + 7;
const size_t kSizes[] = {0, 1, 16383, 16384, 16385, kMiBPlus7};

std::string fileName(size_t size) {
    return "t" + std::to_string(size) + ".bin";
}

// One response read over a socket: the header block, the body by its
// length or chunked, and how the stream ended after it.
struct Reply {
    std::string header;
    std::string body;
    int32_t endCode = 1; // lastError of the read after the body
    std::string failure;
};

// The header block by peek and recv, as the library's own reader takes it.
bool readHeader(KySocket& socket, Reply& reply) {
    char window[512];
    while (reply.header.find("\r\n\r\n") == std::string::npos) {
        const int32_t seen = socket.peek(window, sizeof window);
        if (seen <= 0) {
            reply.failure = "no header, code " + std::to_string(socket.getLastError());
            return false;
        }
        const std::string text = reply.header + std::string(window, static_cast<size_t>(seen));
        const size_t end = text.find("\r\n\r\n");
        const int32_t take =
            end == std::string::npos ? seen : static_cast<int32_t>(end + 4 - reply.header.size());
        if (socket.recv(window, take, 1, 0) != take) {
            reply.failure = "recv after peek";
            return false;
        }
        reply.header.append(window, static_cast<size_t>(take));
    }
    return true;
}

// The rest of the stream by recvAvailable until its end, as a chunked body
// is read, then decoded.
bool readChunked(KySocket& socket, Reply& reply) {
    std::string raw;
    std::vector<char> block(7000);
    for (;;) {
        const int32_t n = socket.recvAvailable(block.data(), static_cast<int32_t>(block.size()));
        if (n == 0) {
            reply.endCode = socket.getLastError();
            break;
        }
        raw.append(block.data(), static_cast<size_t>(n));
    }
    size_t at = 0;
    for (;;) {
        const size_t lineEnd = raw.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            reply.failure = "a chunk-size line is cut";
            return false;
        }
        const size_t size = std::strtoul(raw.substr(at, lineEnd - at).c_str(), nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) {
            return true;
        }
        reply.body += raw.substr(at, size);
        at += size + 2;
    }
}

Reply get(KySocket& socket, const std::string& path) {
    Reply reply;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const int32_t length = static_cast<int32_t>(request.size());
    if (socket.send(request.data(), length, 1, 0) != length) {
        reply.failure = "request not sent, code " + std::to_string(socket.getLastError());
        return reply;
    }
    if (!readHeader(socket, reply)) {
        return reply;
    }
    const size_t field = reply.header.find("Content-Length: ");
    if (field == std::string::npos) {
        readChunked(socket, reply);
        return reply;
    }
    // The whole body in one receive: its records go straight into the buffer.
    const size_t size = std::strtoul(reply.header.c_str() + field + 16, nullptr, 10);
    reply.body.assign(size + 1, '\0');
    const int32_t got = socket.recv(&reply.body[0], static_cast<int32_t>(size + 1), 1, 0);
    reply.endCode = socket.getLastError();
    reply.body.resize(static_cast<size_t>(got));
    return reply;
}

class KyTlsInterop : public testing::Test {
public:
    static void TearDownTestSuite() {
        peers.clear();
        certificates.reset();
    }

protected:
    static testing::AssertionResult makeCertificates() {
        if (certificates) {
            return testing::AssertionSuccess();
        }
        certificates.reset(new kytest::KyTestCertificates());
        testing::AssertionResult made = certificates->make();
        if (!made) {
            certificates.reset();
        }
        return made;
    }
    // An nginx with that certificate and those protocols, started on first
    // use and kept for the suite; its files are those of kSizes.
    static KyNginxTlsPeer* nginx(KyServerCertificate kind,
                                 const std::string& protocols = "TLSv1.2 TLSv1.3") {
        if (!makeCertificates()) {
            return nullptr;
        }
        const std::string key = std::to_string(static_cast<int>(kind)) + protocols;
        for (auto& entry : peers) {
            if (entry.first == key) {
                return entry.second.get();
            }
        }
        std::unique_ptr<KyNginxTlsPeer> peer(
            new KyNginxTlsPeer(certificates->certificate(kind), certificates->key(), protocols));
        for (size_t size : kSizes) {
            if (!peer->serveSized(fileName(size), size)) {
                return nullptr;
            }
        }
        testing::AssertionResult started = peer->start();
        EXPECT_TRUE(started);
        if (!started) {
            return nullptr;
        }
        peers.emplace_back(key, std::move(peer));
        return peers.back().second.get();
    }

    KyTlsOptions trusting() const {
        KyTlsOptions options;
        options.caFile = caFile.c_str();
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(makeCertificates());
        caFile = certificates->caFile();
    }
    static KyTlsSocket* wrap(KySocket* inner, const KyTlsOptions& options) {
        KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, options);
        inner->release();
        EXPECT_NE(tls, nullptr);
        if (tls != nullptr) {
            tls->setTimeout(kTimeoutSeconds);
            EXPECT_EQ(tls->create(0, 1, nullptr), 1);
        }
        return tls;
    }
    static KyTlsSocket* plainLayer(const KyTlsOptions& options) {
        return wrap(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr), options);
    }

    std::string caFile;
    static std::unique_ptr<kytest::KyTestCertificates> certificates;
    static std::vector<std::pair<std::string, std::unique_ptr<KyNginxTlsPeer>>> peers;
};

std::unique_ptr<kytest::KyTestCertificates> KyTlsInterop::certificates;
std::vector<std::pair<std::string, std::unique_ptr<KyNginxTlsPeer>>> KyTlsInterop::peers;

// --- bodies --------------------------------------------------------------

enum class Framing { Length, Chunked };

class KyTlsBodies : public KyTlsInterop,
                    public testing::WithParamInterface<std::tuple<const char*, Framing, size_t>> {};

TEST_P(KyTlsBodies, ArriveByteForByteAndTheStreamEndsWithCloseNotify) {
    const std::string protocols = std::get<0>(GetParam());
    const Framing framing = std::get<1>(GetParam());
    const size_t size = std::get<2>(GetParam());
    const std::string expected = kytest::patternBytes(size);
    // nginx's SSI holds back a final "<", which could start a command.
    ASSERT_TRUE(framing == Framing::Length || expected.empty() || expected.back() != '<');
    KyNginxTlsPeer* peer = nginx(KyServerCertificate::Good, protocols);
    ASSERT_NE(peer, nullptr);
    KyTlsSocket* tls = plainLayer(trusting());
    ASSERT_EQ(tls->connect("127.0.0.1", static_cast<uint16_t>(peer->port())), 1)
        << tls->getLastError() << peer->logs();
    const std::string path = (framing == Framing::Chunked ? "/chunked/" : "/") + fileName(size);
    const Reply reply = get(*tls, path);
    EXPECT_EQ(reply.failure, "");
    EXPECT_EQ(reply.header.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body.size(), size);
    EXPECT_TRUE(reply.body == expected) << "the body differs";
    EXPECT_EQ(reply.endCode, 0) << "the stream did not end with close_notify";
    tls->release();
}

INSTANTIATE_TEST_SUITE_P(AroundARecord, KyTlsBodies,
                         testing::Combine(testing::Values("TLSv1.2", "TLSv1.3"),
                                          testing::Values(Framing::Length, Framing::Chunked),
                                          testing::ValuesIn(kSizes)),
                         [](const testing::TestParamInfo<KyTlsBodies::ParamType>& info) {
                             const std::string version = std::get<0>(info.param);
                             return "Tls1" + version.substr(6) +
                                    (std::get<1>(info.param) == Framing::Chunked ? "Chunked"
                                                                                 : "Length") +
                                    "_" + std::to_string(std::get<2>(info.param));
                         });

// --- tunnels -------------------------------------------------------------

TEST_F(KyTlsInterop, TheLayerRunsInsideASocksTunnelOfDante) {
    KyNginxTlsPeer* peer = nginx(KyServerCertificate::Good);
    ASSERT_NE(peer, nullptr);
    kytest::KyDantePeer dante;
    ASSERT_TRUE(dante.start());
    KyTlsSocket* tls =
        wrap(LW_HTTP::newSocket("127.0.0.1", static_cast<uint16_t>(dante.port()), nullptr, nullptr),
             trusting());
    ASSERT_EQ(tls->connect("127.0.0.1", static_cast<uint16_t>(peer->port())), 1)
        << tls->getLastError() << dante.logs();
    const Reply reply = get(*tls, "/" + fileName(kMiBPlus7));
    EXPECT_TRUE(reply.body == kytest::patternBytes(kMiBPlus7));
    EXPECT_EQ(reply.endCode, 0);
    tls->release();
}

// What the connection will do for https through an HTTP proxy: a CONNECT
// exchange on the inner socket, then the handshake inside the tunnel.
TEST_F(KyTlsInterop, TheLayerRunsInsideAConnectTunnelOfSquid) {
    KyNginxTlsPeer* peer = nginx(KyServerCertificate::Good);
    ASSERT_NE(peer, nullptr);
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    KyTlsSocket* tls = plainLayer(trusting());
    KySocket* inner = tls->getInner();
    ASSERT_EQ(inner->connect("127.0.0.1", static_cast<uint16_t>(squid.port())), 1);
    const std::string target = "127.0.0.1:" + std::to_string(peer->port());
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    const int32_t length = static_cast<int32_t>(connect.size());
    ASSERT_EQ(inner->send(connect.data(), length, 1, 0), length);
    Reply tunnel;
    ASSERT_TRUE(readHeader(*inner, tunnel)) << tunnel.failure;
    ASSERT_EQ(tunnel.header.substr(9, 3), "200") << tunnel.header;
    ASSERT_EQ(tls->handshake("127.0.0.1"), 1) << tls->getLastError();
    const Reply reply = get(*tls, "/chunked/" + fileName(16385));
    EXPECT_TRUE(reply.body == kytest::patternBytes(16385));
    EXPECT_EQ(reply.endCode, 0);
    tls->release();
}

// --- refusals ------------------------------------------------------------

TEST_F(KyTlsInterop, EachUntrustedCertificateIsRefusedWithItsCodeUnlessInsecure) {
    struct Case {
        const char* name;
        KyServerCertificate kind;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"trusted, by name", KyServerCertificate::Good, "localhost", 0},
        {"an unknown CA", KyServerCertificate::UnknownCa, "127.0.0.1",
         LW_HTTP::kTlsCertificateNotTrusted},
        {"expired", KyServerCertificate::Expired, "127.0.0.1", LW_HTTP::kTlsCertificateNotTrusted},
        {"another name", KyServerCertificate::OtherName, "127.0.0.1", LW_HTTP::kTlsNameMismatch},
        {"another name, by name", KyServerCertificate::OtherName, "localhost",
         LW_HTTP::kTlsNameMismatch},
        // A DNS name counts only in the subjectAltName, never as the CN.
        {"the name only as the CN", KyServerCertificate::CommonNameOnly, "localhost",
         LW_HTTP::kTlsNameMismatch},
        // Other forms of 127.0.0.1, read as the resolver reads them.
        {"octal", KyServerCertificate::Good, "0177.0.0.01", 0},
        {"hexadecimal", KyServerCertificate::Good, "0x7f.0.0.0x1", 0},
        {"two parts", KyServerCertificate::Good, "127.1", 0},
        {"one number", KyServerCertificate::Good, "2130706433", 0},
        {"octal, for its decimal reading", KyServerCertificate::DecimalReading, "0177.0.0.1",
         LW_HTTP::kTlsNameMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyNginxTlsPeer* peer = nginx(c.kind);
        ASSERT_NE(peer, nullptr);
        for (int32_t insecure : {0, 1}) {
            KyTlsOptions options = trusting();
            options.insecure = insecure;
            KyTlsSocket* tls = plainLayer(options);
            const int32_t connected = tls->connect(c.host, static_cast<uint16_t>(peer->port()));
            const int32_t expected = insecure != 0 ? 0 : c.expected;
            EXPECT_EQ(tls->getLastError(), expected) << "insecure " << insecure;
            EXPECT_EQ(connected, expected == 0 ? 1 : 0);
            if (connected != 0) {
                const Reply reply = get(*tls, "/" + fileName(16384));
                EXPECT_TRUE(reply.body == kytest::patternBytes(16384));
            }
            tls->release();
        }
    }
}

// As the connection hands the name over after a CONNECT: a host written
// from the root ("localhost.") is checked and sent as SNI without its dot.
TEST_F(KyTlsInterop, AFinalDotOfTheHostIsDroppedForTheCheck) {
    struct Case {
        KyServerCertificate kind;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {KyServerCertificate::Good, "localhost.", 0},
        {KyServerCertificate::Good, "127.0.0.1.", 0},
        {KyServerCertificate::OtherName, "localhost.", LW_HTTP::kTlsNameMismatch},
        {KyServerCertificate::CommonNameOnly, "localhost.", LW_HTTP::kTlsNameMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        KyNginxTlsPeer* peer = nginx(c.kind);
        ASSERT_NE(peer, nullptr);
        KyTlsSocket* tls = plainLayer(trusting());
        ASSERT_EQ(tls->getInner()->connect("127.0.0.1", static_cast<uint16_t>(peer->port())), 1);
        EXPECT_EQ(tls->handshake(c.host), c.expected == 0 ? 1 : 0);
        EXPECT_EQ(tls->getLastError(), c.expected);
        if (c.expected == 0) {
            const Reply reply = get(*tls, "/" + fileName(16384));
            EXPECT_TRUE(reply.body == kytest::patternBytes(16384));
        }
        tls->release();
    }
}

TEST_F(KyTlsInterop, WithoutACaFileTheSystemStoreDoesNotTrustTheTestCa) {
    KyNginxTlsPeer* peer = nginx(KyServerCertificate::Good);
    ASSERT_NE(peer, nullptr);
    KyTlsSocket* tls = plainLayer(KyTlsOptions());
    EXPECT_EQ(tls->connect("127.0.0.1", static_cast<uint16_t>(peer->port())), 0);
    EXPECT_EQ(tls->getLastError(), LW_HTTP::kTlsCertificateNotTrusted);
    tls->release();
}

TEST_F(KyTlsInterop, AHandshakeWithAPlainHttpServerFails) {
    kytest::KyNginxPeer plain;
    ASSERT_TRUE(plain.start());
    KyTlsSocket* tls = plainLayer(trusting());
    EXPECT_EQ(tls->connect("127.0.0.1", static_cast<uint16_t>(plain.port())), 0);
    EXPECT_EQ(tls->getLastError(), LW_HTTP::kTlsHandshakeFailed);
    tls->release();
}

} // namespace
