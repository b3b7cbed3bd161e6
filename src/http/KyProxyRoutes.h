#ifndef KYHTTP_HTTP_KYPROXYROUTES_H
#define KYHTTP_HTTP_KYPROXYROUTES_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

class KyTraceSink;
class KyURL;

// How one attempt reaches the server.
enum class KyRouteKind : int32_t { direct = 0, httpProxy = 1, socks = 2 };

// One route: direct, or a proxy's host and port.
struct KyProxyRoute {
    KyRouteKind kind = KyRouteKind::direct;
    KySimpleString host;
    int32_t port = 0;
};

// The routes to try for one URL, in order; each is tried when the connect
// of the one before failed.
class KyProxyRouteList {
public:
    // An answer naming more proxies than this keeps the first ones: each
    // proxy that does not answer costs a whole connect time.
    static constexpr int32_t kMaxRoutes = 8;

    // false (nothing added) once the list is full.
    bool add(KyRouteKind kind, const KySimpleString& host, int32_t port);
    int32_t size() const { return count; }
    // The route at index (0 <= index < size()).
    const KyProxyRoute& at(int32_t index) const { return routes[index]; }

private:
    KyProxyRoute routes[kMaxRoutes];
    int32_t count = 0;
};

// The routes that the system's proxy text gives a URL of scheme ("http",
// "https") to host. The text is either a PAC answer, entries separated by
// ';' ("PROXY h:p; SOCKS h:p; DIRECT"; HTTP for PROXY, SOCKS4 and SOCKS5
// for SOCKS), or a proxy list, entries separated by ';' or blanks ("h:p",
// "http=h:p;https=h:p", "socks=h:p"): an entry without a scheme serves
// every URL, one with a scheme only URLs of that scheme, and socks= those
// of a scheme without an entry of its own. A port left out is 80 for an
// HTTP proxy and 1080 for SOCKS. A host that bypass lists
// (isBypassedBySystemList), and a text that names no usable route, go
// direct. Entries that do not parse are passed over.
void routesForSystemProxy(const KySimpleString& proxy, const KySimpleString& bypass,
                          const KySimpleString& scheme, const KySimpleString& host,
                          KyProxyRouteList& routes);

// Whether the system's bypass list names host: entries separated by ';' or
// blanks, "<local>" for every host name without a dot, '*' for any run of
// bytes ("*.example.com", "10.1.*"); letter case does not count.
bool isBypassedBySystemList(const KySimpleString& bypass, const KySimpleString& host);

// The routes that the current user's proxy settings give url
// (platform/KySystemProxy.h, at most timeLimitMilliseconds of PAC work),
// their answer shown to trace when it is not null; direct where the
// platform keeps no such settings (KySystemProxy.cpp).
void systemRoutesFor(const KyURL& url, int32_t timeLimitMilliseconds, KyTraceSink* trace,
                     KyProxyRouteList& routes);

} // namespace LW_HTTP

#endif
