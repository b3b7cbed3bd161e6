#ifndef KYHTTP_AUTH_KYBUILTINNTLMPROVIDER_H
#define KYHTTP_AUTH_KYBUILTINNTLMPROVIDER_H

#include "auth/KyNTLMAuthenticator.h"
#include "auth/KySecurityProvider.h"

namespace LW_HTTP {

// NTLM tokens from the library's own messages (KyNTLMAuthenticator), with an
// empty workstation: NTLM version 1 unless setNtlmV2 asks for NTLMv2, whose
// client challenge comes from the platform's random source. Loading always
// succeeds and there is nothing to unload. It keeps no handshake state, so
// the answer step needs the credentials again.
class KyBuiltinNtlmProvider : public KySecurityProvider {
public:
    // Always 0.
    int32_t load() override { return 0; }
    void unload() override {}
    // The negotiate message for domain; user and password are not part of it.
    KySimpleString negotiateToken(const KySimpleString& domain, const KySimpleString& user,
                                  const KySimpleString& password) override;
    KySimpleString responseToken(const KySimpleString& challenge, const KySimpleString& domain,
                                 const KySimpleString& user,
                                 const KySimpleString& password) override;
    void setNtlmV2(int32_t value) override { authenticator.setNtlmV2(value); }

private:
    KyNTLMAuthenticator authenticator;
};

} // namespace LW_HTTP

#endif
