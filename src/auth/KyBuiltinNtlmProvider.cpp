#include "auth/KyBuiltinNtlmProvider.h"

namespace LW_HTTP {

KySimpleString KyBuiltinNtlmProvider::negotiateToken(const KySimpleString& domain,
                                                     const KySimpleString& /*user*/,
                                                     const KySimpleString& /*password*/) {
    KySimpleString token;
    authenticator.createNegotiateMessage(domain, KySimpleString(), token);
    return token;
}

KySimpleString KyBuiltinNtlmProvider::responseToken(const KySimpleString& challenge,
                                                    const KySimpleString& domain,
                                                    const KySimpleString& user,
                                                    const KySimpleString& password) {
    KySimpleString token;
    authenticator.createAuthenticateMessage(domain, KySimpleString(), user, password, challenge,
                                            token);
    return token;
}

} // namespace LW_HTTP
