#include "platform/windows/KyCryptLibrary.h"

namespace LW_HTTP {
namespace platform {

namespace {

// Sets entry to the library's function of that name (null when missing).
template <typename Function>
void take(HMODULE library, const char* name, Function& entry) {
    // FARPROC is a generic function pointer; the entry point has this type.
    entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

bool coversCertificates(const KyCryptFunctions& f) {
    return f.openStore != nullptr && f.closeStore != nullptr &&
           f.addStoreToCollection != nullptr && f.addEncodedCertificateToStore != nullptr &&
           f.findCertificateInStore != nullptr && f.freeCertificateContext != nullptr &&
           f.getCertificateChain != nullptr && f.freeCertificateChain != nullptr &&
           f.verifyCertificateChainPolicy != nullptr && f.findExtension != nullptr &&
           f.nameToStrA != nullptr && f.decodeObjectEx != nullptr && f.stringToBinaryA != nullptr;
}

const KyCryptFunctions* KyCryptLibrary::load() {
    if (loaded) {
        return &functions;
    }
    if (library == nullptr) {
        library = loadSystemLibrary(L"crypt32.dll");
        if (library == nullptr) {
            return nullptr;
        }
    }
    take(library, "CertOpenStore", functions.openStore);
    take(library, "CertCloseStore", functions.closeStore);
    take(library, "CertAddStoreToCollection", functions.addStoreToCollection);
    take(library, "CertAddEncodedCertificateToStore", functions.addEncodedCertificateToStore);
    take(library, "CertFindCertificateInStore", functions.findCertificateInStore);
    take(library, "CertFreeCertificateContext", functions.freeCertificateContext);
    take(library, "CertGetCertificateChain", functions.getCertificateChain);
    take(library, "CertFreeCertificateChain", functions.freeCertificateChain);
    take(library, "CertVerifyCertificateChainPolicy", functions.verifyCertificateChainPolicy);
    take(library, "CertFindExtension", functions.findExtension);
    take(library, "CertNameToStrA", functions.nameToStrA);
    take(library, "CryptDecodeObjectEx", functions.decodeObjectEx);
    take(library, "CryptStringToBinaryA", functions.stringToBinaryA);
    loaded = coversCertificates(functions);
    if (!loaded) {
        unload();
        return nullptr;
    }
    return &functions;
}

void KyCryptLibrary::unload() {
    loaded = false;
    functions = KyCryptFunctions();
    if (library != nullptr) {
        FreeLibrary(library);
        library = nullptr;
    }
}

} // namespace platform
} // namespace LW_HTTP
