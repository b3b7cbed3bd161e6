#ifndef KYHTTP_AUTH_KYNEGOTIATECONTEXT_H
#define KYHTTP_AUTH_KYNEGOTIATECONTEXT_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// One side's Negotiate (SPNEGO, RFC 4559) security context: GSS-API off
// Windows, the security provider's "Negotiate" package on Windows. It sees
// Base64 tokens in and out and knows nothing of HTTP.
class KyNegotiateContext {
public:
    // What one leg of the handshake gave.
    enum Step : int32_t {
        kStepFailed = 0,   // no context (no ticket, no service key, a refused token): give up
        kStepContinue = 1, // out goes to the peer, whose answer carries the next token
        kStepComplete = 2, // the context is established; out, when not "", still goes
    };

    KyNegotiateContext() = default;
    KyNegotiateContext(const KyNegotiateContext&) = delete;
    KyNegotiateContext& operator=(const KyNegotiateContext&) = delete;
    virtual ~KyNegotiateContext() = default;

    // Runs one leg for the service HTTP at host: input is the peer's Base64
    // token, "" to start a new context. An empty user takes the logged-on
    // user's credentials; a user and password are used as given. out is set
    // to the Base64 token to send ("" when there is none).
    virtual Step step(const KySimpleString& host, const KySimpleString& user,
                      const KySimpleString& password, const KySimpleString& input,
                      KySimpleString& out) = 0;
    // Drops the context, so that the next step starts a new one.
    virtual void reset() = 0;
};

// A new context of this build's mechanism (GSS-API), owned by the caller;
// null when the build has none or memory runs out.
KyNegotiateContext* newBuiltNegotiateContext();

// True when this build has a Negotiate mechanism (GSS-API, or Windows).
bool isNegotiateBuilt();

} // namespace LW_HTTP

#endif
