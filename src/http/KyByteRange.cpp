#include "http/KyByteRange.h"

#include <cstdio>

namespace LW_HTTP {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at text[at...] (at moved past it); false without
// digits or when it does not fit.
bool readNumber(const KySimpleString& text, uint64_t& at, int64_t& number) {
    const uint64_t begin = at;
    number = 0;
    while (at < text.length() && isDigit(text.charAt(at))) {
        const int digit = text.charAt(at) - '0';
        if (number > (INT64_MAX - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
        ++at;
    }
    return at > begin;
}

} // namespace

KySimpleString rangeLine(int64_t first, int64_t last) {
    char line[80];
    if (last >= 0) {
        std::snprintf(line, sizeof line, "Range: bytes=%lld-%lld\r\n",
                      static_cast<long long>(first), static_cast<long long>(last));
    } else {
        std::snprintf(line, sizeof line, "Range: bytes=%lld-\r\n", static_cast<long long>(first));
    }
    return KySimpleString(line);
}

bool contentRangeStartsAt(const KySimpleString& value, int64_t first) {
    static constexpr char kUnit[] = "bytes ";
    uint64_t at = 0;
    while (at < value.length() && value.charAt(at) == ' ') {
        ++at;
    }
    for (const char* u = kUnit; *u != '\0'; ++u, ++at) {
        const char c = at < value.length() ? value.charAt(at) : '\0';
        if ((c | 0x20) != *u) {
            return false;
        }
    }
    while (at < value.length() && value.charAt(at) == ' ') {
        ++at;
    }
    int64_t start = 0;
    int64_t end = 0;
    if (!readNumber(value, at, start) || at >= value.length() || value.charAt(at) != '-') {
        return false;
    }
    ++at;
    return readNumber(value, at, end) && end >= start && start == first && at < value.length() &&
           value.charAt(at) == '/';
}

} // namespace LW_HTTP
