#include "support/KyScriptedPeer.h"

#include <gtest/gtest.h>

#include "net/KySocket.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KySocket;

KySocket* connectedSocket(const KyScriptedPeer& peer) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    if (socket != nullptr &&
        (socket->create(0, 1, nullptr) != 1 || socket->connect("127.0.0.1", peer.port()) != 1)) {
        socket->release();
        return nullptr;
    }
    return socket;
}

TEST(KyScriptedPeer, AnswerRecordsTheRequestAndServesTheResponse) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\n\r\nbody")});
    ASSERT_TRUE(peer.isListening());
    ASSERT_NE(peer.port(), 0);
    KySocket* socket = connectedSocket(peer);
    ASSERT_NE(socket, nullptr);
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(socket->send(request, sizeof request - 1, 1, 0), int32_t(sizeof request - 1));
    char reply[64];
    int32_t got = socket->recv(reply, sizeof reply, 1, 0);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(got)), "HTTP/1.1 200 OK\r\n\r\nbody");
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.received(0), request);
    EXPECT_EQ(peer.acceptedCount(), 1u);
    EXPECT_TRUE(peer.failures().empty());
}

TEST(KyScriptedPeer, ExpectUntilStopsAtTheMarkerAndLaterStepsReadTheRest) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send("1").expect(3).send("2")});
    KySocket* socket = connectedSocket(peer);
    ASSERT_NE(socket, nullptr);
    socket->send("A\r\n\r\nxyz", 8, 1, 0);
    char reply[8];
    EXPECT_EQ(socket->recv(reply, 2, 1, 0), 2);
    EXPECT_EQ(std::string(reply, 2), "12");
    socket->release();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.received(0), "A\r\n\r\nxyz");
}

TEST(KyScriptedPeer, ConnectionsGetTheirScriptsInOrderAndExtrasTheDefault) {
    KyScriptedPeer peer({KyPeerScript().send("one"), KyPeerScript().send("two")});
    const char* expected[] = {"one", "two", ""};
    for (const char* text : expected) {
        KySocket* socket = connectedSocket(peer);
        ASSERT_NE(socket, nullptr);
        char reply[8];
        int32_t got = socket->recv(reply, sizeof reply, 1, 0);
        EXPECT_EQ(std::string(reply, static_cast<size_t>(got)), text);
        socket->release();
    }
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 3u);
}

TEST(KyScriptedPeer, ResetGivesTheClientAResetConnection) {
    KyScriptedPeer peer({KyPeerScript().expect(1).reset()});
    KySocket* socket = connectedSocket(peer);
    ASSERT_NE(socket, nullptr);
    socket->send("x", 1, 1, 0);
    char reply[8];
    EXPECT_EQ(socket->recv(reply, sizeof reply, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -14);
    socket->release();
}

TEST(KyScriptedPeer, AShortExpectIsReportedAsAFailure) {
    KyScriptedPeer peer({KyPeerScript().expect(9)});
    KySocket* socket = connectedSocket(peer);
    ASSERT_NE(socket, nullptr);
    socket->send("abc", 3, 1, 0);
    socket->release();
    ASSERT_TRUE(peer.finish());
    ASSERT_EQ(peer.failures().size(), 1u);
    EXPECT_EQ(peer.failures()[0],
              "connection 0 step 0: expected 9 bytes, got 3 and the client closed");
    EXPECT_EQ(peer.received(0), "abc");
}

TEST(KyScriptedPeer, StopCutsASilentConnectionShort) {
    KyScriptedPeer peer({KyPeerScript().silent()});
    KySocket* socket = connectedSocket(peer);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(peer.waitForAccepted(1));
    EXPECT_FALSE(peer.finish(100));
    peer.stop();
    EXPECT_TRUE(peer.finish(0));
    socket->release();
}

} // namespace
