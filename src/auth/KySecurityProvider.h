#ifndef KYHTTP_AUTH_KYSECURITYPROVIDER_H
#define KYHTTP_AUTH_KYSECURITYPROVIDER_H

#include <cstdint>

#include "auth/KyNegotiateContext.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// The source of NTLM tokens for the negotiation: the platform's security
// provider on Windows, the library's own messages elsewhere. A connection
// makes one, loads it before its first request and unloads it at its end.
// Tests put in their own to fail loading or to return empty tokens.
class KySecurityProvider {
public:
    KySecurityProvider() = default;
    KySecurityProvider(const KySecurityProvider&) = delete;
    KySecurityProvider& operator=(const KySecurityProvider&) = delete;
    virtual ~KySecurityProvider() = default;

    // 0 when the token operations can run, -1 when the provider is unavailable.
    // Loading again after a success loads nothing new and returns 0.
    virtual int32_t load() = 0;
    // Releases what load and the token operations hold; safe to call at any time.
    virtual void unload() = 0;
    // The Base64 negotiate token (NTLM type 1) that starts a new handshake, or
    // "" on any failure.
    virtual KySimpleString negotiateToken(const KySimpleString& domain, const KySimpleString& user,
                                          const KySimpleString& password) = 0;
    // The Base64 answer token (NTLM type 3) to challenge, the Base64 challenge
    // message with the scheme word removed, or "" on any failure. A provider
    // that keeps the handshake's context itself may ignore the credentials.
    virtual KySimpleString responseToken(const KySimpleString& challenge,
                                         const KySimpleString& domain, const KySimpleString& user,
                                         const KySimpleString& password) = 0;
    // A new Negotiate context for one side, owned by the caller: this build's
    // mechanism (GSS-API) unless the provider has its own; null when there is
    // none, which leaves Negotiate to the next offered scheme.
    virtual KyNegotiateContext* newNegotiateContext() { return newBuiltNegotiateContext(); }
    // Non-zero: a provider that builds the NTLM messages itself answers with
    // NTLMv2. One whose platform decides the version (Windows) ignores it.
    virtual void setNtlmV2(int32_t value) { (void)value; }
};

// A new provider of this platform's kind (the security provider interface on
// Windows, the built-in messages elsewhere), owned by the caller; null when
// memory runs out. It is not loaded yet.
KySecurityProvider* newDefaultSecurityProvider();

} // namespace LW_HTTP

#endif
