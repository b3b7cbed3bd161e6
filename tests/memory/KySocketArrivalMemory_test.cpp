// peek and recvAvailable over the in-memory network: waits are bounded by
// the time-out on the virtual clock, and a call without a time limit that
// nothing would ever end fails as a hang instead of spinning.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/memory/KyMemoryNetwork.h"

namespace {

using LW_HTTP::KySocket;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

class MemoryArrival : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(network.addHost("srv", "10.0.0.1")); }

    // A socket connected to the next script, released by the fixture.
    KySocket& connected(const KyMemoryScript& script, int32_t timeoutSeconds) {
        network.addScript("10.0.0.1", 80, script);
        socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(socket->create(0, 1, nullptr), 1);
        EXPECT_EQ(socket->connect("srv", 80), 1);
        socket->setTimeout(timeoutSeconds);
        return *socket;
    }
    void TearDown() override {
        if (socket != nullptr) {
            socket->release();
        }
        EXPECT_EQ(network.openHandles(), 0u);
    }

    KyMemoryNetwork network;
    KySocket* socket = nullptr;
};

TEST_F(MemoryArrival, APeekWithoutATimeLimitOnAStalledPeerFailsInsteadOfSpinning) {
    KySocket& s = connected(KyMemoryScript().stall(), 0);
    char bytes[16];
    EXPECT_LT(s.peek(bytes, sizeof bytes), 0);
    EXPECT_TRUE(network.blockedForever());
}

TEST_F(MemoryArrival, ARecvAvailableWithoutATimeLimitOnAStalledPeerFailsInsteadOfSpinning) {
    KySocket& s = connected(KyMemoryScript().stall(), 0);
    char bytes[16];
    EXPECT_EQ(s.recvAvailable(bytes, sizeof bytes), 0);
    EXPECT_NE(s.getLastError(), 0);
    EXPECT_TRUE(network.blockedForever());
}

TEST_F(MemoryArrival, TheWaitForTheFirstByteMovesTheClockToItsMoment) {
    KySocket& s = connected(KyMemoryScript().delay(1).send("late"), 2);
    char bytes[16];
    ASSERT_EQ(s.peek(bytes, sizeof bytes), 4);
    EXPECT_EQ(network.now(), 1);
    EXPECT_EQ(s.recvAvailable(bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "late");
    EXPECT_EQ(network.delivered(), 4u);
}

TEST_F(MemoryArrival, BytesLaterThanTheTimeOutEndBothCallsAtItsEnd) {
    KySocket& s = connected(KyMemoryScript().delay(5).send("late"), 2);
    char bytes[16];
    EXPECT_EQ(s.peek(bytes, sizeof bytes), -13);
    EXPECT_EQ(s.recvAvailable(bytes, sizeof bytes), 0);
    EXPECT_EQ(s.getLastError(), -13);
    EXPECT_LE(network.now(), 5);
    EXPECT_EQ(network.delivered(), 0u);
}

TEST_F(MemoryArrival, ATrickleIsTakenAsItComes) {
    KySocket& s = connected(KyMemoryScript().trickle("abc", 1), 10);
    char bytes[16];
    std::string got;
    while (got.size() < 3) {
        const int32_t n = s.recvAvailable(bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        got.append(bytes, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "abc");
}

TEST_F(MemoryArrival, APeekIsNotAReceiveThatAnInjectedFailureHits) {
    KySocket& s = connected(KyMemoryScript().send("abc"), 2);
    network.failCall(KyMemoryCall::Recv, 1, LW_HTTP::platform::kErrorConnectionReset);
    char bytes[16];
    EXPECT_EQ(s.peek(bytes, sizeof bytes), 3);
    EXPECT_EQ(s.recv(bytes, 3, 1, 0), 0);
    EXPECT_EQ(s.getLastError(), -14);
    EXPECT_EQ(s.recv(bytes, 3, 1, 0), 3);
}

} // namespace
