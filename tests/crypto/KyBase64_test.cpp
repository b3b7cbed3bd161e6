/*
 * Checks Base64 encoding and decoding through two string helpers that size the buffers and watch
 * for writes past the result. Fixed vectors pin the exact text, and round trips over many lengths
 * then check that both directions agree. Further tests cover stray characters, sizes of zero or
 * less, and the piecewise encoder for large input.
 */
#include "crypto/KyBase64.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace LW_HTTP;

namespace {

std::string encode(const std::string& in) {
    std::string out(size_t(base64EncodedLength(int32_t(in.size()))), '?');
    base64Encode(reinterpret_cast<const uint8_t*>(in.data()), &out[0], int32_t(in.size()));
    return out;
}

// The spare byte is a guard. For "TQ==" the buffer has 5 bytes, n is 1, and out[1] must still be
// 0xAA.
std::string decode(const std::string& in) {
    std::string out(in.size() + 1, '\xAA');
    int32_t n = base64Decode(in.data(), reinterpret_cast<uint8_t*>(&out[0]), int32_t(in.size()));
    EXPECT_LE(size_t(n), in.size() * 3 / 4);
    // The byte after the result stays untouched.
    EXPECT_EQ(out[size_t(n)], '\xAA');
    return out.substr(0, size_t(n));
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10, then short binary inputs that reach every pad form.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"Ma", "TWE="},
    {"M", "TQ=="},
    {"\xff\xfe\xfd", "//79"},
    {"\xfb\xff", "+/8="},
};

} // namespace

TEST(KyBase64, EncodesAndDecodesPublishedVectors) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(encode(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(KyBase64, EncodeOfNothingWritesNothing) {
    char out[4] = {'x', 'x', 'x', 'x'};
    const uint8_t in[1] = {'M'};
    base64Encode(in, out, 0);
    base64Encode(in, out, -5);
    EXPECT_EQ(std::string(out, 4), "xxxx");
    EXPECT_EQ(base64EncodedLength(0), 0);
    EXPECT_EQ(base64EncodedLength(-1), 0);
    // The result is 2863311532, which doesn't fit in 32 signed bits, so the length has to be
    // computed and returned in a wider type.
    EXPECT_EQ(base64EncodedLength(INT32_MAX), 4 * ((int64_t(INT32_MAX) + 2) / 3));
}

// Padding is optional and foreign bytes, NUL included, are passed over. A lone digit carries just
// 6 bits, so "T" yields no byte.
TEST(KyBase64, DecodeSkipsBytesOutsideTheAlphabet) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"TW\r\nE=", "Ma"}, {" T W E = ", "Ma"},
        {"TQ", "M"},        {"====", ""},
        {"", ""},           {"T", ""},
        {"TWE", "Ma"},      {std::string("Zm9v\0YmFy", 9), "foobar"},
        {"Z-m_9.v", "foo"}, {"\x80\xffZg", "f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.in;
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(base64Decode("TWE=", out, 0), 0);
    EXPECT_EQ(base64Decode("TWE=", out, -1), 0);
    EXPECT_EQ(out[0], 1);
}

TEST(KyBase64, DigitValuesCoverExactlyTheAlphabet) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int digits = 0;
    for (int b = 0; b < 256; ++b) {
        int32_t value = base64DigitValue(uint8_t(b));
        // Zero is kept away from strchr, which would find the terminator and report position 64.
        const char* at = b ? std::strchr(alphabet, b) : nullptr;
        EXPECT_EQ(value, at ? int32_t(at - alphabet) : -1) << b;
        digits += value >= 0;
    }
    EXPECT_EQ(digits, 64);
}

TEST(KyBase64, EveryByteValueAndLengthRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    for (size_t n = 0; n <= all.size(); ++n) {
        // Suffixes are taken so that short pieces hold high byte values: n = 1 is the byte 0xFF.
        std::string piece = all.substr(all.size() - n);
        std::string text = encode(piece);
        ASSERT_EQ(text.size(), 4 * ((n + 2) / 3));
        ASSERT_EQ(decode(text), piece) << n;
    }
}

TEST(KyBase64, EncodeBytesJoinsPiecesWithoutPadding) {
    // Longer than one encoding piece of 3 MiB, with a 2-byte tail.
    std::string big(3 * (1 << 20) + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + i / 7);
    KySimpleString text = base64EncodeBytes(big.data(), big.size());
    ASSERT_EQ(text.length(), 4 * ((big.size() + 2) / 3));
    // The 5 bytes past the full pieces leave a 2-byte last group, so one '=' is due. Finding the
    // first '=' in last place shows that no padding was written at a join.
    EXPECT_EQ(std::string(text.cStr()).find('='), text.length() - 1);
    EXPECT_EQ(decode(std::string(text.cStr(), text.length())), big);
    EXPECT_TRUE(base64EncodeBytes("x", 0).isEmpty());
    EXPECT_EQ(base64EncodeBytes("Ma", 2), "TWE=");
}
