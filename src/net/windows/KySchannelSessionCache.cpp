#include "net/windows/KySchannelSessionCache.h"

#include <initializer_list>
#include <new>

namespace LW_HTTP {

namespace {

constexpr DWORD kCredentialFlags =
    SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

} // namespace

bool acquireSchannelCredentials(const SecurityFunctionTableA& sspi, CredHandle& credentials) {
    char package[] = UNISP_NAME_A;
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = ~kProtocols;
    SCH_CREDENTIALS current = {};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kCredentialFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    SECURITY_STATUS status =
        sspi.AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current,
                                       nullptr, nullptr, &credentials, nullptr);
    // Systems before SCH_CREDENTIALS take the older form, some of them
    // without TLS 1.3.
    for (DWORD protocols : {kProtocols, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT)}) {
        if (status == SEC_E_OK) {
            break;
        }
        SCHANNEL_CRED older = {};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = protocols;
        older.dwFlags = kCredentialFlags;
        status = sspi.AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                &older, nullptr, nullptr, &credentials, nullptr);
    }
    return status == SEC_E_OK;
}

KyTlsSessionCache* newTlsSessionCache() {
    return new (std::nothrow) KySchannelSessionCache();
}

KySchannelSessionCache::~KySchannelSessionCache() {
    if (holdsHandle) {
        sspi->FreeCredentialsHandle(&handle);
    }
}

CredHandle* KySchannelSessionCache::credentials() {
    if (holdsHandle) {
        return &handle;
    }
    if (sspi == nullptr) {
        sspi = library.load();
        if (sspi == nullptr) {
            return nullptr;
        }
    }
    holdsHandle = acquireSchannelCredentials(*sspi, handle);
    return holdsHandle ? &handle : nullptr;
}

} // namespace LW_HTTP
