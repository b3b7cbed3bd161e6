#include "auth/windows/KySspiNegotiateContext.h"

#include <memory>
#include <new>

#include "auth/windows/KySspiProvider.h"
#include "crypto/KyBase64.h"
#include "foundation/KyJoinedText.h"

namespace LW_HTTP {

namespace {

char kNegotiatePackage[] = "Negotiate";
// Kerberos tickets with large group lists come near 48000 bytes, the
// provider's usual MaxTokenSize; room for both ways.
constexpr unsigned long kMaxNegotiateTokenBytes = 64 * 1024;
constexpr unsigned long kContextFlags = ISC_REQ_MUTUAL_AUTH;

unsigned char* identityText(const KySimpleString& text) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(text.cStr()));
}

// The bytes of a Base64 token into bytes (kMaxNegotiateTokenBytes of room);
// false when it is not Base64 or would decode to more.
bool decodeToken(const KySimpleString& base64, unsigned char* bytes, unsigned long& length) {
    uint64_t digits = 0;
    for (uint64_t i = 0; i < base64.length(); ++i) {
        if (base64DigitValue(uint8_t(base64.charAt(i))) >= 0)
            ++digits;
        else if (base64.charAt(i) != '=')
            return false;
    }
    if (digits * 6 / 8 > kMaxNegotiateTokenBytes)
        return false;
    length = static_cast<unsigned long>(
        base64Decode(base64.cStr(), bytes, static_cast<int32_t>(base64.length())));
    return true;
}

} // namespace

KySspiNegotiateContext::~KySspiNegotiateContext() {
    reset();
}

void KySspiNegotiateContext::reset() {
    if (holdsContext && provider.deleteSecurityContext)
        provider.deleteSecurityContext(&contextHandle);
    if (holdsCredentials && provider.freeCredentialsHandle)
        provider.freeCredentialsHandle(&credentialHandle);
    holdsContext = false;
    holdsCredentials = false;
    contextHandle = CtxtHandle{};
    credentialHandle = CredHandle{};
}

bool KySspiNegotiateContext::acquireCredentials(const KySimpleString& user,
                                                const KySimpleString& password) {
    if (provider.acquireCredentialsHandle == nullptr)
        return false;
    SEC_WINNT_AUTH_IDENTITY_A identity = {};
    KySimpleString domain;
    KySimpleString name = user;
    const uint64_t slash = user.find('\\');
    if (slash != KySimpleString::npos) {
        domain = user.substr(0, slash);
        name = user.substr(slash + 1);
    }
    identity.User = identityText(name);
    identity.UserLength = static_cast<unsigned long>(name.length());
    identity.Domain = identityText(domain);
    identity.DomainLength = static_cast<unsigned long>(domain.length());
    identity.Password = identityText(password);
    identity.PasswordLength = static_cast<unsigned long>(password.length());
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    // No identity: the logon session's credentials.
    void* authData = user.isEmpty() ? nullptr : &identity;
    if (provider.acquireCredentialsHandle(nullptr, kNegotiatePackage, SECPKG_CRED_OUTBOUND, nullptr,
                                          authData, nullptr, nullptr, &credentialHandle,
                                          &expiry) != SEC_E_OK)
        return false;
    holdsCredentials = true;
    return true;
}

KyNegotiateContext::Step KySspiNegotiateContext::step(const KySimpleString& host,
                                                      const KySimpleString& user,
                                                      const KySimpleString& password,
                                                      const KySimpleString& input,
                                                      KySimpleString& out) {
    out = KySimpleString();
    if (provider.initializeSecurityContext == nullptr)
        return kStepFailed;
    const bool starting = input.isEmpty();
    if (starting) {
        reset();
        if (host.isEmpty() || !acquireCredentials(user, password))
            return kStepFailed;
    } else if (!holdsContext) {
        return kStepFailed;
    }
    KyJoinedText targetText;
    targetText.add("HTTP/").add(host);
    KySimpleString target = targetText.take();
    std::unique_ptr<unsigned char[]> decoded(
        new (std::nothrow) unsigned char[kMaxNegotiateTokenBytes]);
    std::unique_ptr<unsigned char[]> token(
        new (std::nothrow) unsigned char[kMaxNegotiateTokenBytes]);
    unsigned long decodedLength = 0;
    if (target.isEmpty() || !decoded || !token ||
        (!starting && !decodeToken(input, decoded.get(), decodedLength)))
        return kStepFailed;

    SecBuffer inputBuffer = {decodedLength, SECBUFFER_TOKEN, decoded.get()};
    SecBufferDesc inputDesc = {SECBUFFER_VERSION, 1, &inputBuffer};
    SecBuffer outputBuffer = {kMaxNegotiateTokenBytes, SECBUFFER_TOKEN, token.get()};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, &outputBuffer};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = provider.initializeSecurityContext(
        &credentialHandle, starting ? nullptr : &contextHandle, &target.charAt(0), kContextFlags, 0,
        SECURITY_NATIVE_DREP, starting ? nullptr : &inputDesc, 0, &contextHandle, &output,
        &attributes, &expiry);
    if (status < 0)
        return kStepFailed;
    holdsContext = true;
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (provider.completeAuthToken == nullptr ||
            provider.completeAuthToken(&contextHandle, &output) < 0)
            return kStepFailed;
    }
    const unsigned long size = output.pBuffers[0].cbBuffer;
    if (size > kMaxNegotiateTokenBytes)
        return kStepFailed;
    if (size > 0) {
        out = base64EncodeBytes(token.get(), size);
        if (out.isEmpty())
            return kStepFailed;
    }
    const bool more = status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
    return more ? kStepContinue : kStepComplete;
}

} // namespace LW_HTTP
