#include "platform/KyAddressText.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

namespace LW_HTTP {
namespace platform {

namespace {

constexpr int32_t kIPv6Bytes = 16;
constexpr int32_t kIPv4Bytes = 4;
// The longest IPv6 text without a zone, with its terminator (INET6_ADDRSTRLEN).
constexpr size_t kPlainIPv6TextSize = 46;

// The number of a zone of digits only; false for a named or empty zone.
bool zoneNumber(const char* zone, uint32_t* number) {
    uint64_t value = 0;
    if (*zone == '\0') {
        return false;
    }
    for (const char* at = zone; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        value = value * 10 + uint32_t(*at - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool parseAddressText(const char* text, NetAddress* address) {
    if (text == nullptr || address == nullptr) {
        return false;
    }
    NetAddress parsed;
    if (::inet_pton(AF_INET, text, parsed.bytes) == 1) {
        parsed.family = kFamilyIPv4;
        *address = parsed;
        return true;
    }
    const char* percent = std::strchr(text, '%');
    const size_t plainLength = percent != nullptr ? size_t(percent - text) : std::strlen(text);
    if (plainLength == 0 || plainLength >= kPlainIPv6TextSize) {
        return false;
    }
    char plain[kPlainIPv6TextSize];
    std::memcpy(plain, text, plainLength);
    plain[plainLength] = '\0';
    if (::inet_pton(AF_INET6, plain, parsed.bytes) != 1) {
        return false;
    }
    if (percent != nullptr && percent[1] == '\0') {
        return false;
    }
    if (percent != nullptr && !zoneNumber(percent + 1, &parsed.scope)) {
        parsed.scope = 0;
    }
    parsed.family = kFamilyIPv6;
    *address = parsed;
    return true;
}

void formatAddressText(const NetAddress& address, char* text) {
    text[0] = '\0';
    if (address.family == kFamilyIPv4) {
        if (::inet_ntop(AF_INET, address.bytes, text, kAddressTextSize) == nullptr) {
            text[0] = '\0';
        }
        return;
    }
    if (address.family != kFamilyIPv6 ||
        ::inet_ntop(AF_INET6, address.bytes, text, kAddressTextSize) == nullptr) {
        text[0] = '\0';
        return;
    }
    if (address.scope != 0) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, size_t(kAddressTextSize) - used, "%%%u", address.scope);
    }
}

bool sameAddress(const NetAddress& one, const NetAddress& other) {
    const int32_t length = one.family == kFamilyIPv4 ? kIPv4Bytes : kIPv6Bytes;
    return one.family == other.family && one.scope == other.scope &&
           std::memcmp(one.bytes, other.bytes, size_t(length)) == 0;
}

} // namespace platform
} // namespace LW_HTTP
