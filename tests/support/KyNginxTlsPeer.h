#ifndef KYHTTP_TESTS_SUPPORT_KYNGINXTLSPEER_H
#define KYHTTP_TESTS_SUPPORT_KYNGINXTLSPEER_H

#include "KyRealPeers.h"

#include <string>

namespace kytest {

// nginx speaking only TLS on its port, with a certificate and key file (see
// KyTestCertificates) and the protocols given in nginx's words
// ("TLSv1.2 TLSv1.3"). The same locations as KyNginxPeer:
//   /NAME, /chunked/NAME, /private/NAME
class KyNginxTlsPeer : public KyNginxPeer {
public:
    KyNginxTlsPeer(const std::string& certificateFile, const std::string& keyFile,
                   const std::string& protocols = "TLSv1.2 TLSv1.3");

    // "https://127.0.0.1:PORT" + path.
    std::string httpsUrl(const std::string& path) const;
};

} // namespace kytest

#endif
