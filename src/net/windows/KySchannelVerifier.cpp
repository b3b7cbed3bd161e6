#include "net/windows/KySchannelVerifier.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "net/KyTlsEngine.h"

namespace LW_HTTP {

namespace {

constexpr DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// A CA file larger than this is not read (the system's bundles are a few
// hundred kilobytes).
constexpr long kMaxCaFileBytes = 16L * 1024 * 1024;
constexpr int32_t kMaxHostNameChars = 1024;
// SECURITY_FLAG_IGNORE_UNKNOWN_CA of wininet.h, which the SSL policy takes.
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
const char kPemEnd[] = "-----END CERTIFICATE-----";

// The whole file in memory (with a terminating zero), or null.
std::unique_ptr<char[]> readFile(const char* path, long& length) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<char[]> text;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
        if (length >= 0 && length <= kMaxCaFileBytes && std::fseek(file, 0, SEEK_SET) == 0) {
            text.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
            if (text && std::fread(text.get(), 1, static_cast<size_t>(length), file) !=
                            static_cast<size_t>(length)) {
                text.reset();
            }
        }
    }
    std::fclose(file);
    if (text) {
        text[static_cast<size_t>(length)] = '\0';
    }
    return text;
}

// Adds the certificate of one PEM block (header and footer included).
bool addPemCertificate(HCERTSTORE store, const char* block, DWORD length) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
        return false;
    }
    std::unique_ptr<BYTE[]> der(new (std::nothrow) BYTE[size]);
    return der &&
           CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.get(), &size, nullptr,
                                nullptr) &&
           CertAddEncodedCertificateToStore(store, kEncodings, der.get(), size,
                                            CERT_STORE_ADD_USE_EXISTING, nullptr);
}

// True when the certificate's subjectAltName holds the IP address text.
bool holdsAddress(PCCERT_CONTEXT certificate, const char* text) {
    uint8_t address[kIPv6AddressBytes];
    const int32_t length = readAddressLiteral(text, address);
    if (length == 0) {
        return false;
    }
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == DWORD(length) &&
                std::memcmp(entry.IPAddress.pbData, address, size_t(length)) == 0;
    }
    LocalFree(names);
    return found;
}

} // namespace

KySchannelVerifier::~KySchannelVerifier() {
    if (caStore != nullptr) {
        CertCloseStore(caStore, 0);
    }
}

int32_t KySchannelVerifier::loadCaFile(const char* path) {
    if (caStore != nullptr) {
        return 0;
    }
    long length = 0;
    std::unique_ptr<char[]> text = readFile(path, length);
    HCERTSTORE store = text ? CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr) : nullptr;
    if (store == nullptr) {
        return kTlsCaFileUnreadable;
    }
    int32_t added = 0;
    const char* at = text.get();
    for (;;) {
        const char* begin = std::strstr(at, kPemBegin);
        const char* end = begin != nullptr ? std::strstr(begin, kPemEnd) : nullptr;
        if (end == nullptr) {
            break;
        }
        end += sizeof kPemEnd - 1;
        added += addPemCertificate(store, begin, static_cast<DWORD>(end - begin)) ? 1 : 0;
        at = end;
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        return kTlsCaFileUnreadable;
    }
    caStore = store;
    return 0;
}

int32_t KySchannelVerifier::verify(PCCERT_CONTEXT certificate, const char* serverName) const {
    // The server's own store holds the intermediates it sent; the CA file's
    // certificates join them so that the chain can reach one of them.
    HCERTSTORE additional = certificate->hCertStore;
    HCERTSTORE collection = nullptr;
    if (caStore != nullptr) {
        collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (collection == nullptr ||
            !CertAddStoreToCollection(collection, certificate->hCertStore, 0, 0) ||
            !CertAddStoreToCollection(collection, caStore, 0, 0)) {
            if (collection != nullptr) {
                CertCloseStore(collection, 0);
            }
            return kTlsCertificateNotTrusted;
        }
        additional = collection;
    }
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    int32_t code = kTlsCertificateNotTrusted;
    if (CertGetCertificateChain(nullptr, certificate, nullptr, additional, &parameters, 0, nullptr,
                                &chain)) {
        code = checkChain(chain);
        if (code == 0) {
            code = checkName(chain, certificate, serverName);
        }
        CertFreeCertificateChain(chain);
    }
    if (collection != nullptr) {
        CertCloseStore(collection, 0);
    }
    return code;
}

int32_t KySchannelVerifier::checkChain(PCCERT_CHAIN_CONTEXT chain) const {
    // Revocation is not asked for, so not knowing it is no fault.
    DWORD errors = chain->TrustStatus.dwErrorStatus &
                   ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                       CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (caStore != nullptr) {
        // The root must be one of the file's: the file takes the place of
        // the system store, which then does not count.
        if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) {
            return kTlsCertificateNotTrusted;
        }
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        PCCERT_CONTEXT known =
            CertFindCertificateInStore(caStore, kEncodings, 0, CERT_FIND_EXISTING, root, nullptr);
        if (known == nullptr) {
            return kTlsCertificateNotTrusted;
        }
        CertFreeCertificateContext(known);
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    return errors == CERT_TRUST_NO_ERROR ? 0 : kTlsCertificateNotTrusted;
}

int32_t KySchannelVerifier::checkName(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT certificate,
                                      const char* serverName) const {
    if (isAddressLiteral(serverName)) {
        return holdsAddress(certificate, serverName) ? 0 : kTlsNameMismatch;
    }
    wchar_t name[kMaxHostNameChars];
    if (MultiByteToWideChar(CP_UTF8, 0, serverName, -1, name, kMaxHostNameChars) == 0) {
        return kTlsNameMismatch;
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    // The chain was checked above, against the CA file when there is one.
    extra.fdwChecks = caStore != nullptr ? kIgnoreUnknownCa : 0;
    extra.pwszServerName = name;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        return kTlsCertificateNotTrusted;
    }
    if (status.dwError == 0) {
        return 0;
    }
    return status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ? kTlsNameMismatch
                                                                    : kTlsCertificateNotTrusted;
}

} // namespace LW_HTTP
