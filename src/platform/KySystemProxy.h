#ifndef KYHTTP_PLATFORM_KYSYSTEMPROXY_H
#define KYHTTP_PLATFORM_KYSYSTEMPROXY_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {
namespace platform {

// Where the current user's proxy settings sent the answer from.
enum class KySystemProxySource : int32_t {
    none = 0,      // no settings on this platform, none set, or none readable
    fixed = 1,     // the proxy named in the settings (with its bypass list)
    script = 2,    // the PAC script at the settings' configuration URL
    discovery = 3, // the PAC script that WPAD found
};

// What the system would use for one URL.
struct KySystemProxyAnswer {
    KySystemProxySource source = KySystemProxySource::none;
    // The proxy text as the system gives it: the PAC form ("PROXY h:p;
    // DIRECT") or the proxy-list form ("h:p", "http=h:p;https=h:p",
    // "socks=h:p"); empty for none.
    KySimpleString proxy;
    // The hosts that go direct, as the settings list them ("<local>;*.corp").
    KySimpleString bypass;
};

// The current user's proxy settings for url (an absolute URL): the fixed
// proxy, or the answer of a PAC script (a configuration URL, or WPAD),
// whose download and run take at most about timeLimitMilliseconds. A script
// that gives no answer falls back to the fixed proxy. Where the system keeps
// no such settings (the environment is the convention there), or they
// cannot be read, the answer is none. Never fails otherwise.
KySystemProxyAnswer systemProxyFor(const char* url, int32_t timeLimitMilliseconds);

} // namespace platform
} // namespace LW_HTTP

#endif
