#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELVERIFIER_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELVERIFIER_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/windows/KySchannelHeaders.h"
#include "platform/windows/KyCryptLibrary.h"

namespace LW_HTTP {

// Checks the certificate that a server showed in a Schannel handshake, with
// the system's certificate functions: its chain must lead to a root of the
// system store, or, with a CA file, to one of the file's certificates (the
// file then takes the store's place), it must be valid for server
// authentication, not be revoked (as the revocation mode asks), and its
// subjectAltName must name the host (never the subject's CN) or hold its IP
// address. The certificate functions come from crypt32.dll, loaded at run
// time by loadFunctions() and freed with the verifier.
class KySchannelVerifier {
public:
    // revocation: a kTlsRevocation* mode of KyTlsOptions.h.
    explicit KySchannelVerifier(int32_t revocation) : revocation(revocation) {}
    ~KySchannelVerifier();
    KySchannelVerifier(const KySchannelVerifier&) = delete;
    KySchannelVerifier& operator=(const KySchannelVerifier&) = delete;

    // Loads the system's certificate functions (once); false when they
    // cannot be loaded. Nothing below works before.
    bool loadFunctions();
    // The certificate functions; only after loadFunctions() gave true.
    const platform::KyCryptFunctions& functions() const { return *crypt; }

    // Reads the PEM certificates of path (once). 0, or kTlsCaFileUnreadable
    // when the file cannot be read or holds no certificate.
    int32_t loadCaFile(const char* path);
    // 0 when certificate (with the other certificates the server sent, in
    // its store) is trusted for serverName; kTlsCertificateNotTrusted,
    // kTlsNameMismatch, kTlsCertificateRevoked or kTlsRevocationUnknown
    // otherwise. Fetching revocation data and missing intermediates takes
    // at most millisecondsLeft (-1: no limit of ours).
    int32_t verify(PCCERT_CONTEXT certificate, const char* serverName,
                   int64_t millisecondsLeft) const;

private:
    int32_t checkChain(PCCERT_CHAIN_CONTEXT chain) const;
    // The system's SSL policy for a server, with the host's name (none for
    // an address, whose name part is checked by our own compare).
    int32_t checkPolicy(PCCERT_CHAIN_CONTEXT chain, const wchar_t* name) const;
    // The policy, then our own compare of the host with the subjectAltName.
    int32_t checkName(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT certificate,
                      const char* serverName) const;

    int32_t revocation;
    platform::KyCryptLibrary library;
    const platform::KyCryptFunctions* crypt = nullptr;
    HCERTSTORE caStore = nullptr;
};

} // namespace LW_HTTP

#endif
