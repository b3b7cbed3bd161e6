#ifndef KYHTTP_AUTH_KYNEGOTIATIONHOST_H
#define KYHTTP_AUTH_KYNEGOTIATIONHOST_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

class KyAuthenticator;
class KyNegotiateContext;
class KySecurityProvider;

// The two parties that may challenge a request: the origin server (401,
// "Authorization: ") and an HTTP proxy (407, "Proxy-Authorization: ").
enum class KyAuthSide : int32_t { server = 0, proxy = 1 };

// Scheme numbers of the stored challenges; a lower number is preferred.
constexpr int32_t kAuthSchemeNtlm = 1;
constexpr int32_t kAuthSchemeDigest = 2;
constexpr int32_t kAuthSchemeBasic = 3;
// Negotiate (SPNEGO) is tried before the others, when the host asks for it.
constexpr int32_t kAuthSchemeNegotiate = 4;

// What the authorization negotiation needs of the exchange that carries it.
// The HTTP connection implements it over its response header, configuration
// and socket; tests implement it without any socket.
class KyNegotiationHost {
public:
    virtual ~KyNegotiationHost() = default;

    // The challenge value that the last 401 (server) or 407 (proxy) stored
    // for the scheme number, or "" when there is none.
    virtual KySimpleString getChallenge(KyAuthSide side, int32_t scheme) = 0;
    // The configured user name and password of the side; empty texts are used
    // as they are.
    virtual KySimpleString getUserName(KyAuthSide side) = 0;
    virtual KySimpleString getPassword(KyAuthSide side) = 0;
    // The request target as that side reads it, which a Digest answer signs:
    // directory and resource for the server, the normalised URL for the proxy.
    virtual KySimpleString getDigestUri(KyAuthSide side) = 0;
    // The method of the request that side reads, which a Digest answer
    // signs too: GET, unless the side is asked for a tunnel (CONNECT).
    virtual const char* getDigestMethod(KyAuthSide side) {
        (void)side;
        return "GET";
    }
    // True when requests go to an HTTP proxy (absolute request target).
    virtual bool isViaHttpProxy() = 0;
    // True when a side that offered NTLM or Digest but not Basic is still to
    // get Basic, the password in clear, once those fail. Off unless the host
    // asks for it: Basic then goes only to a side that offered it.
    virtual bool allowsBasicFallback() { return false; }
    // True when a side whose user name is empty is not to be answered at
    // all: its first challenge then offers nothing. Off unless the host asks.
    virtual bool answersOnlyWithUserName() { return false; }
    // Discards the body of the challenge just read so that the socket can
    // carry the next request; first asks the negotiation's mayReuseSocket.
    // False when the socket cannot carry it: the body has no length (it runs
    // to the close), is longer than the host drains, or cannot be framed.
    virtual bool drainChallengeBody() = 0;
    // Not owned; null when its allocation failed, which leaves the line out.
    virtual KyAuthenticator* getBasicAuthenticator() = 0;
    virtual KyAuthenticator* getDigestAuthenticator() = 0;
    virtual KySecurityProvider* getSecurityProvider() = 0;
    // True when a side that offers Negotiate is to get it first, with the
    // logged-on user's credentials when its user name is empty. Off unless
    // the host asks.
    virtual bool usesNegotiate(KyAuthSide side) {
        (void)side;
        return false;
    }
    // The host name of the side's service (HTTP@host): the URL's for the
    // server, the configured proxy's for the proxy.
    virtual KySimpleString getServiceHost(KyAuthSide side) {
        (void)side;
        return KySimpleString();
    }
    // The side's Negotiate context, kept by the host; null when there is none.
    virtual KyNegotiateContext* getNegotiateContext(KyAuthSide side) {
        (void)side;
        return nullptr;
    }
    // The Negotiate value ("Negotiate TOKEN") the side's field carries in the
    // last response, whatever its status; "" when there is none.
    virtual KySimpleString getFinalNegotiate(KyAuthSide side) {
        (void)side;
        return KySimpleString();
    }
};

} // namespace LW_HTTP

#endif
