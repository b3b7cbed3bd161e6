/*
 * Classifies and converts characters by fixed ASCII ranges, so the locale has no influence, and
 * parses bounded decimal numbers.
 */
#include "AsciiText.h"

namespace kyfetch {

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool holdsControlByte(const std::string& text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool parseDecimal(const std::string& text, int64_t min, int64_t max, int64_t& value) {
    if (text.empty()) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        // Tested before multiplying, so the result cannot overflow: with max 255, "256" stops at
        // the 6, as 25 > (255 - 6) / 10 = 24.
        if (!isAsciiDigit(c) || result > (max - (c - '0')) / 10) {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    if (result < min) {
        return false;
    }
    value = result;
    return true;
}

} // namespace kyfetch
