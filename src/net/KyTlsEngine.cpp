#include "net/KyTlsEngine.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kDottedParts = 4;
constexpr int32_t kMaxPartDigits = 3;
constexpr int32_t kMaxPartValue = 255;

bool isDottedQuad(const char* text) {
    for (int32_t part = 0; part < kDottedParts; ++part) {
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
        const char expected = part + 1 < kDottedParts ? '.' : '\0';
        if (*text != expected) {
            return false;
        }
        ++text;
    }
    return true;
}

} // namespace

bool isAddressLiteral(const char* name) {
    if (name == nullptr) {
        return false;
    }
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == ':') {
            return true;
        }
    }
    return isDottedQuad(name);
}

} // namespace LW_HTTP
