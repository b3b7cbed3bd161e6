// IPv6 hosts in brackets, taken only when the caller allows them.
#include <gtest/gtest.h>

#include <string>

#include "http/KyURL.h"

using LW_HTTP::KySimpleString;
using LW_HTTP::KyURL;

namespace {

struct BracketCase {
    const char* text;
    int32_t escape;
    const char* host; // "" when the parse must fail
    int32_t port;
    const char* normalised;
};

TEST(KyURLIPv6, ParsesBracketedHostsWhenAllowed) {
    const BracketCase cases[] = {
        {"http://[::1]:8080/x", 0, "[::1]", 8080, "http://[::1]:8080/x"},
        {"http://[::1]/x", 1, "[::1]", 80, "http://[::1]:80/x"},
        {"https://[2001:db8::7]/d/f.txt", 0, "[2001:db8::7]", 443,
         "https://[2001:db8::7]:443/d/f.txt"},
        {"[::ffff:10.0.0.1]:81/a", 0, "[::ffff:10.0.0.1]", 81, "http://[::ffff:10.0.0.1]:81/a"},
        {"http://[fe80::1%25eth0]/a", 0, "[fe80::1%25eth0]", 80, "http://[fe80::1%25eth0]:80/a"},
        // Escaping leaves the host alone and escapes the rest as ever.
        {"http://[fe80::1%25eth0]:8/a b", 1, "[fe80::1%25eth0]", 8,
         "http://[fe80::1%25eth0]:8/a%20b"},
        {"http://[::1]:8080/a?x=[1]", 1, "[::1]", 8080, "http://[::1]:8080/a%3Fx%3D%5B1%5D"},
        // What is no IPv6 host in brackets fails as before.
        {"http://[::1]:8080/a?x=[1]", 0, "", 0, ""},
        {"http://[10.0.0.1]/a", 0, "", 0, ""},
        {"http://[srv]/a", 0, "", 0, ""},
        {"http://[::1/a", 0, "", 0, ""},
        {"http://[::1]x/a", 0, "", 0, ""},
        {"http://[]/a", 0, "", 0, ""},
        {"http://[fe80::1%eth0]/a", 0, "", 0, ""},
        {"http://[fe80::1%25]/a", 0, "", 0, ""},
        {"http://[fe80::1%25e/h]/a", 0, "", 0, ""},
        {"http://[1:2:3:4:5:6:7:8:9]/a", 0, "", 0, ""},
        {"http://[::1]", 0, "", 0, ""},
    };
    for (const BracketCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " escape " + std::to_string(c.escape));
        KyURL url;
        const int32_t parsed = url.parse(KySimpleString(c.text), c.escape, 0, 1);
        const bool expected = *c.host != '\0';
        EXPECT_EQ(parsed, expected ? 1 : 0);
        if (expected) {
            EXPECT_STREQ(url.getHost().cStr(), c.host);
            EXPECT_EQ(url.getPort(), c.port);
            EXPECT_STREQ(url.getText().cStr(), c.normalised);
        }
    }
}

TEST(KyURLIPv6, RefusesBracketsWithoutTheSetting) {
    for (const char* text : {"http://[::1]:8080/x", "http://[fe80::1%25eth0]/"}) {
        SCOPED_TRACE(text);
        KyURL url;
        EXPECT_EQ(url.parse(KySimpleString(text), 0), 0);
        EXPECT_EQ(LW_HTTP::createURL(KySimpleString(text), 0, 1, 0), nullptr);
    }
}

TEST(KyURLIPv6, DirectoryURLsTakeBracketedHostsToo) {
    KyURL url;
    ASSERT_EQ(url.parse(KySimpleString("http://[::1]:8080"), 0, 1, 1), 1);
    EXPECT_STREQ(url.getHost().cStr(), "[::1]");
    EXPECT_STREQ(url.getText().cStr(), "http://[::1]:8080/");
}

} // namespace
