#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELCHAINREQUEST_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELCHAINREQUEST_H

#include <cstdint>

#include "net/windows/KySchannelHeaders.h"

namespace LW_HTTP {

// What a check of a server's certificate asks CertGetCertificateChain for: a
// chain valid for server authentication, the revocation checks of a mode
// (every certificate but the root, unless off), and no more time for
// fetching revocation data and missing intermediates than the handshake
// has left.
class KySchannelChainRequest {
public:
    // revocation: kTlsRevocationBestEffort, kTlsRevocationStrict or
    // kTlsRevocationOff (another value counts as best effort);
    // millisecondsLeft: the handshake's time, -1 for no limit (the system's
    // own time-outs then hold).
    KySchannelChainRequest(int32_t revocation, int64_t millisecondsLeft);
    KySchannelChainRequest(const KySchannelChainRequest&) = delete;
    KySchannelChainRequest& operator=(const KySchannelChainRequest&) = delete;

    // The parameters of the call; they point into this object.
    CERT_CHAIN_PARA* parameters() { return &chainParameters; }
    // The dwFlags of the call.
    DWORD flags() const { return chainFlags; }

private:
    char serverAuthentication[sizeof szOID_PKIX_KP_SERVER_AUTH];
    LPSTR usages[1];
    CERT_CHAIN_PARA chainParameters;
    DWORD chainFlags;
};

} // namespace LW_HTTP

#endif
