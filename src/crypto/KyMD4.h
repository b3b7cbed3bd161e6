#ifndef KYHTTP_CRYPTO_KYMD4_H
#define KYHTTP_CRYPTO_KYMD4_H

#include <cstdint>

namespace LW_HTTP {

// The running state of one MD4 digest (RFC 1320).
struct MD4_CTX {
    uint32_t state[4];  // chaining words A, B, C, D
    uint32_t count[2];  // message bits taken so far, modulo 2^64, low word first
    uint8_t buffer[64]; // the partly filled block
};

// Starts a digest in context.
void MD4Init(MD4_CTX* context);
// Adds length bytes of input; any number of calls with any lengths, 0 included.
void MD4Update(MD4_CTX* context, const uint8_t* input, uint32_t length);
// Pads, writes the 16-byte digest and sets every byte of context to 0;
// MD4Init must run again before the context is reused.
void MD4Final(uint8_t digest[16], MD4_CTX* context);

} // namespace LW_HTTP

#endif
