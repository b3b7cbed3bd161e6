#include "http/KyHeaderLine.h"

#include <cstring>

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr uint64_t npos = KySimpleString::npos;
constexpr const char* kMask = "*****";
// Besides letters and digits, the bytes of a field name (RFC 9110's token).
constexpr char kTokenPunctuation[] = "!#$%&'*+-.^_`|~";

bool isTokenByte(char byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
        return true;
    }
    return byte != 0 && std::strchr(kTokenPunctuation, byte) != nullptr;
}

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// The first position at or after from that is not a blank or tab.
uint64_t skipBlanks(const KySimpleString& line, uint64_t from) {
    while (from < line.length() && isBlank(line.charAt(from))) {
        ++from;
    }
    return from;
}

} // namespace

bool KyHeaderLine::isWellFormed(const KySimpleString& line) {
    const uint64_t colon = line.find(':');
    if (colon == npos || colon == 0) {
        return false;
    }
    for (uint64_t i = 0; i < colon; ++i) {
        if (!isTokenByte(line.charAt(i))) {
            return false;
        }
    }
    return isSingleLineText(line);
}

bool KyHeaderLine::hasName(const KySimpleString& line, const char* name) {
    const uint64_t length = std::strlen(name);
    if (line.length() <= length || line.charAt(length) != ':') {
        return false;
    }
    for (uint64_t i = 0; i < length; ++i) {
        if (toLowerChar(line.charAt(i)) != toLowerChar(name[i])) {
            return false;
        }
    }
    return true;
}

bool KyHeaderLine::hasValue(const KySimpleString& line) {
    const uint64_t colon = line.find(':');
    return colon != npos && skipBlanks(line, colon + 1) < line.length();
}

bool KyHeaderLine::carriesCredentials(const KySimpleString& line) {
    return hasName(line, "Authorization") || hasName(line, "Proxy-Authorization");
}

KySimpleString KyHeaderLine::masked(const KySimpleString& line) {
    if (!carriesCredentials(line)) {
        return line;
    }
    const uint64_t valueStart = skipBlanks(line, line.find(':') + 1);
    uint64_t wordEnd = valueStart;
    while (wordEnd < line.length() && !isBlank(line.charAt(wordEnd))) {
        ++wordEnd;
    }
    // "Basic dXNlcg==" keeps its scheme word; a value of one word is all secret.
    uint64_t keep = valueStart;
    if (wordEnd < line.length()) {
        keep = skipBlanks(line, wordEnd);
    }
    if (keep >= line.length()) {
        return line; // nothing after the name (or the scheme word) to hide
    }
    KyJoinedText hidden;
    hidden.add(line.cStr(), keep).add(kMask);
    return hidden.take();
}

} // namespace LW_HTTP
