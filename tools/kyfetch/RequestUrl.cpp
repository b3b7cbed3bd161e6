#include "RequestUrl.h"

#include <cstring>

#include "AsciiText.h"

namespace kyfetch {

namespace {

// The bytes the library takes in a URL that it does not escape itself.
const char* const kLibraryUrlBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "$-_.+!*'(),;/?:@&=%";
constexpr int kMaxPort = 65535;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

bool isLibraryUrlByte(unsigned char c) {
    return c != 0 && std::strchr(kLibraryUrlBytes, c) != nullptr;
}

bool isHostByte(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A scheme is a letter followed by letters, digits, "+", "-" or "."; text
// whose "://" follows anything else has no scheme (it is then a host name).
bool isSchemeName(const std::string& text) {
    if (text.empty() || !isAsciiLetter(text[0])) {
        return false;
    }
    for (char c : text) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::string percentEscaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isLibraryUrlByte(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

int defaultPort(const std::string& scheme) {
    return scheme == "https" ? kHttpsPort : kHttpPort;
}

bool readPort(const std::string& portText, RequestUrl& url, std::string& message);

// "[" hex digits, ":" and "." "]", perhaps with "%25" and a zone before the "]".
bool isIPv6HostText(const std::string& host) {
    const size_t zone = host.find("%25");
    const size_t addressEnd = zone == std::string::npos ? host.size() - 1 : zone;
    if (host.size() < 3 || host.back() != ']' || addressEnd < 2) {
        return false;
    }
    for (size_t i = 1; i < addressEnd; ++i) {
        const char c = host[i];
        if (c == '\0' || (!isAsciiDigit(c) && !std::strchr("abcdefABCDEF:.", c))) {
            return false;
        }
    }
    if (zone == std::string::npos) {
        return true;
    }
    for (size_t i = zone + 3; i + 1 < host.size(); ++i) {
        if (!isHostByte(host[i]) && host[i] != '~') {
            return false;
        }
    }
    return zone + 3 + 1 < host.size();
}

// HOST[:PORT], with the rule that failed in message.
bool parseAuthority(const std::string& authority, RequestUrl& url, std::string& message) {
    if (authority.find('@') != std::string::npos) {
        message = "a user name in the URL is not supported (give it with -u)";
        return false;
    }
    // An IPv6 host keeps its brackets; the library checks the address itself.
    const size_t bracketEnd = !authority.empty() && authority[0] == '[' ? authority.find(']') : 0;
    if (bracketEnd == std::string::npos ||
        (bracketEnd != 0 && !isIPv6HostText(authority.substr(0, bracketEnd + 1)))) {
        message = "an IPv6 address must stand in brackets: [2001:db8::1] or [fe80::1%25eth0]";
        return false;
    }
    const size_t colon = authority.find(':', bracketEnd);
    if (bracketEnd != 0 && bracketEnd + 1 != authority.size() && colon != bracketEnd + 1) {
        message = "only a port may follow an IPv6 address";
        return false;
    }
    url.host = authority.substr(0, colon);
    if (bracketEnd != 0) {
        return readPort(colon == std::string::npos ? "" : authority.substr(colon + 1), url,
                        message);
    }
    if (url.host.empty()) {
        message = "no host";
        return false;
    }
    for (char c : url.host) {
        if (!isHostByte(c)) {
            message = "the host name may hold only letters, digits, \"-\", \".\" and \"_\"";
            return false;
        }
    }
    return readPort(colon == std::string::npos ? "" : authority.substr(colon + 1), url, message);
}

// The port of the authority ("" for none) into url.port.
bool readPort(const std::string& portText, RequestUrl& url, std::string& message) {
    // "host:" with nothing after the colon keeps the default port, as in curl.
    int64_t port = defaultPort(url.scheme);
    if (!portText.empty() && !parseDecimal(portText, 1, kMaxPort, port)) {
        message = "the port must be 1 to 65535";
        return false;
    }
    url.port = static_cast<int>(port);
    return true;
}

// The part of path after its last "/", the query left out.
std::string fileNameOf(const std::string& path) {
    const std::string beforeQuery = path.substr(0, path.find('?'));
    return beforeQuery.substr(beforeQuery.rfind('/') + 1);
}

} // namespace

std::string withoutDefaultPort(const std::string& url) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        return url;
    }
    const size_t pathStart = url.find('/', scheme.size());
    const size_t authorityEnd = pathStart == std::string::npos ? url.size() : pathStart;
    const std::string port = ":80";
    if (authorityEnd >= scheme.size() + port.size() &&
        url.compare(authorityEnd - port.size(), port.size(), port) == 0) {
        return url.substr(0, authorityEnd - port.size()) + url.substr(authorityEnd);
    }
    return url;
}

bool isDottedAddress(const std::string& host) {
    // The library refuses the all-ones address as not resolved.
    if (host == "255.255.255.255") {
        return false;
    }
    int parts = 0;
    int value = 0;
    size_t digits = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (digits == 0 || value > 255) {
                return false;
            }
            ++parts;
            value = 0;
            digits = 0;
        } else if (isAsciiDigit(host[i]) && digits < 3) {
            value = value * 10 + (host[i] - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4;
}

UrlProblem prepareUrl(const std::string& text, UrlEscaping escaping, RequestUrl& url,
                      std::string& message) {
    std::string rest = trimmed(text);
    if (rest.empty()) {
        message = "the URL is empty";
        return UrlProblem::malformed;
    }
    if (escaping == UrlEscaping::asWritten) {
        // A fragment is the reader's business: it never goes to the server.
        rest = rest.substr(0, rest.find('#'));
        if (holdsControlByte(rest)) {
            message = "the URL holds a control character";
            return UrlProblem::malformed;
        }
    }
    url.scheme = "http";
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos && isSchemeName(rest.substr(0, schemeEnd))) {
        url.scheme = lowerCase(rest.substr(0, schemeEnd));
        rest = rest.substr(schemeEnd + 3);
    }
    if (url.scheme != "http" && url.scheme != "https") {
        message = "only http:// and https:// URLs";
        return UrlProblem::unsupportedScheme;
    }
    const size_t authorityEnd = rest.find_first_of("/?#");
    if (!parseAuthority(rest.substr(0, authorityEnd), url, message)) {
        return UrlProblem::malformed;
    }
    std::string path =
        authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
    // "host" asks for "/", and "host?query" for "/?query"; a path that ends
    // in "/" asks for that directory.
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    const std::string escapedPath = percentEscaped(path);
    // From the escaped form: a "\" in the path is no folder separator of the file.
    url.fileName = fileNameOf(escapedPath);
    url.text = url.scheme + "://" + url.host;
    if (url.port != defaultPort(url.scheme)) {
        url.text += ":" + std::to_string(url.port);
    }
    url.text += escaping == UrlEscaping::asWritten ? escapedPath : path;
    return UrlProblem::none;
}

} // namespace kyfetch
