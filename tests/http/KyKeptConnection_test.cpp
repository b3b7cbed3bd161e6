// Connections kept between the fetches of one downloader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

std::string okAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunkedAnswer(const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + body +
           "\r\n0\r\n\r\n";
}

std::string urlOf(const KyScriptedPeer& peer, const std::string& path = "/a.txt") {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

size_t requestsIn(const std::string& received) {
    size_t count = 0;
    for (size_t at = received.find("GET "); at != std::string::npos;
         at = received.find("GET ", at + 1)) {
        ++count;
    }
    return count;
}

class KeptConnection : public ::testing::Test {
protected:
    void SetUp() override { config.setReuseConnections(1); }

    // One fetch into a buffer: its result, the body in body, the rest in info.
    int32_t fetch(const std::string& url, std::string& body, KyFetchInfo& info) {
        char destination[256] = {};
        const int32_t result =
            downloader.fetch(url.c_str(), destination, sizeof destination, 5, &info);
        body.assign(destination, static_cast<size_t>(info.bytesCopied));
        return result;
    }

    KyDownloaderConfig config;
    KyDownloader downloader{&config};
};

TEST_F(KeptConnection, OneConnectionCarriesEveryFetchFramedByLengthOrChunks) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send(okAnswer("first"))
                             .expectHeaderBlock()
                             .send(chunkedAnswer("second"))
                             .expectHeaderBlock()
                             .send(okAnswer(""))
                             .expectHeaderBlock()
                             .send(okAnswer("fourth"))
                             .silent()});
    ASSERT_TRUE(peer.isListening());
    const std::vector<std::string> bodies = {"first", "second", "", "fourth"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string body;
        KyFetchInfo info;
        ASSERT_EQ(fetch(urlOf(peer, "/" + std::to_string(i)), body, info), 0) << i;
        EXPECT_EQ(body, bodies[i]) << i;
        EXPECT_EQ(info.connectionReused, i == 0 ? 0 : 1) << i;
        EXPECT_EQ(downloader.keptConnectionCount(), 1) << i;
    }
    downloader.closeConnections();
    EXPECT_EQ(downloader.keptConnectionCount(), 0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 1u);
    EXPECT_TRUE(peer.failures().empty());
    EXPECT_EQ(requestsIn(peer.received(0)), 4u);
    EXPECT_NE(peer.received(0).find("Connection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_EQ(peer.received(0).find("Connection: Close"), std::string::npos);
}

// Each first answer leaves its connection unfit for another exchange; the
// second fetch then opens a connection of its own.
struct UnkeptCase {
    const char* name;
    std::string firstAnswer;
    int32_t firstResult;
};

class UnkeptConnection : public KeptConnection, public ::testing::WithParamInterface<UnkeptCase> {};

TEST_P(UnkeptConnection, TheNextFetchOpensANewOne) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(GetParam().firstAnswer).close(),
                         KyPeerScript::answer(okAnswer("again"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    EXPECT_EQ(fetch(urlOf(peer), body, info), GetParam().firstResult);
    EXPECT_EQ(downloader.keptConnectionCount(), 0);
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(body, "again");
    EXPECT_EQ(info.connectionReused, 0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 2u);
    EXPECT_EQ(requestsIn(peer.received(0)), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnkeptConnection,
    ::testing::Values(
        UnkeptCase{"ServerSaidClose",
                   "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi", 0},
        UnkeptCase{"ServerSaidCloseAmongOtherTokens",
                   "HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE\r\nContent-Length: 2\r\n\r\nhi",
                   0},
        UnkeptCase{"Http10WithoutKeepAlive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", 0},
        UnkeptCase{"BodyEndsAtTheClose", "HTTP/1.1 200 OK\r\n\r\nhi", 0},
        UnkeptCase{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi", 7},
        UnkeptCase{"ChunkedBodyCutShort",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhi", 7},
        UnkeptCase{"NotAnOK", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 404}),
    [](const ::testing::TestParamInfo<UnkeptCase>& info) { return info.param.name; });

TEST_F(KeptConnection, Http10WithKeepAliveIsKept) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n"
                                   "Content-Length: 2\r\n\r\nhi")
                             .expectHeaderBlock()
                             .send(okAnswer("again"))
                             .silent()});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(body, "again");
    EXPECT_EQ(info.connectionReused, 1);
    downloader.closeConnections();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 1u);
}

TEST_F(KeptConnection, WithoutTheSettingEveryFetchClosesItsConnection) {
    config.setReuseConnections(0);
    KyScriptedPeer peer(
        {KyPeerScript::answer(okAnswer("one")), KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(body, "two");
    EXPECT_EQ(downloader.keptConnectionCount(), 0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 2u);
    EXPECT_NE(peer.received(0).find("Connection: Close\r\n"), std::string::npos);
}

TEST_F(KeptConnection, AConnectionIdleLongerThanTheSetTimeIsNotUsed) {
    config.setIdleConnectionSeconds(1);
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(okAnswer("one")).silent(),
                         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(body, "two");
    EXPECT_EQ(info.connectionReused, 0);
    ASSERT_TRUE(peer.finish()); // the idle connection was closed
    EXPECT_EQ(peer.acceptedCount(), 2u);
    EXPECT_EQ(requestsIn(peer.received(0)), 1u);
}

TEST_F(KeptConnection, AConnectionTheServerClosedMeanwhileIsNoticedBeforeUse) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(okAnswer("one")).close(),
                         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(downloader.keptConnectionCount(), 1);
    ASSERT_TRUE(peer.finish()); // the first connection's script ended with its close
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(body, "two");
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 2u);
    EXPECT_EQ(requestsIn(peer.received(0)), 1u); // nothing went out on the closed one
}

TEST_F(KeptConnection, AGetTheServerClosedOnWithoutAnswerGoesOutOnceMoreOnANewConnection) {
    KyScriptedPeer peer(
        {KyPeerScript().expectHeaderBlock().send(okAnswer("one")).expectHeaderBlock().close(),
         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    ASSERT_EQ(fetch(urlOf(peer, "/again"), body, info), 0);
    EXPECT_EQ(body, "two");
    EXPECT_EQ(info.connectionReused, 0);
    ASSERT_TRUE(peer.finish());
    ASSERT_EQ(peer.acceptedCount(), 2u);
    EXPECT_EQ(requestsIn(peer.received(0)), 2u);
    EXPECT_EQ(peer.received(1).rfind("GET /again HTTP/1.1\r\n", 0), 0u);
}

TEST_F(KeptConnection, NoResendOnceAByteOfTheAnswerArrived) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send(okAnswer("one"))
                             .expectHeaderBlock()
                             .send("HTTP/1.1 2")
                             .close(),
                         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(fetch(urlOf(peer), body, info), 24);
    EXPECT_EQ(downloader.keptConnectionCount(), 0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 1u);
}

TEST_F(KeptConnection, ATimeOutOnAKeptConnectionIsNotResent) {
    KyScriptedPeer peer(
        {KyPeerScript().expectHeaderBlock().send(okAnswer("one")).expectHeaderBlock().silent(),
         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    char destination[16];
    EXPECT_EQ(downloader.fetch(urlOf(peer).c_str(), destination, sizeof destination, 1, &info), 30);
    downloader.closeConnections();
    peer.stop();
    EXPECT_EQ(peer.acceptedCount(), 1u);
}

TEST_F(KeptConnection, EachRouteKeepsItsOwnConnection) {
    auto twoAnswers = [] {
        return KyPeerScript()
            .expectHeaderBlock()
            .send(okAnswer("a"))
            .expectHeaderBlock()
            .send(okAnswer("b"))
            .silent();
    };
    KyScriptedPeer first({twoAnswers()});
    KyScriptedPeer second({twoAnswers()});
    ASSERT_TRUE(first.isListening());
    ASSERT_TRUE(second.isListening());
    std::string body;
    KyFetchInfo info;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(fetch(urlOf(first), body, info), 0);
        EXPECT_EQ(info.connectionReused, round);
        ASSERT_EQ(fetch(urlOf(second), body, info), 0);
        EXPECT_EQ(info.connectionReused, round);
    }
    EXPECT_EQ(downloader.keptConnectionCount(), 2);
    downloader.closeConnections();
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(first.acceptedCount(), 1u);
    EXPECT_EQ(second.acceptedCount(), 1u);
}

TEST_F(KeptConnection, OtherServerCredentialsTakeANewConnection) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(okAnswer("one")).silent(),
                         KyPeerScript::answer(okAnswer("two"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    KyFetchInfo info;
    config.setWwwUserName("alice");
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    config.setWwwUserName("bob");
    ASSERT_EQ(fetch(urlOf(peer), body, info), 0);
    EXPECT_EQ(info.connectionReused, 0);
    downloader.closeConnections();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 2u);
}

TEST_F(KeptConnection, TheDownloaderClosesWhatItKeptWhenDestroyed) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(okAnswer("one")).silent()});
    ASSERT_TRUE(peer.isListening());
    {
        KyDownloader own(&config);
        char destination[8];
        ASSERT_EQ(own.fetch(urlOf(peer).c_str(), destination, sizeof destination, 5), 0);
        EXPECT_EQ(own.keptConnectionCount(), 1);
    }
    EXPECT_TRUE(peer.finish());
}

} // namespace
