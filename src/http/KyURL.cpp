#include "http/KyURL.h"

#include <cstring>
#include <new>

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyURLEscape.h"
#include "platform/KyAddressText.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kDefaultPort = 80;
constexpr int32_t kDefaultHttpsPort = 443;
constexpr uint64_t npos = KySimpleString::npos;

// Letters, digits and these are the bytes a URL text may hold.
constexpr char kURLPunctuation[] = "$-_.+!*'(),;/?:@&=%";

// The bytes a zone of an IPv6 host may hold (RFC 6874: unreserved ones).
bool isZoneCharacter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// True for the inside of an IPv6 host's brackets: an IPv6 address, with
// perhaps "%25" and a zone of its own bytes.
bool isIPv6HostText(const KySimpleString& inside) {
    const uint64_t zone = inside.find("%25");
    const KySimpleString address = zone == npos ? inside : inside.substr(0, zone);
    if (zone != npos) {
        const uint64_t first = zone + 3;
        if (first >= inside.length()) {
            return false;
        }
        for (uint64_t i = first; i < inside.length(); ++i) {
            if (!isZoneCharacter(inside.charAt(i))) {
                return false;
            }
        }
    }
    LW_HTTP::platform::NetAddress parsed;
    return address.find('%') == npos &&
           LW_HTTP::platform::parseAddressText(address.cStr(), &parsed) &&
           parsed.family == LW_HTTP::platform::kFamilyIPv6;
}

// Where text's authority begins: after "://", else at 0.
uint64_t authorityStart(const KySimpleString& text) {
    const uint64_t separator = text.find("://");
    return separator != npos ? separator + 3 : 0;
}

// The brackets of an IPv6 host at the start of the authority, as open and
// close; false when the authority does not begin with "[" or has no "]".
bool findBracketHost(const KySimpleString& text, uint64_t& open, uint64_t& close) {
    open = authorityStart(text);
    if (open >= text.length() || text.charAt(open) != '[') {
        return false;
    }
    close = text.find(']', open);
    return close != npos;
}

// holdsOnlyURLCharacters, but the bytes from open to close (the bracketed
// host) pass when they make an IPv6 host.
bool holdsURLCharactersAround(const KySimpleString& text, uint64_t open, uint64_t close) {
    for (uint64_t i = 0; i < text.length(); ++i) {
        if (i >= open && i <= close) {
            continue;
        }
        if (!KyURL::isURLCharacter(text.charAt(i))) {
            return false;
        }
    }
    return isIPv6HostText(text.substr(open + 1, close - open - 1));
}

bool holdsOnlyURLCharacters(const KySimpleString& text) {
    for (uint64_t i = 0; i < text.length(); ++i) {
        if (!KyURL::isURLCharacter(text.charAt(i))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool KyURL::isURLCharacter(char byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
        return true;
    }
    // strchr also matches the terminator of the list, so a zero byte must be ruled out first.
    return byte != 0 && std::strchr(kURLPunctuation, byte) != nullptr;
}

int32_t KyURL::parse(const KySimpleString& given, int32_t escapeFlag) {
    return parse(given, escapeFlag, 0);
}

int32_t KyURL::parse(const KySimpleString& given, int32_t escapeFlag, int32_t allowDirectory,
                     int32_t allowIPv6) {
    uint64_t open = 0;
    uint64_t close = 0;
    if (allowIPv6 == 0 || !findBracketHost(trim(given), open, close)) {
        return parse(given, escapeFlag, allowDirectory);
    }
    valid = 0;
    text = trim(given);
    if (std::strlen(text.cStr()) != text.length()) {
        return 0;
    }
    if (escapeFlag != 0) {
        if (!escapeAroundHost(open, close)) {
            return 0;
        }
        findBracketHost(text, open, close);
    }
    if (!holdsURLCharactersAround(text, open, close)) {
        return 0;
    }
    return splitParts(allowDirectory);
}

bool KyURL::escapeAroundHost(uint64_t open, uint64_t close) {
    char before[kMaxEscapedLength];
    char after[kMaxEscapedLength];
    const KySimpleString head = text.substr(0, open);
    const KySimpleString tail = text.substr(close + 1);
    if (escapeURL(head.cStr(), before, kMaxEscapedLength, kURLClassColon) == 0 ||
        escapeURL(tail.cStr(), after, kMaxEscapedLength, kURLClassColon) == 0) {
        return false;
    }
    KyJoinedText joined;
    joined.add(before).add(text.substr(open, close - open + 1)).add(after);
    if (!joined.isComplete() || joined.get().length() >= uint64_t(kMaxEscapedLength)) {
        return false;
    }
    text = joined.take();
    return true;
}

int32_t KyURL::parse(const KySimpleString& given, int32_t escapeFlag, int32_t allowDirectory) {
    valid = 0;
    text = trim(given);
    if (text.isEmpty()) {
        return 0;
    }
    if (escapeFlag != 0) {
        // Escaping reads up to a zero byte; the rest of the URL would be lost.
        if (std::strlen(text.cStr()) != text.length()) {
            return 0;
        }
        char escaped[kMaxEscapedLength];
        // This class keeps neither "?" nor "%": "/a?b" becomes "/a%3Fb", in which splitParts finds
        // no query, and "%20" becomes "%2520".
        if (escapeURL(text.cStr(), escaped, kMaxEscapedLength, kURLClassColon) == 0) {
            return 0;
        }
        text = escaped;
        if (text.length() != std::strlen(escaped)) {
            return 0;
        }
    }
    if (!holdsOnlyURLCharacters(text)) {
        return 0;
    }
    return splitParts(allowDirectory);
}

int32_t KyURL::splitParts(int32_t allowDirectory) {
    const uint64_t length = text.length();
    uint64_t authority = 0;
    const uint64_t separator = text.find("://");
    if (separator != npos) {
        scheme = toLower(text.substr(0, separator));
        authority = separator + 3;
    } else {
        scheme = "http";
    }
    uint64_t slash = text.find('/', authority);
    // A text that names only the server asks for its root, "/", which the
    // text itself does not hold.
    const bool noPath = slash == npos;
    if (noPath) {
        if (allowDirectory == 0) {
            return 0;
        }
        slash = length;
    } else if (slash == length - 1 && allowDirectory == 0) {
        return 0;
    }
    // The last "/" before a "?" in the host would lie before the path.
    if (text.find('?', authority) < slash) {
        return 0;
    }
    // A bracketed host holds colons of its own: the port's comes after it.
    uint64_t hostClose = authority;
    if (authority < length && text.charAt(authority) == '[') {
        hostClose = text.find(']', authority);
        if (hostClose == npos || hostClose >= slash) {
            return 0;
        }
        const char next = hostClose + 1 < length ? text.charAt(hostClose + 1) : '/';
        if (next != ':' && next != '/') {
            return 0;
        }
    }
    const uint64_t colon = text.find(':', hostClose);
    const uint64_t hostEnd = colon < slash ? colon : slash;
    host = text.substr(authority, hostEnd - authority);
    port = scheme == "https" ? kDefaultHttpsPort : kDefaultPort;
    if (colon < slash) {
        const KySimpleString portDigits = text.substr(colon + 1, slash - colon - 1);
        if (portDigits.length() != slash - colon - 1) {
            return 0;
        }
        port = parseDecimalInt32(portDigits.cStr());
    }
    if (noPath) {
        directory = "/";
        resource = KySimpleString();
    } else {
        const uint64_t query = text.rfind("?");
        const uint64_t last = query == npos ? text.rfind("/") : text.rfind("/", query);
        // Only a "?" ahead of the authority (inside the scheme) can get here.
        if (last == npos || last < slash) {
            return 0;
        }
        directory = last == slash ? KySimpleString("/") : text.substr(slash, last - slash + 1);
        resource = text.substr(last + 1);
        if (resource.isEmpty() && allowDirectory == 0) {
            return 0;
        }
    }
    const uint64_t schemeLength = separator != npos ? separator : 4;
    const uint64_t pathLength = noPath ? 1 : length - slash;
    return normalise(schemeLength + 3 + (hostEnd - authority) + 1 + pathLength);
}

int32_t KyURL::normalise(uint64_t lengthBesidesPort) {
    const KySimpleString portText = formatUnsigned(static_cast<uint32_t>(port));
    KyJoinedText normalised;
    normalised.add(scheme).add("://").add(host).add(":").add(portText);
    normalised.add(directory).add(resource);
    // A piece whose block could not be had comes out short.
    const uint64_t expected = lengthBesidesPort + portText.length();
    if (portText.isEmpty() || !normalised.isComplete() || normalised.get().length() != expected) {
        return 0;
    }
    // text is replaced only after the length check, so a failure here leaves the trimmed or
    // escaped input in it.
    text = normalised.take();
    valid = 1;
    return 1;
}

KyURL* createURL(const KySimpleString& text, int32_t escapeFlag) {
    return createURL(text, escapeFlag, 0);
}

KyURL* createURL(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory) {
    return createURL(text, escapeFlag, allowDirectory, 0);
}

KyURL* createURL(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory,
                 int32_t allowIPv6) {
    KyURL* url = new (std::nothrow) KyURL();
    if (url == nullptr) {
        return nullptr;
    }
    if (url->parse(text, escapeFlag, allowDirectory, allowIPv6) == 0) {
        delete url;
        return nullptr;
    }
    return url;
}

} // namespace LW_HTTP
