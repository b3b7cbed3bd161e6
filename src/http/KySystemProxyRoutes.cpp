#include "http/KyProxyRoutes.h"
#include "http/KyTraceSink.h"
#include "http/KyURL.h"
#include "platform/KySystemProxy.h"

namespace LW_HTTP {

void systemRoutesFor(const KyURL& url, int32_t timeLimitMilliseconds, KyTraceSink* trace,
                     KyProxyRouteList& routes) {
    const KySimpleString text = url.getText();
    const platform::KySystemProxyAnswer answer =
        platform::systemProxyFor(text.cStr(), timeLimitMilliseconds);
    if (trace != nullptr) {
        trace->systemProxyAnswered(static_cast<int32_t>(answer.source), answer.proxy.cStr(),
                                   answer.proxy.length());
    }
    routesForSystemProxy(answer.proxy, answer.bypass, url.getScheme(), url.getHost(), routes);
}

} // namespace LW_HTTP
