#ifndef KYHTTP_AUTH_GSSAPI_KYGSSAPICONTEXT_H
#define KYHTTP_AUTH_GSSAPI_KYGSSAPICONTEXT_H

#include <gssapi/gssapi.h>

#include "auth/KyNegotiateContext.h"

namespace LW_HTTP {

// The Negotiate context over GSS-API with the SPNEGO mechanism: the target is
// the host-based service HTTP@host, the credentials the default credential
// cache's (KRB5CCNAME honoured) or, given a user and password, those that
// gss_acquire_cred_with_password obtains. Mutual authentication is asked for.
class KyGssapiContext : public KyNegotiateContext {
public:
    KyGssapiContext() = default;
    ~KyGssapiContext() override;

    Step step(const KySimpleString& host, const KySimpleString& user,
              const KySimpleString& password, const KySimpleString& input,
              KySimpleString& out) override;
    void reset() override;

private:
    bool importTarget(const KySimpleString& host);
    bool acquireCredentials(const KySimpleString& user, const KySimpleString& password);

    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
};

} // namespace LW_HTTP

#endif
