#ifndef KYHTTP_NET_KYTLSENGINE_H
#define KYHTTP_NET_KYTLSENGINE_H

#include <cstdint>

#include "net/KyTlsOptions.h"
#include "net/KyTlsSessionCache.h"
#include "net/KyTlsSessionInfo.h"
#include "net/KyTlsTransport.h"

namespace LW_HTTP {

// The socket codes of the TLS layer, below those of the SOCKS socket.
constexpr int32_t kTlsHandshakeFailed = -70;
constexpr int32_t kTlsCertificateNotTrusted = -71;
constexpr int32_t kTlsNameMismatch = -72;
// The peer closed or reset the connection without sending close_notify
// first: whatever was read may have been cut short.
constexpr int32_t kTlsClosedWithoutNotify = -73;
constexpr int32_t kTlsCaFileUnreadable = -74;
// A record that does not decrypt, an alert, or a message out of place.
constexpr int32_t kTlsProtocolError = -75;
// A certificate of the server's chain has been revoked.
constexpr int32_t kTlsCertificateRevoked = -76;
// Strict revocation: the revocation status of a certificate of the chain
// could not be learnt (or the engine cannot learn it).
constexpr int32_t kTlsRevocationUnknown = -77;
constexpr int32_t kTlsLowestCode = kTlsRevocationUnknown;
constexpr int32_t kTlsHighestCode = kTlsHandshakeFailed;

// One TLS 1.2 or 1.3 client session over a transport, made for one layer.
// Every failure is a negative socket code; nothing is thrown.
class KyTlsEngine {
public:
    virtual ~KyTlsEngine() = default;

    // Forgets any earlier session and runs a new handshake with serverName
    // (a host name, sent as SNI, or an IP address, which is not): 0, or
    // kTlsHandshakeFailed, kTlsCertificateNotTrusted, kTlsNameMismatch,
    // kTlsCaFileUnreadable, kTlsCertificateRevoked, kTlsRevocationUnknown,
    // or -13 when the transport's time ran out.
    virtual int32_t handshake(const char* serverName) = 0;
    // Decrypted bytes, at most length, waiting until one record has come:
    // the count; 0 once the peer has sent close_notify (and ever after); or
    // a negative code. -13 (the transport's time ran out) leaves the session
    // as it was, so that a later read goes on; after any other failure every
    // read and write gives the same code again.
    virtual int32_t read(void* buffer, int32_t length) = 0;
    // As read, but the bytes stay to be read.
    virtual int32_t peek(void* buffer, int32_t length) = 0;
    // Encrypts and sends all length bytes: length, or a negative code. A
    // write that fails, by a time-out too, ends the session: part of a
    // record may have gone out.
    virtual int32_t write(const void* buffer, int32_t length) = 0;
    // Sends close_notify once, when the session stands and nothing has
    // failed or timed out in it; does not wait for the peer's.
    virtual void shutdown() = 0;
    // Forgets the session without a word to the peer.
    virtual void reset() = 0;
    // True between a successful handshake and the next reset.
    virtual bool isEstablished() const = 0;
    // True while bytes the peer sent are held inside the engine, read from
    // the transport but not yet handed out.
    virtual bool holdsUnreadBytes() const = 0;
    // The version, cipher suite and server certificate of the session that
    // the last handshake made; empty texts before one succeeded and after a
    // reset.
    virtual const KyTlsSessionInfo& sessionInfo() const = 0;
    // The next handshakes offer the session that cache holds for peer (a
    // text naming the route, such as "host:port"), and the sessions the
    // server grants go there. The default keeps nothing.
    virtual void useSessionCache(KyTlsSessionCache* cache, const char* peer) {
        (void)cache;
        (void)peer;
    }
};

// The engine of this build over transport (OpenSSL, Schannel), or null when
// the build has none or memory runs out. The engine keeps a reference to
// transport and a copy of options.
KyTlsEngine* newTlsEngine(KyTlsTransport& transport, const KyTlsOptions& options);
// The name of this build's engine ("OpenSSL", "Schannel"), or "" for none.
const char* tlsEngineName();

// True when name is written as an IP address (an IPv4 text that
// readDottedQuad reads, or any text with a ':'), which is checked against
// the certificate's addresses and never sent as SNI.
bool isAddressLiteral(const char* name);

// The bytes of an IPv4 address.
constexpr int32_t kIPv4AddressBytes = 4;
// Reads text as the system's resolver reads a numeric IPv4 host (inet_aton),
// so that the address a certificate is checked for is the one connected to:
// one to four parts split by dots, each decimal, octal after a leading 0 or
// hexadecimal after "0x"; every part but the last is one byte and the last
// fills the bytes left ("127.1" is 127.0.0.1, "0177.0.0.010" 127.0.0.8).
// False (address then undefined) for any other text.
bool readDottedQuad(const char* text, uint8_t address[kIPv4AddressBytes]);

// The bytes of an IPv6 address.
constexpr int32_t kIPv6AddressBytes = 16;
// Reads an address literal as a certificate's address is compared with it:
// IPv4 as readDottedQuad does, or IPv6 (in brackets or not; a zone, after
// "%25" or "%", left out). The count of bytes written, 4 or 16; 0 for any
// other text.
int32_t readAddressLiteral(const char* text, uint8_t address[kIPv6AddressBytes]);

} // namespace LW_HTTP

#endif
