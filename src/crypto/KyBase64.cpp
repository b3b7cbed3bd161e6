#include "crypto/KyBase64.h"

namespace LW_HTTP {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kPad = kAlphabet[64];

char digit(uint32_t value) {
    return kAlphabet[value & 0x3F];
}

} // namespace

int32_t base64DigitValue(uint8_t byte) {
    if (byte >= 'A' && byte <= 'Z')
        return byte - 'A';
    if (byte >= 'a' && byte <= 'z')
        return byte - 'a' + 26;
    if (byte >= '0' && byte <= '9')
        return byte - '0' + 52;
    if (byte == '+')
        return 62;
    if (byte == '/')
        return 63;
    return -1;
}

int64_t base64EncodedLength(int32_t length) {
    if (length <= 0)
        return 0;
    return 4 * ((int64_t(length) + 2) / 3);
}

void base64Encode(const uint8_t* in, char* out, int32_t length) {
    if (length <= 0)
        return;
    int32_t i = 0;
    for (; length - i >= 3; i += 3) {
        uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *out++ = digit(group >> 18);
        *out++ = digit(group >> 12);
        *out++ = digit(group >> 6);
        *out++ = digit(group);
    }
    int32_t rest = length - i;
    if (rest == 0)
        return;
    uint32_t group = uint32_t(in[i]) << 16;
    if (rest == 2)
        group |= uint32_t(in[i + 1]) << 8;
    *out++ = digit(group >> 18);
    *out++ = digit(group >> 12);
    *out++ = rest == 2 ? digit(group >> 6) : kPad;
    *out = kPad;
}

int32_t base64Decode(const char* in, uint8_t* out, int32_t length) {
    int32_t written = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (int32_t i = 0; i < length; ++i) {
        int32_t value = base64DigitValue(static_cast<uint8_t>(in[i]));
        if (value < 0)
            continue;
        bits = (bits << 6 | uint32_t(value)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[written++] = uint8_t(bits >> pending);
        }
    }
    return written;
}

} // namespace LW_HTTP
