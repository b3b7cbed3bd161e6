#ifndef KYHTTP_CRYPTO_KYDES_H
#define KYHTTP_CRYPTO_KYDES_H

#include <cstdint>

namespace LW_HTTP {

// Single DES of FIPS 46-3 on one 8-byte block at a time (electronic codebook).
// Byte 0 of a key or block holds the standard's bits 1 to 8, most significant
// first. Nothing fails and nothing is allocated.

// The 16 round subkeys of one key, each 48-bit subkey as two words: its upper
// 24 bits, then its lower 24 bits. Made by desSetKey, only read afterwards.
struct desKeySchedule {
    uint32_t subkeys[32];
};

// Sets the low bit of each of the 8 key bytes so that the byte holds an odd
// number of 1 bits; the upper 7 bits stay.
void desSetOddParity(uint8_t key[8]);

// Computes the schedule of key; parity, weak and semi-weak keys are not
// checked, as the cipher ignores the parity bits. Always returns 0.
int32_t desSetKey(const uint8_t key[8], desKeySchedule* schedule);

// Encrypts input into output when direction is not 0, decrypts when it is 0.
// The input is read completely first, so input and output may be the same block.
void desEcbEncrypt(const uint8_t input[8], uint8_t output[8], const desKeySchedule* schedule,
                   int32_t direction);

} // namespace LW_HTTP

#endif
