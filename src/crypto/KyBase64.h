#ifndef KYHTTP_CRYPTO_KYBASE64_H
#define KYHTTP_CRYPTO_KYBASE64_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks) over
// caller-supplied buffers. Nothing is allocated and nothing fails.

// The digit value 0..63 of an alphabet byte; -1 for every other byte, "=" included.
int32_t base64DigitValue(uint8_t byte);

// Bytes that base64Encode writes for length input bytes: 4 * ceil(length / 3),
// 0 for a length of 0 or less.
int64_t base64EncodedLength(int32_t length);

// Writes base64EncodedLength(length) characters of the Base64 text of in to
// out, without a terminator. A length of 0 or less writes nothing.
void base64Encode(const uint8_t* in, char* out, int32_t length);

// Decodes length bytes of in, skipping every byte outside the alphabet (so
// padding, blanks and line breaks are never rejected), and returns the number
// of bytes written: floor(6k / 8) for k alphabet bytes, 0 for a length of 0 or
// less. Leftover bits are dropped. out must hold 3 * length / 4 bytes.
int32_t base64Decode(const char* in, uint8_t* out, int32_t length);

// The Base64 text of length bytes at data, of any length; empty for no bytes
// and when memory runs out.
KySimpleString base64EncodeBytes(const void* data, uint64_t length);

} // namespace LW_HTTP

#endif
