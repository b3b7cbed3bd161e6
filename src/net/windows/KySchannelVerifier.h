#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELVERIFIER_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELVERIFIER_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/windows/KySchannelHeaders.h"

namespace LW_HTTP {

// Checks the certificate that a server showed in a Schannel handshake, with
// the system's certificate functions: its chain must lead to a root of the
// system store, or, with a CA file, to one of the file's certificates (the
// file then takes the store's place), and it must name the host or hold its
// IP address.
class KySchannelVerifier {
public:
    KySchannelVerifier() = default;
    ~KySchannelVerifier();
    KySchannelVerifier(const KySchannelVerifier&) = delete;
    KySchannelVerifier& operator=(const KySchannelVerifier&) = delete;

    // Reads the PEM certificates of path (once). 0, or kTlsCaFileUnreadable
    // when the file cannot be read or holds no certificate.
    int32_t loadCaFile(const char* path);
    // 0 when certificate (with the other certificates the server sent, in
    // its store) is trusted for serverName; kTlsCertificateNotTrusted or
    // kTlsNameMismatch otherwise.
    int32_t verify(PCCERT_CONTEXT certificate, const char* serverName) const;

private:
    int32_t checkChain(PCCERT_CHAIN_CONTEXT chain) const;
    int32_t checkName(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT certificate,
                      const char* serverName) const;

    HCERTSTORE caStore = nullptr;
};

} // namespace LW_HTTP

#endif
