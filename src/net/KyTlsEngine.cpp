#include "net/KyTlsEngine.h"

#include <cstring>

#include "platform/KyAddressText.h"

namespace LW_HTTP {

namespace {

constexpr uint64_t kMaxAddressValue = 0xFFFFFFFFu;
constexpr int32_t kBitsPerByte = 8;

int32_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one part at text as C writes a number: "0x" then hexadecimal, a
// leading 0 octal, else decimal, and moves text past its digits (a digit
// its base lacks, as in "08", is left for the caller to refuse). False when
// it has no digit or a value beyond 32 bits.
bool readPart(const char*& text, uint64_t& value) {
    uint64_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    const char* const digits = text;
    value = 0;
    for (int32_t digit = hexDigitValue(*text); digit >= 0 && static_cast<uint64_t>(digit) < base;
         digit = hexDigitValue(*++text)) {
        value = value * base + static_cast<uint64_t>(digit);
        if (value > kMaxAddressValue) {
            return false;
        }
    }
    return text != digits;
}

// Every part but the last is one byte; the last fills the bytes left
// ("10.258" is 10.0.1.2). False when a part is too large for its bytes.
bool packParts(const uint64_t* parts, int32_t count, uint8_t address[kIPv4AddressBytes]) {
    const int32_t lastBits = (kIPv4AddressBytes - count + 1) * kBitsPerByte;
    uint64_t value = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return false;
        }
        value = value << kBitsPerByte | parts[i];
    }
    if (parts[count - 1] >> lastBits != 0) {
        return false;
    }
    value = value << lastBits | parts[count - 1];
    for (int32_t i = kIPv4AddressBytes - 1; i >= 0; --i) {
        address[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= kBitsPerByte;
    }
    return true;
}

} // namespace

bool readDottedQuad(const char* text, uint8_t address[kIPv4AddressBytes]) {
    if (text == nullptr) {
        return false;
    }
    uint64_t parts[kIPv4AddressBytes] = {};
    int32_t count = 0;
    for (;;) {
        if (count == kIPv4AddressBytes || !readPart(text, parts[count])) {
            return false;
        }
        ++count;
        if (*text == '\0') {
            return packParts(parts, count, address);
        }
        if (*text != '.') {
            return false;
        }
        ++text;
    }
}

int32_t readAddressLiteral(const char* text, uint8_t address[kIPv6AddressBytes]) {
    if (text == nullptr) {
        return 0;
    }
    if (readDottedQuad(text, address)) {
        return kIPv4AddressBytes;
    }
    const size_t length = std::strlen(text);
    const bool bracketed = length >= 2 && text[0] == '[' && text[length - 1] == ']';
    const char* start = bracketed ? text + 1 : text;
    const char* end = bracketed ? text + length - 1 : text + length;
    const char* zone = static_cast<const char*>(std::memchr(start, '%', size_t(end - start)));
    const size_t plainLength = size_t((zone != nullptr ? zone : end) - start);
    char plain[platform::kAddressTextSize];
    if (plainLength >= sizeof plain) {
        return 0;
    }
    std::memcpy(plain, start, plainLength);
    plain[plainLength] = '\0';
    platform::NetAddress parsed;
    if (!platform::parseAddressText(plain, &parsed) || parsed.family != platform::kFamilyIPv6) {
        return 0;
    }
    std::memcpy(address, parsed.bytes, kIPv6AddressBytes);
    return kIPv6AddressBytes;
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
