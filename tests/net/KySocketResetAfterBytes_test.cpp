// A reset that a receive meets after bytes it hands over is reported by the
// next receive, of whatever kind, on real loopback sockets: the kernel
// reports a reset only once, and a later receive would read an orderly end.
// (The in-memory network keeps a reset pending for ever and so cannot show
// this.) Each case runs with and without a time-out: the two receive paths
// must agree.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <string>

#include "KyLoopbackClient.h"
#include "KyTimeoutCaseName.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyLoopbackClient;
using kytest::KyPeerScript;
using kytest::KyReceiveCall;
using kytest::KyScriptedPeer;

class KySocketResetAfterBytes : public ::testing::TestWithParam<int32_t> {};

// Calls of one kind until one hands over nothing: that one must report the
// reset, never an orderly close (0 with lastError 0).
TEST_P(KySocketResetAfterBytes, TheCallAfterTheBytesReportsTheReset) {
    for (KyReceiveCall call :
         {KyReceiveCall::WaitAll, KyReceiveCall::One, KyReceiveCall::Available}) {
        KyScriptedPeer peer({KyPeerScript().send("hello").reset()});
        KyLoopbackClient client(peer.port(), GetParam());
        ASSERT_TRUE(client.ok);
        std::string got;
        char buffer[64];
        int32_t n = 0;
        for (int calls = 0; calls < 10; ++calls) {
            n = receiveBy(*client.socket, call, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "hello") << kytest::nameOf(call);
        EXPECT_EQ(n, 0) << kytest::nameOf(call);
        EXPECT_EQ(client.socket->getLastError(), -14) << kytest::nameOf(call);
    }
}

// A reset held from the last connection must not end the next one.
TEST_P(KySocketResetAfterBytes, ANewConnectionForgetsTheHeldReset) {
    KyScriptedPeer peer({KyPeerScript().send("hello").reset(), KyPeerScript().send("again")});
    KyLoopbackClient client(peer.port(), GetParam());
    ASSERT_TRUE(client.ok);
    char buffer[64];
    ASSERT_EQ(client.socket->recv(buffer, sizeof buffer, 1, 0), 5);
    ASSERT_EQ(client.socket->create(0, 1, nullptr), 1);
    ASSERT_EQ(client.socket->connect("127.0.0.1", peer.port()), 1);
    EXPECT_EQ(client.socket->recv(buffer, 5, 1, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "again");
    EXPECT_EQ(client.socket->getLastError(), 0);
}

TEST_P(KySocketResetAfterBytes, AResetSeenByAPeekIsReportedByTheNextReceive) {
    for (KyReceiveCall call :
         {KyReceiveCall::WaitAll, KyReceiveCall::One, KyReceiveCall::Available}) {
        KyScriptedPeer peer({KyPeerScript().reset()});
        KyLoopbackClient client(peer.port(), GetParam());
        ASSERT_TRUE(client.ok);
        ASSERT_TRUE(peer.waitForAccepted(1));
        char buffer[16];
        ASSERT_EQ(client.socket->peek(buffer, sizeof buffer), -14) << kytest::nameOf(call);
        // A second look takes nothing either: the reset is still there for the receive.
        EXPECT_EQ(client.socket->peek(buffer, sizeof buffer), -14) << kytest::nameOf(call);
        EXPECT_EQ(receiveBy(*client.socket, call, buffer, sizeof buffer), 0)
            << kytest::nameOf(call);
        EXPECT_EQ(client.socket->getLastError(), -14) << kytest::nameOf(call);
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, KySocketResetAfterBytes, ::testing::Values(0, 5),
                         kytest::timeoutCaseName);

} // namespace
