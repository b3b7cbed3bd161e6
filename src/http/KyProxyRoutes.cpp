#include "http/KyProxyRoutes.h"

#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kHttpProxyDefaultPort = 80;
constexpr int32_t kSocksDefaultPort = 1080;
constexpr int32_t kMaxPort = 65535;

constexpr char kEntrySeparators[] = ";";
constexpr char kBlanks[] = " \t\r\n";
constexpr char kListSeparators[] = "; \t\r\n";

bool isOneOf(char byte, const char* set) {
    for (; *set != 0; ++set) {
        if (byte == *set) {
            return true;
        }
    }
    return false;
}

// A piece of a text: [begin, end).
struct Span {
    const char* begin;
    const char* end;

    bool isEmpty() const { return begin == end; }
    KySimpleString text() const {
        return KySimpleString(begin, static_cast<uint64_t>(end - begin));
    }
    // Equal to word, without regard to letter case.
    bool is(const char* word) const {
        const char* at = begin;
        for (; at != end && *word != 0; ++at, ++word) {
            if (toLowerChar(*at) != toLowerChar(*word)) {
                return false;
            }
        }
        return at == end && *word == 0;
    }
    const char* find(char byte) const {
        const char* at = begin;
        while (at != end && *at != byte) {
            ++at;
        }
        return at;
    }
};

Span spanOf(const KySimpleString& text) {
    return {text.cStr(), text.cStr() + text.length()};
}

Span trimmed(Span span) {
    while (span.begin != span.end && isOneOf(*span.begin, kBlanks)) {
        ++span.begin;
    }
    while (span.begin != span.end && isOneOf(span.end[-1], kBlanks)) {
        --span.end;
    }
    return span;
}

// The next piece of rest up to a byte of separators, taken off rest with
// that byte; false once rest is used up.
bool nextPiece(Span& rest, const char* separators, Span& piece) {
    if (rest.isEmpty()) {
        return false;
    }
    const char* at = rest.begin;
    while (at != rest.end && !isOneOf(*at, separators)) {
        ++at;
    }
    piece = {rest.begin, at};
    rest.begin = at == rest.end ? at : at + 1;
    return true;
}

// "host[:port][/]", maybe after "scheme://"; false when it is not one.
bool parseAddress(Span address, int32_t defaultPort, KySimpleString& host, int32_t& port) {
    address = trimmed(address);
    for (const char* at = address.begin; at + 2 < address.end; ++at) {
        if (at[0] == ':' && at[1] == '/' && at[2] == '/') {
            address.begin = at + 3;
            break;
        }
    }
    if (!address.isEmpty() && address.end[-1] == '/') {
        --address.end;
    }
    const char* colon = address.find(':');
    port = defaultPort;
    if (colon != address.end) {
        int32_t value = 0;
        for (const char* at = colon + 1; at != address.end; ++at) {
            if (*at < '0' || *at > '9' || value > kMaxPort) {
                return false;
            }
            value = value * 10 + (*at - '0');
        }
        if (value < 1 || value > kMaxPort) {
            return false;
        }
        port = value;
    }
    const Span name{address.begin, colon};
    for (const char* at = name.begin; at != name.end; ++at) {
        if (isOneOf(*at, "/@[]") || static_cast<unsigned char>(*at) <= ' ') {
            return false;
        }
    }
    host = name.text();
    return !name.isEmpty();
}

// The route a PAC keyword names; false for any other word (HTTPS among
// them: a proxy spoken to over TLS, which no route here takes).
bool pacKind(Span word, KyRouteKind& kind) {
    if (word.is("PROXY") || word.is("HTTP")) {
        kind = KyRouteKind::httpProxy;
    } else if (word.is("SOCKS") || word.is("SOCKS4") || word.is("SOCKS5")) {
        kind = KyRouteKind::socks;
    } else if (word.is("DIRECT")) {
        kind = KyRouteKind::direct;
    } else {
        return false;
    }
    return true;
}

// A bare word followed by more: a PAC entry of another kind, where a
// proxy list would write "h:p" or "scheme=h:p".
bool isPacKeywordShaped(Span word, Span item) {
    if (word.end == item.end || word.isEmpty()) {
        return false;
    }
    for (const char* at = word.begin; at != word.end; ++at) {
        const char byte = toLowerChar(*at);
        if (!((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))) {
            return false;
        }
    }
    return true;
}

void addRoute(KyProxyRouteList& routes, KyRouteKind kind, Span address) {
    if (kind == KyRouteKind::direct) {
        routes.add(kind, KySimpleString(), 0);
        return;
    }
    KySimpleString host;
    int32_t port = 0;
    const int32_t defaultPort =
        kind == KyRouteKind::socks ? kSocksDefaultPort : kHttpProxyDefaultPort;
    if (parseAddress(address, defaultPort, host, port)) {
        routes.add(kind, host, port);
    }
}

// One entry of the proxy-list form: "h:p" or "scheme=h:p".
void addListEntry(Span entry, const KySimpleString& scheme, KyProxyRouteList& routes,
                  KyProxyRouteList& socksFallback) {
    const char* equals = entry.find('=');
    if (equals == entry.end) {
        addRoute(routes, KyRouteKind::httpProxy, entry);
        return;
    }
    const Span entryScheme = trimmed(Span{entry.begin, equals});
    const Span address{equals + 1, entry.end};
    if (entryScheme.is(scheme.cStr())) {
        addRoute(routes, KyRouteKind::httpProxy, address);
    } else if (entryScheme.is("socks")) {
        addRoute(socksFallback, KyRouteKind::socks, address);
    }
}

// '*' in pattern stands for any run of bytes; letter case does not count.
bool wildcardMatches(Span pattern, Span text) {
    const char* star = nullptr;
    const char* resume = nullptr;
    const char* p = pattern.begin;
    const char* t = text.begin;
    while (t != text.end) {
        if (p != pattern.end && *p == '*') {
            star = p++;
            resume = t;
        } else if (p != pattern.end && toLowerChar(*p) == toLowerChar(*t)) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p != pattern.end && *p == '*') {
        ++p;
    }
    return p == pattern.end;
}

} // namespace

bool KyProxyRouteList::add(KyRouteKind kind, const KySimpleString& host, int32_t port) {
    if (count >= kMaxRoutes) {
        return false;
    }
    routes[count].kind = kind;
    routes[count].host = host;
    routes[count].port = port;
    ++count;
    return true;
}

bool isBypassedBySystemList(const KySimpleString& bypass, const KySimpleString& host) {
    const Span name = spanOf(host);
    Span rest = spanOf(bypass);
    Span entry{nullptr, nullptr};
    while (nextPiece(rest, kListSeparators, entry)) {
        if (entry.isEmpty()) {
            continue;
        }
        if (entry.is("<local>") ? name.find('.') == name.end && !name.isEmpty()
                                : wildcardMatches(entry, name)) {
            return true;
        }
    }
    return false;
}

void routesForSystemProxy(const KySimpleString& proxy, const KySimpleString& bypass,
                          const KySimpleString& scheme, const KySimpleString& host,
                          KyProxyRouteList& routes) {
    routes = KyProxyRouteList();
    if (isBypassedBySystemList(bypass, host)) {
        routes.add(KyRouteKind::direct, KySimpleString(), 0);
        return;
    }
    const KySimpleString lowerScheme = toLower(scheme);
    KyProxyRouteList socksFallback;
    Span rest = spanOf(proxy);
    Span item{nullptr, nullptr};
    while (nextPiece(rest, kEntrySeparators, item)) {
        item = trimmed(item);
        Span word{item.begin, item.begin};
        while (word.end != item.end && !isOneOf(*word.end, kBlanks)) {
            ++word.end;
        }
        KyRouteKind kind = KyRouteKind::direct;
        if (pacKind(word, kind)) {
            addRoute(routes, kind, Span{word.end, item.end});
            continue;
        }
        if (isPacKeywordShaped(word, item)) {
            continue; // a PAC kind that no route here takes ("HTTPS h:p")
        }
        Span entry{nullptr, nullptr};
        while (nextPiece(item, kBlanks, entry)) {
            if (!entry.isEmpty()) {
                addListEntry(entry, lowerScheme, routes, socksFallback);
            }
        }
    }
    if (routes.size() == 0) {
        routes = socksFallback;
    }
    if (routes.size() == 0) {
        routes.add(KyRouteKind::direct, KySimpleString(), 0);
    }
}

} // namespace LW_HTTP
