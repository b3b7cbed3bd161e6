/*
 * Checks single-block DES against known answers and then against properties that hold for whole
 * ranges of keys. The vectors are kept as hex text; crypt turns them into bytes, sets up the key
 * schedule, runs one block and returns hex again, so a mismatch prints readably. The later tests
 * call the key and block functions directly to cover in-place use, parity handling and a weak key.
 * A schedule must be set from a key before a block is processed.
 */
#include "crypto/KyDES.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace LW_HTTP;

namespace {

// Expects 16 hex digits and doesn't check them. OR with 0x20 folds upper case to lower: 'C'
// becomes 'c', and 'c' - 'a' + 10 is 12.
void fromHex(const char* hex, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
}

// Upper case, because the results are compared as text with the tables below.
std::string toHex(const uint8_t* bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// One schedule serves both directions: a direction of 0 decrypts, another value encrypts.
std::string crypt(const char* keyHex, const char* blockHex, int32_t direction) {
    uint8_t key[8], block[8], out[8];
    fromHex(keyHex, key);
    fromHex(blockHex, block);
    desKeySchedule schedule;
    EXPECT_EQ(desSetKey(key, &schedule), 0);
    desEcbEncrypt(block, out, &schedule, direction);
    return toHex(out);
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

const Vector kVectors[] = {
    // The classic "Now is t" example.
    {"0123456789ABCDEF", "4EF5002BC94295D4", "3FA40E8A984D4815"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    // Variable plaintext known-answer test (NBS/NIST), key with parity bits only.
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // Variable key known-answer test, zero plaintext.
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    // Substitution table known-answer test.
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
};

int ones(uint8_t byte) {
    int n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per one bit: 0x0C becomes 0x08,
    // then 0, giving 2.
    for (; byte; byte &= uint8_t(byte - 1))
        ++n;
    return n;
}

} // namespace

TEST(KyDES, PublishedVectorsEncryptAndDecrypt) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(crypt(v.key, v.plain, 1), v.cipher) << v.key << " " << v.plain;
        EXPECT_EQ(crypt(v.key, v.cipher, 0), v.plain) << v.key << " " << v.cipher;
    }
    // Any non-zero direction encrypts.
    EXPECT_EQ(crypt("0123456789ABCDEF", "4EF5002BC94295D4", -7), "3FA40E8A984D4815");
}

TEST(KyDES, InPlaceRoundTripOfRandomBlocks) {
    // The fixed seed repeats the same keys and blocks on every run, so a failure can be
    // reproduced.
    std::mt19937 random(46);
    for (int i = 0; i < 200; ++i) {
        uint8_t key[8], block[8], original[8], separate[8];
        for (int j = 0; j < 8; ++j) {
            key[j] = uint8_t(random());
            original[j] = block[j] = uint8_t(random());
        }
        desKeySchedule schedule;
        desSetKey(key, &schedule);
        // The separate output has to be made first, since the next call overwrites its own input.
        // Equal results show that the cipher doesn't read the block after starting to write it.
        desEcbEncrypt(block, separate, &schedule, 1);
        desEcbEncrypt(block, block, &schedule, 1);
        ASSERT_EQ(std::memcmp(block, separate, 8), 0);
        ASSERT_NE(std::memcmp(block, original, 8), 0);
        desEcbEncrypt(block, block, &schedule, 0);
        ASSERT_EQ(std::memcmp(block, original, 8), 0);
    }
}

// For b = 0x03, with two ones, the low bit is cleared to give 0x02; b = 0x02 already has an odd
// count and stays as it is.
TEST(KyDES, OddParityChangesOnlyTheLowBit) {
    for (int b = 0; b < 256; ++b) {
        uint8_t key[8];
        std::memset(key, b, 8);
        desSetOddParity(key);
        EXPECT_EQ(ones(key[0]) % 2, 1) << b;
        EXPECT_EQ(key[0] & 0xFE, b & 0xFE) << b;
        if (ones(uint8_t(b)) % 2 == 1) {
            EXPECT_EQ(key[0], b) << b;
        }
        // Comparing the key with itself shifted by one byte shows that all eight bytes are equal,
        // so the checks on key[0] hold for the rest.
        EXPECT_EQ(std::memcmp(key, key + 1, 7), 0);
    }
}

TEST(KyDES, ScheduleIgnoresParityBits) {
    std::mt19937 random(3);
    for (int i = 0; i < 50; ++i) {
        uint8_t key[8], flipped[8];
        for (int j = 0; j < 8; ++j) {
            key[j] = uint8_t(random());
            // Flips just the low bit, and at random per byte, so the two keys differ in parity
            // bits alone.
            flipped[j] = uint8_t(key[j] ^ (random() & 1));
        }
        desKeySchedule a, b;
        desSetKey(key, &a);
        desSetKey(flipped, &b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
    // Weak keys are accepted: their encryption is its own inverse.
    uint8_t weak[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, twice[8];
    desKeySchedule schedule;
    EXPECT_EQ(desSetKey(weak, &schedule), 0);
    desEcbEncrypt(block, twice, &schedule, 1);
    // The second encryption runs in place and must bring back the plaintext, without a decrypting
    // call.
    desEcbEncrypt(twice, twice, &schedule, 1);
    EXPECT_EQ(std::memcmp(block, twice, 8), 0);
}
