#include "http/KyDownloader.h"

#include "auth/KyNegotiateContext.h"
#include "net/KyTlsSocket.h"

namespace LW_HTTP {

bool KyDownloader::isHttpsAvailable() {
    return isTlsAvailable() != 0;
}

bool KyDownloader::isNegotiateAvailable() {
    return isNegotiateBuilt();
}

} // namespace LW_HTTP
