#ifndef KYFETCH_ASCIITEXT_H
#define KYFETCH_ASCIITEXT_H

#include <cstdint>
#include <string>

namespace kyfetch {

// The ASCII letters of text in lower (upper) case; other bytes unchanged.
std::string lowerCase(std::string text);
std::string upperCase(std::string text);

bool isAsciiDigit(char c);
bool isAsciiLetter(char c);

// Whether text holds an ASCII control byte: below 0x20, or DEL.
bool holdsControlByte(const std::string& text);

// A decimal number of digits only (no sign, no blank) within [min, max]:
// true with value set, false (value unchanged) for anything else.
bool parseDecimal(const std::string& text, int64_t min, int64_t max, int64_t& value);

} // namespace kyfetch

#endif
