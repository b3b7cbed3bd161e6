/*
 * Chooses the socket class by proxy host alone; the caller owns the first reference and ends it
 * with release.
 */
#include "net/KySocket.h"

#include <new>

#include "net/KySocketS.h"

namespace LW_HTTP {

KySocket* newSocket(const char* proxyHost, uint16_t proxyPort, const char* userName,
                    const char* password) {
    if (proxyHost != nullptr && proxyHost[0] != '\0') {
        return new (std::nothrow) KySocketS(proxyHost, proxyPort, userName, password);
    }
    // Without a host, the port and credentials are ignored.
    return new (std::nothrow) KySocket();
}

} // namespace LW_HTTP
