#include "platform/windows/KyInetAddr.h"

#include <cstring>

namespace LW_HTTP {
namespace platform {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMostParts = 4;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Reads one part at text, which starts with a digit, into value: the text
// after it, or null when it is no number of 32 bits.
const char* readPart(const char* text, uint32_t& value) {
    uint64_t base = 10;
    if (text[0] == '0') {
        base = 8;
        ++text;
        if (*text == 'x' || *text == 'X') {
            base = 16;
            ++text;
            if (hexValue(*text) < 0) {
                return nullptr; // "0x" with no digit
            }
        }
    }
    uint64_t number = 0;
    for (;; ++text) {
        const int digit = hexValue(*text);
        if (digit < 0 || (base == 10 && digit > 9)) {
            break;
        }
        if (base == 8 && digit > 7) {
            return isDigit(*text) ? nullptr : text; // 8 and 9 are no octal digits
        }
        number = number * base + static_cast<uint64_t>(digit);
        if (number > kNone) {
            return nullptr;
        }
    }
    value = static_cast<uint32_t>(number);
    return text;
}

} // namespace

uint32_t readInetAddr(const char* text) {
    if (text == nullptr) {
        return kNone;
    }
    if (text[0] == ' ' && text[1] == '\0') {
        return 0;
    }
    uint32_t parts[kMostParts] = {};
    int count = 0;
    for (;;) {
        if (count == kMostParts || !isDigit(*text)) {
            return kNone;
        }
        text = readPart(text, parts[count++]);
        if (text == nullptr) {
            return kNone;
        }
        if (*text != '.') {
            break;
        }
        ++text;
    }
    if (*text != '\0' && !isBlank(*text)) {
        return kNone;
    }
    // The last part fills the bytes that the others leave.
    const uint32_t lastLimit = count == 1 ? kNone : kNone >> (8 * (count - 1));
    for (int i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFFu) {
            return kNone;
        }
    }
    if (parts[count - 1] > lastLimit) {
        return kNone;
    }
    uint32_t hostOrder = parts[count - 1];
    for (int i = 0; i + 1 < count; ++i) {
        hostOrder |= parts[i] << (8 * (3 - i));
    }
    // Network byte order: the first byte of the address first in memory.
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(hostOrder >> 24), static_cast<uint8_t>(hostOrder >> 16),
        static_cast<uint8_t>(hostOrder >> 8), static_cast<uint8_t>(hostOrder)};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

} // namespace platform
} // namespace LW_HTTP
