#ifndef KYHTTP_AUTH_WINDOWS_KYSSPINEGOTIATECONTEXT_H
#define KYHTTP_AUTH_WINDOWS_KYSSPINEGOTIATECONTEXT_H

#include "auth/KyNegotiateContext.h"
// windows.h and security.h, with the settings they need.
#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {

class KySspiProvider;

// The Negotiate context through the security provider's function table that
// the NTLM provider loaded: package "Negotiate", target HTTP/<host>, mutual
// authentication asked for. An empty user takes the logon session's
// credentials; "DOMAIN\user" or "user@REALM" and a password are used as given.
// The provider must outlive the context and stay loaded while it is used.
class KySspiNegotiateContext : public KyNegotiateContext {
public:
    explicit KySspiNegotiateContext(KySspiProvider& provider) : provider(provider) {}
    ~KySspiNegotiateContext() override;

    Step step(const KySimpleString& host, const KySimpleString& user,
              const KySimpleString& password, const KySimpleString& input,
              KySimpleString& out) override;
    void reset() override;

private:
    bool acquireCredentials(const KySimpleString& user, const KySimpleString& password);

    KySspiProvider& provider;
    CredHandle credentialHandle = {};
    CtxtHandle contextHandle = {};
    TimeStamp expiry = {};
    bool holdsCredentials = false;
    bool holdsContext = false;
};

} // namespace LW_HTTP

#endif
