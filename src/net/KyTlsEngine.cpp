#include "net/KyTlsEngine.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kMaxPartDigits = 3;
constexpr int32_t kMaxPartValue = 255;

} // namespace

bool readDottedQuad(const char* text, uint8_t address[kIPv4AddressBytes]) {
    if (text == nullptr) {
        return false;
    }
    for (int32_t part = 0; part < kIPv4AddressBytes; ++part) {
        int32_t value = 0;
        int32_t digits = 0;
        while (*text >= '0' && *text <= '9' && digits <= kMaxPartDigits) {
            value = value * 10 + (*text - '0');
            ++digits;
            ++text;
        }
        if (digits == 0 || digits > kMaxPartDigits || value > kMaxPartValue) {
            return false;
        }
        const char expected = part + 1 < kIPv4AddressBytes ? '.' : '\0';
        if (*text != expected) {
            return false;
        }
        address[part] = static_cast<uint8_t>(value);
        ++text;
    }
    return true;
}

bool isAddressLiteral(const char* name) {
    if (name == nullptr) {
        return false;
    }
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == ':') {
            return true;
        }
    }
    uint8_t address[kIPv4AddressBytes];
    return readDottedQuad(name, address);
}

} // namespace LW_HTTP
