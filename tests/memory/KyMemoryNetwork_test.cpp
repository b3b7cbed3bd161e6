#include "platform/memory/KyMemoryNetwork.h"

#include <gtest/gtest.h>

#include <string>

#include "net/KySocket.h"

using LW_HTTP::KySocket;
using LW_HTTP::newSocket;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryCut;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

// A plain socket connected to 10.0.0.1:80 of network; released by the test.
KySocket* connectedSocket(int32_t timeoutSeconds) {
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    // On failure the socket comes back as it is, without a time-out, so that the test can read the
    // reason from getLastError().
    if (socket == nullptr || socket->create(0, 1, nullptr) == 0 ||
        socket->connect("srv", 80) == 0) {
        return socket;
    }
    // Bounds a whole receive call, not the wait for each byte; 0 means no limit.
    socket->setTimeout(timeoutSeconds);
    return socket;
}

// Asks for length bytes in one call and keeps only as many as the call counts. A time-out counts
// none, even if some bytes had come in, so the result is then empty and the test must look at
// getLastError() to tell it from a close.
std::string receiveAll(KySocket& socket, int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    const int32_t got = socket.recv(&bytes[0], length, 1, 0);
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

class MemoryNetwork : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(network.addHost("srv", "10.0.0.1")); }
    KyMemoryNetwork network;
};

TEST_F(MemoryNetwork, PeerAnswersOnlyAfterTheExpectedBytes) {
    // The peer holds "pong" back until 4 bytes have reached it, which the receive before the send
    // relies on.
    network.addScript("10.0.0.1", 80, KyMemoryScript().expect(4).send("pong"));
    KySocket* socket = connectedSocket(2);
    ASSERT_EQ(socket->getLastError(), 0);
    // Nothing was sent yet: the peer stays silent and the receive times out.
    EXPECT_EQ(receiveAll(*socket, 4), "");
    EXPECT_EQ(socket->getLastError(), -13);
    // The failed receive used up its full limit of 2 seconds, and only on the simulated clock.
    EXPECT_EQ(network.now(), 2);
    EXPECT_EQ(socket->send("ping", 4, 1, 0), 4);
    EXPECT_EQ(receiveAll(*socket, 4), "pong");
    EXPECT_EQ(receiveAll(*socket, 4), ""); // the script ended: a graceful close
    EXPECT_EQ(socket->getLastError(), 0);
    EXPECT_EQ(network.received(0), "ping");
    socket->release();
    EXPECT_EQ(network.openHandles(), 0u);
    EXPECT_EQ(network.startupBalance(), 0);
}

// Only a start of the socket library that succeeded is stopped again: a
// stop without its start would end another user's.
TEST_F(MemoryNetwork, ASocketWhoseLibraryDidNotStartDoesNotStopIt) {
    KySocket* started = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(started, nullptr);
    network.setStartupFails(true);
    KySocket* notStarted = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(notStarted, nullptr);
    network.setStartupFails(false);
    EXPECT_EQ(network.startupBalance(), 1);
    notStarted->release();
    EXPECT_EQ(network.startupBalance(), 1) << "the other socket's start must still hold";
    started->release();
    EXPECT_EQ(network.startupBalance(), 0);
}

TEST_F(MemoryNetwork, DelayedBytesMoveTheClockToTheirMoment) {
    // The stall keeps the connection open after "late"; without it the script would end and the
    // second receive would see a close instead of a time-out.
    network.addScript("10.0.0.1", 80, KyMemoryScript().delay(5).send("late").stall());
    KySocket* socket = connectedSocket(10);
    EXPECT_EQ(receiveAll(*socket, 4), "late");
    EXPECT_EQ(network.now(), 5);
    EXPECT_EQ(receiveAll(*socket, 1), "");
    EXPECT_EQ(socket->getLastError(), -13);
    // The time-out starts afresh with each call: 5 seconds until "late" came, then 10 more in
    // vain.
    EXPECT_EQ(network.now(), 15);
    socket->release();
}

TEST_F(MemoryNetwork, TrickleHandsOutOneBytePerInterval) {
    network.addScript("10.0.0.1", 80, KyMemoryScript().trickleForever("ab", 1));
    KySocket* socket = connectedSocket(2);
    // A 2-second whole-call time-out cannot gather 5 bytes at one per second.
    EXPECT_EQ(receiveAll(*socket, 5), "");
    EXPECT_EQ(socket->getLastError(), -13);
    // Lifts the limit, so the next call waits for its byte however long that takes.
    socket->setTimeout(0);
    // "ab" went into the timed-out call, which counts none of them.
    EXPECT_EQ(receiveAll(*socket, 1), "a");
    // The bytes of seconds 1 and 2 went into the failed call; the text then starts over with "a"
    // at second 3.
    EXPECT_EQ(network.now(), 3);
    socket->release();
}

TEST_F(MemoryNetwork, BlockingReceiveOnAStalledPeerIsReportedNotHung) {
    network.addScript("10.0.0.1", 80, KyMemoryScript().stall());
    // Without a time-out a real receive would never return here. The network ends the call and
    // records the fact, which is what the fault matrix reads as hung.
    KySocket* socket = connectedSocket(0);
    EXPECT_EQ(receiveAll(*socket, 1), "");
    EXPECT_TRUE(network.blockedForever());
    socket->release();
}

TEST_F(MemoryNetwork, WaitWithoutATimeLimitOnAStalledPeerIsReportedNotPlayed) {
    network.addScript("10.0.0.1", 80, KyMemoryScript().stall());
    KySocket* socket = connectedSocket(0);
    char byte = 0;
    // peek waits for readiness, as long as the platform allows, again and again.
    EXPECT_LT(socket->peek(&byte, 1), 0);
    EXPECT_TRUE(network.blockedForever());
    socket->release();
}

TEST_F(MemoryNetwork, CutAfterByteEndsTheConnectionAndRefusesLaterOnes) {
    struct Case {
        KyMemoryCut how;
        const char* got; // what the receive that meets the cut counts
        int32_t code;    // and its lastError
    };
    // Close and reset hand over the 3 bytes that came before the cut and differ in the error; the
    // stall runs into the 2-second limit, which counts none of them.
    const Case cases[] = {{KyMemoryCut::Close, "012", 0},
                          {KyMemoryCut::Reset, "012", -14},
                          {KyMemoryCut::Stall, "", -13}};
    for (const Case& c : cases) {
        // One network for each case, because a cut also refuses all later connections.
        KyMemoryNetwork local;
        local.addScript("10.0.0.1", 80, KyMemoryScript().send("0123456789"));
        // A second peer stands ready, so the refusal below can only come from the cut and not from
        // a missing script.
        local.addScript("10.0.0.1", 80, KyMemoryScript().send("again"));
        local.cutOutputAfter(3, c.how);
        KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        ASSERT_EQ(socket->connect("10.0.0.1", 80), 1);
        socket->setTimeout(2);
        EXPECT_EQ(receiveAll(*socket, 10), c.got);
        EXPECT_EQ(socket->getLastError(), c.code);
        socket->close();
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        EXPECT_EQ(socket->connect("10.0.0.1", 80), 0);
        EXPECT_EQ(socket->getLastError(), -7);
        // Counts what the peer handed over, so it is 3 for the stall as well, although that
        // receive reported nothing.
        EXPECT_EQ(local.delivered(), 3u);
        socket->release();
    }
}

TEST_F(MemoryNetwork, InjectedFailuresHitTheNthCallOnly) {
    network.addScript("10.0.0.1", 80, KyMemoryScript().send("abc"));
    // Each one-byte receive below makes one platform call, so the second of them meets the
    // failure.
    network.failCall(KyMemoryCall::Recv, 2, LW_HTTP::platform::kErrorConnectionReset);
    KySocket* socket = connectedSocket(0);
    char byte = 0;
    EXPECT_EQ(socket->recv(&byte, 1, 1, 0), 1);
    EXPECT_EQ(socket->recv(&byte, 1, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -14);
    EXPECT_EQ(socket->recv(&byte, 1, 1, 0), 1);
    // The failed call consumed nothing: the byte after "a" is still there for the third.
    EXPECT_EQ(byte, 'b');
    socket->release();
}

TEST_F(MemoryNetwork, UnknownNamesAndEndpointsFailLikeARealNetwork) {
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect("nowhere", 80), 0);
    EXPECT_EQ(socket->getLastError(), -5);
    // The name is known but nothing listens on port 81: refused with -7, where an unknown name
    // gives -5. The same socket can try again after each failure.
    EXPECT_EQ(socket->connect("srv", 81), 0);
    EXPECT_EQ(socket->getLastError(), -7);
    // Has the form of an address, yet fails like an unknown name and not like a refused endpoint.
    EXPECT_EQ(socket->connect("255.255.255.255", 80), 0);
    EXPECT_EQ(socket->getLastError(), -5);
    socket->release();
}

TEST(MemoryNetworkDotted, StrictFourPartDecimalTexts) {
    // One defect each: empty, too few parts, too many, a part above 255, a letter, an empty part,
    // a trailing blank and a part of four digits.
    const char* refused[] = {"",        "1.2.3",  "1.2.3.4.5", "256.0.0.1",
                             "1.2.3.x", "1..2.3", "1.2.3.4 ",  "1234.1.1.1"};
    for (const char* text : refused) {
        EXPECT_EQ(KyMemoryNetwork::parseDotted(text), LW_HTTP::platform::kInvalidAddress) << text;
    }
    char text[LW_HTTP::platform::kDottedAddressSize];
    // Four different parts, so that a mix-up of their order in either direction would show.
    KyMemoryNetwork::formatDotted(KyMemoryNetwork::parseDotted("10.20.30.40"), text);
    EXPECT_STREQ(text, "10.20.30.40");
}

} // namespace
