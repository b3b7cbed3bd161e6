#include "net/KyTlsSocket.h"

#include <cstring>
#include <new>

#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

// Texts of the codes -70 to -77, indexed by kTlsHighestCode minus the code.
constexpr const char* kTlsErrorTexts[] = {
    "TLS handshake failed",
    "Server certificate not trusted",
    "Server certificate does not match the host name",
    "TLS connection closed without close_notify",
    "Can't read the TLS CA file",
    "TLS protocol error",
    "Server certificate revoked",
    "Server certificate's revocation status unknown",
};
static_assert(sizeof kTlsErrorTexts / sizeof kTlsErrorTexts[0] ==
                  kTlsHighestCode - kTlsLowestCode + 1,
              "one text for each code of the layer");

constexpr int32_t kRecvFailed = -11;
constexpr int32_t kSendFailed = -10;
constexpr int32_t kAcceptFailed = -12;

bool isTlsCode(int32_t code) {
    return code >= kTlsLowestCode && code <= kTlsHighestCode;
}

// "www.example.test." is "www.example.test" written from the root: SNI and
// certificates name hosts without that dot. "" when memory runs out, which
// no engine takes for a name.
KySimpleString withoutRootDot(const char* host) {
    const uint64_t length = host != nullptr ? std::strlen(host) : 0;
    const bool dotted = length > 0 && host[length - 1] == '.';
    return KySimpleString(host, dotted ? length - 1 : length);
}

} // namespace

// Hands the time of one call of the layer down to the inner socket: its
// calls end once the layer's time-out has passed since this call began, or
// at the layer's deadline, whichever comes first. Many inner calls (one per
// record, and the round trips of a handshake) then share one time-out, as
// the single calls of a plain socket do. The inner socket gets the layer's
// own deadline back when the call ends.
class KyTlsSocket::CallLimit {
public:
    explicit CallLimit(KyTlsSocket& layer) : layer(layer) {
        int64_t end = layer.deadline;
        if (layer.timeoutSeconds != 0) {
            constexpr int64_t kMillisecondsPerSecond = 1000;
            const int64_t own = platform::clockMilliseconds() +
                                int64_t(layer.timeoutSeconds) * kMillisecondsPerSecond;
            end = end == 0 || own < end ? own : end;
        }
        layer.inner->setDeadlineAt(end);
    }
    ~CallLimit() { layer.inner->setDeadlineAt(layer.deadline); }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

private:
    KyTlsSocket& layer;
};

KyTlsSocket::KyTlsSocket(KySocket* wrapped, const KyTlsOptions& options)
    : inner(wrapped->addRef()), engine(newTlsEngine(*this, options)) {
    // A socket wrapped late keeps the limits it was given.
    timeoutSeconds = inner->getTimeout();
    deadline = inner->getDeadline();
}

KyTlsSocket::~KyTlsSocket() {
    if (engine != nullptr && engine->isEstablished()) {
        CallLimit limit(*this);
        engine->shutdown();
    }
    delete engine;
    inner->release();
}

int32_t KyTlsSocket::create(uint16_t port, int32_t type, const char* localAddress) {
    if (engine != nullptr) {
        engine->reset();
    }
    const int32_t made = inner->create(port, type, localAddress);
    if (made == 0) {
        lastError = inner->getLastError();
    }
    return made;
}

int32_t KyTlsSocket::bind(uint16_t port, const char* localAddress) {
    const int32_t bound = inner->bind(port, localAddress);
    if (bound == 0) {
        lastError = inner->getLastError();
    }
    return bound;
}

int32_t KyTlsSocket::listen(int32_t backlog) {
    const int32_t listening = inner->listen(backlog);
    if (listening == 0) {
        lastError = inner->getLastError();
    }
    return listening;
}

KySocket* KyTlsSocket::accept(KySimpleString* /*peerAddress*/) {
    lastError = kAcceptFailed;
    return nullptr;
}

int32_t KyTlsSocket::getErrorText(KySimpleString& text) {
    if (isTlsCode(lastError)) {
        text.assign(kTlsErrorTexts[kTlsHighestCode - lastError]);
        return 1;
    }
    // A code that came up from the inner socket has its text there.
    if (lastError != 0 && inner->getLastError() == lastError) {
        return inner->getErrorText(text);
    }
    return KySocket::getErrorText(text);
}

int32_t KyTlsSocket::getErrorCode(int32_t& code) {
    if (isTlsCode(lastError)) {
        code = lastError;
        return 1;
    }
    if (lastError != 0 && inner->getLastError() == lastError) {
        inner->getErrorCode(code);
        lastError = code;
        return 1;
    }
    return KySocket::getErrorCode(code);
}

int32_t KyTlsSocket::close() {
    if (engine != nullptr) {
        if (engine->isEstablished()) {
            CallLimit limit(*this);
            engine->shutdown();
        }
        engine->reset();
    }
    inner->close();
    return 1;
}

int32_t KyTlsSocket::connect(const char* host, uint16_t port) {
    if (engine != nullptr) {
        engine->reset();
    }
    inner->setDeadlineAt(deadline);
    if (inner->connect(host, port) == 0) {
        lastError = inner->getLastError();
        return 0;
    }
    return handshake(host);
}

void KyTlsSocket::useSessionCache(KyTlsSessionCache* cache, const char* peer) {
    if (engine != nullptr) {
        engine->useSessionCache(cache, peer);
    }
}

int32_t KyTlsSocket::handshake(const char* serverName) {
    if (engine == nullptr) {
        lastError = kTlsHandshakeFailed;
        return 0;
    }
    const KySimpleString name = withoutRootDot(serverName);
    CallLimit limit(*this);
    lastError = engine->handshake(name.cStr());
    return lastError == 0 ? 1 : 0;
}

bool KyTlsSocket::isEstablished() const {
    return engine != nullptr && engine->isEstablished();
}

KyTlsSessionInfo KyTlsSocket::getSessionInfo() const {
    return engine != nullptr ? engine->sessionInfo() : KyTlsSessionInfo();
}

bool KyTlsSocket::holdsUnreadBytes() const {
    return engine != nullptr && engine->holdsUnreadBytes();
}

int32_t KyTlsSocket::setOption(int32_t which, const void* value, int32_t valueLength) {
    return inner->setOption(which, value, valueLength);
}

void KyTlsSocket::setTimeout(int32_t seconds) {
    timeoutSeconds = seconds;
    inner->setTimeout(seconds);
}

int32_t KyTlsSocket::finishReceive(int32_t got, int32_t code) {
    lastError = code;
    return got;
}

int32_t KyTlsSocket::recv(void* buffer, int32_t length, int32_t waitAll, int32_t /*flags*/) {
    if (length < 1) {
        return finishReceive(0, 0);
    }
    if (engine == nullptr) {
        return finishReceive(0, kRecvFailed);
    }
    CallLimit limit(*this);
    char* bytes = static_cast<char*>(buffer);
    // With a time limit a receive waits for the whole length, as a plain
    // socket's does, whatever the wait-all flag says.
    const bool fill = waitAll != 0 || hasTimeLimit();
    int32_t got = 0;
    for (;;) {
        const int32_t n = engine->read(bytes + got, length - got);
        if (n < 0) {
            return finishReceive(got, n);
        }
        got += n;
        if (n == 0 || got >= length || !fill) {
            return finishReceive(got, 0);
        }
    }
}

int32_t KyTlsSocket::send(const void* buffer, int32_t length, int32_t /*waitAll*/,
                          int32_t /*flags*/) {
    lastError = 0;
    if (length < 1) {
        return 0;
    }
    if (engine == nullptr) {
        lastError = kSendFailed;
        return 0;
    }
    CallLimit limit(*this);
    const int32_t n = engine->write(buffer, length);
    if (n < 0) {
        lastError = n;
        return 0;
    }
    return n;
}

int32_t KyTlsSocket::timedRecv(void* buffer, int32_t length, int32_t flags) {
    const int32_t got = recv(buffer, length, 1, flags);
    return lastError != 0 ? lastError : got;
}

int32_t KyTlsSocket::timedSend(const void* buffer, int32_t length, int32_t flags) {
    const int32_t sent = send(buffer, length, 1, flags);
    return lastError != 0 ? lastError : sent;
}

int32_t KyTlsSocket::peek(void* buffer, int32_t length) {
    lastError = 0;
    if (length < 1) {
        return 0;
    }
    if (engine == nullptr) {
        lastError = kRecvFailed;
        return lastError;
    }
    CallLimit limit(*this);
    const int32_t n = engine->peek(buffer, length);
    lastError = n < 0 ? n : 0;
    return n;
}

int32_t KyTlsSocket::recvAvailable(void* buffer, int32_t length) {
    lastError = 0;
    if (length < 1) {
        return 0;
    }
    if (engine == nullptr) {
        lastError = kRecvFailed;
        return 0;
    }
    CallLimit limit(*this);
    const int32_t n = engine->read(buffer, length);
    if (n < 0) {
        lastError = n;
        return 0;
    }
    return n;
}

int32_t KyTlsSocket::receive(void* buffer, int32_t length) {
    const int32_t n = inner->recvAvailable(buffer, length);
    return n > 0 ? n : inner->getLastError();
}

int32_t KyTlsSocket::sendAll(const void* buffer, int32_t length) {
    const int32_t n = inner->send(buffer, length, 1, 0);
    if (n == length) {
        return n;
    }
    // A short count with no code: the peer took no more bytes.
    const int32_t code = inner->getLastError();
    return code != 0 ? code : kSendFailed;
}

int64_t KyTlsSocket::millisecondsLeft() const {
    // While a call runs, the inner socket's deadline is that call's end.
    const int64_t end = inner->getDeadline();
    if (end == 0) {
        return -1;
    }
    const int64_t left = end - platform::clockMilliseconds();
    return left > 0 ? left : 0;
}

KyTlsSocket* newTlsSocket(KySocket* inner, const KyTlsOptions& options) {
    if (inner == nullptr) {
        return nullptr;
    }
    KyTlsSocket* layer = new (std::nothrow) KyTlsSocket(inner, options);
    if (layer != nullptr && !layer->hasEngine()) {
        layer->release();
        return nullptr;
    }
    return layer;
}

int32_t isTlsAvailable() {
    return tlsEngineName()[0] != '\0' ? 1 : 0;
}

} // namespace LW_HTTP
