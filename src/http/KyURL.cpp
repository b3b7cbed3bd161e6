/*
 * Turns a URL text into scheme, host, port, directory and resource, then rewrites the text in one
 * normal form with the port spelled out. parse clears valid, trims, escapes on request and checks
 * the characters; splitParts finds the parts by position, and normalise joins them and sets valid
 * last. A failure anywhere along this chain returns 0 and leaves the fields already assigned in
 * place. Running out of memory is noticed by comparing lengths. createURL wraps one parse and
 * deletes the object when it fails.
 */
#include "http/KyURL.h"

#include <cstring>
#include <new>

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyURLEscape.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kDefaultPort = 80;
constexpr int32_t kDefaultHttpsPort = 443;
constexpr uint64_t npos = KySimpleString::npos;

// Letters, digits and these are the bytes a URL text may hold.
constexpr char kURLPunctuation[] = "$-_.+!*'(),;/?:@&=%";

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
    const uint64_t colon = text.find(':', authority);
    // A colon beyond the first slash belongs to the path and names no port. Without a path slash
    // equals length, so "srv:8080" gives host "srv" and digits "8080".
    const uint64_t hostEnd = colon < slash ? colon : slash;
    host = text.substr(authority, hostEnd - authority);
    // Any scheme other than "https" gets 80, even "ftp"; schemes are not restricted here.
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
        // In "srv/dir/page?x=1" slash is 3 and last is 7, so the directory is the 5 characters
        // "/dir/" and the resource is "page?x=1".
        directory = last == slash ? KySimpleString("/") : text.substr(slash, last - slash + 1);
        resource = text.substr(last + 1);
        if (resource.isEmpty() && allowDirectory == 0) {
            return 0;
        }
    }
    // The lengths come from positions in text, not from the copied parts, so a part cut short
    // shows up. "srv/a/b" gives 4 + 3 + 3 + 1 + 4 = 15, and the port "80" makes 17.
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
    KyURL* url = new (std::nothrow) KyURL();
    if (url == nullptr) {
        return nullptr;
    }
    if (url->parse(text, escapeFlag, allowDirectory) == 0) {
        delete url;
        return nullptr;
    }
    return url;
}

} // namespace LW_HTTP
