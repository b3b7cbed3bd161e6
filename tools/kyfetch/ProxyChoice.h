#ifndef KYFETCH_PROXYCHOICE_H
#define KYFETCH_PROXYCHOICE_H

#include <cstdint>
#include <string>

namespace kyfetch {

// A proxy as -x or an environment variable writes it:
//   [http:// | socks:// | socks4:// | socks4a:// | socks5:// | socks5h://]
//   [USER[:PASSWORD]@]HOST[:PORT][/]
struct ProxySetting {
    int32_t type = 0; // 0 HTTP proxy, 1 SOCKS (4, then 5)
    // socks4a://, socks5h://: the SOCKS proxy resolves the URL's host.
    bool remoteNames = false;
    std::string host;
    int32_t port = 0;
    bool hasCredentials = false; // USER[:PASSWORD]@ was written (percent-decoded)
    bool hasPassword = false;
    std::string user;
    std::string password;
};

// Parses text into setting; false with the reason in message. The port
// defaults to 1080, as in curl.
bool parseProxy(const std::string& text, ProxySetting& setting, std::string& message);

// Where the proxy may come from.
struct ProxyRequest {
    bool proxyGiven = false;   // -x was given (empty text: no proxy at all)
    std::string proxyText;     // the text of -x
    bool noProxyGiven = false; // --noproxy was given
    std::string noProxyList;   // its text
    std::string scheme;        // of the URL ("http")
    std::string host;          // of the URL
    // The platform keeps proxy settings of its own (Windows): they serve
    // when neither -x nor a variable names a proxy.
    bool systemSettings = false;
};

// The outcome, with where it came from for -v.
struct ProxyChoice {
    bool use = false;
    ProxySetting setting;
    std::string source;     // "-x", "http_proxy", "ALL_PROXY"...; empty when none was set
    std::string bypassedBy; // "--noproxy", "no_proxy" or "NO_PROXY" when the host is listed there
    // The route comes from the system's proxy settings (source "the system settings").
    bool useSystem = false;
};

// Chooses as curl does: -x first (an empty -x means none); else the
// variable <scheme>_proxy (also upper case, except HTTP_PROXY, which a CGI
// program may get from a request header), then all_proxy / ALL_PROXY. A
// host in the --noproxy list, else in no_proxy / NO_PROXY, goes direct.
// With systemSettings and no proxy named, the system's settings choose,
// unless the host is listed so (--noproxy '*' lists every host).
// false with message (naming the source) when the chosen text is not a proxy.
bool chooseProxy(const ProxyRequest& request, ProxyChoice& choice, std::string& message);

// Whether host is in list, curl's form of NO_PROXY: names and addresses
// separated by commas (and blanks); "*" stands for every host; a name also
// covers the names below it ("example.com" and ".example.com" cover
// www.example.com); an IPv4 address matches itself or an address/bits block.
// Letter case does not count.
bool isListedForNoProxy(const std::string& list, const std::string& host);

} // namespace kyfetch

#endif
