#ifndef KYHTTP_HTTP_KYTRACESINK_H
#define KYHTTP_HTTP_KYTRACESINK_H

#include <cstdint>

#include "net/KyTlsSessionInfo.h"

namespace LW_HTTP {

// Sees the header lines of every exchange of a fetch as they go out and come
// in: every authentication round, every redirect and the HTTP proxy's
// answers (a CONNECT exchange's among them), and each TLS session made. Set in the configuration,
// which does not own it; the library writes no trace of its own. Each call happens in the fetch's
// thread, and the bytes are valid during the call only.
class KyTraceSink {
public:
    virtual ~KyTraceSink() = default;
    // One line of a request as sent, without its CR LF; the blank line that
    // ends the request comes last, with length 0. The credentials of
    // Authorization and Proxy-Authorization lines read "*****" unless the
    // configuration asks for them in clear (setTraceCredentials).
    virtual void lineSent(const char* bytes, uint64_t length) = 0;
    // One line of a response header block as received, without its line
    // end; the blank line that ends the block comes last, with length 0.
    virtual void lineReceived(const char* bytes, uint64_t length) = 0;
    // The fetch follows a redirect to url (its normalised text); hop counts
    // from 1. Nothing by default.
    virtual void redirectFollowed(const char* url, uint64_t length, int32_t hop) {
        (void)url;
        (void)length;
        (void)hop;
    }
    // An https connection's handshake succeeded, with what it agreed on;
    // the requests inside the session follow. Nothing by default.
    virtual void tlsEstablished(const KyTlsSessionInfo& session) { (void)session; }
    // With useSystemProxy: the system's proxy settings answered proxy (their
    // own text, empty for none) for the URL about to be fetched, from source
    // (0 no settings, 1 the fixed proxy, 2 the PAC script at the settings'
    // URL, 3 the one WPAD found). Nothing by default.
    virtual void systemProxyAnswered(int32_t source, const char* proxy, uint64_t length) {
        (void)source;
        (void)proxy;
        (void)length;
    }
};

} // namespace LW_HTTP

#endif
