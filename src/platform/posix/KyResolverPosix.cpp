// Name resolution and the connects of several addresses at once, on POSIX.
// The lookup runs through glibc's getaddrinfo_a: its worker thread belongs
// to the C library, and a lookup the caller gives up on finishes there.
#include "platform/KyPlatform.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/KyAddressList.h"

namespace LW_HTTP {
namespace platform {

namespace {

using addresslist::copyAddresses;

constexpr int kMillisecondsPerSecond = 1000;
constexpr int32_t kMostConnectsAtOnce = 64;

enum LookupState : int { kWaiting = 0, kDone = 1, kAbandoned = 2 };

// Everything a lookup touches, on the heap: whoever comes second of the
// caller (giving up or taking the answer) and the completion frees it.
struct Lookup {
    gaicb request;
    addrinfo hints;
    sigevent notification;
    std::atomic<int> state{kWaiting};
    int wake[2] = {-1, -1}; // the completion writes a byte to wake[1]
    char name[1];           // the rest of the block holds the whole name
};

void freeLookup(Lookup* lookup) {
    if (lookup->request.ar_result != nullptr) {
        ::freeaddrinfo(lookup->request.ar_result);
    }
    ::close(lookup->wake[0]);
    ::close(lookup->wake[1]);
    lookup->~Lookup();
    std::free(lookup);
}

void lookupCompleted(sigval value) {
    Lookup* lookup = static_cast<Lookup*>(value.sival_ptr);
    const char byte = 1;
    ssize_t written;
    do {
        written = ::write(lookup->wake[1], &byte, 1);
    } while (written < 0 && errno == EINTR);
    if (lookup->state.exchange(kDone) == kAbandoned) {
        freeLookup(lookup);
    }
}

Lookup* newLookup(const char* name) {
    const size_t length = std::strlen(name);
    void* block = std::malloc(sizeof(Lookup) + length);
    if (block == nullptr) {
        return nullptr;
    }
    Lookup* lookup = new (block) Lookup();
    std::memcpy(lookup->name, name, length + 1);
    if (::pipe2(lookup->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        lookup->~Lookup();
        std::free(block);
        return nullptr;
    }
    std::memset(&lookup->hints, 0, sizeof lookup->hints);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_ADDRCONFIG;
    std::memset(&lookup->request, 0, sizeof lookup->request);
    lookup->request.ar_name = lookup->name;
    lookup->request.ar_request = &lookup->hints;
    std::memset(&lookup->notification, 0, sizeof lookup->notification);
    lookup->notification.sigev_notify = SIGEV_THREAD;
    lookup->notification.sigev_notify_function = lookupCompleted;
    lookup->notification.sigev_value.sival_ptr = lookup;
    return lookup;
}

int64_t monotonicMilliseconds() {
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec) * kMillisecondsPerSecond + now.tv_nsec / 1000000;
}

// Waits for the completion's byte until end (-1: no end): true when it came.
bool awaitCompletion(const Lookup& lookup, int64_t end) {
    pollfd entry = {lookup.wake[0], POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (end >= 0) {
            const int64_t left = end - monotonicMilliseconds();
            wait = left > 0 ? static_cast<int>(left < INT32_MAX ? left : INT32_MAX) : 0;
        }
        const int ready = ::poll(&entry, 1, wait);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Gives a lookup up: cancelled when it has not started, else left to its
// completion, which then frees it. True when its answer came after all.
bool abandon(Lookup* lookup) {
    if (::gai_cancel(&lookup->request) == EAI_CANCELED) {
        freeLookup(lookup); // a cancelled request is never completed
        return false;
    }
    if (lookup->state.exchange(kAbandoned) == kDone) {
        return true;
    }
    return false;
}

} // namespace

int32_t resolveAll(const char* name, NetAddress* addresses, int32_t capacity,
                   int32_t milliseconds) {
    const int32_t answered = addresslist::answerWithoutLookup(name, addresses, capacity);
    if (answered >= 0) {
        return answered;
    }
    Lookup* lookup = newLookup(name);
    if (lookup == nullptr) {
        return 0;
    }
    gaicb* list[1] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, &lookup->notification) != 0) {
        freeLookup(lookup);
        return 0;
    }
    const int64_t end = milliseconds >= 0 ? monotonicMilliseconds() + milliseconds : -1;
    if (!awaitCompletion(*lookup, end) && !abandon(lookup)) {
        errno = ETIMEDOUT;
        return kResolveTimedOut;
    }
    // Here the completion has run (or is past its last touch of the block).
    while (lookup->state.load() != kDone && lookup->state.load() != kAbandoned) {
        awaitCompletion(*lookup, -1);
    }
    int32_t count = 0;
    if (::gai_error(&lookup->request) == 0) {
        count = copyAddresses(lookup->request.ar_result, addresses, capacity);
    }
    freeLookup(lookup);
    return count;
}

SocketHandle openStreamSocket(int32_t family) {
    const int domain = family == kFamilyIPv6 ? AF_INET6 : AF_INET;
    const int descriptor = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return descriptor < 0 ? kInvalidSocket : static_cast<SocketHandle>(descriptor);
}

int32_t beginConnect(SocketHandle handle, const NetAddress& address, uint16_t port) {
    sockaddr_storage storage;
    const socklen_t length =
        static_cast<socklen_t>(addresslist::socketAddressOf(address, port, &storage));
    if (::connect(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        return 1;
    }
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

int32_t awaitConnects(const SocketHandle* handles, int32_t count, int32_t milliseconds,
                      int32_t* which) {
    if (handles == nullptr || which == nullptr || count < 1 || count > kMostConnectsAtOnce) {
        errno = EINVAL;
        return -1;
    }
    pollfd entries[kMostConnectsAtOnce];
    for (int32_t i = 0; i < count; ++i) {
        entries[i] = pollfd{static_cast<int>(handles[i]), POLLOUT, 0};
    }
    const int64_t end = monotonicMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
    int ready;
    do {
        const int64_t left = end - monotonicMilliseconds();
        ready = ::poll(entries, nfds_t(count), left > 0 ? static_cast<int>(left) : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        if (ready == 0) {
            errno = ETIMEDOUT;
        }
        return ready == 0 ? 0 : -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].revents == 0) {
            continue;
        }
        *which = i;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(entries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return -1;
        }
        errno = error;
        return error == 0 ? 1 : -1;
    }
    return 0;
}

} // namespace platform
} // namespace LW_HTTP
