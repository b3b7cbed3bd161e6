#ifndef KYHTTP_NET_OPENSSL_KYOPENSSLENGINE_H
#define KYHTTP_NET_OPENSSL_KYOPENSSLENGINE_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KyTlsEngine.h"

// OpenSSL's types, declared here so that this header needs none of its own.
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct bio_method_st;
struct ssl_session_st;

namespace LW_HTTP {

class KyOpenSslSessionCache;

// The TLS engine over OpenSSL 3. Its bytes go through a BIO of its own whose
// reads and writes are the transport's calls, never a file descriptor, so
// that time-outs and faults of the layer's inner socket reach the handshake
// and the records. One context per engine, made at the first handshake;
// its trusted certificates are loaded while the server answers the
// ClientHello.
class KyOpenSslEngine : public KyTlsEngine {
public:
    // Keeps transport and a copy of options; touches no network.
    KyOpenSslEngine(KyTlsTransport& transport, const KyTlsOptions& options);
    ~KyOpenSslEngine() override;
    KyOpenSslEngine(const KyOpenSslEngine&) = delete;
    KyOpenSslEngine& operator=(const KyOpenSslEngine&) = delete;

    int32_t handshake(const char* serverName) override;
    int32_t read(void* buffer, int32_t length) override;
    int32_t peek(void* buffer, int32_t length) override;
    int32_t write(const void* buffer, int32_t length) override;
    void shutdown() override;
    void reset() override;
    bool isEstablished() const override { return established; }
    bool holdsUnreadBytes() const override;
    const KyTlsSessionInfo& sessionInfo() const override { return info; }
    void useSessionCache(KyTlsSessionCache* cache, const char* peer) override;
    // A session the server granted: kept in the cache (which takes the
    // reference: true) when this engine has one and it can be resumed.
    bool keepGrantedSession(ssl_session_st* granted);

    // The BIO's side: the transport's calls and what became of them.
    int32_t transportRead(char* buffer, int32_t length);
    int32_t transportWrite(const char* buffer, int32_t length);
    bool transportAtEnd() const { return transportClosed; }

private:
    int32_t prepareContext();
    // Loads the certificates that the server's must lead to into the
    // context: 0, or the code of the handshake (also kept in trustFailure).
    int32_t loadTrust();
    int32_t prepareSession(const char* serverName);
    int32_t handshakeFailure();
    // Offers the session the cache keeps for this peer and serverName.
    void offerKeptSession(const char* serverName);
    // Notes what the handshake just made agreed on.
    void describeSession();
    int32_t readFailure(int32_t result);
    int32_t writeFailure(int32_t result);
    // What a read or a write gives without touching the session (the code
    // of a session that is missing or broken, 0 for no bytes asked), or 1
    // when it may go ahead, with OpenSSL's error queue emptied.
    int32_t before(int32_t length, int32_t notEstablished);
    int32_t readOrPeek(void* buffer, int32_t length, bool take);

    KyTlsTransport& transport;
    KySimpleString caFile;
    int32_t insecure;
    // This engine fetches no CRL and asks no OCSP responder, so strict
    // refuses every certificate it would otherwise accept.
    int32_t revocation;
    ssl_ctx_st* context = nullptr;
    // The context still lacks its trusted certificates; a code when they
    // could not be loaded.
    bool trustPending = false;
    int32_t trustFailure = 0;
    bio_method_st* bioMethod = nullptr;
    ssl_st* session = nullptr;
    bool established = false;
    // Where sessions are resumed from and kept (not owned), and under what:
    // the peer and the settings, then the server name of the handshake.
    KyOpenSslSessionCache* sessionCache = nullptr;
    KySimpleString sessionPeer;
    KySimpleString sessionKey;
    bool offeredSession = false;
    KyTlsSessionInfo info;
    // Once set, every read and write of the session gives this code.
    int32_t brokenCode = 0;
    // No close_notify after a time-out: the peer may not be reading.
    bool timedOut = false;
    bool closeNotifySent = false;
    // The code of the transport's last failed call, 0 when it did not fail.
    int32_t transportFailure = 0;
    bool transportClosed = false;
};

} // namespace LW_HTTP

#endif
