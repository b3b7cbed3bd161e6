// What a certificate check hands to CertGetCertificateChain: the purpose,
// the revocation flags of each mode and the time for fetching.
#include "net/windows/KySchannelChainRequest.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/KyTlsOptions.h"

namespace {

using LW_HTTP::KySchannelChainRequest;

constexpr DWORD kRevocationFlags =
    CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;

TEST(KySchannelChainRequest, AsksForServerAuthenticationInEveryMode) {
    for (int32_t mode : {LW_HTTP::kTlsRevocationBestEffort, LW_HTTP::kTlsRevocationStrict,
                         LW_HTTP::kTlsRevocationOff}) {
        SCOPED_TRACE(mode);
        KySchannelChainRequest request(mode, -1);
        const CERT_CHAIN_PARA& parameters = *request.parameters();
        EXPECT_EQ(parameters.cbSize, sizeof(CERT_CHAIN_PARA));
        EXPECT_EQ(parameters.RequestedUsage.dwType, static_cast<DWORD>(USAGE_MATCH_TYPE_AND));
        ASSERT_EQ(parameters.RequestedUsage.Usage.cUsageIdentifier, 1u);
        EXPECT_STREQ(parameters.RequestedUsage.Usage.rgpszUsageIdentifier[0],
                     szOID_PKIX_KP_SERVER_AUTH);
    }
}

TEST(KySchannelChainRequest, ChecksRevocationBelowTheRootUnlessOff) {
    struct Case {
        int32_t mode;
        DWORD flags;
    };
    for (const Case& c : {Case{LW_HTTP::kTlsRevocationBestEffort, kRevocationFlags},
                          Case{LW_HTTP::kTlsRevocationStrict, kRevocationFlags},
                          Case{LW_HTTP::kTlsRevocationOff, 0}, Case{7, kRevocationFlags}}) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(KySchannelChainRequest(c.mode, 1000).flags(), c.flags);
    }
}

TEST(KySchannelChainRequest, FetchingTakesNoMoreThanTheTimeLeft) {
    struct Case {
        int64_t millisecondsLeft;
        DWORD timeout; // 0: the system's own
    };
    for (const Case& c : {Case{-1, 0}, Case{0, 1}, Case{1, 1}, Case{2500, 2500},
                          Case{int64_t(1) << 40, 0x7fffffff}}) {
        SCOPED_TRACE(c.millisecondsLeft);
        KySchannelChainRequest request(LW_HTTP::kTlsRevocationBestEffort, c.millisecondsLeft);
        EXPECT_EQ(request.parameters()->dwUrlRetrievalTimeout, c.timeout);
    }
}

} // namespace
