#ifndef KYHTTP_FOUNDATION_KYTEXT_H
#define KYHTTP_FOUNDATION_KYTEXT_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Text and byte-order helpers over the counted string. None of them fails;
// case mapping touches ASCII letters only, so bytes of 128 and above pass as
// they are.

// a-z to A-Z; every other byte unchanged.
char toUpperChar(char byte);
// A-Z to a-z; every other byte unchanged.
char toLowerChar(char byte);
// A copy with toUpperChar applied to every byte (embedded 0 bytes kept).
KySimpleString toUpper(const KySimpleString& text);
// A copy with toLowerChar applied to every byte (embedded 0 bytes kept).
KySimpleString toLower(const KySimpleString& text);
// A copy without leading and trailing blanks, tabs, CR and LF; no other byte
// counts as white space.
KySimpleString trim(const KySimpleString& text);
// True when none of the length bytes at text is CR, LF or 0, so that the text
// can stand inside one line of a protocol header without ending that line
// early or being cut at the 0. A null text with length 0 is single-line.
bool isSingleLineText(const char* text, uint64_t length);
// The same over every byte of a counted string, embedded 0 bytes included.
bool isSingleLineText(const KySimpleString& text);

// Decimal digits of value, without sign, leading zeros or blanks.
KySimpleString formatUnsigned(uint32_t value);
// '0'..'9' give 0..9, 'A'..'F' and 'a'..'f' give 10..15, any other byte 0.
int32_t hexDigitValue(char byte);
// value * 16 + hexDigitValue(byte) for every byte, wrapping in 32 bits; a
// non-digit adds 0 and does not stop the reading, "" gives 0.
uint32_t parseHex(const KySimpleString& text);
// A leading decimal number read as atoi reads it (white space, optional sign,
// digits up to the first non-digit; no digits or a null text give 0), except
// that a value beyond the int32 range saturates at INT32_MAX or INT32_MIN.
int32_t parseDecimalInt32(const char* text);

// Writes 2 * text.length() bytes to destination: each byte followed by a 0
// byte, no terminator and no code page. The caller sizes the destination;
// a null destination writes nothing.
void widenToUtf16LE(void* destination, const KySimpleString& text);

// True when the host stores the most significant byte first.
bool isBigEndianHost();
// value in little-endian byte order: unchanged on a little-endian host.
uint32_t toLittleEndian32(uint32_t value);
uint16_t toLittleEndian16(uint16_t value);

} // namespace LW_HTTP

#endif
