#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "KyTimeoutCaseName.h"
#include "support/KyScriptedPeer.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KySimpleString;
using LW_HTTP::KySocket;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so that a change of the system time cannot upset the limits checked
// below.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plain socket whose state a test may set and read, and that reports its
// destruction.
class OpenSocket : public KySocket {
public:
    // The flag belongs to the test and must outlive the socket; null means that nobody wants the
    // report.
    explicit OpenSocket(bool* destroyed = nullptr) : destroyedFlag(destroyed) {}
    void setLastError(int32_t code) { lastError = code; }
    // A socket without a descriptor has all bits of the handle set.
    uintptr_t nativeHandle() const { return handle; }

protected:
    // Protected, so a test cannot delete the socket or put it on the stack; it has to go through
    // release, as the counting requires.
    ~OpenSocket() override {
        if (destroyedFlag != nullptr) {
            *destroyedFlag = true;
        }
    }

private:
    bool* destroyedFlag;
};

// A port on 127.0.0.1 where nobody listens (a peer had it a moment ago).
uint16_t closedPort() {
    // The port is read before the peer is destroyed at the return, which is what closes it.
    KyScriptedPeer peer;
    return peer.port();
}

// Gives a connected socket with one reference, which the caller releases. The time-out is set only
// after the connect, so it governs the later sends and receives and not the connect itself; 0
// means none.
KySocket* connectTo(uint16_t port, int32_t timeoutSeconds = 0) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    EXPECT_NE(socket, nullptr);
    if (socket == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect("127.0.0.1", port), 1);
    socket->setTimeout(timeoutSeconds);
    return socket;
}

TEST(KySocketErrors, EveryKnownCodeHasItsText) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "No error"},
        {-1, "Unknown Error"},
        {-2, "Fatal error"},
        {-3, "Can't bind to the given address/port/protocal"},
        {-4, "can't Listen"},
        {-5, "can't resolve server ip ,may be dns error or the server is not exist at all"},
        {-6, "Must call WSAStartup() first (win32-only) "},
        {-7, "Can't connect to server"},
        {-8, "Create socket failed"},
        {-9, "Bind failed"},
        {-10, "Send failed"},
        {-11, "Recv failed"},
        {-12, "Accept failed"},
        {-13, "Timeout"},
        {-14, "Connection reset by peer"},
        {-15, "Invalid package"},
        {-16, "Invalid data"},
    };
    OpenSocket* socket = new OpenSocket();
    for (const Case& c : cases) {
        socket->setLastError(c.code);
        KySimpleString text;
        EXPECT_EQ(socket->getErrorText(text), 1);
        EXPECT_EQ(text, c.text) << c.code;
        // Starts at a value that is not in the table, so a call that leaves the argument untouched
        // cannot pass.
        int32_t code = 1;
        EXPECT_EQ(socket->getErrorCode(code), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(socket->getLastError(), c.code);
    }
    socket->release();
}

TEST(KySocketErrors, CodesOutsideTheTableBecomeFatalError) {
    // Includes -51 and -63, which have texts in a KySocketS but are unknown to a plain socket. The
    // mapping also changes the stored error, so a later getLastError reads -2.
    const int32_t outside[] = {1, -17, -50, -51, -63, -64, -1000};
    OpenSocket* socket = new OpenSocket();
    for (int32_t value : outside) {
        socket->setLastError(value);
        int32_t code = 0;
        EXPECT_EQ(socket->getErrorCode(code), 1);
        EXPECT_EQ(code, -2) << value;
        EXPECT_EQ(socket->getLastError(), -2);
        // getErrorCode has just stored -2; the outside value is put back so that getErrorText
        // meets it too.
        socket->setLastError(value);
        KySimpleString text;
        EXPECT_EQ(socket->getErrorText(text), 1);
        EXPECT_EQ(text, "Fatal error") << value;
        EXPECT_EQ(socket->getLastError(), -2);
    }
    socket->release();
}

// release returns the references that remain. After it has returned 0 the pointer is dead, so the
// test looks only at its own flag.
TEST(KySocketLifetime, TheLastReleaseDestroysTheSocket) {
    bool destroyed = false;
    OpenSocket* socket = new OpenSocket(&destroyed);
    EXPECT_EQ(socket->getRefCount(), 1);
    EXPECT_EQ(socket->addRef(), socket);
    EXPECT_EQ(socket->getRefCount(), 2);
    EXPECT_EQ(socket->release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(socket->release(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(KySocketLifetime, ANewSocketStartsClosedWithNoErrorAndNoTimeout) {
    OpenSocket* socket = new OpenSocket();
    EXPECT_EQ(socket->nativeHandle(), ~uintptr_t(0));
    EXPECT_EQ(socket->getLastError(), 0);
    EXPECT_EQ(socket->getTimeout(), 0);
    // Closing a socket that was never opened succeeds and leaves the handle as it was.
    EXPECT_EQ(socket->close(), 1);
    EXPECT_EQ(socket->nativeHandle(), ~uintptr_t(0));
    socket->release();
}

TEST(KySocketConnect, AnUnresolvableHostIsMinusFive) {
    const char* hosts[] = {"", "255.255.255.255", "no-such-host.invalid"};
    for (const char* host : hosts) {
        KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        EXPECT_EQ(socket->connect(host, 80), 0) << host;
        EXPECT_EQ(socket->getLastError(), -5) << host;
        socket->release();
    }
}

TEST(KySocketConnect, ARefusedPortIsMinusSeven) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect("127.0.0.1", closedPort()), 0);
    EXPECT_EQ(socket->getLastError(), -7);
    socket->release();
}

TEST(KySocketConnect, ANameAndADottedAddressBothReachThePeer) {
    const char* hosts[] = {"localhost", "127.0.0.1"};
    for (const char* host : hosts) {
        KyScriptedPeer peer({KyPeerScript().send("hi")});
        KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        ASSERT_EQ(socket->connect(host, peer.port()), 1) << host;
        char reply[4];
        EXPECT_EQ(socket->recv(reply, 2, 1, 0), 2);
        socket->release();
    }
}

// A second create drops the connection, so the send fails although the peer is still there. Only
// the presence of an error is checked, not which one.
TEST(KySocketCreate, CreateOnAnOpenSocketStartsOverUnconnected) {
    KyScriptedPeer peer({KyPeerScript().silent()});
    KySocket* socket = connectTo(peer.port());
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->send("x", 1, 1, 0), 0);
    EXPECT_NE(socket->getLastError(), 0);
    socket->release();
}

TEST(KySocketCreate, BadTypeIsMinusEightAndATakenPortIsMinusNine) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    // The second argument is the socket type: 1 is a stream socket, and 99 is none that the system
    // knows, so no descriptor is made.
    EXPECT_EQ(socket->create(0, 99, nullptr), 0);
    EXPECT_EQ(socket->getLastError(), -8);
    KyScriptedPeer peer;
    // The peer still listens on this port, so the socket itself can be made but the bind fails.
    EXPECT_EQ(socket->create(peer.port(), 1, "127.0.0.1"), 0);
    EXPECT_EQ(socket->getLastError(), -9);
    socket->release();
}

TEST(KySocketServer, ListenAndAcceptGiveAnOpenSocketAndThePeerAddress) {
    uint16_t port = closedPort();
    KySocket* server = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(server->create(port, 1, "127.0.0.1"), 1);
    ASSERT_EQ(server->listen(4), 1);
    // One thread is enough: the system completes the connection from the listen queue, so connect
    // returns before accept is called.
    KySocket* client = connectTo(port);
    KySimpleString peerAddress;
    KySocket* accepted = server->accept(&peerAddress);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(peerAddress, "127.0.0.1");
    // The accepted socket comes with a reference of its own and is released apart from the server.
    EXPECT_EQ(accepted->getRefCount(), 1);
    EXPECT_EQ(accepted->send("ping", 4, 1, 0), 4);
    char reply[4];
    EXPECT_EQ(client->recv(reply, 4, 1, 0), 4);
    EXPECT_EQ(std::string(reply, 4), "ping");
    accepted->release();
    client->release();
    server->release();
}

TEST(KySocketServer, FailuresAreMinusFourAndMinusTwelve) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    // No create came first, so there is nothing to listen on. The accept below fails for another
    // reason: the socket is open but does not listen. Its address argument may be null.
    EXPECT_EQ(socket->listen(1), 0);
    EXPECT_EQ(socket->getLastError(), -4);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->accept(nullptr), nullptr);
    EXPECT_EQ(socket->getLastError(), -12);
    socket->release();
}

// Each case runs with and without a time-out: the two receive paths must agree.
class KySocketReceive : public ::testing::TestWithParam<int32_t> {};

// An orderly close is no error. The first call asks for 10 bytes and returns the 5 that came, and
// the second returns 0; in both the last error stays 0, which tells this end apart from a time-out
// or a reset.
TEST_P(KySocketReceive, APeerThatClosesEarlyGivesAShortCountWithNoError) {
    KyScriptedPeer peer({KyPeerScript().send("hello").close()});
    KySocket* socket = connectTo(peer.port(), GetParam());
    char buffer[10];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(socket->getLastError(), 0);
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
}

// With the third argument 1, recv goes on until six bytes are there, although they come in three
// pieces 100 ms apart. The pauses add up to 200 ms, far below the 5 s of the timed run.
TEST_P(KySocketReceive, WaitAllGathersPiecesThatComeApart) {
    KyScriptedPeer peer({KyPeerScript().send("ab").pause(100).send("cd").pause(100).send("ef")});
    KySocket* socket = connectTo(peer.port(), GetParam());
    char buffer[6];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
}

TEST_P(KySocketReceive, AResetConnectionIsMinusFourteen) {
    // The peer resets only once it has the byte, so the send succeeds and it is the receive that
    // meets the reset.
    KyScriptedPeer peer({KyPeerScript().expect(1).reset()});
    KySocket* socket = connectTo(peer.port(), GetParam());
    ASSERT_EQ(socket->send("x", 1, 1, 0), 1);
    char buffer[8];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -14);
    socket->release();
}

// On POSIX systems a write to a broken connection can raise SIGPIPE, which by default ends the
// process; here it must come back as an ordinary -14.
TEST_P(KySocketReceive, SendingToAPeerThatHasGoneIsResetNotASignal) {
    KyScriptedPeer peer({KyPeerScript().reset()});
    KySocket* socket = connectTo(peer.port(), GetParam());
    ASSERT_TRUE(peer.finish());
    std::vector<char> block(65536, 'x');
    int32_t sent = static_cast<int32_t>(block.size());
    // The first sends may still succeed, because the system takes bytes into its buffer before it
    // notices the reset. The loop stops at the first block that is not taken whole, after 50
    // blocks at the latest.
    for (int i = 0; i < 50 && sent == static_cast<int32_t>(block.size()); ++i) {
        sent = socket->send(block.data(), static_cast<int32_t>(block.size()), 1, 0);
    }
    EXPECT_EQ(socket->getLastError(), -14);
    socket->release();
}

// 0 runs the path without a time-out and 5 the timed one; five seconds leave ample room for the
// pauses in the scripts.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, KySocketReceive, ::testing::Values(0, 5),
                         kytest::timeoutCaseName);

// Without a time-out and with the third argument 0, recv returns the two bytes of the first piece
// and does not wait 300 ms for "cd". With a time-out the same argument does not end the call
// early, as the test of the timed-out 4096-byte receive shows.
TEST(KySocketReceive, WithoutTimeoutAndWaitAllOnePieceIsEnough) {
    KyScriptedPeer peer({KyPeerScript().send("ab").pause(300).send("cd")});
    KySocket* socket = connectTo(peer.port());
    char buffer[4];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 0, 0), 2);
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
}

TEST(KySocketTimeout, ASilentPeerTimesOutAfterTheTimeout) {
    KyScriptedPeer peer({KyPeerScript().silent()});
    KySocket* socket = connectTo(peer.port(), 2);
    char buffer[16];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 0);
    double elapsed = secondsSince(start);
    EXPECT_EQ(socket->getLastError(), -13);
    // Never early; late on a loaded machine, but well before the silence ends.
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LE(elapsed, 15.0);
    socket->release();
}

// When time runs out recv returns 0 even though 100 bytes have arrived, so a caller cannot learn
// from the result how much of the buffer was filled.
TEST(KySocketTimeout, BytesOfATimedOutReceiveAreInTheBufferButNotCounted) {
    std::string hundred(100, 'h');
    KyScriptedPeer peer({KyPeerScript().send(hundred).silent()});
    KySocket* socket = connectTo(peer.port(), 2);
    // Filled with zeros first, so that the hundred letters found afterwards must have been written
    // by the receive.
    std::vector<char> buffer(4096, 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->recv(buffer.data(), 4096, 0, 0), 0);
    EXPECT_EQ(socket->getLastError(), -13);
    // Whole seconds: a 2 s deadline falls between 1 and 3 s after the start.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_EQ(std::string(buffer.data(), 100), hundred);
    socket->release();
}

TEST(KySocketTimeout, TheDeadlineBoundsTheWholeCallNotEachPiece) {
    // A byte every 300 ms would keep a per-piece time-out alive for ever (for
    // the 30 s of this trickle).
    KyPeerScript trickle;
    for (int i = 0; i < 100; ++i) {
        trickle.send("t").pause(300);
    }
    KyScriptedPeer peer({trickle});
    KySocket* socket = connectTo(peer.port(), 2);
    char buffer[64];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 0);
    double elapsed = secondsSince(start);
    EXPECT_EQ(socket->getLastError(), -13);
    // Whole seconds: a 2 s deadline falls between 1 and 3 s after the start;
    // a loaded machine may end it later, but well before the trickle ends.
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LE(elapsed, 15.0);
    socket->release();
}

TEST(KySocketTimeout, SendToAPeerThatStopsReadingEndsAtTheDeadline) {
    // The peer reads nothing while it pauses (stopping the peer cuts it short).
    KyScriptedPeer peer({KyPeerScript().pause(60000)});
    KySocket* socket = connectTo(peer.port(), 2);
    // Far more than the loopback buffers hold while nobody reads.
    std::vector<char> block(64 * 1024 * 1024, 'x');
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->send(block.data(), static_cast<int32_t>(block.size()), 1, 0), 0);
    double elapsed = secondsSince(start);
    EXPECT_EQ(socket->getLastError(), -13);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LE(elapsed, 15.0);
    socket->release();
}

// The pointer is valid and only the length is 0. Both ways of sending return 0 without an error,
// and the empty record of the peer confirms that the "x" did not go out.
TEST(KySocketTimeout, TimedSendOfNothingSendsNothing) {
    KyScriptedPeer peer({KyPeerScript().drain()});
    KySocket* socket = connectTo(peer.port(), 2);
    EXPECT_EQ(socket->timedSend("x", 0, 0), 0);
    EXPECT_EQ(socket->send("x", 0, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.received(0), "");
}

TEST(KySocketTimeout, SendWithTimeoutDeliversEveryByte) {
    KyScriptedPeer peer({KyPeerScript().expect(200000).send("k")});
    KySocket* socket = connectTo(peer.port(), 5);
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. A piece
        // lost or sent twice would shift it, unless its length were a multiple of 256.
        data[i] = static_cast<char>(i * 7);
    }
    EXPECT_EQ(socket->send(data.data(), static_cast<int32_t>(data.size()), 1, 0), 200000);
    char ack;
    // The peer answers only after it has all 200000 bytes, so this receive also waits for complete
    // delivery.
    EXPECT_EQ(socket->recv(&ack, 1, 1, 0), 1);
    socket->release();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.received(0), data);
}

#ifndef _WIN32
TEST(KySocketOptions, TheReceiveOptionEndsABlockedReceiveAsTimeout) {
    KyScriptedPeer peer({KyPeerScript().silent()});
    KySocket* socket = connectTo(peer.port());
    // 300000 microseconds are 0.3 s. The socket's own time-out is 0, so the -13 below comes from
    // the limit given to the system through setOption.
    timeval limit = {0, 300000};
    EXPECT_EQ(socket->setOption(1, &limit, sizeof limit), 1);
    EXPECT_EQ(socket->setOption(2, &limit, sizeof limit), 1);
    EXPECT_EQ(socket->setOption(3, &limit, sizeof limit), 1);
    char buffer[4];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -13);
    socket->release();
}
#endif

// 0 and 4 lie just outside the options 1 to 3 that are accepted, and one byte is too short a value
// for option 3. A failed setOption shows only in its result; the last error stays 0.
TEST(KySocketOptions, UnknownOptionsAndBadValuesFail) {
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    int32_t value = 0;
    EXPECT_EQ(socket->setOption(0, &value, sizeof value), 0);
    EXPECT_EQ(socket->setOption(4, &value, sizeof value), 0);
    EXPECT_EQ(socket->setOption(3, &value, 1), 0);
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
}

#ifndef _WIN32
// Counts the entries of the folder in which Linux lists the open descriptors of the process. The
// count includes "." and ".." and the descriptor of the listing itself, so it is useful only for
// comparing two calls, where this surplus cancels out. Returns -1 if the folder cannot be opened.
int openDescriptorCount() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    while (::readdir(folder) != nullptr) {
        ++count;
    }
    ::closedir(folder);
    return count;
}

TEST(KySocketDescriptors, ManyConnectionsLeaveNoDescriptorBehind) {
    // Above 1024, a common limit on open descriptors, so a leak of one per round would usually
    // make a call fail before the final count.
    constexpr int kCycles = 2000;
    uint16_t port = closedPort();
    KySocket* server = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(server->create(port, 1, "127.0.0.1"), 1);
    ASSERT_EQ(server->listen(16), 1);
    // Taken after the server is open; the server is therefore released only after the second
    // count.
    int before = openDescriptorCount();
    KySocket* client = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(client->create(0, 1, nullptr), 1);
        ASSERT_EQ(client->connect("127.0.0.1", port), 1);
        KySocket* accepted = server->accept(nullptr);
        ASSERT_NE(accepted, nullptr);
        accepted->release();
        client->close();
    }
    // These sockets are created but never closed, so release alone has to give back the
    // descriptor.
    for (int i = 0; i < kCycles; ++i) {
        KySocket* fresh = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        fresh->create(0, 1, nullptr);
        fresh->release();
    }
    client->release();
    EXPECT_EQ(openDescriptorCount(), before);
    server->release();
}

TEST(KySocketDescriptors, ManyFailedConnectsLeaveNoDescriptorBehind) {
    constexpr int kCycles = 2000;
    uint16_t port = closedPort();
    int before = openDescriptorCount();
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < kCycles; ++i) {
        // No close comes between the rounds: the descriptor of a failed connect has to be gone by
        // the time the next create has made a new one, and the last by the release.
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        ASSERT_EQ(socket->connect("127.0.0.1", port), 0);
        // Checks the reason too, so that a round that failed for something other than the refused
        // port would not pass.
        ASSERT_EQ(socket->getLastError(), -7);
    }
    socket->release();
    EXPECT_EQ(openDescriptorCount(), before);
}

// A descriptor is opened by create, not by newSocket: fifty sockets leave the count as it was, and
// releasing them must not close one that belongs to somebody else.
TEST(KySocketDescriptors, SocketsWithoutCreateOpenNoDescriptor) {
    int before = openDescriptorCount();
    std::vector<KySocket*> sockets;
    for (int i = 0; i < 50; ++i) {
        sockets.push_back(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    for (KySocket* socket : sockets) {
        socket->release();
    }
    EXPECT_EQ(openDescriptorCount(), before);
}
#endif

} // namespace
