// The system's proxy settings, as the installed KyMemoryNetwork scripts
// them; without a network there are none.
#include "platform/KySystemProxy.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace LW_HTTP {

namespace memory {

const KyMemoryNetwork::SystemProxyScript&
KyMemoryNetwork::askSystemProxy(const char* url, int32_t timeLimitMilliseconds) {
    ++systemProxyAsked;
    systemProxyURL = url != nullptr ? url : "";
    systemProxyTimeLimit = timeLimitMilliseconds;
    return systemProxy;
}

} // namespace memory

namespace platform {

KySystemProxyAnswer systemProxyFor(const char* url, int32_t timeLimitMilliseconds) {
    KySystemProxyAnswer answer;
    memory::KyMemoryNetwork* network = memory::KyMemoryNetwork::installed();
    if (network == nullptr) {
        return answer;
    }
    const auto& script = network->askSystemProxy(url, timeLimitMilliseconds);
    answer.source = static_cast<KySystemProxySource>(script.source);
    answer.proxy = script.proxy.c_str();
    answer.bypass = script.bypass.c_str();
    return answer;
}

} // namespace platform
} // namespace LW_HTTP
