#include "net/KySocket.h"

#include <new>

namespace LW_HTTP {

KySocket* newSocket(const char* proxyHost, uint16_t proxyPort, const char* userName,
                    const char* password) {
    (void)proxyPort;
    (void)userName;
    (void)password;
    if (proxyHost != nullptr && proxyHost[0] != '\0') {
        return nullptr; // the SOCKS socket follows
    }
    return new (std::nothrow) KySocket();
}

} // namespace LW_HTTP
