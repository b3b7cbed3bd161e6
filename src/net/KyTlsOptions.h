#ifndef KYHTTP_NET_KYTLSOPTIONS_H
#define KYHTTP_NET_KYTLSOPTIONS_H

#include <cstdint>

namespace LW_HTTP {

// How the revocation of the server's certificates is checked (KyTlsOptions'
// revocation).
// Best effort: a certificate known to be revoked is refused; one whose
// status cannot be learnt (no CRL or OCSP address, the server offline) is
// accepted.
constexpr int32_t kTlsRevocationBestEffort = 0;
// Strict: a certificate is accepted only when its status was learnt.
constexpr int32_t kTlsRevocationStrict = 1;
// Off: revocation is not checked.
constexpr int32_t kTlsRevocationOff = 2;

// How a TLS layer checks the server it talks to. By default the chain must
// lead to a certificate of the platform's trust store and the certificate
// must name the host (or its IP address).
struct KyTlsOptions {
    // A PEM file of the certificates to trust in place of the platform's
    // store; null or empty for the store. Read at the first handshake.
    const char* caFile = nullptr;
    // Non-zero: neither the chain nor the name is checked, for tests and
    // private servers. The bytes are still encrypted.
    int32_t insecure = 0;
    // kTlsRevocationBestEffort, kTlsRevocationStrict or kTlsRevocationOff;
    // any other value counts as best effort.
    int32_t revocation = kTlsRevocationBestEffort;
};

} // namespace LW_HTTP

#endif
