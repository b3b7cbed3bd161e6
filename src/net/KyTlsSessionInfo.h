#ifndef KYHTTP_NET_KYTLSSESSIONINFO_H
#define KYHTTP_NET_KYTLSSESSIONINFO_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// What a TLS handshake agreed on, for a caller that shows it. Every text is
// empty until a handshake succeeds, and again after the session ends.
struct KyTlsSessionInfo {
    KySimpleString version; // "TLSv1.2" or "TLSv1.3"
    KySimpleString cipher;  // the cipher suite's standard name ("TLS_AES_256_GCM_SHA384")
    KySimpleString subject; // the server certificate's subject ("CN=srv, O=Example")
    // 1 when the handshake resumed a session of an earlier connection.
    int32_t resumed = 0;
};

} // namespace LW_HTTP

#endif
