#include "ProxyChoice.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "AsciiText.h"
#include "RequestUrl.h"

#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace kyfetch {

namespace {

// curl's default port for a proxy given without one.
constexpr int32_t kDefaultProxyPort = 1080;
constexpr int32_t kMaxPort = 65535;
constexpr int kMaxPrefixBits = 32;
// The source of a route that the platform's proxy settings choose.
constexpr const char* kSystemSettings = "the system settings";

int hexValue(char c) {
    if (isAsciiDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// %XX becomes its byte; anything else stays.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void splitCredentials(const std::string& userInfo, ProxySetting& setting) {
    setting.hasCredentials = true;
    const size_t colon = userInfo.find(':');
    setting.user = percentDecoded(userInfo.substr(0, colon));
    setting.hasPassword = colon != std::string::npos;
    setting.password = setting.hasPassword ? percentDecoded(userInfo.substr(colon + 1)) : "";
}

uint32_t addressValue(const std::string& dotted) {
    uint32_t value = 0;
    uint32_t part = 0;
    for (char c : dotted) {
        if (c == '.') {
            value = (value << 8) | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    return (value << 8) | part;
}

// ADDRESS or ADDRESS/BITS against a dotted host.
bool addressMatches(const std::string& entry, const std::string& host) {
    const size_t slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    if (!isDottedAddress(address)) {
        return false;
    }
    int64_t bits = kMaxPrefixBits;
    if (slash != std::string::npos &&
        !parseDecimal(entry.substr(slash + 1), 0, kMaxPrefixBits, bits)) {
        return false;
    }
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (kMaxPrefixBits - bits);
    return (addressValue(address) & mask) == (addressValue(host) & mask);
}

constexpr int64_t kIPv6Bits = 128;

// An IPv6 address, perhaps in brackets, as its 16 bytes (a zone left out);
// false when text is none.
bool readIPv6(std::string text, uint8_t* bytes) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    text = text.substr(0, text.find('%'));
    return ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// ADDRESS or ADDRESS/BITS against the bytes of an IPv6 host.
bool ipv6Matches(const std::string& entry, const uint8_t* host) {
    const size_t slash = entry.find('/');
    uint8_t listed[16];
    if (!readIPv6(entry.substr(0, slash), listed)) {
        return false;
    }
    int64_t bits = kIPv6Bits;
    if (slash != std::string::npos && !parseDecimal(entry.substr(slash + 1), 0, kIPv6Bits, bits)) {
        return false;
    }
    for (int64_t i = 0; i < bits; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((listed[i / 8] & mask) != (host[i / 8] & mask)) {
            return false;
        }
    }
    return true;
}

// The name itself, or a name below it.
bool nameMatches(std::string entry, const std::string& host) {
    if (!entry.empty() && entry[0] == '.') {
        entry.erase(0, 1);
    }
    if (entry.empty() || entry.size() > host.size()) {
        return false;
    }
    const size_t start = host.size() - entry.size();
    return host.compare(start, entry.size(), entry) == 0 && (start == 0 || host[start - 1] == '.');
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// The first of the names that is set and not empty.
bool firstSet(std::initializer_list<std::string> names, std::string& name, std::string& value) {
    for (const std::string& candidate : names) {
        if (const char* text = environment(candidate.c_str())) {
            name = candidate;
            value = text;
            return true;
        }
    }
    return false;
}

// The variable naming the proxy for scheme, and its text.
bool proxyFromEnvironment(const std::string& scheme, std::string& name, std::string& value) {
    const std::string own = scheme + "_proxy";
    if (scheme == "http" ? firstSet({own}, name, value)
                         : firstSet({own, upperCase(own)}, name, value)) {
        return true;
    }
    return firstSet({"all_proxy", "ALL_PROXY"}, name, value);
}

} // namespace

bool parseProxy(const std::string& text, ProxySetting& setting, std::string& message) {
    std::string rest = text;
    setting = ProxySetting();
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = lowerCase(rest.substr(0, schemeEnd));
        if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") {
            setting.type = 1;
        } else if (scheme == "socks4a" || scheme == "socks5h") {
            setting.type = 1;
            setting.remoteNames = true;
        } else if (scheme != "http") {
            message = "unsupported proxy scheme '" + scheme + "'";
            return false;
        }
        rest = rest.substr(schemeEnd + 3);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        splitCredentials(rest.substr(0, at), setting);
        rest = rest.substr(at + 1);
    }
    int64_t port = kDefaultProxyPort;
    // An IPv6 proxy keeps its brackets, and only a port may follow them.
    const size_t bracketEnd = !rest.empty() && rest[0] == '[' ? rest.find(']') : 0;
    const size_t colon = bracketEnd != 0 && bracketEnd != std::string::npos
                             ? rest.find(':', bracketEnd)
                             : rest.rfind(':');
    if (colon != std::string::npos) {
        if (!parseDecimal(rest.substr(colon + 1), 1, kMaxPort, port)) {
            message = "the proxy port must be 1 to 65535";
            return false;
        }
        rest = rest.substr(0, colon);
    }
    uint8_t ipv6[16];
    const bool ipv6Host = bracketEnd != 0 && bracketEnd + 1 == rest.size() && readIPv6(rest, ipv6);
    if (rest.empty() || (!ipv6Host && rest.find_first_of(":/@[] ") != std::string::npos) ||
        holdsControlByte(rest)) {
        message = "bad proxy host '" + rest + "'";
        return false;
    }
    setting.host = rest;
    setting.port = static_cast<int32_t>(port);
    return true;
}

bool isListedForNoProxy(const std::string& list, const std::string& host) {
    const std::string wanted = lowerCase(host);
    const bool hostIsAddress = isDottedAddress(wanted);
    uint8_t ipv6[16];
    const bool hostIsIPv6 = readIPv6(wanted, ipv6);
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = list.find_first_of(", \t", start);
        const std::string entry =
            lowerCase(list.substr(start, end == std::string::npos ? end : end - start));
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && hostIsIPv6 && ipv6Matches(entry, ipv6)) {
            return true;
        }
        if (!entry.empty() && !hostIsIPv6 &&
            (hostIsAddress ? addressMatches(entry, wanted) : nameMatches(entry, wanted))) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool chooseProxy(const ProxyRequest& request, ProxyChoice& choice, std::string& message) {
    choice = ProxyChoice();
    std::string text;
    if (request.proxyGiven) {
        choice.source = "-x";
        text = request.proxyText;
    } else if (!proxyFromEnvironment(request.scheme, choice.source, text)) {
        if (!request.systemSettings) {
            return true;
        }
        choice.source = kSystemSettings;
    }
    if (text.empty() && choice.source != kSystemSettings) {
        return true; // -x "": no proxy, whatever the environment says
    }
    std::string listName = "--noproxy";
    std::string list = request.noProxyList;
    if (!request.noProxyGiven && !firstSet({"no_proxy", "NO_PROXY"}, listName, list)) {
        list.clear();
    }
    if (isListedForNoProxy(list, request.host)) {
        choice.bypassedBy = listName;
        return true;
    }
    if (choice.source == kSystemSettings) {
        choice.useSystem = true;
        return true;
    }
    if (!parseProxy(text, choice.setting, message)) {
        message = "bad proxy in " + choice.source + ": " + message;
        return false;
    }
    choice.use = true;
    return true;
}

} // namespace kyfetch
