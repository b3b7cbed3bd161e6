#include "crypto/KyMD4.h"

#include "crypto/KyDigestCommon.h"

namespace LW_HTTP {

namespace {

using digest_detail::rotateLeft;

// The additive constants of rounds 2 and 3: 2^30 times the square roots of 2 and 3.
constexpr uint32_t kRound2 = 0x5a827999;
constexpr uint32_t kRound3 = 0x6ed9eba1;

uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
uint32_t g(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
uint32_t h(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

void rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
    // Each round runs 16 steps over the words in its own order; the four
    // registers rotate their roles after every step.
    constexpr int kShift1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rotateLeft(a + f(b, c, d) + x[i], kShift1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    constexpr int kShift2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rotateLeft(a + g(b, c, d) + x[kOrder2[i]] + kRound2, kShift2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    constexpr int kShift3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rotateLeft(a + h(b, c, d) + x[kOrder3[i]] + kRound3, kShift3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
}

} // namespace

void MD4Init(MD4_CTX* context) {
    digest_detail::initialise(context);
}

void MD4Update(MD4_CTX* context, const uint8_t* input, uint32_t length) {
    digest_detail::update<MD4_CTX, rounds>(context, input, length);
}

void MD4Final(uint8_t digest[16], MD4_CTX* context) {
    digest_detail::finish<MD4_CTX, rounds>(digest, context);
}

} // namespace LW_HTTP
