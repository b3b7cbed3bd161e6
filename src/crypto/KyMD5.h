#ifndef KYHTTP_CRYPTO_KYMD5_H
#define KYHTTP_CRYPTO_KYMD5_H

#include <cstdint>

namespace LW_HTTP {

// The running state of one MD5 digest (RFC 1321).
struct MD5_CTX {
    uint32_t state[4];  // chaining words A, B, C, D
    uint32_t count[2];  // message bits taken so far, modulo 2^64, low word first
    uint8_t buffer[64]; // the partly filled block
};

// Starts a digest in context.
void MD5Init(MD5_CTX* context);
// Adds length bytes of input; any number of calls with any lengths, 0 included.
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t length);
// Pads, writes the 16-byte digest and sets every byte of context to 0;
// MD5Init must run again before the context is reused.
void MD5Final(uint8_t digest[16], MD5_CTX* context);

} // namespace LW_HTTP

#endif
