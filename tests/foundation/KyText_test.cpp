#include "foundation/KyText.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/KyTestStrings.h"

using namespace LW_HTTP;

TEST(KyText, CaseMappingTouchesAsciiLettersOnly) {
    for (int b = 0; b < 256; ++b) {
        char c = char(b);
        char upper = (b >= 'a' && b <= 'z') ? char(b - 32) : c;
        char lower = (b >= 'A' && b <= 'Z') ? char(b + 32) : c;
        EXPECT_EQ(toUpperChar(c), upper) << b;
        EXPECT_EQ(toLowerChar(c), lower) << b;
    }
    KySimpleString mixed = kytest::simpleBytes("aB\0z\xe9", 5);
    KySimpleString up = toUpper(mixed);
    ASSERT_EQ(up.length(), 5u);
    EXPECT_EQ(std::memcmp(up.cStr(), "AB\0Z\xe9", 5), 0);
    KySimpleString down = toLower(mixed);
    ASSERT_EQ(down.length(), 5u);
    EXPECT_EQ(std::memcmp(down.cStr(), "ab\0z\xe9", 5), 0);
    EXPECT_TRUE(toUpper(KySimpleString()).isEmpty());
}

TEST(KyText, TrimRemovesOnlyBlankTabCrLf) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t a b \r\n", "a b"}, {"\r\n", ""}, {"", ""},       {"x", "x"},
        {"\vx\f", "\vx\f"},      {"  x", "x"}, {"x\t\t", "x"}, {"\n\na\n\nb\n", "a\n\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim(KySimpleString(c.in)), c.out) << c.in;
    KySimpleString inner = trim(kytest::simpleBytes(" a\0b ", 5));
    EXPECT_EQ(inner.length(), 3u);
}

// CR, LF and 0 anywhere make a text unfit for one header line; every other
// byte, tab and the bytes from 128 up included, is left alone.
TEST(KyText, SingleLineTextHoldsNoCrLfOrZero) {
    struct Case {
        std::string text;
        bool singleLine;
    } cases[] = {
        {"", true},
        {"Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)", true},
        {"tab\there \x7f\xff\x80", true},
        {"a\rb", false},
        {"a\nb", false},
        {"a\r\nX-Injected: 1", false},
        {"\r", false},
        {"trailing\n", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(c.singleLine, isSingleLineText(kytest::simpleBytes(c.text)));
        EXPECT_EQ(c.singleLine, isSingleLineText(c.text.data(), c.text.size()));
    }
    EXPECT_TRUE(isSingleLineText(nullptr, 0));
    // Only the bytes counted are read.
    EXPECT_TRUE(isSingleLineText("ab\r\n", 2));
}

TEST(KyText, FormatUnsigned) {
    EXPECT_EQ(formatUnsigned(0), "0");
    EXPECT_EQ(formatUnsigned(7), "7");
    EXPECT_EQ(formatUnsigned(1000), "1000");
    EXPECT_EQ(formatUnsigned(4294967295u), "4294967295");
}

TEST(KyText, HexDigitsAndParseHex) {
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(hexDigitValue(digits[i]), i);
        EXPECT_EQ(hexDigitValue(toUpperChar(digits[i])), i);
    }
    EXPECT_EQ(hexDigitValue('g'), 0);
    EXPECT_EQ(hexDigitValue('\xff'), 0);
    struct Case {
        const char* in;
        uint32_t value;
    } cases[] = {
        {"1A", 26},       {"ff", 255},
        {"1g", 16},       {"", 0},
        {"100000000", 0}, {"FFFFFFFF", 4294967295u},
        {"0x10", 16},     {"7fffffff", 0x7fffffffu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseHex(KySimpleString(c.in)), c.value) << c.in;
}

TEST(KyText, ParseDecimalInt32ReadsLikeAtoi) {
    struct Case {
        const char* in;
        int32_t value;
    } cases[] = {
        {"5", 5},
        {"  \t\n\v\f\r42", 42},
        {"+17", 17},
        {"-17", -17},
        {"12abc", 12},
        {"1 2", 1},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"0000000000000000000123", 123},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483646", INT32_MAX - 1},
        {"-2147483647", INT32_MIN + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalInt32(c.in), c.value) << '"' << c.in << '"';
    EXPECT_EQ(parseDecimalInt32(nullptr), 0);
}

TEST(KyText, ParseDecimalInt32SaturatesInsteadOfOverflowing) {
    struct Case {
        const char* in;
        int32_t value;
    } cases[] = {
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999999999", INT32_MIN},
        {"184467440737095516160000", INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalInt32(c.in), c.value) << c.in;
    std::string huge(100000, '9');
    EXPECT_EQ(parseDecimalInt32(huge.c_str()), INT32_MAX);
}

TEST(KyText, WidenToUtf16LE) {
    unsigned char out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    widenToUtf16LE(out, KySimpleString("A\xe9"));
    const unsigned char expected[6] = {0x41, 0x00, 0xE9, 0x00, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    widenToUtf16LE(out, KySimpleString());
    EXPECT_EQ(out[0], 0x41);
    widenToUtf16LE(nullptr, KySimpleString("AB"));
}

TEST(KyText, LittleEndianMatchesHost) {
    uint32_t value32 = toLittleEndian32(0x11223344u);
    unsigned char b32[4];
    std::memcpy(b32, &value32, 4);
    EXPECT_EQ(b32[0], 0x44);
    EXPECT_EQ(b32[3], 0x11);
    uint16_t value16 = toLittleEndian16(0x1122);
    unsigned char b16[2];
    std::memcpy(b16, &value16, 2);
    EXPECT_EQ(b16[0], 0x22);
    EXPECT_EQ(b16[1], 0x11);
    EXPECT_FALSE(isBigEndianHost());
}
