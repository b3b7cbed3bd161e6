#include "KyUnansweredListener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kytest {

namespace {

// Connects that fill the queue; a stack that keeps answering past these
// does not drop requests at all.
constexpr int kMostConnects = 8;
// How long a probe connect may take before it counts as unanswered.
constexpr int kProbeMilliseconds = 300;

#ifdef _WIN32
using NativeSocket = SOCKET;
const NativeSocket kNoSocket = INVALID_SOCKET;
void closeNative(NativeSocket s) {
    ::closesocket(s);
}
bool makeNonBlocking(NativeSocket s) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
bool connectIsUnderWay() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}
// 1 when the connect completed (or failed) within milliseconds, 0 when not.
int waitConnected(NativeSocket s, int milliseconds) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, nullptr, &writable, &failed, &limit) > 0 ? 1 : 0;
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void closeNative(NativeSocket s) {
    ::close(s);
}
bool makeNonBlocking(NativeSocket s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connectIsUnderWay() {
    return errno == EINPROGRESS;
}
int waitConnected(NativeSocket s, int milliseconds) {
    pollfd entry = {s, POLLOUT, 0};
    return ::poll(&entry, 1, milliseconds) > 0 ? 1 : 0;
}
#endif

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

KyUnansweredListener::KyUnansweredListener() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) {
        return;
    }
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 0) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeNative(s);
        return;
    }
    listener = static_cast<std::intptr_t>(s);
    listenPort = ntohs(address.sin_port);
    for (int i = 0; i < kMostConnects && !ready; ++i) {
        ready = addUnacceptedConnect();
    }
}

KyUnansweredListener::~KyUnansweredListener() {
    for (std::intptr_t s : pending) {
        closeNative(static_cast<NativeSocket>(s));
    }
    if (listener != -1) {
        closeNative(static_cast<NativeSocket>(listener));
    }
#ifdef _WIN32
    WSACleanup();
#endif
}

bool KyUnansweredListener::addUnacceptedConnect() {
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) {
        return false;
    }
    pending.push_back(static_cast<std::intptr_t>(s));
    if (!makeNonBlocking(s)) {
        return false;
    }
    sockaddr_in address = loopback(listenPort);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return false; // answered at once: there was room
    }
    return connectIsUnderWay() && waitConnected(s, kProbeMilliseconds) == 0;
}

} // namespace kytest
