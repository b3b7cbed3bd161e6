/*
 * Provides locale-independent text conversions and byte-order helpers as free functions without
 * shared state. Those that return text build a new string and leave their argument alone, and the
 * number parsers give a value for any content instead of reporting an error.
 */
#include "foundation/KyText.h"

#include <cstring>

namespace LW_HTTP {

namespace {

bool isTrimmedByte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// The bytes that C's isspace accepts in the "C" locale, which atoi skips.
bool isAtoiSpace(char byte) {
    // The range runs from 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Digits of a 32-bit unsigned value, without terminator.
constexpr int kMaxUnsignedDigits = 10;

template <char (*Map)(char)> KySimpleString mapBytes(const KySimpleString& text) {
    KySimpleString result(text);
    // The bound is the copy's own length: if memory for the copy ran out, result is empty and no
    // byte is touched.
    for (uint64_t i = 0; i < result.length(); ++i)
        result.charAt(i) = Map(result.charAt(i));
    return result;
}

} // namespace

char toUpperChar(char byte) {
    return byte >= 'a' && byte <= 'z' ? char(byte - 'a' + 'A') : byte;
}

char toLowerChar(char byte) {
    return byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte;
}

KySimpleString toUpper(const KySimpleString& text) {
    return mapBytes<toUpperChar>(text);
}

KySimpleString toLower(const KySimpleString& text) {
    return mapBytes<toLowerChar>(text);
}

KySimpleString trim(const KySimpleString& text) {
    uint64_t begin = 0;
    uint64_t end = text.length();
    while (begin < end && isTrimmedByte(text.charAt(begin)))
        ++begin;
    // For text made only of white space begin has already reached end, so this loop does not run
    // and the result is empty.
    while (end > begin && isTrimmedByte(text.charAt(end - 1)))
        --end;
    return text.substr(begin, end - begin);
}

bool isSingleLineText(const char* text, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == 0)
            return false;
    }
    return true;
}

bool isSingleLineText(const KySimpleString& text) {
    return isSingleLineText(text.cStr(), text.length());
}

KySimpleString formatUnsigned(uint32_t value) {
    char digits[kMaxUnsignedDigits];
    int used = 0;
    do {
        // The lowest digit comes first, so the buffer fills from its end: 407 puts 7, 4 and the 0
        // between them at indexes 9, 7 and 8, and three bytes are copied from index 7. The do loop
        // makes 0 yield one digit.
        digits[kMaxUnsignedDigits - 1 - used] = char('0' + value % 10);
        value /= 10;
        ++used;
    } while (value != 0);
    KySimpleString result;
    result.assignBytes(uint64_t(used), digits + kMaxUnsignedDigits - used);
    return result;
}

int32_t hexDigitValue(char byte) {
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return 0;
}

uint32_t parseHex(const KySimpleString& text) {
    uint32_t value = 0;
    for (uint64_t i = 0; i < text.length(); ++i)
        value = value * 16u + uint32_t(hexDigitValue(text.charAt(i)));
    return value;
}

int32_t parseDecimalInt32(const char* text) {
    if (!text)
        return 0;
    while (isAtoiSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Accumulates the magnitude in 64 bits and stops as soon as it is past
    // the int32 range, so no digit count can overflow.
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Reaching the limit exactly returns the same value the full reading would give, and any
        // further digit could only exceed it.
        if (magnitude >= limit)
            return negative ? INT32_MIN : INT32_MAX;
    }
    // Negation happens in 64 bits, before the narrowing.
    return int32_t(negative ? -magnitude : magnitude);
}

void widenToUtf16LE(void* destination, const KySimpleString& text) {
    if (!destination)
        return;
    unsigned char* out = static_cast<unsigned char*>(destination);
    for (uint64_t i = 0; i < text.length(); ++i) {
        // The low byte goes first, so "Ab" becomes 41 00 62 00 in hex; the unsigned cast keeps
        // bytes of 128 and above unchanged.
        out[2 * i] = static_cast<unsigned char>(text.charAt(i));
        out[2 * i + 1] = 0;
    }
}

bool isBigEndianHost() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    // Copies the byte at the lowest address: 1 when the low byte is stored first, 0 when the high
    // byte is.
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

uint32_t toLittleEndian32(uint32_t value) {
    if (!isBigEndianHost())
        return value;
    // Each term moves one byte to its mirrored place, turning 0x11223344 into 0x44332211.
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

uint16_t toLittleEndian16(uint16_t value) {
    if (!isBigEndianHost())
        return value;
    // The shifts are done in int, so 0x1234 first gives 0x123412, and the cast cuts it to 0x3412.
    return uint16_t((value >> 8) | (value << 8));
}

} // namespace LW_HTTP
