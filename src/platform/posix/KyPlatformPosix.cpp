#include "platform/KyPlatform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LW_HTTP {
namespace platform {

namespace {

constexpr int kMillisecondsPerSecond = 1000;
// poll takes an int of milliseconds: longer waits are cut to this, and the
// callers' deadline loops wait again.
constexpr int32_t kMaxWaitSeconds = 2000000;
constexpr int32_t kMaxWaitMilliseconds = kMaxWaitSeconds * kMillisecondsPerSecond;

int toDescriptor(SocketHandle handle) {
    return static_cast<int>(handle);
}

SocketHandle toHandle(int descriptor) {
    return descriptor < 0 ? kInvalidSocket : static_cast<SocketHandle>(descriptor);
}

sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

// A connect cut short by a signal goes on in the background: wait for it to
// finish and read its outcome.
bool finishInterruptedConnect(int descriptor) {
    pollfd entry = {descriptor, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    errno = error;
    return error == 0;
}

int64_t monotonicMilliseconds() {
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec) * kMillisecondsPerSecond +
           now.tv_nsec / (1000000000 / kMillisecondsPerSecond);
}

// Waits for a connect under way on a non-blocking descriptor: 1 connected,
// 0 not within milliseconds (errno ETIMEDOUT), -1 failed (errno tells why).
// A signal does not lengthen the wait.
int32_t awaitConnect(int descriptor, int32_t milliseconds) {
    const int64_t end = monotonicMilliseconds() + milliseconds;
    pollfd entry = {descriptor, POLLOUT, 0};
    int ready;
    do {
        const int64_t left = end - monotonicMilliseconds();
        ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return -1;
    }
    if (ready == 0) {
        errno = ETIMEDOUT;
        return 0;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return -1;
    }
    errno = error;
    return error == 0 ? 1 : -1;
}

// A wait in milliseconds for poll: at least 0, at most kMaxWaitMilliseconds.
// The clock counts whole milliseconds, so the moment a caller's limit was
// counted from may lie almost one before the clock's reading: a wait that is
// let run one longer never ends before the caller's time.
int32_t boundedWait(int32_t milliseconds) {
    if (milliseconds <= 0) {
        return 0;
    }
    return milliseconds >= kMaxWaitMilliseconds ? kMaxWaitMilliseconds : milliseconds + 1;
}

// A wait in seconds as milliseconds, within the same bounds.
int32_t secondsAsWait(int32_t seconds) {
    if (seconds < 0) {
        return 0;
    }
    return seconds > kMaxWaitSeconds ? kMaxWaitMilliseconds : seconds * kMillisecondsPerSecond;
}

} // namespace

int32_t startup() {
    return 0;
}

void cleanup() {}

SocketHandle openSocket(int32_t type) {
    return toHandle(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
}

SocketHandle openNonBlockingSocket(int32_t type) {
    return toHandle(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

bool setBlocking(SocketHandle handle, bool blocking) {
    int nonBlocking = blocking ? 0 : 1; // one call, where fcntl would take two
    return ::ioctl(toDescriptor(handle), FIONBIO, &nonBlocking) == 0;
}

void closeSocket(SocketHandle handle) {
    if (handle == kInvalidSocket) {
        return;
    }
    // No retry on EINTR: the descriptor is released either way on Linux, and
    // a second close could hit a descriptor someone else just opened.
    ::close(toDescriptor(handle));
}

bool bindIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    sockaddr_in local = makeAddress(address, port);
    return ::bind(toDescriptor(handle), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool listenSocket(SocketHandle handle, int32_t backlog) {
    return ::listen(toDescriptor(handle), backlog) == 0;
}

SocketHandle acceptSocket(SocketHandle handle, uint32_t* peerAddress) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    int descriptor;
    do {
        socklen_t length = sizeof peer;
        descriptor = ::accept4(toDescriptor(handle), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 && peerAddress != nullptr) {
        *peerAddress = peer.sin_addr.s_addr;
    }
    return toHandle(descriptor);
}

bool connectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    sockaddr_in remote = makeAddress(address, port);
    int descriptor = toDescriptor(handle);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        return true;
    }
    return errno == EINTR && finishInterruptedConnect(descriptor);
}

int32_t connectWithoutBlocking(SocketHandle handle, uint32_t address, uint16_t port,
                               int32_t seconds) {
    return connectWithoutBlockingMilliseconds(handle, address, port, secondsAsWait(seconds));
}

int32_t connectWithoutBlockingMilliseconds(SocketHandle handle, uint32_t address, uint16_t port,
                                           int32_t milliseconds) {
    const int descriptor = toDescriptor(handle);
    sockaddr_in remote = makeAddress(address, port);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        return 1;
    }
    return errno == EINPROGRESS || errno == EINTR
               ? awaitConnect(descriptor, boundedWait(milliseconds))
               : -1;
}

int32_t sendBytes(SocketHandle handle, const void* buffer, int32_t length, int32_t flags) {
    ssize_t n;
    do {
        n = ::send(toDescriptor(handle), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t sendWithoutBlocking(SocketHandle handle, const void* buffer, int32_t length,
                            int32_t flags) {
    int32_t n = sendBytes(handle, buffer, length, flags | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return n;
}

int32_t recvBytes(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    ssize_t n;
    do {
        n = ::recv(toDescriptor(handle), buffer, static_cast<size_t>(length), flags);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t recvWithoutBlocking(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    int32_t n = recvBytes(handle, buffer, length, flags | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return kNothingWaiting;
    }
    return n;
}

int32_t peekWithoutBlocking(SocketHandle handle, void* buffer, int32_t length) {
    return recvWithoutBlocking(handle, buffer, length, MSG_PEEK);
}

int32_t peekBytes(SocketHandle handle, void* buffer, int32_t length) {
    return recvBytes(handle, buffer, length, MSG_PEEK);
}

namespace {

bool setIntOption(SocketHandle handle, int option, int value) {
    return ::setsockopt(toDescriptor(handle), SOL_SOCKET, option, &value, sizeof value) == 0;
}

} // namespace

int64_t holdArrivals(SocketHandle handle, int64_t bytes) {
#if defined(__linux__) && defined(SO_PEEK_OFF)
    if (bytes < 1) {
        return 0;
    }
    const int kept = errno; // a refusal is no socket error to report
    // A kernel whose stream sockets keep no peek offset refuses this, and
    // nothing has changed.
    if (!setIntOption(handle, SO_PEEK_OFF, 0)) {
        errno = kept;
        return 0;
    }
    // Asking to be woken only at so many bytes also lets the receive buffer
    // grow to hold them; the kernel cuts the mark to what its buffers allow,
    // and tells what it kept.
    const int wanted = bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
    int granted = 0;
    socklen_t length = sizeof granted;
    if (!setIntOption(handle, SO_RCVLOWAT, wanted) ||
        ::getsockopt(toDescriptor(handle), SOL_SOCKET, SO_RCVLOWAT, &granted, &length) != 0 ||
        granted < 1 || !setIntOption(handle, SO_RCVLOWAT, 1)) {
        releaseArrivals(handle);
        errno = kept;
        return 0;
    }
    return granted;
#else
    (void)handle;
    (void)bytes;
    return 0;
#endif
}

bool markArrivals(SocketHandle handle, int32_t bytes) {
    return setIntOption(handle, SO_RCVLOWAT, bytes < 1 ? 1 : bytes);
}

int64_t queuedBytes(SocketHandle handle) {
    int queued = 0;
    if (::ioctl(toDescriptor(handle), FIONREAD, &queued) != 0 || queued < 0) {
        return -1;
    }
    return queued;
}

void releaseArrivals(SocketHandle handle) {
    const int kept = errno;
    setIntOption(handle, SO_RCVLOWAT, 1);
#ifdef SO_PEEK_OFF
    setIntOption(handle, SO_PEEK_OFF, -1);
#endif
    errno = kept;
}

int32_t waitReady(SocketHandle handle, Readiness what, int32_t seconds) {
    return waitReadyMilliseconds(handle, what, secondsAsWait(seconds));
}

int32_t waitReadyMilliseconds(SocketHandle handle, Readiness what, int32_t milliseconds) {
    const int32_t wait = boundedWait(milliseconds);
    short events = what == Readiness::Readable ? POLLIN : POLLOUT;
    pollfd entry = {toDescriptor(handle), events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, wait);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return -1;
    }
    if (ready == 0) {
        errno = ETIMEDOUT; // so that lastError() tells the time-out, not an older error
    }
    // An error or hang-up counts as ready, as select reports it: the next
    // recv or send then tells what happened.
    return ready > 0 ? 1 : 0;
}

bool setTimeoutOption(SocketHandle handle, TimeoutOption which, const void* value,
                      int32_t valueLength) {
    int option = which == TimeoutOption::Receive ? SO_RCVTIMEO : SO_SNDTIMEO;
    return ::setsockopt(toDescriptor(handle), SOL_SOCKET, option, value,
                        static_cast<socklen_t>(valueLength)) == 0;
}

bool resolveName(const char* name, uint32_t* address) {
    if (name == nullptr) {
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
    bool ok = found->ai_family == AF_INET && found->ai_addr != nullptr;
    if (ok) {
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        // The all-ones address is what the dotted form refuses: it resolves
        // nothing here either, so 255.255.255.255 stays unreachable.
        ok = *address != kInvalidAddress;
    }
    ::freeaddrinfo(found);
    return ok;
}

uint32_t parseDottedAddress(const char* text) {
    if (text == nullptr) {
        return kInvalidAddress;
    }
    return ::inet_addr(text);
}

void formatDottedAddress(uint32_t address, char* text) {
    in_addr value;
    value.s_addr = address;
    if (::inet_ntop(AF_INET, &value, text, kDottedAddressSize) == nullptr) {
        text[0] = '\0';
    }
}

int32_t lastError() {
    int error = errno;
    if (error == ECONNRESET || error == EPIPE) {
        return kErrorConnectionReset;
    }
    // A socket time-out option ends a blocked call with EAGAIN.
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) {
        return kErrorTimedOut;
    }
    return error;
}

int64_t clockSeconds() {
    return clockMilliseconds() / kMillisecondsPerSecond;
}

int64_t clockMilliseconds() {
    return monotonicMilliseconds();
}

void preferLargePages(void* block, uint64_t length) {
#ifdef MADV_HUGEPAGE
    // Only the whole large pages inside the block can be backed so. It is an
    // advice: a kernel that does not take it changes nothing.
    constexpr uintptr_t kLargePageBytes = uintptr_t{2} * 1024 * 1024;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    if (first == 0 || first > UINTPTR_MAX - kLargePageBytes ||
        length > UINTPTR_MAX - kLargePageBytes - first) {
        return;
    }
    const uintptr_t start = (first + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t end = (first + length) & ~(kLargePageBytes - 1);
    if (end > start) {
        const int kept = errno; // a refused advice is no socket error to report
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        errno = kept;
    }
#else
    (void)block;
    (void)length;
#endif
}

void prepareForWriting(void* block, uint64_t length) {
#ifdef MADV_POPULATE_WRITE
    // Only the whole pages inside the block: the others may hold bytes of
    // another owner, which a hint has no business with.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return;
    }
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    if (first == 0 || first > UINTPTR_MAX - page || length > UINTPTR_MAX - page - first) {
        return;
    }
    const uintptr_t start = (first + page - 1) & ~(page - 1);
    const uintptr_t end = (first + length) & ~(page - 1);
    if (end > start) {
        const int kept = errno; // a kernel without this advice refuses it: no error to report
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
        errno = kept;
    }
#else
    (void)block;
    (void)length;
#endif
}

} // namespace platform
} // namespace LW_HTTP
