// A build without a TLS engine: no layer can be made, so https is refused.
#include "net/KyTlsEngine.h"

namespace LW_HTTP {

KyTlsSessionCache* newTlsSessionCache() {
    return nullptr; // every handshake is a full one
}

KyTlsEngine* newTlsEngine(KyTlsTransport& /*transport*/, const KyTlsOptions& /*options*/) {
    return nullptr;
}

const char* tlsEngineName() {
    return "";
}

} // namespace LW_HTTP
