#ifndef KYHTTP_NET_KYTLSOPTIONS_H
#define KYHTTP_NET_KYTLSOPTIONS_H

#include <cstdint>

namespace LW_HTTP {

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
};

} // namespace LW_HTTP

#endif
