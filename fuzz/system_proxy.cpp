// The system's proxy answer (PAC or proxy-list text) and its bypass list, as
// a PAC script served from the network may write them: every route made
// stays within the list's bound, names a host for a proxy and a port in
// range, and a bypassed host goes direct alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KyFuzzInput.h"
#include "http/KyProxyRoutes.h"

using namespace LW_HTTP;
using kyfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const std::string proxy = input.takeText();
    const std::string bypass = input.takeText();
    const std::string host = input.takeRest();
    const KySimpleString scheme((options & 1) != 0 ? "https" : "http");
    const KySimpleString hostText(host.data(), host.size());

    KyProxyRouteList routes;
    routesForSystemProxy(KySimpleString(proxy.data(), proxy.size()),
                         KySimpleString(bypass.data(), bypass.size()), scheme, hostText, routes);
    check(routes.size() >= 1 && routes.size() <= KyProxyRouteList::kMaxRoutes,
          "no route, or more than the bound");
    for (int32_t i = 0; i < routes.size(); ++i) {
        const KyProxyRoute& route = routes.at(i);
        if (route.kind != KyRouteKind::direct) {
            check(!route.host.isEmpty(), "a proxy without a host");
            check(route.port >= 1 && route.port <= 65535, "a proxy port out of range");
        }
    }
    if (isBypassedBySystemList(KySimpleString(bypass.data(), bypass.size()), hostText)) {
        check(routes.size() == 1 && routes.at(0).kind == KyRouteKind::direct,
              "a bypassed host not sent direct");
    }
    return 0;
}
