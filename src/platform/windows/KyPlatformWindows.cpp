#include "platform/KyPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include <cstring>

#include "platform/windows/KyInetAddr.h"

namespace LW_HTTP {
namespace platform {

static_assert(sizeof(SOCKET) == sizeof(SocketHandle) && INVALID_SOCKET == kInvalidSocket,
              "a SocketHandle holds a Winsock SOCKET, and no handle is the same all-ones value");

namespace {

// Windows Sockets 2.2, the version that every Windows since 98 offers, and
// the one that getaddrinfo and inet_ntop belong to.
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

SOCKET toSocket(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

SocketHandle toHandle(SOCKET socket) {
    return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
}

sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

// Socket handles are inheritable by default: a process that the host starts
// later would keep the connection open. Clearing the flag is the Windows form
// of close-on-exec; a failure leaves a working socket, so it is not fatal.
SocketHandle notInherited(SOCKET socket) {
    if (socket != INVALID_SOCKET) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
    return toHandle(socket);
}

// Switches the socket between blocking and non-blocking calls; true on success.
bool setNonBlocking(SOCKET socket, bool nonBlocking) {
    u_long value = nonBlocking ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &value) == 0;
}

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

// select's limit for a wait of milliseconds (below 0 as 0).
timeval millisecondsLimit(int64_t milliseconds) {
    const int64_t wait = milliseconds < 0 ? 0 : milliseconds;
    timeval limit;
    limit.tv_sec = static_cast<long>(wait / kMillisecondsPerSecond);
    limit.tv_usec =
        static_cast<long>((wait % kMillisecondsPerSecond) * kMicrosecondsPerMillisecond);
    return limit;
}

// A wait of seconds in milliseconds (below 0 as 0).
int64_t secondsAsWait(int32_t seconds) {
    return seconds < 0 ? 0 : seconds * kMillisecondsPerSecond;
}

// The clock reading at which a wait of milliseconds (below 0 as 0) from now
// may end. The clock counts whole milliseconds, so the moment the wait was
// counted from may lie almost one before the reading: a wait that is let
// run one longer never ends before the caller's time.
int64_t waitEnd(int64_t milliseconds) {
    return clockMilliseconds() + (milliseconds > 0 ? milliseconds + 1 : 0);
}

// The time left until end on the clock, 0 once it has come.
int64_t waitLeft(int64_t end) {
    const int64_t left = end - clockMilliseconds();
    return left > 0 ? left : 0;
}

// select may come back a tick before its limit: a wait that it ended too
// early is taken up again until the clock has reached its end.
bool endedEarly(int ready, int64_t end) {
    return ready == 0 && clockMilliseconds() < end;
}

// Waits for a connect under way on a non-blocking socket: 1 connected, 0 not
// within milliseconds (WSAETIMEDOUT), -1 failed. Winsock reports a failed
// connect in the except set, a completed one in the write set.
int32_t awaitConnect(SOCKET socket, int64_t milliseconds) {
    const int64_t end = waitEnd(milliseconds);
    fd_set writable;
    fd_set failed;
    int ready;
    do {
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval limit = millisecondsLimit(waitLeft(end));
        ready = ::select(0, nullptr, &writable, &failed, &limit);
    } while (endedEarly(ready, end));
    if (ready == SOCKET_ERROR) {
        return -1;
    }
    if (ready == 0) {
        ::WSASetLastError(WSAETIMEDOUT);
        return 0;
    }
    if (FD_ISSET(socket, &failed)) {
        int error = 0;
        int length = sizeof error;
        const bool told = ::getsockopt(socket, SOL_SOCKET, SO_ERROR,
                                       reinterpret_cast<char*>(&error), &length) == 0 &&
                          error != 0;
        ::WSASetLastError(told ? error : WSAECONNREFUSED);
        return -1;
    }
    return 1;
}

} // namespace

// A library that can offer only an older version still starts; it is
// stopped again and counts as not started.
int32_t startup() {
    WSADATA data;
    const int result = ::WSAStartup(kWinsockVersion, &data);
    if (result == 0 && data.wVersion != kWinsockVersion) {
        ::WSACleanup();
        return WSAVERNOTSUPPORTED;
    }
    return result;
}

void cleanup() {
    ::WSACleanup();
}

// Made non-inheritable from the start: clearing the flag afterwards can fail
// without a word where a layered network filter owns the handle. Windows
// before 7 SP1 does not know the flag; there it is cleared afterwards.
// Overlapped, as socket() makes them: the time-out options need it.
SocketHandle openSocket(int32_t type) {
    SOCKET socket = ::WSASocketW(AF_INET, type, 0, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        return notInherited(::socket(AF_INET, type, 0));
    }
    return toHandle(socket);
}

// Winsock makes no socket non-blocking from the start: the mode is switched
// once it is made.
SocketHandle openNonBlockingSocket(int32_t type) {
    const SocketHandle handle = openSocket(type);
    if (handle != kInvalidSocket && !setNonBlocking(toSocket(handle), true)) {
        closeSocket(handle);
        return kInvalidSocket;
    }
    return handle;
}

bool setBlocking(SocketHandle handle, bool blocking) {
    return setNonBlocking(toSocket(handle), !blocking);
}

void closeSocket(SocketHandle handle) {
    if (handle == kInvalidSocket) {
        return;
    }
    ::closesocket(toSocket(handle));
}

bool bindIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    sockaddr_in local = makeAddress(address, port);
    return ::bind(toSocket(handle), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool listenSocket(SocketHandle handle, int32_t backlog) {
    return ::listen(toSocket(handle), backlog) == 0;
}

SocketHandle acceptSocket(SocketHandle handle, uint32_t* peerAddress) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    SOCKET accepted = ::accept(toSocket(handle), reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted != INVALID_SOCKET && peerAddress != nullptr) {
        *peerAddress = peer.sin_addr.s_addr;
    }
    return notInherited(accepted);
}

bool connectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    sockaddr_in remote = makeAddress(address, port);
    return ::connect(toSocket(handle), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

namespace {

// Starts the connect and waits for it within limit.
int32_t connectWithin(SocketHandle handle, uint32_t address, uint16_t port, int64_t milliseconds) {
    const SOCKET socket = toSocket(handle);
    sockaddr_in remote = makeAddress(address, port);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        return 1;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? awaitConnect(socket, milliseconds) : -1;
}

} // namespace

int32_t connectWithoutBlocking(SocketHandle handle, uint32_t address, uint16_t port,
                               int32_t seconds) {
    return connectWithin(handle, address, port, secondsAsWait(seconds));
}

int32_t connectWithoutBlockingMilliseconds(SocketHandle handle, uint32_t address, uint16_t port,
                                           int32_t milliseconds) {
    return connectWithin(handle, address, port, milliseconds);
}

// Winsock raises no signal when the peer has gone: send just fails.
int32_t sendBytes(SocketHandle handle, const void* buffer, int32_t length, int32_t flags) {
    int n = ::send(toSocket(handle), static_cast<const char*>(buffer), length, flags);
    return n == SOCKET_ERROR ? -1 : n;
}

// Winsock has no per-call flag for "do not wait": the socket is non-blocking
// for this one call only.
int32_t sendWithoutBlocking(SocketHandle handle, const void* buffer, int32_t length,
                            int32_t flags) {
    if (!setNonBlocking(toSocket(handle), true)) {
        return -1;
    }
    int n = ::send(toSocket(handle), static_cast<const char*>(buffer), length, flags);
    int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    setNonBlocking(toSocket(handle), false);
    if (n != SOCKET_ERROR) {
        return n;
    }
    if (error == WSAEWOULDBLOCK) {
        return 0;
    }
    ::WSASetLastError(error);
    return -1;
}

int32_t recvBytes(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    int n = ::recv(toSocket(handle), static_cast<char*>(buffer), length, flags);
    return n == SOCKET_ERROR ? -1 : n;
}

// Non-blocking for this one call as well. (A select that does not wait is
// no guarantee: it may count what the receive does not take, an urgent byte
// for one; FIONREAD could not tell a closed peer from a silent one.)
int32_t recvWithoutBlocking(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    if (!setNonBlocking(toSocket(handle), true)) {
        return -1;
    }
    const int n = ::recv(toSocket(handle), static_cast<char*>(buffer), length, flags);
    const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    setNonBlocking(toSocket(handle), false);
    if (n != SOCKET_ERROR) {
        return n;
    }
    if (error == WSAEWOULDBLOCK) {
        return kNothingWaiting;
    }
    ::WSASetLastError(error);
    return -1;
}

// Winsock keeps no peek offset: a body is never held on the socket here.
int64_t holdArrivals(SocketHandle, int64_t) {
    return 0;
}

bool markArrivals(SocketHandle, int32_t) {
    return false;
}

int64_t queuedBytes(SocketHandle) {
    return -1;
}

void releaseArrivals(SocketHandle) {}

int32_t peekWithoutBlocking(SocketHandle handle, void* buffer, int32_t length) {
    return recvWithoutBlocking(handle, buffer, length, MSG_PEEK);
}

int32_t peekBytes(SocketHandle handle, void* buffer, int32_t length) {
    return recvBytes(handle, buffer, length, MSG_PEEK);
}

namespace {

// Winsock's fd_set is a counted array of handles, not a bitmap indexed by
// descriptor number, so one handle of any value fits.
int32_t waitWithin(SocketHandle handle, Readiness what, int64_t milliseconds) {
    const int64_t end = waitEnd(milliseconds);
    fd_set wanted;
    fd_set* readable = what == Readiness::Readable ? &wanted : nullptr;
    fd_set* writable = what == Readiness::Writable ? &wanted : nullptr;
    // The except set of a connected socket reports urgent bytes, which no
    // ordinary receive takes, so it stays out: counted as ready, an urgent
    // byte would end every wait at once. A reset or a close shows in the
    // read set; a failed connect in the except set is awaitConnect's business.
    // The first argument is ignored by Winsock.
    int ready;
    do {
        FD_ZERO(&wanted);
        FD_SET(toSocket(handle), &wanted);
        timeval limit = millisecondsLimit(waitLeft(end));
        ready = ::select(0, readable, writable, nullptr, &limit);
    } while (endedEarly(ready, end));
    if (ready == SOCKET_ERROR) {
        return -1;
    }
    if (ready == 0) {
        ::WSASetLastError(WSAETIMEDOUT); // so that lastError() tells the time-out
        return 0;
    }
    // A failure counts as ready, as poll reports an error on POSIX: the
    // next recv or send then tells what happened.
    return 1;
}

} // namespace

int32_t waitReady(SocketHandle handle, Readiness what, int32_t seconds) {
    return waitWithin(handle, what, secondsAsWait(seconds));
}

int32_t waitReadyMilliseconds(SocketHandle handle, Readiness what, int32_t milliseconds) {
    return waitWithin(handle, what, milliseconds);
}

bool setTimeoutOption(SocketHandle handle, TimeoutOption which, const void* value,
                      int32_t valueLength) {
    int option = which == TimeoutOption::Receive ? SO_RCVTIMEO : SO_SNDTIMEO;
    return ::setsockopt(toSocket(handle), SOL_SOCKET, option, static_cast<const char*>(value),
                        valueLength) == 0;
}

// The first IPv4 address of the answer, as gethostbyname's first entry was.
bool resolveName(const char* name, uint32_t* address) {
    // An empty name is no host, though a resolver may answer it with the local one.
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool ok = found->ai_family == AF_INET && found->ai_addr != nullptr &&
              found->ai_addrlen >= sizeof(sockaddr_in);
    if (ok) {
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        // The all-ones address is what the dotted form refuses: it resolves nothing here either.
        ok = *address != kInvalidAddress;
    }
    ::freeaddrinfo(found);
    return ok;
}

uint32_t parseDottedAddress(const char* text) {
    return readInetAddr(text);
}

void formatDottedAddress(uint32_t address, char* text) {
    in_addr value;
    value.s_addr = address;
    if (::inet_ntop(AF_INET, &value, text, kDottedAddressSize) == nullptr) {
        text[0] = '\0';
    }
}

// Winsock's own numbers already are the ones the socket layer tests
// (WSAECONNRESET 10054, WSAETIMEDOUT 10060). A connection that the stack
// aborted (10053) or that was shut down (10058) is as gone as a reset one:
// a send after the peer's close then reads as on POSIX.
int32_t lastError() {
    const int error = ::WSAGetLastError();
    if (error == WSAECONNABORTED || error == WSAESHUTDOWN) {
        return kErrorConnectionReset;
    }
    return error;
}

int64_t clockSeconds() {
    return clockMilliseconds() / kMillisecondsPerSecond;
}

// The performance counter never goes backwards, unlike the calendar clock,
// which the user or time synchronisation may set, and reads to the
// millisecond: the tick count moves in steps of about 16 ms, so a limit
// counted from a reading that lagged by a step would end that much early.
// Both calls always succeed from Windows XP on.
int64_t clockMilliseconds() {
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER counter = {};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    const int64_t perSecond = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    const int64_t count = counter.QuadPart;
    // Apart, so that the product cannot overflow however long the system runs.
    return count / perSecond * kMillisecondsPerSecond +
           count % perSecond * kMillisecondsPerSecond / perSecond;
}

// Large pages on Windows need the lock-pages privilege, which a host rarely
// holds, and memory allocated for them apart: the ordinary pages stay.
void preferLargePages(void* block, uint64_t length) {
    (void)block;
    (void)length;
}

// Windows offers no call that readies pages for writing without writing them.
void prepareForWriting(void* block, uint64_t length) {
    (void)block;
    (void)length;
}

} // namespace platform
} // namespace LW_HTTP
