// A reset that a receive meets after bytes it hands over is reported by the
// next receive, of whatever kind, on real loopback sockets: the kernel
// reports a reset only once, and a later receive would read an orderly end.
// (The in-memory network keeps a reset pending for ever and so cannot show
// this.) Each case runs with and without a time-out: the two receive paths
// must agree.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <string>

#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KySocket;

enum class Call { WaitAll, One, Available };

const char* nameOf(Call call) {
    switch (call) {
    case Call::WaitAll:
        return "wait-all recv";
    case Call::One:
        return "recv";
    case Call::Available:
        return "recvAvailable";
    }
    return "?";
}

int32_t receive(KySocket& socket, Call call, char* buffer, int32_t length) {
    switch (call) {
    case Call::WaitAll:
        return socket.recv(buffer, length, 1, 0);
    case Call::One:
        return socket.recv(buffer, length, 0, 0);
    case Call::Available:
        return socket.recvAvailable(buffer, length);
    }
    return -1;
}

// Releases the socket however the test ends.
struct Connected {
    Connected(uint16_t port, int32_t timeoutSeconds)
        : socket(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr)) {
        ok = socket != nullptr && socket->create(0, 1, nullptr) == 1 &&
             socket->connect("127.0.0.1", port) == 1;
        if (socket != nullptr) {
            socket->setTimeout(timeoutSeconds);
        }
    }
    ~Connected() {
        if (socket != nullptr) {
            socket->release();
        }
    }
    KySocket* socket;
    bool ok = false;
};

class KySocketResetAfterBytes : public ::testing::TestWithParam<int32_t> {};

// Calls of one kind until one hands over nothing: that one must report the
// reset, never an orderly close (0 with lastError 0).
TEST_P(KySocketResetAfterBytes, TheCallAfterTheBytesReportsTheReset) {
    for (Call call : {Call::WaitAll, Call::One, Call::Available}) {
        KyScriptedPeer peer({KyPeerScript().send("hello").reset()});
        Connected client(peer.port(), GetParam());
        ASSERT_TRUE(client.ok);
        std::string got;
        char buffer[64];
        int32_t n = 0;
        for (int calls = 0; calls < 10; ++calls) {
            n = receive(*client.socket, call, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "hello") << nameOf(call);
        EXPECT_EQ(n, 0) << nameOf(call);
        EXPECT_EQ(client.socket->getLastError(), -14) << nameOf(call);
    }
}

// A reset held from the last connection must not end the next one.
TEST_P(KySocketResetAfterBytes, ANewConnectionForgetsTheHeldReset) {
    KyScriptedPeer peer({KyPeerScript().send("hello").reset(), KyPeerScript().send("again")});
    Connected client(peer.port(), GetParam());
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
    for (Call call : {Call::WaitAll, Call::One, Call::Available}) {
        KyScriptedPeer peer({KyPeerScript().reset()});
        Connected client(peer.port(), GetParam());
        ASSERT_TRUE(client.ok);
        ASSERT_TRUE(peer.waitForAccepted(1));
        char buffer[16];
        ASSERT_EQ(client.socket->peek(buffer, sizeof buffer), -14) << nameOf(call);
        // A second look takes nothing either: the reset is still there for the receive.
        EXPECT_EQ(client.socket->peek(buffer, sizeof buffer), -14) << nameOf(call);
        EXPECT_EQ(receive(*client.socket, call, buffer, sizeof buffer), 0) << nameOf(call);
        EXPECT_EQ(client.socket->getLastError(), -14) << nameOf(call);
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, KySocketResetAfterBytes, ::testing::Values(0, 5));

} // namespace
