#include "net/KySocketS.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KySocket;
using LW_HTTP::KySocketS;

// Every byte value, several times over: what goes through a tunnel must come back as it was.
std::string everyByteValue() {
    std::string bytes;
    for (int round = 0; round < 64; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes;
}

// A loopback target that reads the message and sends it back.
KyPeerScript echoOf(const std::string& message) {
    return KyPeerScript().expect(message.size()).send(message);
}

KySocketS* socksSocket(int proxyPort, const char* user = nullptr, const char* password = nullptr) {
    KySocket* socket =
        LW_HTTP::newSocket("127.0.0.1", static_cast<uint16_t>(proxyPort), user, password);
    EXPECT_NE(dynamic_cast<KySocketS*>(socket), nullptr);
    EXPECT_EQ(socket->create(0, 1, nullptr), 1);
    return static_cast<KySocketS*>(socket);
}

// A fetch of http://localhost:PORT/n.txt (the origin's port) through the
// SOCKS proxy at proxyPort, which is handed the name "localhost" to resolve.
// The result; body receives what came.
int32_t fetchByNameThrough(int proxyPort, const KyScriptedPeer& origin, std::string& body) {
    LW_HTTP::KyDownloaderConfig config;
    config.setUseProxy(1);
    config.setProxyType(1);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(proxyPort);
    config.setSocksRemoteNames(1);
    LW_HTTP::KyDownloader downloader(&config);
    char buffer[64] = {};
    LW_HTTP::KyFetchInfo info;
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/n.txt";
    const int32_t result =
        downloader.fetch(LW_HTTP::KySimpleString(url.c_str()), buffer, sizeof buffer, 10, &info);
    body.assign(buffer, static_cast<size_t>(info.bytesCopied));
    return result;
}

KyPeerScript originAnswer() {
    return KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nby name");
}

// Sends message through socket and expects it back unchanged from the echo target.
void expectEcho(KySocket* socket, KyScriptedPeer& target, const std::string& message) {
    int32_t length = static_cast<int32_t>(message.size());
    EXPECT_EQ(socket->send(message.data(), length, 1, 0), length);
    std::string back(message.size(), '\0');
    EXPECT_EQ(socket->recv(&back[0], length, 1, 0), length);
    EXPECT_EQ(socket->getLastError(), 0);
    EXPECT_TRUE(back == message);
    socket->release();
    ASSERT_TRUE(target.finish());
    EXPECT_TRUE(target.received(0) == message);
    EXPECT_EQ(target.acceptedCount(), 1u);
}

class KySocksDante : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dante.start()); }
    kytest::KyDantePeer dante;
};

// dante refuses SOCKS 4a; the SOCKS 5 request that follows carries the name,
// and dante's log shows it arrive as a name (address type 3) and dante look
// it up itself. The origin sees the request.
TEST(KySocksDanteByName, AFetchByNameHasTheProxyResolveIt) {
    kytest::KyDantePeer dante;
    dante.logRequests();
    ASSERT_TRUE(dante.start());
    KyScriptedPeer origin({originAnswer()});
    std::string body;
    EXPECT_EQ(fetchByNameThrough(dante.port(), origin, body), 0) << dante.logs();
    EXPECT_EQ(body, "by name");
    ASSERT_TRUE(origin.finish());
    EXPECT_EQ(origin.received(0).find("GET /n.txt HTTP/1.1\r\n"), 0u) << origin.received(0);
    bool found = false;
    const std::string logs = dante.folder().readFile("logs/danted.log", &found);
    ASSERT_TRUE(found) << dante.logs();
    EXPECT_NE(logs.find("ATYP: 3 address: localhost." + std::to_string(origin.port())),
              std::string::npos)
        << dante.logs();
    EXPECT_NE(logs.find("getaddrinfo(localhost,"), std::string::npos) << dante.logs();
}

TEST_F(KySocksDante, ASocks4TunnelCarriesEveryByte) {
    const std::string message = everyByteValue();
    KyScriptedPeer target({echoOf(message)});
    KySocketS* socket = socksSocket(dante.port());
    ASSERT_EQ(socket->connect("127.0.0.1", target.port()), 1) << dante.logs();
    EXPECT_EQ(socket->getSocksVersion(), 4);
    expectEcho(socket, target, message);
}

TEST_F(KySocksDante, TheTargetIsReachedByNameResolvedOnTheClient) {
    const std::string message = "through dante by name";
    KyScriptedPeer target({echoOf(message)});
    KySocketS* socket = socksSocket(dante.port());
    ASSERT_EQ(socket->connect("localhost", target.port()), 1) << dante.logs();
    expectEcho(socket, target, message);
}

TEST_F(KySocksDante, ProbeFindsBothVersions) {
    KySocketS* socket = socksSocket(dante.port());
    EXPECT_EQ(socket->probeVersion(4), 4) << dante.logs();
    EXPECT_EQ(socket->probeVersion(5), 5) << dante.logs();
    socket->release();
}

TEST_F(KySocksDante, ARefusedTargetFailsBothAttemptsWithTheSocks5Refusal) {
    uint16_t closedPort = 0;
    {
        KyScriptedPeer gone;
        closedPort = gone.port();
    }
    KySocketS* socket = socksSocket(dante.port());
    EXPECT_EQ(socket->connect("127.0.0.1", closedPort), 0);
    // SOCKS 4 can only say "rejected or failed"; SOCKS 5 says "Connection refused".
    EXPECT_EQ(socket->getLastError(), -58) << dante.logs();
    EXPECT_EQ(socket->isTunnelReady(), 0);
    socket->release();
}

class KySocksMicrosocks : public ::testing::Test {
protected:
    void start(bool withLogin) {
        if (withLogin) {
            microsocks.requireLogin({"kyuser", "kypass"});
        }
        ASSERT_TRUE(microsocks.start());
    }
    kytest::KyMicrosocksPeer microsocks;
};

TEST_F(KySocksMicrosocks, AFailedSocks4RequestFallsBackToSocks5WithPassword) {
    start(true);
    const std::string message = everyByteValue();
    KyScriptedPeer target({echoOf(message)});
    KySocketS* socket = socksSocket(microsocks.port(), "kyuser", "kypass");
    ASSERT_EQ(socket->connect("127.0.0.1", target.port()), 1) << microsocks.logs();
    EXPECT_EQ(socket->getSocksVersion(), 5);
    expectEcho(socket, target, message);
}

TEST_F(KySocksMicrosocks, WithoutLoginNoAuthenticationIsEnough) {
    start(false);
    const std::string message = "through microsocks";
    KyScriptedPeer target({echoOf(message)});
    KySocketS* socket = socksSocket(microsocks.port());
    ASSERT_EQ(socket->connect("127.0.0.1", target.port()), 1) << microsocks.logs();
    EXPECT_EQ(socket->getSocksVersion(), 5);
    expectEcho(socket, target, message);
}

// microsocks speaks only SOCKS 5: the SOCKS 4a attempt fails, and the
// SOCKS 5 one carries the name, which microsocks resolves.
TEST_F(KySocksMicrosocks, AFetchByNameFallsBackToSocks5WithTheName) {
    start(false);
    KyScriptedPeer origin({originAnswer()});
    std::string body;
    EXPECT_EQ(fetchByNameThrough(microsocks.port(), origin, body), 0) << microsocks.logs();
    EXPECT_EQ(body, "by name");
    ASSERT_TRUE(origin.finish());
    EXPECT_EQ(origin.received(0).find("GET /n.txt HTTP/1.1\r\n"), 0u) << origin.received(0);
}

TEST_F(KySocksMicrosocks, LoginFailuresKeepTheirSpecificCodes) {
    start(true);
    struct Case {
        const char* user;
        const char* password;
        int32_t lastError;
    };
    const Case cases[] = {
        {"kyuser", "wrong", -63},
        {"nobody", "kypass", -63},
        {nullptr, nullptr, -62},
        {"kyuser", nullptr, -62},
    };
    for (const Case& c : cases) {
        KyScriptedPeer target;
        KySocketS* socket = socksSocket(microsocks.port(), c.user, c.password);
        EXPECT_EQ(socket->connect("127.0.0.1", target.port()), 0);
        EXPECT_EQ(socket->getLastError(), c.lastError)
            << (c.user ? c.user : "-") << "/" << (c.password ? c.password : "-");
        socket->release();
        EXPECT_EQ(target.acceptedCount(), 0u);
    }
}

TEST_F(KySocksMicrosocks, ProbeFindsOnlySocks5) {
    start(false);
    KySocketS* socket = socksSocket(microsocks.port());
    EXPECT_EQ(socket->probeVersion(5), 5);
    EXPECT_EQ(socket->probeVersion(4), 0);
    EXPECT_EQ(socket->getLastError(), -51);
    socket->release();
}

} // namespace
