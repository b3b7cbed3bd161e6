// The Winsock form of the operating-system seam, run in the Windows build.
#include "platform/KyPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// inet_addr, which the library no longer calls, is what its reader of
// dotted texts is held against.
#ifndef _WINSOCK_DEPRECATED_NO_WARNINGS
#define _WINSOCK_DEPRECATED_NO_WARNINGS
#endif
#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/KySocket.h"
#include "support/KyResolveNameCases.h"

using namespace LW_HTTP;

namespace {

constexpr uint32_t kLoopback = 0x0100007Fu; // 127.0.0.1 in network byte order
constexpr int kSocketType = 1;              // stream
// More handles than the default FD_SETSIZE (64) of a descriptor set.
constexpr int kManyHandles = 100;

// True when Winsock answers calls in this process, i.e. some startup is still
// in force. Without one, socket() fails with WSANOTINITIALISED.
bool winsockStarted() {
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET) {
        EXPECT_EQ(::WSAGetLastError(), WSANOTINITIALISED);
        return false;
    }
    ::closesocket(probe);
    return true;
}

bool inherited(platform::SocketHandle handle) {
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

uint16_t localPort(platform::SocketHandle handle) {
    sockaddr_in address{};
    int length = sizeof address;
    EXPECT_EQ(
        ::getsockname(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&address), &length),
        0);
    return ntohs(address.sin_port);
}

// A connected loopback pair made through the seam itself, with Winsock
// started for the fixture's lifetime.
class KyWinsockPair : public ::testing::Test {
protected:
    void SetUp() override {
        platform::startup();
        listener = platform::openSocket(kSocketType);
        ASSERT_NE(listener, platform::kInvalidSocket);
        ASSERT_TRUE(platform::bindIPv4(listener, kLoopback, 0));
        ASSERT_TRUE(platform::listenSocket(listener, 1));
        connectPair();
    }

    // (Re)makes client and server: a connection to the listener and its accepted end.
    void connectPair() {
        client = platform::openSocket(kSocketType);
        ASSERT_NE(client, platform::kInvalidSocket);
        ASSERT_TRUE(platform::connectIPv4(client, kLoopback, localPort(listener)));
        uint32_t peer = 0;
        server = platform::acceptSocket(listener, &peer);
        ASSERT_NE(server, platform::kInvalidSocket);
        EXPECT_EQ(peer, kLoopback);
    }

    void TearDown() override {
        for (platform::SocketHandle handle : {server, client, listener}) {
            platform::closeSocket(handle);
        }
        platform::cleanup();
    }

    // Ends the server side with a reset instead of an orderly close: the
    // stack resets a connection that is closed with bytes still unread.
    // (A receive may still see a plain close under Wine, which can take the
    // reset's error for its own bookkeeping; a send always sees it.)
    void resetServer() {
        ASSERT_EQ(platform::sendBytes(client, "unread", 6, 0), 6);
        ASSERT_EQ(platform::waitReady(server, platform::Readiness::Readable, 2), 1);
        platform::closeSocket(server);
        server = platform::kInvalidSocket;
    }

    platform::SocketHandle listener = platform::kInvalidSocket;
    platform::SocketHandle client = platform::kInvalidSocket;
    platform::SocketHandle server = platform::kInvalidSocket;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(KyPlatformWindows, EachSocketObjectStartsWinsockOnceAndStopsItOnce) {
    ASSERT_FALSE(winsockStarted()) << "something else left Winsock started";
    KySocket* first = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    KySocket* second = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(winsockStarted());
    EXPECT_EQ(first->release(), 0);
    EXPECT_TRUE(winsockStarted()) << "the second object's startup must still hold";
    EXPECT_EQ(second->release(), 0);
    EXPECT_FALSE(winsockStarted()) << "every startup must be matched by one cleanup";
}

TEST_F(KyWinsockPair, HandlesAreNotInheritedByChildProcesses) {
    EXPECT_FALSE(inherited(listener));
    EXPECT_FALSE(inherited(client));
    EXPECT_FALSE(inherited(server));
}

TEST_F(KyWinsockPair, WaitWorksWhateverTheHandleValue) {
    // The pair made after many other handles carries handle values that a
    // bitmap of FD_SETSIZE bits could not hold.
    std::vector<platform::SocketHandle> others;
    for (int i = 0; i < kManyHandles; ++i) {
        others.push_back(platform::openSocket(kSocketType));
        ASSERT_NE(others.back(), platform::kInvalidSocket);
    }
    others.push_back(client);
    others.push_back(server);
    connectPair();
    ASSERT_GT(server, static_cast<platform::SocketHandle>(FD_SETSIZE));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::waitReady(server, platform::Readiness::Readable, 1), 0);
    const double waited = secondsSince(start);
    // Never early; late on a loaded machine, but well before a wait without end.
    EXPECT_GE(waited, 0.5);
    EXPECT_LE(waited, 15.0);
    EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);

    EXPECT_EQ(platform::waitReady(client, platform::Readiness::Writable, 1), 1);
    ASSERT_EQ(platform::sendBytes(client, "x", 1, 0), 1);
    EXPECT_EQ(platform::waitReady(server, platform::Readiness::Readable, 2), 1);
    char byte = 0;
    EXPECT_EQ(platform::recvBytes(server, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    for (platform::SocketHandle handle : others) {
        platform::closeSocket(handle);
    }
}

// select may come back a tick early; a millisecond wait that runs out has
// still taken its whole time by the library's tick clock.
TEST_F(KyWinsockPair, AMillisecondWaitThatRunsOutTakesItsWholeTime) {
    for (int32_t milliseconds : {1, 40, 250}) {
        SCOPED_TRACE(milliseconds);
        const int64_t clockStart = platform::clockMilliseconds();
        EXPECT_EQ(
            platform::waitReadyMilliseconds(server, platform::Readiness::Readable, milliseconds),
            0);
        EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
        EXPECT_GE(platform::clockMilliseconds() - clockStart, milliseconds);
    }
    ASSERT_EQ(platform::sendBytes(client, "x", 1, 0), 1);
    EXPECT_EQ(platform::waitReadyMilliseconds(server, platform::Readiness::Readable, 2000), 1);
}

// Limits are counted on this clock: one that moved in steps of a tick (about
// 16 ms) would let a limit counted from a lagging reading end that much
// early. Spinning for a while, the clock is seen to move by one millisecond.
TEST(KyPlatformWindows, TheClockMovesInSingleMilliseconds) {
    const int64_t start = platform::clockMilliseconds();
    int64_t last = start;
    bool singleStep = false;
    while (!singleStep && last - start < 2000) {
        const int64_t now = platform::clockMilliseconds();
        ASSERT_GE(now, last) << "the clock went backwards";
        singleStep = now == last + 1;
        last = now;
    }
    EXPECT_TRUE(singleStep);
}

// An aborted connection (10053) and one shut down under the caller (10058)
// are as gone as a reset one: a send after the peer's close reads as on POSIX.
TEST(KyPlatformWindows, LastErrorMapsAbortedAndShutDownToReset) {
    struct Case {
        int error;
        int32_t expected;
    };
    const Case cases[] = {
        {WSAECONNRESET, platform::kErrorConnectionReset},
        {WSAECONNABORTED, platform::kErrorConnectionReset},
        {WSAESHUTDOWN, platform::kErrorConnectionReset},
        {WSAETIMEDOUT, platform::kErrorTimedOut},
        {WSAECONNREFUSED, WSAECONNREFUSED},
        {WSAEWOULDBLOCK, WSAEWOULDBLOCK},
    };
    for (const Case& c : cases) {
        ::WSASetLastError(c.error);
        EXPECT_EQ(platform::lastError(), c.expected) << "error " << c.error;
    }
}

TEST_F(KyWinsockPair, AReceiveTimeOutOptionReads10060) {
    const DWORD milliseconds = 300; // Winsock takes the option in milliseconds
    ASSERT_TRUE(platform::setTimeoutOption(client, platform::TimeoutOption::Receive, &milliseconds,
                                           sizeof milliseconds));
    char buffer[16];
    EXPECT_EQ(platform::recvBytes(client, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
}

TEST_F(KyWinsockPair, SendingToAGonePeerFailsWithoutEndingTheProcess) {
    resetServer();
    const std::vector<char> block(64 * 1024, 'b');
    int32_t result = 0;
    for (int i = 0; i < 16 && result >= 0; ++i) {
        result = platform::sendBytes(client, block.data(), static_cast<int32_t>(block.size()), 0);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(platform::lastError(), platform::kErrorConnectionReset);
}

TEST(KyPlatformWindows, DottedAddressesFollowInetAddr) {
    struct Case {
        const char* text;
        uint32_t hostOrder;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.1.2.3", 0x0A010203u},
        {"1.2.3", 0x01020003u},
        {"1.2.65535", 0x0102FFFFu},
        {"1.16777215", 0x01FFFFFFu},
        {"2130706433", 0x7F000001u},
        {"0x7f.1", 0x7F000001u},
        {"0X10.0.0.1", 0x10000001u},
        {"0177.0.0.010", 0x7F000008u},
        {"0", 0u},
        {"1.2.3.4 junk", 0x01020304u},
        {"1.2.3.4\t", 0x01020304u},
        {" ", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
        {"1.2.65536", 0xFFFFFFFFu},
        {"1.16777216", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"0x100000000", 0xFFFFFFFFu},
        {"08.1.1.1", 0xFFFFFFFFu},
        {"0x.1.1.1", 0xFFFFFFFFu},
        {"1.2.3.4.", 0xFFFFFFFFu},
        {"1.2.3.4.5", 0xFFFFFFFFu},
        {"1..2.3", 0xFFFFFFFFu},
        {" 1.2.3.4", 0xFFFFFFFFu},
        {"1.2.3.4junk", 0xFFFFFFFFu},
        {"-1.2.3.4", 0xFFFFFFFFu},
        {"example", 0xFFFFFFFFu},
        {"  ", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
        {nullptr, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ntohl(platform::parseDottedAddress(c.text)), c.hostOrder)
            << (c.text ? c.text : "(null)");
        if (c.text != nullptr) {
            EXPECT_EQ(platform::parseDottedAddress(c.text), ::inet_addr(c.text)) << c.text;
        }
    }
}

// Random texts of the bytes that matter to inet_addr read alike.
TEST(KyPlatformWindows, EveryTextReadsAsInetAddrReadsIt) {
    constexpr char kAlphabet[] = "0123456789.xXaAfFg \t-+";
    std::mt19937 random(17);
    int differ = 0;
    for (int i = 0; i < 200000 && differ < 10; ++i) {
        std::string text;
        const size_t length = random() % 16;
        for (size_t j = 0; j < length; ++j) {
            text.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
        }
        if (platform::parseDottedAddress(text.c_str()) != ::inet_addr(text.c_str())) {
            ADD_FAILURE() << "\"" << text << "\"";
            ++differ;
        }
    }
}

TEST(KyPlatformWindows, ResolveNameGivesTheFirstIPv4Address) {
    ASSERT_EQ(platform::startup(), 0);
    kytest::expectResolveNameCases();
    platform::cleanup();
}

TEST(KyPlatformWindows, FormatDottedAddressWritesTheFourBytes) {
    char text[platform::kDottedAddressSize];
    platform::formatDottedAddress(htonl(0xC0A80001u), text);
    EXPECT_STREQ(text, "192.168.0.1");
    platform::formatDottedAddress(platform::kInvalidAddress, text);
    EXPECT_STREQ(text, "255.255.255.255");
    platform::formatDottedAddress(0, text);
    EXPECT_STREQ(text, "0.0.0.0");
}
