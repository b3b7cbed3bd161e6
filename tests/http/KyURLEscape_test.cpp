/*
 * Checks the character classes of URL bytes, the two escaping functions, the unescaping one and
 * the hex digit helper. The two escapers differ in what a small output means: escapeURL leaves it
 * untouched and returns 0, while escapeReserved fills what it can and returns -1. The bounded
 * conversions run through a helper that surrounds the output with guard bytes and reports a write
 * past its end.
 */
#include "http/KyURLEscape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using LW_HTTP::escapeReserved;
using LW_HTTP::escapeURL;
using LW_HTTP::hexDigit;
using LW_HTTP::unescapeURL;
using LW_HTTP::urlCharClasses;

namespace {

// No expected output of the bounded cases holds a plain "#", so a stray write shows up as a
// changed byte.
constexpr char kGuard = '#';

// Runs convert into an output of size bytes inside a larger guarded buffer,
// and checks that nothing is written beyond size.
template <typename Convert>
std::string convertBounded(Convert convert, const char* source, int32_t size, int32_t& result) {
    char output[128];
    std::memset(output, kGuard, sizeof output);
    result = convert(source, output, size);
    // A negative size counts as 0 before the cast, which would otherwise make it huge; the whole
    // buffer must then stay untouched. Sizes have to stay below 128 for guard bytes to remain, and
    // the largest used is 70.
    for (size_t i = static_cast<size_t>(size > 0 ? size : 0); i < sizeof output; ++i) {
        EXPECT_EQ(kGuard, output[i]) << "written past the output at " << i;
    }
    return std::string(output, static_cast<size_t>(size > 0 ? size : 0));
}

} // namespace

TEST(KyURLEscape, CharacterClassesNestAndCoverOnlyPrintableBytes) {
    struct Case {
        int byte;
        int32_t classes;
    };
    // Each value is a sum of the bits 1, 2, 4 and 8, and a mask keeps the bytes that share a bit
    // with it. "/" is 12, so masks 8 and 4 keep it while 2 and 1 escape it.
    const Case cases[] = {
        {'a', 15}, {'Z', 15}, {'0', 15}, {'9', 15}, {'*', 15}, {'-', 15}, {'.', 15}, {'@', 15},
        {'_', 15}, {'+', 14}, {'/', 12}, {':', 8},  {' ', 0},  {'?', 0},  {'=', 0},  {'&', 0},
        {'%', 0},  {'~', 0},  {'$', 0},  {127, 0},  {31, 0},   {0, 0},    {128, 0},  {255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(c.classes, urlCharClasses(static_cast<uint8_t>(c.byte)));
    }
}

TEST(KyURLEscape, EscapeURLEncodesBytesOutsideTheMaskInUpperCase) {
    struct Case {
        const char* source;
        int32_t mask;
        const char* expected;
    };
    const Case cases[] = {
        {"", 8, ""},
        {"a b", 8, "a%20b"},
        {"srv/a.cgi?x=1&y=%", 8, "srv/a.cgi%3Fx%3D1%26y%3D%25"},
        {"h:80/p+q", 8, "h:80/p+q"},
        {"h:80/p+q", 4, "h%3A80/p+q"},
        {"h:80/p+q", 2, "h%3A80%2Fp+q"},
        {"h:80/p+q", 1, "h%3A80%2Fp%2Bq"},
        {"\x01\x7f\x80\xff", 8, "%01%7F%80%FF"},
        {"abc", 0, "%61%62%63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " mask " << c.mask);
        char output[64];
        ASSERT_EQ(1, escapeURL(c.source, output, sizeof output, c.mask));
        EXPECT_STREQ(c.expected, output);
    }
}

TEST(KyURLEscape, EscapeURLWritesNothingWhenTheResultDoesNotFit) {
    // With its zero byte this text takes 4095 of 4096 bytes, so one more plain character fits
    // exactly. A blank becomes three bytes and needs 4098, and two plain characters need 4097.
    const std::string plain(4094, 'a');
    static char output[4097];
    EXPECT_EQ(1, escapeURL(plain.c_str(), output, 4096, 8));
    EXPECT_EQ(plain, output);
    EXPECT_EQ(1, escapeURL((plain + "b").c_str(), output, 4096, 8));

    // The earlier successes left text in the buffer, so it is refilled to show that a refused call
    // wrote nothing at its start.
    std::memset(output, kGuard, sizeof output);
    EXPECT_EQ(0, escapeURL((plain + " ").c_str(), output, 4096, 8));
    EXPECT_EQ(0, escapeURL((plain + "bc").c_str(), output, 4096, 8));
    EXPECT_EQ(kGuard, output[0]);

    EXPECT_EQ(0, escapeURL("", output, 0, 8)); // even "" needs its zero byte
    EXPECT_EQ(1, escapeURL("", output, 1, 8));
    EXPECT_EQ(0, output[0]);
    EXPECT_EQ(0, escapeURL(nullptr, output, 16, 8));
    EXPECT_EQ(0, escapeURL("a", nullptr, 16, 8));
}

TEST(KyURLEscape, EscapeReservedStopsWhenTheOutputIsFull) {
    struct Case {
        const char* source;
        int32_t size;
        int32_t result;
        std::string written;
    };
    // "a/b" becomes the five bytes "a%2fb", so size 5 fills up without room for the zero byte and
    // gives -1, while 6 succeeds. On success the rest of the output is filled with zeros: 22 bytes
    // of text in 32 leave ten.
    const Case cases[] = {
        {"a/b", 4, -1, "a%2f"},
        {"a/b", 5, -1, "a%2fb"},
        {"a/b", 6, 0, std::string("a%2fb\0", 6)},
        {"a/b", 2, -1, "a%"}, // an escape cut short
        {"", 1, 0, std::string("\0", 1)},
        {"abc", 1, -1, "a"},
        {" \"#%&'/:;<=>?@[\\]^`{|}~", 70, 0,
         "%20%22%23%25%26%27%2f%3a%3b%3c%3d%3e%3f%40%5b%5c%5d%5e%60%7b%7c%7d%7e" +
             std::string(1, '\0')},
        {"\x01\x7f\x80\xff$+,-._!*()", 32, 0,
         "%01%7f%80%ff$+,-._!*()" + std::string(32 - 22, '\0')},
        // Without room the output is left alone.
        {"abc", 0, -1, ""},
        {"abc", -3, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " size " << c.size);
        int32_t result = 0;
        const std::string written = convertBounded(escapeReserved, c.source, c.size, result);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.written, written);
    }
    EXPECT_EQ(-1, escapeReserved("a", nullptr, 4));
}

TEST(KyURLEscape, UnescapeDecodesOnlyCompleteEscapes) {
    struct Case {
        const char* source;
        int32_t size;
        int32_t result;
        std::string written;
    };
    // A "%" without two hex digits after it is copied alone and reading goes on at the next byte,
    // so "%%41" gives "%A". A decoded "%" is not read again.
    const Case cases[] = {
        {"100%25", 16, 0, "100%"},
        {"100%2", 16, 0, "100%2"},
        {"%41%4a", 16, 0, "AJ"},
        {"%", 16, 0, "%"},
        {"%%41", 16, 0, "%A"},
        {"%g1%1g", 16, 0, "%g1%1g"},
        {"a%2Fb%2fc", 16, 0, "a/b/c"},
        {"%41%42", 2, -1, "AB"}, // full without room for the zero byte
        {"%41%42", 3, 0, std::string("AB\0", 3)},
        {"abc", 0, -1, ""},
        {"abc", -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " size " << c.size);
        int32_t result = 0;
        const std::string written = convertBounded(unescapeURL, c.source, c.size, result);
        EXPECT_EQ(c.result, result);
        // After a success only the text up to its zero byte is compared; a full output has no zero
        // byte, so all of its bytes are.
        if (c.result == 0) {
            EXPECT_STREQ(c.written.c_str(), written.c_str());
        } else {
            EXPECT_EQ(c.written, written);
        }
    }
    EXPECT_EQ(-1, unescapeURL("a", nullptr, 4));
}

TEST(KyURLEscape, HexDigitGivesLowerCaseNibbles) {
    // Index 0 picks the low half of the byte and 1 the high half; another index gives the zero
    // byte, not the digit "0".
    EXPECT_EQ('f', hexDigit(0x3f, 0));
    EXPECT_EQ('3', hexDigit(0x3f, 1));
    EXPECT_EQ('a', hexDigit(0xa0, 1));
    EXPECT_EQ('0', hexDigit(0xa0, 0));
    EXPECT_EQ(0, hexDigit(0x3f, 2));
    EXPECT_EQ(0, hexDigit(0x3f, -1));
}
