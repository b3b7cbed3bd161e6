#include "net/KySocket.h"

#include <new>

#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

// Texts of the codes 0 to -16, indexed by the negated code.
constexpr const char* kErrorTexts[] = {
    "No error",
    "Unknown Error",
    "Fatal error",
    "Can't bind to the given address/port/protocal",
    "can't Listen",
    "can't resolve server ip ,may be dns error or the server is not exist at all",
    "Must call WSAStartup() first (win32-only) ",
    "Can't connect to server",
    "Create socket failed",
    "Bind failed",
    "Send failed",
    "Recv failed",
    "Accept failed",
    "Timeout",
    "Connection reset by peer",
    "Invalid package",
    "Invalid data",
};

// The last code of the table above; lower ones belong to subclasses.
constexpr int32_t kLowestKnownCode = -16;
// INADDR_ANY: bind to every local address.
constexpr uint32_t kAnyAddress = 0;
constexpr int64_t kMillisecondsPerSecond = 1000;
// The longest single wait the platform is asked for (about 24 days; a call
// whose time runs longer ends there as on a time-out, as the platform's own
// waits are cut). Below INT32_MAX, which tells a connect without any limit.
constexpr int64_t kLongestWait = INT32_MAX - 1;

// seconds as milliseconds (0 or less: 0).
int64_t secondsToMilliseconds(int32_t seconds) {
    return seconds > 0 ? int64_t(seconds) * kMillisecondsPerSecond : 0;
}

bool isKnownCode(int32_t code) {
    return code <= 0 && code >= kLowestKnownCode;
}

platform::SocketHandle toPlatform(uintptr_t handle) {
    return static_cast<platform::SocketHandle>(handle);
}

// After a failed pass the platform's own error, when it says reset or timed
// out, replaces the recorded code.
void refineFailure(int32_t& lastError) {
    int32_t platformError = platform::lastError();
    if (platformError == platform::kErrorConnectionReset) {
        lastError = -14;
    } else if (platformError == platform::kErrorTimedOut) {
        lastError = -13;
    }
}

} // namespace

KySocket::KySocket() : handle(platform::kInvalidSocket) {
    // A failed start shows as failing socket calls; only a start that
    // succeeded is ended again.
    socketLibraryStarted = platform::startup() == 0;
}

KySocket::~KySocket() {
    close();
    if (socketLibraryStarted) {
        platform::cleanup();
    }
}

int32_t KySocket::create(uint16_t port, int32_t type, const char* localAddress) {
    close();
    if (!openHandle(type)) {
        lastError = -8;
        return 0;
    }
    if (port == 0) {
        return 1;
    }
    return bind(port, localAddress);
}

int32_t KySocket::bind(uint16_t port, const char* localAddress) {
    uint32_t address =
        localAddress != nullptr ? platform::parseDottedAddress(localAddress) : kAnyAddress;
    if (!platform::bindIPv4(toPlatform(handle), address, port)) {
        lastError = -9;
        return 0;
    }
    return 1;
}

KySocket* KySocket::accept(KySimpleString* peerAddress) {
    ensureBlocking();
    uint32_t peer = 0;
    platform::SocketHandle accepted = platform::acceptSocket(toPlatform(handle), &peer);
    if (accepted == platform::kInvalidSocket) {
        lastError = -12;
        return nullptr;
    }
    KySocket* socket = new (std::nothrow) KySocket();
    if (socket == nullptr) {
        platform::closeSocket(accepted);
        lastError = -12;
        return nullptr;
    }
    socket->handle = accepted;
    if (peerAddress != nullptr) {
        char text[platform::kDottedAddressSize];
        platform::formatDottedAddress(peer, text);
        peerAddress->assign(text);
    }
    return socket;
}

int32_t KySocket::getErrorText(KySimpleString& text) {
    if (!isKnownCode(lastError)) {
        lastError = -2;
    }
    text.assign(kErrorTexts[-lastError]);
    return 1;
}

int32_t KySocket::getErrorCode(int32_t& code) {
    if (!isKnownCode(lastError)) {
        lastError = -2;
    }
    code = lastError;
    return 1;
}

int32_t KySocket::close() {
    platform::closeSocket(toPlatform(handle));
    handle = platform::kInvalidSocket;
    heldReceiveFailure = 0; // it belonged to the connection just closed
    handleBlocks = true;
    answerPending = false;
    holdGranted = 0;
    heldBytes = 0;
    return 1;
}

bool KySocket::openHandle(int32_t type) {
    handleBlocks = !connectIsBounded();
    handle = handleBlocks ? platform::openSocket(type) : platform::openNonBlockingSocket(type);
    return handle != platform::kInvalidSocket;
}

bool KySocket::stopBlocking() {
    if (handleBlocks && handle != platform::kInvalidSocket) {
        handleBlocks = !platform::setBlocking(toPlatform(handle), false);
    }
    return !handleBlocks;
}

void KySocket::ensureBlocking() {
    if (!handleBlocks && handle != platform::kInvalidSocket) {
        // Left as it was when the switch fails: the call then reports it.
        handleBlocks = platform::setBlocking(toPlatform(handle), true);
    }
}

int32_t KySocket::connect(const char* host, uint16_t port) {
    const int64_t start = platform::clockSeconds();
    const int64_t startMilliseconds = platform::clockMilliseconds();
    if (allAddresses) {
        return connectAnyAddress(host, port, start, startMilliseconds);
    }
    uint32_t address = 0;
    // The name lookup comes first; a dotted address is the fallback.
    if (!platform::resolveName(host, &address)) {
        address = platform::parseDottedAddress(host);
        if (address == platform::kInvalidAddress) {
            lastError = -5;
            return 0;
        }
    }
    const int32_t left = connectMillisecondsLeft(start, startMilliseconds);
    if (left == INT32_MAX) {
        ensureBlocking();
        if (!platform::connectIPv4(toPlatform(handle), address, port)) {
            lastError = -7;
            return 0;
        }
        return 1;
    }
    // A host that drops the connection request would hold a blocking connect
    // for minutes of retries: the wait is bounded like every other one.
    int32_t connected = 0;
    if (left >= 0) {
        connected = stopBlocking() ? platform::connectWithoutBlockingMilliseconds(
                                         toPlatform(handle), address, port, left)
                                   : -1;
    }
    if (connected != 1) {
        lastError = connected == 0 ? -13 : -7;
        return 0;
    }
    return 1;
}

int32_t KySocket::setOption(int32_t which, const void* value, int32_t valueLength) {
    platform::SocketHandle socket = toPlatform(handle);
    switch (which) {
    case 1:
        return platform::setTimeoutOption(socket, platform::TimeoutOption::Receive, value,
                                          valueLength)
                   ? 1
                   : 0;
    case 2:
        return platform::setTimeoutOption(socket, platform::TimeoutOption::Send, value, valueLength)
                   ? 1
                   : 0;
    case 3: {
        bool receiveSet = platform::setTimeoutOption(socket, platform::TimeoutOption::Receive,
                                                     value, valueLength);
        bool sendSet =
            platform::setTimeoutOption(socket, platform::TimeoutOption::Send, value, valueLength);
        return receiveSet && sendSet ? 1 : 0;
    }
    default:
        return 0;
    }
}

void KySocket::setTimeout(int32_t seconds) {
    timeoutSeconds = seconds;
}

void KySocket::setDeadlineAfter(int32_t seconds) {
    setDeadlineAfterMilliseconds(secondsToMilliseconds(seconds));
}

void KySocket::setDeadlineAfterMilliseconds(int64_t milliseconds) {
    deadline = milliseconds > 0 ? platform::clockMilliseconds() + milliseconds : 0;
}

void KySocket::setConnectTimeout(int32_t seconds) {
    setConnectTimeoutMilliseconds(secondsToMilliseconds(seconds));
}

void KySocket::setConnectTimeoutMilliseconds(int64_t milliseconds) {
    connectTimeoutMilliseconds = milliseconds > 0 ? milliseconds : 0;
}

int32_t KySocket::millisecondsLeft(int64_t start) const {
    return millisecondsLeftWithin(start, timeoutSeconds);
}

bool KySocket::deadlineHasPassed() const {
    return deadline != 0 && platform::clockMilliseconds() >= deadline;
}

bool KySocket::connectIsBounded() const {
    return timeoutSeconds > 0 || connectTimeoutMilliseconds > 0 || deadline != 0;
}

int32_t KySocket::connectMillisecondsLeft(int64_t start, int64_t startMilliseconds) const {
    if (!connectIsBounded()) {
        return INT32_MAX;
    }
    // A time-out below zero bounds no wait: the send after the connect
    // reports it, as it did before connects were bounded.
    int64_t left = millisecondsLeftWithin(start, timeoutSeconds > 0 ? timeoutSeconds : 0);
    if (left >= 0 && connectTimeoutMilliseconds > 0) {
        const int64_t elapsed = platform::clockMilliseconds() - startMilliseconds;
        const int64_t own = connectTimeoutMilliseconds - elapsed;
        left = own < left ? own : left;
    }
    return left < 0 ? -1 : static_cast<int32_t>(left);
}

int32_t KySocket::millisecondsLeftWithin(int64_t start, int32_t callLimit) const {
    int64_t left = kLongestWait;
    if (callLimit != 0) {
        const int64_t elapsed = platform::clockSeconds() - start;
        if (elapsed > callLimit) {
            return -1;
        }
        left = (callLimit - elapsed) * kMillisecondsPerSecond;
    }
    if (deadline != 0) {
        const int64_t now = platform::clockMilliseconds();
        if (now >= deadline) {
            return -1;
        }
        left = deadline - now < left ? deadline - now : left;
    }
    return static_cast<int32_t>(left < kLongestWait ? left : kLongestWait);
}

int32_t KySocket::listen(int32_t backlog) {
    if (!platform::listenSocket(toPlatform(handle), backlog)) {
        lastError = -4;
        return 0;
    }
    return 1;
}

int32_t KySocket::recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags) {
    char* bytes = static_cast<char*>(buffer);
    int32_t got = flags == 0 ? takeHeld(bytes, length, false) : 0;
    if (got > 0 && (got >= length || waitAll == 0)) {
        lastError = 0;
        return got;
    }
    for (;;) {
        if (heldReceiveFailure != 0 && got < length) {
            // Reported now; still held when this call hands over bytes, so
            // that the call after it cannot read an orderly end instead.
            lastError = heldReceiveFailure;
            heldReceiveFailure = got > 0 ? heldReceiveFailure : 0;
            return got;
        }
        int32_t n;
        if (hasTimeLimit()) {
            n = timedRecv(bytes + got, length - got, flags);
            if (n < 0) {
                lastError = n;
                break;
            }
        } else {
            ensureBlocking();
            answerPending = false;
            n = length - got > 0
                    ? platform::recvBytes(toPlatform(handle), bytes + got, length - got, flags)
                    : 0;
            if (n < 0) {
                lastError = -11;
                break;
            }
        }
        got += n;
        if (got >= length || n == 0 || waitAll == 0) {
            lastError = 0;
            return got;
        }
    }
    refineFailure(lastError);
    if (got > 0 && (lastError == -14 || lastError == -11)) {
        heldReceiveFailure = lastError;
    }
    return got;
}

int32_t KySocket::send(const void* buffer, int32_t length, int32_t waitAll, int32_t flags) {
    const char* bytes = static_cast<const char*>(buffer);
    int32_t sent = 0;
    for (;;) {
        int32_t n;
        if (hasTimeLimit()) {
            n = timedSend(bytes + sent, length - sent, flags);
            if (n < 0) {
                lastError = n;
                break;
            }
        } else {
            ensureBlocking();
            n = length - sent > 0
                    ? platform::sendBytes(toPlatform(handle), bytes + sent, length - sent, flags)
                    : 0;
            if (n < 0) {
                lastError = -10;
                break;
            }
            answerPending = answerPending || n > 0;
        }
        sent += n;
        if (sent >= length || n == 0 || waitAll == 0) {
            lastError = 0;
            return sent;
        }
    }
    refineFailure(lastError);
    return sent;
}

KySocket* KySocket::addRef() {
    ++refCount;
    return this;
}

int32_t KySocket::release() {
    int32_t count = --refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

int32_t KySocket::timedSend(const void* buffer, int32_t length, int32_t flags) {
    if (length < 1) {
        return 0;
    }
    const char* bytes = static_cast<const char*>(buffer);
    int64_t start = platform::clockSeconds();
    lastError = 0;
    int32_t count = 0;
    while (length > 0 && lastError == 0) {
        const int32_t left = millisecondsLeft(start);
        if (left < 0) {
            lastError = -13;
            break;
        }
        // A blocking send of more than the buffer holds would wait for the
        // peer past the deadline: what fits goes at once, and only a full
        // buffer is waited for.
        int32_t n = platform::sendWithoutBlocking(toPlatform(handle), bytes, length, flags);
        if (n == 0) {
            int32_t ready = platform::waitReadyMilliseconds(toPlatform(handle),
                                                            platform::Readiness::Writable, left);
            if (ready == 0) {
                lastError = -13;
                break;
            }
            if (ready < 0) {
                lastError = -10;
                break;
            }
            n = platform::sendWithoutBlocking(toPlatform(handle), bytes, length, flags);
        }
        if (n < 0) {
            lastError = -10;
        } else if (n > 0) {
            bytes += n;
            length -= n;
            count += n;
            answerPending = true;
        }
    }
    return lastError != 0 ? lastError : count;
}

int32_t KySocket::timedRecv(void* buffer, int32_t length, int32_t flags) {
    char* bytes = static_cast<char*>(buffer);
    lastError = length > 0 ? takeHeldFailure() : 0;
    if (lastError != 0) {
        return lastError;
    }
    int32_t count = 0;
    int64_t start = platform::clockSeconds();
    while (length > 0 && lastError == 0) {
        const int32_t left = millisecondsLeft(start);
        if (left < 0) {
            lastError = -13;
            break;
        }
        // Bytes that are already there are taken at once: only an empty
        // socket is waited for, and one that was just sent to is known to be.
        int32_t n = answerPending
                        ? platform::kNothingWaiting
                        : platform::recvWithoutBlocking(toPlatform(handle), bytes, length, flags);
        answerPending = false;
        if (n == platform::kNothingWaiting) {
            int32_t ready = platform::waitReadyMilliseconds(toPlatform(handle),
                                                            platform::Readiness::Readable, left);
            if (ready == 0) {
                lastError = -13;
                break;
            }
            if (ready < 0) {
                lastError = -11;
                break;
            }
            n = platform::recvWithoutBlocking(toPlatform(handle), bytes, length, flags);
            if (n == platform::kNothingWaiting) {
                continue; // woken without bytes: wait again within the time left
            }
        }
        if (n < 0 && count > 0) {
            // The bytes of this call stay counted: a peer that resets
            // right after its last bytes must not take them along. The
            // failure shows on the next call.
            holdReceiveFailure();
            break;
        } else if (n < 0) {
            lastError = -11;
        } else if (n == 0) {
            break; // the peer closed
        } else {
            bytes += n;
            length -= n;
            count += n;
        }
    }
    return lastError != 0 ? lastError : count;
}

void KySocket::holdReceiveFailure() {
    const int32_t platformError = platform::lastError();
    if (platformError != platform::kErrorTimedOut) {
        heldReceiveFailure = platformError == platform::kErrorConnectionReset ? -14 : -11;
    }
}

int32_t KySocket::takeHeldFailure() {
    const int32_t held = heldReceiveFailure;
    heldReceiveFailure = 0;
    return held;
}

int32_t KySocket::waitForArrival(int64_t start) {
    const int32_t left = millisecondsLeft(start);
    if (left < 0) {
        return -13;
    }
    const int32_t ready =
        platform::waitReadyMilliseconds(toPlatform(handle), platform::Readiness::Readable, left);
    if (ready < 0) {
        return -11;
    }
    return ready == 0 ? -13 : 0;
}

// With a time limit, peek and recvAvailable ask the platform without
// blocking and wait for readiness only while nothing is there (at once when
// the answer to a send cannot have come yet); without one, the platform's
// call blocks until the first byte (or the close) as recv would. A look
// leaves the bytes where they are. The count, 0 when the peer has closed,
// or the negative code of the failure.
int32_t KySocket::receiveArrived(void* buffer, int32_t length, bool look) {
    const bool timed = hasTimeLimit();
    if (!timed) {
        ensureBlocking();
    }
    const int64_t start = platform::clockSeconds();
    bool ask = !(timed && answerPending);
    answerPending = false;
    for (;;) {
        if (ask) {
            const platform::SocketHandle h = toPlatform(handle);
            const int32_t n =
                look ? (timed ? platform::peekWithoutBlocking(h, buffer, length)
                              : platform::peekBytes(h, buffer, length))
                     : (timed ? platform::recvWithoutBlocking(h, buffer, length, 0)
                              : platform::recvBytes(h, buffer, length, 0));
            if (n >= 0) {
                return n;
            }
            if (n != platform::kNothingWaiting) {
                if (look) {
                    // What the look met, the platform may not tell again:
                    // the receive that follows reports it.
                    holdReceiveFailure();
                }
                int32_t code = -11;
                refineFailure(code);
                return code;
            }
        }
        ask = true;
        const int32_t waited = waitForArrival(start);
        if (waited != 0) {
            return waited;
        }
    }
}

int32_t KySocket::peek(void* buffer, int32_t length) {
    if (length < 1) {
        lastError = 0;
        return 0;
    }
    if (heldReceiveFailure != 0) {
        lastError = heldReceiveFailure; // a look takes nothing: it stays held
        return lastError;
    }
    const int32_t held = takeHeld(buffer, length, true);
    const int32_t n = held > 0 ? held : receiveArrived(buffer, length, true);
    lastError = n < 0 ? n : 0;
    return n;
}

int32_t KySocket::recvAvailable(void* buffer, int32_t length) {
    lastError = 0;
    if (length < 1) {
        return 0;
    }
    lastError = takeHeldFailure();
    if (lastError != 0) {
        return 0;
    }
    const int32_t held = takeHeld(buffer, length, false);
    const int32_t n = held > 0 ? held : receiveArrived(buffer, length, false);
    if (n < 0) {
        lastError = n;
        return 0;
    }
    return n;
}

int64_t KySocket::beginHolding(int64_t bytes) {
    if (holdGranted > 0 || heldBytes > 0 || heldReceiveFailure != 0) {
        return 0;
    }
    // Twice as much is asked for: a queue filled close to what it can take
    // leaves the peer little window, and its sending stalls.
    const int64_t asked = bytes > INT64_MAX / 2 ? INT64_MAX : bytes * 2;
    holdGranted = platform::holdArrivals(toPlatform(handle), asked);
    return holdGranted / 2;
}

int32_t KySocket::peekFurther(void* buffer, int32_t length) {
    if (holdGranted <= 0 || length < 1) {
        return -1;
    }
    const int32_t n = platform::peekWithoutBlocking(toPlatform(handle), buffer, length);
    // Never trust a count beyond what was asked.
    return n > length ? length : n;
}

int32_t KySocket::awaitMoreThan(int64_t seen) {
    const platform::SocketHandle h = toPlatform(handle);
    if (seen < 0 || seen >= holdGranted || !platform::markArrivals(h, static_cast<int32_t>(seen + 1))) {
        return -11;
    }
    answerPending = false;
    if (hasTimeLimit()) {
        lastError = waitForArrival(platform::clockSeconds());
        return lastError;
    }
    for (;;) {
        const int32_t ready = platform::waitReadyMilliseconds(h, platform::Readiness::Readable,
                                                              INT32_MAX);
        if (ready != 0) {
            lastError = ready > 0 ? 0 : -11;
            return lastError;
        }
    }
}

int64_t KySocket::queuedBytes() const {
    return platform::queuedBytes(toPlatform(handle));
}

void KySocket::endHolding(int64_t held) {
    if (holdGranted > 0) {
        platform::releaseArrivals(toPlatform(handle));
    }
    holdGranted = 0;
    heldBytes = held > 0 ? held : 0;
}

int32_t KySocket::takeHeld(void* buffer, int32_t length, bool look) {
    if (heldBytes <= 0 || length < 1) {
        return 0;
    }
    const int32_t want = heldBytes < length ? static_cast<int32_t>(heldBytes) : length;
    const platform::SocketHandle h = toPlatform(handle);
    const int32_t n = look ? platform::peekWithoutBlocking(h, buffer, want)
                           : platform::recvWithoutBlocking(h, buffer, want, 0);
    if (n <= 0 || n > want) {
        heldBytes = 0; // not what was proven: the usual way tells what happened
        return 0;
    }
    if (!look) {
        heldBytes -= n;
    }
    return n;
}

} // namespace LW_HTTP
