// The operating-system seam served by the installed KyMemoryNetwork: built
// into kyhttp_memory in place of the POSIX or Winsock source. Without an
// installed network every call fails as a machine without a network would.
#include "platform/KyPlatform.h"

#include "platform/memory/KyMemoryNetwork.h"

namespace LW_HTTP {
namespace platform {

namespace {

memory::KyMemoryNetwork* network() {
    return memory::KyMemoryNetwork::installed();
}

} // namespace

int32_t startup() {
    return network() != nullptr ? network()->startup() : 0;
}

void cleanup() {
    if (network() != nullptr) {
        network()->cleanup();
    }
}

SocketHandle openSocket(int32_t type) {
    return network() != nullptr ? network()->openSocket(type) : kInvalidSocket;
}

// An in-memory socket never blocks a call that could not end, whatever its mode.
SocketHandle openNonBlockingSocket(int32_t type) {
    return openSocket(type);
}

bool setBlocking(SocketHandle handle, bool blocking) {
    (void)blocking;
    return network() != nullptr && handle != kInvalidSocket;
}

void closeSocket(SocketHandle handle) {
    if (network() != nullptr && handle != kInvalidSocket) {
        network()->closeSocket(handle);
    }
}

bool bindIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    (void)address;
    (void)port;
    return network() != nullptr && network()->bindIPv4(handle);
}

bool listenSocket(SocketHandle handle, int32_t backlog) {
    (void)backlog;
    return network() != nullptr && network()->listenSocket(handle);
}

SocketHandle acceptSocket(SocketHandle handle, uint32_t* peerAddress) {
    (void)peerAddress;
    return network() != nullptr ? network()->acceptSocket(handle) : kInvalidSocket;
}

bool connectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
    return network() != nullptr && network()->connectIPv4(handle, address, port, -1) == 1;
}

int32_t connectWithoutBlocking(SocketHandle handle, uint32_t address, uint16_t port,
                               int32_t seconds) {
    if (network() == nullptr) {
        return -1;
    }
    return network()->connectIPv4(handle, address, port, seconds < 0 ? 0 : int64_t(seconds) * 1000);
}

int32_t connectWithoutBlockingMilliseconds(SocketHandle handle, uint32_t address, uint16_t port,
                                           int32_t milliseconds) {
    if (network() == nullptr) {
        return -1;
    }
    return network()->connectIPv4(handle, address, port, milliseconds < 0 ? 0 : milliseconds);
}

int32_t sendBytes(SocketHandle handle, const void* buffer, int32_t length, int32_t flags) {
    (void)flags;
    return network() != nullptr ? network()->sendBytes(handle, buffer, length) : -1;
}

// The peer's side takes every byte at once, so nothing ever waits here either.
int32_t sendWithoutBlocking(SocketHandle handle, const void* buffer, int32_t length,
                            int32_t flags) {
    return sendBytes(handle, buffer, length, flags);
}

int32_t recvBytes(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    (void)flags;
    return network() != nullptr ? network()->recvBytes(handle, buffer, length) : -1;
}

// A look first, so that a receive never blocks here; the receive itself
// then counts (and fails) as any other does.
int32_t recvWithoutBlocking(SocketHandle handle, void* buffer, int32_t length, int32_t flags) {
    if (network() == nullptr) {
        return -1;
    }
    const int32_t seen = network()->peekWaiting(handle, buffer, length, true);
    return seen > 0 ? recvBytes(handle, buffer, length, flags) : seen;
}

int64_t holdArrivals(SocketHandle handle, int64_t bytes) {
    return network() != nullptr ? network()->holdArrivals(handle, bytes) : 0;
}

bool markArrivals(SocketHandle handle, int32_t bytes) {
    return network() != nullptr && network()->markArrivals(handle, bytes);
}

int64_t queuedBytes(SocketHandle handle) {
    return network() != nullptr ? network()->queuedBytes(handle) : -1;
}

void releaseArrivals(SocketHandle handle) {
    if (network() != nullptr) {
        network()->releaseArrivals(handle);
    }
}

int32_t peekWithoutBlocking(SocketHandle handle, void* buffer, int32_t length) {
    return network() != nullptr ? network()->peekWaiting(handle, buffer, length) : -1;
}

int32_t peekBytes(SocketHandle handle, void* buffer, int32_t length) {
    return network() != nullptr ? network()->peekBytes(handle, buffer, length) : -1;
}

int32_t waitReady(SocketHandle handle, Readiness what, int32_t seconds) {
    return network() != nullptr ? network()->waitReady(handle, what, int64_t(seconds) * 1000) : -1;
}

int32_t waitReadyMilliseconds(SocketHandle handle, Readiness what, int32_t milliseconds) {
    return network() != nullptr ? network()->waitReady(handle, what, milliseconds) : -1;
}

bool setTimeoutOption(SocketHandle handle, TimeoutOption which, const void* value,
                      int32_t valueLength) {
    (void)which;
    return network() != nullptr && handle != kInvalidSocket && value != nullptr && valueLength > 0;
}

bool resolveName(const char* name, uint32_t* address) {
    return network() != nullptr && network()->resolveName(name, address);
}

int32_t resolveAll(const char* name, NetAddress* addresses, int32_t capacity,
                   int32_t milliseconds) {
    return network() != nullptr ? network()->resolveAll(name, addresses, capacity, milliseconds)
                                : 0;
}

SocketHandle openStreamSocket(int32_t family) {
    return network() != nullptr ? network()->openStreamSocket(family) : kInvalidSocket;
}

int32_t beginConnect(SocketHandle handle, const NetAddress& address, uint16_t port) {
    return network() != nullptr ? network()->beginConnect(handle, address, port) : -1;
}

int32_t awaitConnects(const SocketHandle* handles, int32_t count, int32_t milliseconds,
                      int32_t* which) {
    if (network() == nullptr || handles == nullptr || which == nullptr || count < 1) {
        return -1;
    }
    return network()->awaitConnects(handles, count, milliseconds, which);
}

uint32_t parseDottedAddress(const char* text) {
    return memory::KyMemoryNetwork::parseDotted(text);
}

void formatDottedAddress(uint32_t address, char* text) {
    memory::KyMemoryNetwork::formatDotted(address, text);
}

int32_t lastError() {
    return network() != nullptr ? network()->lastError() : 0;
}

int64_t clockSeconds() {
    return network() != nullptr ? network()->now() : 0;
}

int64_t clockMilliseconds() {
    return network() != nullptr ? network()->nowMilliseconds() : 0;
}

// The in-memory network has no pages of its own to choose.
void preferLargePages(void* block, uint64_t length) {
    (void)block;
    (void)length;
}

void prepareForWriting(void* block, uint64_t length) {
    (void)block;
    (void)length;
}

} // namespace platform
} // namespace LW_HTTP
