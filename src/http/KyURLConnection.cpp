/*
 * Keeps the state that concrete connections share and reads it back; connecting itself is left to
 * subclasses.
 */
#include "http/KyURLConnection.h"

namespace LW_HTTP {

KyURLConnection::KyURLConnection(KyURL* url, KyDownloaderConfig* config)
    : url(url), config(config) {}

KyURLConnection::~KyURLConnection() = default;

int32_t KyURLConnection::getResultCode() {
    return resultCode;
}

KyURL* KyURLConnection::getURL() {
    return url;
}

} // namespace LW_HTTP
