#ifndef KYHTTP_PLATFORM_WINDOWS_KYCRYPTLIBRARY_H
#define KYHTTP_PLATFORM_WINDOWS_KYCRYPTLIBRARY_H

#include "platform/windows/KySecurityLibrary.h"
// After windows.h, whose types it uses.
#include <wincrypt.h>

namespace LW_HTTP {
namespace platform {

// The entry points of crypt32.dll that the Schannel engine and its
// certificate check call, taken at run time.
struct KyCryptFunctions {
    decltype(&::CertOpenStore) openStore = nullptr;
    decltype(&::CertCloseStore) closeStore = nullptr;
    decltype(&::CertAddStoreToCollection) addStoreToCollection = nullptr;
    decltype(&::CertAddEncodedCertificateToStore) addEncodedCertificateToStore = nullptr;
    decltype(&::CertFindCertificateInStore) findCertificateInStore = nullptr;
    decltype(&::CertFreeCertificateContext) freeCertificateContext = nullptr;
    decltype(&::CertGetCertificateChain) getCertificateChain = nullptr;
    decltype(&::CertFreeCertificateChain) freeCertificateChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) verifyCertificateChainPolicy = nullptr;
    decltype(&::CertFindExtension) findExtension = nullptr;
    decltype(&::CertNameToStrA) nameToStrA = nullptr;
    decltype(&::CryptDecodeObjectEx) decodeObjectEx = nullptr;
    decltype(&::CryptStringToBinaryA) stringToBinaryA = nullptr;
};

// True when functions holds every entry point.
bool coversCertificates(const KyCryptFunctions& functions);

// The system's certificate library (crypt32.dll), loaded at run time from the
// system folder only, and its entry points. Nothing is loaded before load();
// the destructor frees the library.
class KyCryptLibrary {
public:
    KyCryptLibrary() = default;
    ~KyCryptLibrary() { unload(); }
    KyCryptLibrary(const KyCryptLibrary&) = delete;
    KyCryptLibrary& operator=(const KyCryptLibrary&) = delete;

    // The entry points, loading the library first when needed; null when
    // it cannot be loaded or lacks one of them (the library is freed again).
    const KyCryptFunctions* load();
    // Frees the library; the entry points are gone with it.
    void unload();

private:
    HMODULE library = nullptr;
    KyCryptFunctions functions;
    bool loaded = false;
};

} // namespace platform
} // namespace LW_HTTP

#endif
