#ifndef KYHTTP_NET_KYTLSSOCKET_H
#define KYHTTP_NET_KYTLSSOCKET_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KySocket.h"
#include "net/KyTlsEngine.h"
#include "net/KyTlsOptions.h"
#include "net/KyTlsTransport.h"

namespace LW_HTTP {

// TLS as a socket: a KySocket whose send, recv, peek and recvAvailable carry
// decrypted bytes over an inner socket that is already connected (directly,
// through a SOCKS tunnel, or after a CONNECT exchange). Every byte goes
// through the inner socket's own calls, so its platform, time-outs and
// faults are those of the inner socket. Each call of the layer is bounded
// as a whole by the layer's time-out and deadline, which the layer hands
// down to the inner socket while the call runs.
//
// Adds the codes -70..-77 (KyTlsEngine.h) to those of the inner socket. The
// only orderly end of the stream is the peer's close_notify (a count of 0
// with lastError 0); a close or reset without it is -73.
//
//     KyTlsSocket* tls = newTlsSocket(inner, options); // inner: newSocket(...)
//     tls->create(0, 1, nullptr);
//     tls->connect("example.org", 443);   // inner's connect, then the handshake
//     tls->send(...); tls->recv(...);
//     tls->release();                     // also releases its reference to inner
class KyTlsSocket : public KySocket, private KyTlsTransport {
public:
    // Wraps inner (non-null), taking a reference of its own, with a new
    // engine of this build; hasEngine() is false when there is none.
    KyTlsSocket(KySocket* inner, const KyTlsOptions& options);

    // Forgets the session, then the inner socket's create.
    int32_t create(uint16_t port, int32_t type, const char* localAddress) override;
    // The inner socket's bind and listen.
    int32_t bind(uint16_t port, const char* localAddress) override;
    int32_t listen(int32_t backlog) override;
    // The layer is a client: null with -12.
    KySocket* accept(KySimpleString* peerAddress) override;
    // Always 1. The texts of -70..-77; other codes as the inner socket gives
    // them (a SOCKS code among them); "Fatal error" (-2) for the rest.
    int32_t getErrorText(KySimpleString& text) override;
    // Always 1. -70..-77 and the inner socket's codes as they are; -2 (also
    // stored) for the rest.
    int32_t getErrorCode(int32_t& code) override;
    // Sends close_notify when the session stands and is sound, forgets the
    // session and closes the inner socket. Always 1.
    int32_t close() override;
    // The inner socket's connect to host:port, then the handshake with host
    // as the server name. 1/0; on failure lastError holds the inner socket's
    // code or the handshake's.
    int32_t connect(const char* host, uint16_t port) override;
    // The inner socket's.
    int32_t setOption(int32_t which, const void* value, int32_t valueLength) override;
    // The layer's and the inner socket's time-out.
    void setTimeout(int32_t seconds) override;
    // As KySocket's over the decrypted bytes: the count (never negative),
    // the outcome in lastError. With a time limit, waits for all length
    // bytes, the close_notify or the end of the call's time. Bytes that came
    // before a failure are counted. The platform flags are ignored.
    int32_t recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags) override;
    // Sends all length bytes as records: length, or 0 with the code.
    int32_t send(const void* buffer, int32_t length, int32_t waitAll, int32_t flags) override;
    // recv and send with the wait-all flag: the count, or a negative code.
    int32_t timedSend(const void* buffer, int32_t length, int32_t flags) override;
    int32_t timedRecv(void* buffer, int32_t length, int32_t flags) override;
    // As KySocket's over the decrypted bytes: waits until one record has
    // come, copies what it holds (up to length) and leaves it to be read.
    int32_t peek(void* buffer, int32_t length) override;
    // As KySocket's over the decrypted bytes: what one record holds, up to
    // length, waiting for that record only.
    int32_t recvAvailable(void* buffer, int32_t length) override;
    // Never: the socket below carries records, not the body.
    int64_t beginHolding(int64_t) override { return 0; }

    // Runs a new handshake over the inner socket as it stands (for a
    // tunnel that a CONNECT exchange on getInner() has opened), bounded by
    // one time-out and the deadline. A final dot of serverName is dropped
    // for SNI and the certificate check. 1/0 with the code in lastError.
    int32_t handshake(const char* serverName);
    // The next handshakes resume sessions of cache for peer (see
    // KyTlsEngine::useSessionCache); cache must outlive the layer.
    void useSessionCache(KyTlsSessionCache* cache, const char* peer);
    // False when this build has no TLS engine (or memory ran out).
    bool hasEngine() const { return engine != nullptr; }
    // True between a successful handshake and the next close or create.
    bool isEstablished() const;
    // What the last handshake agreed on (empty texts without a session).
    KyTlsSessionInfo getSessionInfo() const;
    // True while the engine holds bytes of the peer's that no read took.
    bool holdsUnreadBytes() const;
    // The wrapped socket; the layer keeps its reference.
    KySocket* getInner() const { return inner; }

protected:
    ~KyTlsSocket() override;

private:
    class CallLimit;

    int32_t receive(void* buffer, int32_t length) override;
    int32_t sendAll(const void* buffer, int32_t length) override;
    int64_t millisecondsLeft() const override;
    // Ends a receive of the layer: the count, with code in lastError.
    int32_t finishReceive(int32_t got, int32_t code);

    KySocket* inner;
    KyTlsEngine* engine;
};

// A TLS layer over inner with this build's engine (taking a reference of its
// own on inner); null when inner is null, the build has no TLS engine, or
// memory runs out. The caller still releases its own reference to inner.
KyTlsSocket* newTlsSocket(KySocket* inner, const KyTlsOptions& options);
// 1 when this build can speak TLS (an engine was built in), else 0.
int32_t isTlsAvailable();

} // namespace LW_HTTP

#endif
