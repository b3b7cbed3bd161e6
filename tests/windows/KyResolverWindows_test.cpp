// The Winsock resolver and the connects over every address: the overlapped
// lookup (answered, and given up at once and cancelled), and a connect to
// the IPv6 loopback.
#include "platform/KyPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/KySocket.h"
#include "platform/KyAddressText.h"

using namespace LW_HTTP;

namespace {

// Winsock started for the length of a test.
struct Winsock {
    Winsock() { started = platform::startup() == 0; }
    ~Winsock() {
        if (started) {
            platform::cleanup();
        }
    }
    bool started = false;
};

// A listener on [::1], port chosen by the system; INVALID_SOCKET when IPv6
// is not there.
SOCKET listenOnIPv6Loopback(uint16_t* port) {
    SOCKET listener = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener != INVALID_SOCKET) {
            ::closesocket(listener);
        }
        return INVALID_SOCKET;
    }
    *port = ntohs(address.sin6_port);
    return listener;
}

} // namespace

TEST(KyResolverWindows, LiteralsAndLocalhostResolve) {
    Winsock winsock;
    ASSERT_TRUE(winsock.started);
    platform::NetAddress addresses[8];
    ASSERT_EQ(platform::resolveAll("::1", addresses, 8, 5000), 1);
    EXPECT_EQ(addresses[0].family, platform::kFamilyIPv6);
    ASSERT_EQ(platform::resolveAll("127.0.0.1", addresses, 8, 5000), 1);
    EXPECT_EQ(addresses[0].family, platform::kFamilyIPv4);
    // Through the overlapped lookup: the name is no literal.
    const int32_t found = platform::resolveAll("localhost", addresses, 8, 10000);
    EXPECT_GE(found, 1);
    EXPECT_EQ(platform::resolveAll("", addresses, 8, 1000), 0);
}

// A lookup given no time at all is either answered at once or given up and
// cancelled; its completion, whenever it comes, frees what it used, and
// later lookups are not disturbed.
TEST(KyResolverWindows, ALookupGivenUpIsCancelledAndLaterOnesStillWork) {
    Winsock winsock;
    ASSERT_TRUE(winsock.started);
    platform::NetAddress addresses[8];
    int32_t timedOut = 0;
    for (int i = 0; i < 20; ++i) {
        const int32_t found = platform::resolveAll("localhost", addresses, 8, 0);
        EXPECT_TRUE(found >= 1 || found == platform::kResolveTimedOut) << found;
        if (found == platform::kResolveTimedOut) {
            ++timedOut;
            EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
        }
    }
    std::printf("lookups given up: %d of 20\n", static_cast<int>(timedOut));
    ::Sleep(200); // the abandoned completions run meanwhile
    EXPECT_GE(platform::resolveAll("localhost", addresses, 8, 10000), 1);
}

TEST(KyResolverWindows, AConnectReachesTheIPv6Loopback) {
    Winsock winsock;
    ASSERT_TRUE(winsock.started);
    uint16_t port = 0;
    const SOCKET listener = listenOnIPv6Loopback(&port);
    ASSERT_NE(listener, INVALID_SOCKET) << "no IPv6 loopback: " << ::WSAGetLastError();
    for (const char* host : {"[::1]", "::1"}) {
        SCOPED_TRACE(host);
        KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
        ASSERT_NE(socket, nullptr);
        socket->setAllAddresses(true);
        socket->setConnectTimeoutMilliseconds(5000);
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        EXPECT_EQ(socket->connect(host, port), 1) << socket->getLastError();
        EXPECT_STREQ(socket->getConnectedAddress().cStr(), "::1");
        EXPECT_EQ(socket->getAddressesTried(), 1);
        EXPECT_EQ(socket->send("x", 1, 1, 0), 1);
        socket->release();
        SOCKET accepted = ::accept(listener, nullptr, nullptr);
        EXPECT_NE(accepted, INVALID_SOCKET);
        ::closesocket(accepted);
    }
    ::closesocket(listener);
}
