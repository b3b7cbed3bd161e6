#include "net/windows/KySchannelChainRequest.h"

#include <cstring>

#include "net/KyTlsOptions.h"

namespace LW_HTTP {

KySchannelChainRequest::KySchannelChainRequest(int32_t revocation, int64_t millisecondsLeft)
    : chainParameters(), chainFlags(0) {
    std::memcpy(serverAuthentication, szOID_PKIX_KP_SERVER_AUTH, sizeof serverAuthentication);
    usages[0] = serverAuthentication;
    chainParameters.cbSize = sizeof chainParameters;
    chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    if (revocation != kTlsRevocationOff) {
        // The root is trusted as it stands: nobody above it could revoke it.
        chainFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                     CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    }
    if (millisecondsLeft >= 0) {
        // 0 would mean the system's default; a call whose time is up gets
        // the least there is.
        constexpr int64_t kMost = 0x7fffffff;
        const int64_t bounded = millisecondsLeft > kMost ? kMost : millisecondsLeft;
        chainParameters.dwUrlRetrievalTimeout = static_cast<DWORD>(bounded < 1 ? 1 : bounded);
    }
}

} // namespace LW_HTTP
