#include "http/KyDownloader.h"

#include "net/KyTlsSocket.h"

namespace LW_HTTP {

bool KyDownloader::isHttpsAvailable() {
    return isTlsAvailable() != 0;
}

} // namespace LW_HTTP
