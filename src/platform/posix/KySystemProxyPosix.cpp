#include "platform/KySystemProxy.h"

namespace LW_HTTP {
namespace platform {

// Here the proxy is the caller's to set, by convention from the environment.
KySystemProxyAnswer systemProxyFor(const char* url, int32_t timeLimitMilliseconds) {
    (void)url;
    (void)timeLimitMilliseconds;
    return KySystemProxyAnswer();
}

} // namespace platform
} // namespace LW_HTTP
