/*
 * Converts between bytes and Base64 text. The encoder cuts its input into 24-bit groups and looks
 * up each 6-bit slice in one table; the decoder maps characters back through base64DigitValue and
 * writes a byte whenever eight bits have gathered. base64EncodeBytes sizes a string first, then
 * fills it by repeated base64Encode calls, so its input may exceed the int32_t length of that
 * function.
 */
#include "crypto/KyBase64.h"

namespace LW_HTTP {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kPad = kAlphabet[64];

// Input bytes encoded per base64Encode call: a multiple of 3, so the pieces
// join without padding in between.
constexpr uint64_t kEncodePieceBytes = 3 * (1 << 20);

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
    // Widening before the addition keeps lengths near INT32_MAX from overflowing. Four bytes give
    // 4 * (6 / 3) = 8.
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
        // At most 6 bits wait here before a digit joins them, so the mask drops only bits of bytes
        // already written.
        bits = (bits << 6 | uint32_t(value)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            // "TQ" has the digits 19 and 16: bits is 1232, pending drops from 12 to 4, and 1232 >>
            // 4 is 77, "M".
            out[written++] = uint8_t(bits >> pending);
        }
    }
    return written;
}

KySimpleString base64EncodeBytes(const void* data, uint64_t length) {
    KySimpleString text;
    // The second test keeps textLength below from wrapping around.
    if (length == 0 || length / 3 >= UINT64_MAX / 4 - 1)
        return text;
    const uint64_t textLength = 4 * ((length + 2) / 3);
    text.assignBytes(textLength, nullptr);
    if (text.length() != textLength)
        return KySimpleString();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    char* out = &text.charAt(0);
    for (uint64_t done = 0; done < length; done += kEncodePieceBytes) {
        uint64_t piece = length - done < kEncodePieceBytes ? length - done : kEncodePieceBytes;
        // done is a multiple of 3, so the output offset is exact and only the last piece can be
        // padded.
        base64Encode(in + done, out + done / 3 * 4, int32_t(piece));
    }
    return text;
}

} // namespace LW_HTTP
