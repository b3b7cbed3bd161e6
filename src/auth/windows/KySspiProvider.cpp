#include "auth/windows/KySspiProvider.h"

#include <cstring>
#include <memory>
#include <new>

#include "auth/windows/KySspiNegotiateContext.h"
#include "crypto/KyBase64.h"
#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {

namespace {

// The size field that GetVersionExA expects of an OSVERSIONINFOA.
constexpr DWORD kVersionInfoSize = 148;
static_assert(sizeof(OSVERSIONINFOA) == kVersionInfoSize, "OSVERSIONINFOA has 148 bytes");
// A decoded challenge must fit this many bytes.
constexpr uint64_t kMaxChallengeBytes = 4096;
// Base64 digits of the longest challenge accepted.
constexpr uint64_t kMaxChallengeDigits = (kMaxChallengeBytes * 8 + 5) / 6;
// The longest token handed on: its Base64 text fills a 4096-byte line buffer.
// It is also the size of the token buffers: the package's own cbMaxToken may
// be anything (0xFFFFFFFF asked for two 4 GiB buffers), and a longer token
// would be refused anyway.
constexpr unsigned long kMaxTokenBytes = 3071;
// The explicit identity states each text's length in an unsigned long.
constexpr uint64_t kMaxIdentityBytes = 0xFFFFFFFFu;

char kPackageName[] = "NTLM";
char kTargetName[] = "InetSvcs";

template <class Function> void resolve(HMODULE library, const char* name, Function& entry) {
    if (entry == nullptr) {
        // FARPROC is a generic function pointer; the named entry has this type.
        entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    }
}

const wchar_t* libraryNameFor(DWORD platform) {
    if (platform == VER_PLATFORM_WIN32_NT)
        return L"security.dll";
    if (platform == VER_PLATFORM_WIN32_WINDOWS)
        return L"secur32.dll";
    return nullptr;
}

bool queryPlatform(DWORD& platform) {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = kVersionInfoSize;
#ifdef _MSC_VER
#pragma warning(suppress : 4996)
#endif
    if (!GetVersionExA(&version))
        return false;
    platform = version.dwPlatformId;
    return true;
}

// The identity record reads the texts only; its fields are not const.
unsigned char* identityText(const KySimpleString& text) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(text.cStr()));
}

// Decodes challenge into bytes (kMaxChallengeBytes of room); false when it
// would decode to more.
bool decodeChallenge(const KySimpleString& challenge, unsigned char* bytes, unsigned long& length) {
    char digits[kMaxChallengeDigits];
    uint64_t count = 0;
    for (uint64_t i = 0; i < challenge.length(); ++i) {
        if (base64DigitValue(uint8_t(challenge.charAt(i))) < 0)
            continue;
        if (count == kMaxChallengeDigits)
            return false;
        digits[count++] = challenge.charAt(i);
    }
    if (count * 6 / 8 > kMaxChallengeBytes)
        return false;
    length = static_cast<unsigned long>(base64Decode(digits, bytes, int32_t(count)));
    return true;
}

} // namespace

KySspiProvider::~KySspiProvider() {
    unload();
}

void KySspiProvider::forgetEntryPoints() {
    freeCredentialsHandle = nullptr;
    querySecurityPackageInfo = nullptr;
    acquireCredentialsHandle = nullptr;
    freeContextBuffer = nullptr;
    initializeSecurityContext = nullptr;
    completeAuthToken = nullptr;
    enumerateSecurityPackages = nullptr;
    deleteSecurityContext = nullptr;
}

int32_t KySspiProvider::load() {
    DWORD platform = 0;
    if (!queryPlatform(platform))
        return -1;
    const wchar_t* name = libraryNameFor(platform);
    if (name == nullptr)
        return -1;
    if (securityLibrary == nullptr) {
        securityLibrary = platform::loadSystemLibrary(name);
        if (securityLibrary == nullptr)
            return -1;
    }
    resolve(securityLibrary, "FreeCredentialsHandle", freeCredentialsHandle);
    resolve(securityLibrary, "QuerySecurityPackageInfoA", querySecurityPackageInfo);
    resolve(securityLibrary, "AcquireCredentialsHandleA", acquireCredentialsHandle);
    resolve(securityLibrary, "FreeContextBuffer", freeContextBuffer);
    resolve(securityLibrary, "InitializeSecurityContextA", initializeSecurityContext);
    resolve(securityLibrary, "CompleteAuthToken", completeAuthToken);
    resolve(securityLibrary, "EnumerateSecurityPackagesA", enumerateSecurityPackages);
    resolve(securityLibrary, "DeleteSecurityContext", deleteSecurityContext);
    // FreeContextBuffer and CompleteAuthToken may be missing.
    if (freeCredentialsHandle && querySecurityPackageInfo && acquireCredentialsHandle &&
        initializeSecurityContext && enumerateSecurityPackages && deleteSecurityContext)
        return 0;
    FreeLibrary(securityLibrary);
    securityLibrary = nullptr;
    forgetEntryPoints();
    holdsCredentials = false;
    holdsContext = false;
    return -1;
}

void KySspiProvider::releaseHandshake() {
    if (holdsContext && deleteSecurityContext)
        deleteSecurityContext(&contextHandle);
    if (holdsCredentials && freeCredentialsHandle)
        freeCredentialsHandle(&credentialHandle);
    holdsContext = false;
    holdsCredentials = false;
    contextHandle = CtxtHandle{};
    credentialHandle = CredHandle{};
}

void KySspiProvider::unload() {
    releaseHandshake();
    maxTokenSize = 0;
    if (securityLibrary != nullptr) {
        FreeLibrary(securityLibrary);
        securityLibrary = nullptr;
    }
    // The entry points pointed into the library just freed.
    forgetEntryPoints();
}

KySimpleString KySspiProvider::finishToken(SECURITY_STATUS status, SecBufferDesc& output,
                                           const unsigned char* token) {
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (completeAuthToken == nullptr || completeAuthToken(&contextHandle, &output) < 0)
            return KySimpleString();
    }
    const unsigned long size = output.pBuffers[0].cbBuffer;
    if (size > maxTokenSize || size > kMaxTokenBytes)
        return KySimpleString();
    return base64EncodeBytes(token, size);
}

KySimpleString KySspiProvider::negotiateToken(const KySimpleString& domain,
                                              const KySimpleString& user,
                                              const KySimpleString& password) {
    if (!acquireCredentialsHandle || !querySecurityPackageInfo || !initializeSecurityContext)
        return KySimpleString();
    releaseHandshake();
    if (user.length() > kMaxIdentityBytes || domain.length() > kMaxIdentityBytes ||
        password.length() > kMaxIdentityBytes)
        return KySimpleString();

    SEC_WINNT_AUTH_IDENTITY_A identity = {};
    identity.User = identityText(user);
    identity.UserLength = static_cast<unsigned long>(user.length());
    identity.Domain = identityText(domain);
    identity.DomainLength = static_cast<unsigned long>(domain.length());
    identity.Password = identityText(password);
    identity.PasswordLength = static_cast<unsigned long>(password.length());
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    if (acquireCredentialsHandle(nullptr, kPackageName, SECPKG_CRED_OUTBOUND, nullptr, &identity,
                                 nullptr, nullptr, &credentialHandle,
                                 &credentialExpiry) != SEC_E_OK)
        return KySimpleString();
    holdsCredentials = true;

    PSecPkgInfoA package = nullptr;
    if (querySecurityPackageInfo(kPackageName, &package) != SEC_E_OK || package == nullptr)
        return KySimpleString();
    maxTokenSize = package->cbMaxToken;
    if (freeContextBuffer)
        freeContextBuffer(package);

    std::unique_ptr<unsigned char[]> token(new (std::nothrow) unsigned char[kMaxTokenBytes]);
    if (!token)
        return KySimpleString();
    SecBuffer outputBuffer = {kMaxTokenBytes, SECBUFFER_TOKEN, token.get()};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, &outputBuffer};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = initializeSecurityContext(
        &credentialHandle, nullptr, kTargetName, 0, 0, SECURITY_NATIVE_DREP, nullptr, 0,
        &contextHandle, &output, &attributes, &credentialExpiry);
    if (status < 0)
        return KySimpleString();
    holdsContext = true;
    return finishToken(status, output, token.get());
}

KySimpleString KySspiProvider::responseToken(const KySimpleString& challenge,
                                             const KySimpleString& /*domain*/,
                                             const KySimpleString& /*user*/,
                                             const KySimpleString& /*password*/) {
    if (!initializeSecurityContext || !holdsCredentials || !holdsContext)
        return KySimpleString();
    std::unique_ptr<unsigned char[]> decoded(new (std::nothrow) unsigned char[kMaxChallengeBytes]);
    std::unique_ptr<unsigned char[]> token(new (std::nothrow) unsigned char[kMaxTokenBytes]);
    unsigned long decodedLength = 0;
    if (!decoded || !token || !decodeChallenge(challenge, decoded.get(), decodedLength))
        return KySimpleString();

    SecBuffer inputBuffer = {decodedLength, SECBUFFER_TOKEN, decoded.get()};
    SecBufferDesc input = {SECBUFFER_VERSION, 1, &inputBuffer};
    SecBuffer outputBuffer = {kMaxTokenBytes, SECBUFFER_TOKEN, token.get()};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, &outputBuffer};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = initializeSecurityContext(
        &credentialHandle, &contextHandle, kTargetName, 0, 0, SECURITY_NATIVE_DREP, &input, 0,
        &contextHandle, &output, &attributes, &credentialExpiry);
    if (status < 0)
        return KySimpleString();
    return finishToken(status, output, token.get());
}

KyNegotiateContext* KySspiProvider::newNegotiateContext() {
    return new (std::nothrow) KySspiNegotiateContext(*this);
}

} // namespace LW_HTTP
