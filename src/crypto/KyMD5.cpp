/*
 * Supplies the MD5 step function and constants to the shared digest templates, which do the
 * buffering, padding and chaining. A caller runs MD5Init, any number of MD5Update calls, then
 * MD5Final; each full block passes through rounds, whose result is added into the chaining words.
 */
#include "crypto/KyMD5.h"

#include "crypto/KyDigestCommon.h"

namespace LW_HTTP {

namespace {

using digest_detail::rotateLeft;

// T[i] = floor(2^32 * abs(sin(i + 1))), RFC 1321 section 3.4.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per-step rotations, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word of step i: round 1 in order, then 5i + 1, 3i + 5 and 7i, modulo 16.
int wordIndex(int step) {
    // step counts through all 64 steps without being reduced per round. That is harmless because 5
    // * 16, 3 * 32 and 7 * 48 are multiples of 16; step 17 takes word 86 % 16 = 6.
    switch (step / 16) {
    case 0:
        return step;
    case 1:
        return (5 * step + 1) % 16;
    case 2:
        return (3 * step + 5) % 16;
    default:
        return (7 * step) % 16;
    }
}

uint32_t roundFunction(int step, uint32_t x, uint32_t y, uint32_t z) {
    switch (step / 16) {
    case 0:
        return (x & y) | (~x & z);
    case 1:
        // Here z picks between x and y bit by bit, whereas in round 1 x picks between y and z.
        return (x & z) | (y & ~z);
    case 2:
        return x ^ y ^ z;
    default:
        return y ^ (x | ~z);
    }
}

void rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
    for (int i = 0; i < 64; ++i) {
        uint32_t sum = a + roundFunction(i, b, c, d) + x[wordIndex(i)] + kSine[i];
        uint32_t t = b + rotateLeft(sum, kShift[i / 16][i % 4]);
        // The registers shift by one place per step. As 64 is a multiple of 4, each ends in its
        // own place, ready for compress to add.
        a = d, d = c, c = b, b = t;
    }
}

} // namespace

void MD5Init(MD5_CTX* context) {
    digest_detail::initialise(context);
}

void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t length) {
    digest_detail::update<MD5_CTX, rounds>(context, input, length);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context) {
    digest_detail::finish<MD5_CTX, rounds>(digest, context);
}

} // namespace LW_HTTP
