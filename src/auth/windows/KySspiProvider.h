#ifndef KYHTTP_AUTH_WINDOWS_KYSSPIPROVIDER_H
#define KYHTTP_AUTH_WINDOWS_KYSSPIPROVIDER_H

#include <cstdint>

#include "auth/KySecurityProvider.h"
// windows.h and security.h, with the settings they need.
#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {

// NTLM tokens from the Windows security support provider interface, package
// "NTLM". The provider library is loaded at run time and its entry points are
// resolved by name; the credentials and the context of one handshake live
// here between the negotiate and the answer step.
class KySspiProvider : public KySecurityProvider {
public:
    KySspiProvider() = default;
    // Releases the handshake and frees the library.
    ~KySspiProvider() override;

    // Loads the provider library of this Windows family from the system folder
    // and resolves the entry points still missing. 0 on success; -1 when the
    // version query fails, the family is unknown, the library cannot be loaded
    // or a required entry point is missing (the library is then freed again).
    int32_t load() override;
    // Releases the handshake, frees the library and forgets its entry points.
    void unload() override;
    // Starts a new handshake with an explicit identity (also when the texts are
    // empty): releases the last one, acquires new credentials and makes a new
    // context. The type 1 token as Base64, or "" on any failure.
    KySimpleString negotiateToken(const KySimpleString& domain, const KySimpleString& user,
                                  const KySimpleString& password) override;
    // Continues the context of the last negotiate step with the decoded
    // challenge; the credentials are not used. The type 3 token as Base64, or
    // "" on any failure, before any negotiate step, or when the challenge
    // decodes to more than 4096 bytes or the token is longer than 3071 bytes.
    KySimpleString responseToken(const KySimpleString& challenge, const KySimpleString& domain,
                                 const KySimpleString& user,
                                 const KySimpleString& password) override;
    // A Negotiate context over this provider's entry points (package
    // "Negotiate"), owned by the caller; null when memory runs out.
    KyNegotiateContext* newNegotiateContext() override;

protected:
    // The entry points, the library and the handshake. A subclass may put
    // substitutes for the provider's functions in place in its own load()
    // (tests do, to play a provider that misbehaves).
    HMODULE securityLibrary = nullptr;
    FREE_CREDENTIALS_HANDLE_FN freeCredentialsHandle = nullptr;
    QUERY_SECURITY_PACKAGE_INFO_FN_A querySecurityPackageInfo = nullptr;
    ACQUIRE_CREDENTIALS_HANDLE_FN_A acquireCredentialsHandle = nullptr;
    FREE_CONTEXT_BUFFER_FN freeContextBuffer = nullptr;
    INITIALIZE_SECURITY_CONTEXT_FN_A initializeSecurityContext = nullptr;
    COMPLETE_AUTH_TOKEN_FN completeAuthToken = nullptr;
    ENUMERATE_SECURITY_PACKAGES_FN_A enumerateSecurityPackages = nullptr;
    DELETE_SECURITY_CONTEXT_FN deleteSecurityContext = nullptr;
    CredHandle credentialHandle = {};
    TimeStamp credentialExpiry = {};
    uint32_t maxTokenSize = 0;
    CtxtHandle contextHandle = {};
    bool holdsCredentials = false;
    bool holdsContext = false;

private:
    friend class KySspiNegotiateContext;
    void releaseHandshake();
    void forgetEntryPoints();
    // Runs the completion rule on a successful status and encodes the token.
    KySimpleString finishToken(SECURITY_STATUS status, SecBufferDesc& output,
                               const unsigned char* token);
};

} // namespace LW_HTTP

#endif
