/*
 * Checks that Basic credentials are the Base64 form of user, a colon and password, written to the
 * out parameter while the return value gives the length of that text. A table covers known pairs,
 * later tests show that challenge, method and uri play no part, and the last one decodes a very
 * long result to prove that nothing was cut.
 */
#include "auth/KyBasicAuthenticator.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/KyBase64.h"

using namespace LW_HTTP;

TEST(KyBasicAuthenticator, EncodesUserColonPassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* expected;
    } cases[] = {
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "", "Og=="},
        {nullptr, nullptr, "Og=="},
        {"user", "", "dXNlcjo="},
        {"a:b", "c:d", "YTpiOmM6ZA=="},
        {"\xc3\xa9t\xc3\xa9", "x", "w6l0w6k6eA=="},
    };
    KyBasicAuthenticator basic;
    for (const Case& c : cases) {
        KySimpleString out;
        // A null user or password counts as empty, so two nulls leave the single byte ":", which
        // encodes to the four characters "Og==".
        EXPECT_EQ(basic.authenticate(nullptr, c.user, c.password, nullptr, nullptr, out),
                  int32_t(std::string(c.expected).size()));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(KyBasicAuthenticator, IgnoresChallengeMethodAndUri) {
    KyBasicAuthenticator basic;
    KySimpleString out;
    EXPECT_EQ(basic.authenticate("Basic realm=\"x\"", "Aladdin", "open sesame", "GET", "/", out),
              28);
    EXPECT_EQ(out, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(KyBasicAuthenticator, SchemeNameObjectAndFlag) {
    KyBasicAuthenticator basic;
    KyAuthenticator& base = basic;
    EXPECT_STREQ(base.getSchemeName(), "BASIC");
    EXPECT_EQ(base.getObject(), &base);
    EXPECT_EQ(base.getFlag(), 0);
}

TEST(KyBasicAuthenticator, HugeUserNameIsNotCutToAFixedBuffer) {
    const std::string user(100000, 'u');
    KyBasicAuthenticator basic;
    KySimpleString out;
    const int32_t length = basic.authenticate(nullptr, user.c_str(), "pw", nullptr, nullptr, out);
    // 100,003 bytes of "u...u:pw" give 4 * ceil(100003 / 3) characters.
    EXPECT_EQ(length, 4 * 33335);
    ASSERT_EQ(out.length(), uint64_t(length));
    // One byte for each Base64 character is more than the decoded bytes need; n then trims the
    // buffer to the 100,003 real ones.
    std::string decoded(size_t(length), '\0');
    int32_t n = base64Decode(out.cStr(), reinterpret_cast<uint8_t*>(&decoded[0]), length);
    EXPECT_EQ(decoded.substr(0, size_t(n)), user + ":pw");
}
