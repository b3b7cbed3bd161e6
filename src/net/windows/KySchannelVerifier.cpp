#include "net/windows/KySchannelVerifier.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "net/KyTlsEngine.h"
#include "net/KyTlsOptions.h"
#include "net/windows/KySchannelChainRequest.h"

namespace LW_HTTP {

namespace {

using platform::KyCryptFunctions;

constexpr DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// A CA file larger than this is not read (the system's bundles are a few
// hundred kilobytes).
constexpr long kMaxCaFileBytes = 16L * 1024 * 1024;
constexpr int32_t kMaxHostNameChars = 1024;
// SECURITY_FLAG_IGNORE_REVOCATION, SECURITY_FLAG_IGNORE_UNKNOWN_CA and
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h, which the SSL policy
// takes.
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreNameMismatch = 0x00001000;
constexpr DWORD kRevocationUnknown =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// Arrays rather than pointers, so that sizeof gives the length of the text plus its terminator.
const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
const char kPemEnd[] = "-----END CERTIFICATE-----";

// The whole file in memory (with a terminating zero), or null.
std::unique_ptr<char[]> readFile(const char* path, long& length) {
    // Binary mode keeps the length from ftell equal to the number of bytes that fread delivers;
    // text mode would shrink line ends and make the read look short.
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<char[]> text;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
        if (length >= 0 && length <= kMaxCaFileBytes && std::fseek(file, 0, SEEK_SET) == 0) {
            // One byte more than the file, for the zero that stops the strstr searches in
            // loadCaFile. An empty file therefore gives an empty text, not null.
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
bool addPemCertificate(const KyCryptFunctions& crypt, HCERTSTORE store, const char* block,
                       DWORD length) {
    DWORD size = 0;
    if (!crypt.stringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
        return false;
    }
    std::unique_ptr<BYTE[]> der(new (std::nothrow) BYTE[size]);
    return der &&
           crypt.stringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.get(), &size,
                                 nullptr, nullptr) &&
           crypt.addEncodedCertificateToStore(store, kEncodings, der.get(), size,
                                              CERT_STORE_ADD_USE_EXISTING, nullptr);
}

struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};
using AltNames = std::unique_ptr<CERT_ALT_NAME_INFO, LocalMemoryFree>;

// The entries of the certificate's subjectAltName; null when it has none.
AltNames altNamesOf(const KyCryptFunctions& crypt, PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension =
        crypt.findExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !crypt.decodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                              extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                              &size)) {
        return nullptr;
    }
    return AltNames(names);
}

// True when the certificate's subjectAltName holds the IP address text.
bool holdsAddress(const KyCryptFunctions& crypt, PCCERT_CONTEXT certificate, const char* text) {
    uint8_t address[kIPv6AddressBytes];
    const int32_t length = readAddressLiteral(text, address);
    if (length == 0) {
        return false;
    }
    const AltNames names = altNamesOf(crypt, certificate);
    for (DWORD i = 0; names && i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == DWORD(length) &&
            std::memcmp(entry.IPAddress.pbData, address, size_t(length)) == 0) {
            return true;
        }
    }
    return false;
}

wchar_t lowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// True when the wide text and the host text hold the same ASCII letters,
// in any case.
bool sameAsciiName(const wchar_t* wide, const char* host) {
    for (; *wide != L'\0' && *host != '\0'; ++wide, ++host) {
        const wchar_t h = static_cast<unsigned char>(*host);
        if (*wide > 0x7f || h > 0x7f || lowerAscii(*wide) != lowerAscii(h)) {
            return false;
        }
    }
    return *wide == L'\0' && *host == '\0';
}

// True when pattern, a dNSName of a certificate, names host: the same name,
// or "*." before a name of two labels or more, the star standing for the
// whole first label of host.
bool dnsNameMatches(const wchar_t* pattern, const char* host) {
    if (pattern[0] != L'*') {
        return sameAsciiName(pattern, host);
    }
    const wchar_t* suffix = pattern + 1;
    int32_t dots = 0;
    for (const wchar_t* c = suffix; *c != L'\0'; ++c) {
        dots += *c == L'.' ? 1 : 0;
    }
    const char* firstDot = std::strchr(host, '.');
    return suffix[0] == L'.' && dots >= 2 && firstDot != nullptr && firstDot != host &&
           sameAsciiName(suffix, firstDot);
}

// True when a dNSName of the certificate's subjectAltName names host. The
// subject's CN never counts.
bool altNamesHold(const KyCryptFunctions& crypt, PCCERT_CONTEXT certificate, const char* host) {
    const AltNames names = altNamesOf(crypt, certificate);
    for (DWORD i = 0; names && i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr &&
            dnsNameMatches(entry.pwszDNSName, host)) {
            return true;
        }
    }
    return false;
}

} // namespace

KySchannelVerifier::~KySchannelVerifier() {
    if (caStore != nullptr) {
        crypt->closeStore(caStore, 0);
    }
}

bool KySchannelVerifier::loadFunctions() {
    if (crypt == nullptr) {
        crypt = library.load();
    }
    return crypt != nullptr;
}

int32_t KySchannelVerifier::loadCaFile(const char* path) {
    if (caStore != nullptr) {
        return 0;
    }
    if (crypt == nullptr) {
        return kTlsCaFileUnreadable;
    }
    long length = 0;
    std::unique_ptr<char[]> text = readFile(path, length);
    HCERTSTORE store = text ? crypt->openStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr) : nullptr;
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
        added += addPemCertificate(*crypt, store, begin, static_cast<DWORD>(end - begin)) ? 1 : 0;
        at = end;
    }
    if (added == 0) {
        crypt->closeStore(store, 0);
        return kTlsCaFileUnreadable;
    }
    caStore = store;
    return 0;
}

int32_t KySchannelVerifier::verify(PCCERT_CONTEXT certificate, const char* serverName,
                                   int64_t millisecondsLeft) const {
    if (crypt == nullptr) {
        return kTlsCertificateNotTrusted;
    }
    // The server's own store holds the intermediates it sent; the CA file's
    // certificates join them so that the chain can reach one of them.
    HCERTSTORE additional = certificate->hCertStore;
    HCERTSTORE collection = nullptr;
    if (caStore != nullptr) {
        collection = crypt->openStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (collection == nullptr ||
            !crypt->addStoreToCollection(collection, certificate->hCertStore, 0, 0) ||
            !crypt->addStoreToCollection(collection, caStore, 0, 0)) {
            if (collection != nullptr) {
                crypt->closeStore(collection, 0);
            }
            return kTlsCertificateNotTrusted;
        }
        additional = collection;
    }
    KySchannelChainRequest request(revocation, millisecondsLeft);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    int32_t code = kTlsCertificateNotTrusted;
    if (crypt->getCertificateChain(nullptr, certificate, nullptr, additional, request.parameters(),
                                   request.flags(), nullptr, &chain)) {
        code = checkChain(chain);
        if (code == 0) {
            code = checkName(chain, certificate, serverName);
        }
        crypt->freeCertificateChain(chain);
    }
    if (collection != nullptr) {
        crypt->closeStore(collection, 0);
    }
    return code;
}

int32_t KySchannelVerifier::checkChain(PCCERT_CHAIN_CONTEXT chain) const {
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if ((status & CERT_TRUST_IS_REVOKED) != 0) {
        return kTlsCertificateRevoked;
    }
    DWORD errors = status & ~kRevocationUnknown;
    if (caStore != nullptr) {
        // The root must be one of the file's: the file takes the place of
        // the system store, which then does not count.
        if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) {
            return kTlsCertificateNotTrusted;
        }
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        PCCERT_CONTEXT known = crypt->findCertificateInStore(caStore, kEncodings, 0,
                                                             CERT_FIND_EXISTING, root, nullptr);
        if (known == nullptr) {
            return kTlsCertificateNotTrusted;
        }
        crypt->freeCertificateContext(known);
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    if (errors != CERT_TRUST_NO_ERROR) {
        return kTlsCertificateNotTrusted;
    }
    // Best effort takes "no revocation information" and "the server is
    // offline" for good; strict does not.
    return revocation == kTlsRevocationStrict && (status & kRevocationUnknown) != 0
               ? kTlsRevocationUnknown
               : 0;
}

int32_t KySchannelVerifier::checkPolicy(PCCERT_CHAIN_CONTEXT chain, const wchar_t* name) const {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    // The chain was checked above, against the CA file when there is one,
    // and so was revocation, as the mode asks (a revoked certificate never
    // gets here).
    extra.fdwChecks = kIgnoreRevocation | (caStore != nullptr ? kIgnoreUnknownCa : 0) |
                      (name == nullptr ? kIgnoreNameMismatch : 0);
    extra.pwszServerName = const_cast<wchar_t*>(name);
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!crypt->verifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        return kTlsCertificateNotTrusted;
    }
    switch (status.dwError) {
    case 0:
        return 0;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return kTlsNameMismatch;
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        return kTlsCertificateRevoked;
    default:
        return kTlsCertificateNotTrusted;
    }
}

int32_t KySchannelVerifier::checkName(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT certificate,
                                      const char* serverName) const {
    if (isAddressLiteral(serverName)) {
        const int32_t code = checkPolicy(chain, nullptr);
        if (code != 0) {
            return code;
        }
        return holdsAddress(*crypt, certificate, serverName) ? 0 : kTlsNameMismatch;
    }
    wchar_t name[kMaxHostNameChars];
    if (MultiByteToWideChar(CP_UTF8, 0, serverName, -1, name, kMaxHostNameChars) == 0) {
        return kTlsNameMismatch;
    }
    // Both must accept the name: the system's policy may also read the
    // subject's CN, which our own compare never does.
    const int32_t code = checkPolicy(chain, name);
    if (code != 0) {
        return code;
    }
    return altNamesHold(*crypt, certificate, serverName) ? 0 : kTlsNameMismatch;
}

} // namespace LW_HTTP
