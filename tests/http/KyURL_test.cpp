#include "http/KyURL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/KyNothrowFailure.h"
#include "support/KyTestStrings.h"

using LW_HTTP::createURL;
using LW_HTTP::KySimpleString;
using LW_HTTP::KyURL;

namespace {

struct Parsed {
    std::string text;
    int32_t escape;
    std::string scheme;
    std::string host;
    int32_t port;
    std::string directory;
    std::string resource;
    std::string normalised;
};

} // namespace

TEST(KyURL, ParsesAndNormalisesValidTexts) {
    const Parsed cases[] = {
        {"HTTP://Srv/a.txt", 0, "http", "Srv", 80, "/", "a.txt", "http://Srv:80/a.txt"},
        {"srv:8080/x/y.txt", 0, "http", "srv", 8080, "/x/", "y.txt", "http://srv:8080/x/y.txt"},
        {" \t http://srv/a.txt \r\n", 0, "http", "srv", 80, "/", "a.txt", "http://srv:80/a.txt"},
        {"srv/a/b.cgi?x=1/2", 0, "http", "srv", 80, "/a/", "b.cgi?x=1/2",
         "http://srv:80/a/b.cgi?x=1/2"},
        {"srv/?x", 0, "http", "srv", 80, "/", "?x", "http://srv:80/?x"},
        {"srv//a", 0, "http", "srv", 80, "//", "a", "http://srv:80//a"},
        {"FtP://h:21/d/e/f", 0, "ftp", "h", 21, "/d/e/", "f", "ftp://h:21/d/e/f"},
        {"://h/f", 0, "", "h", 80, "/", "f", "://h:80/f"},
        {"srv:abc/a.txt", 0, "http", "srv", 0, "/", "a.txt", "http://srv:0/a.txt"},
        {"srv:/a.txt", 0, "http", "srv", 0, "/", "a.txt", "http://srv:0/a.txt"},
        // Read as atoi would, but without overflow: huge ports saturate.
        {"srv:99999999999999/a", 0, "http", "srv", INT32_MAX, "/", "a", "http://srv:2147483647/a"},
        {"srv:-1/a", 0, "http", "srv", -1, "/", "a", "http://srv:4294967295/a"},
        {"srv/a%41", 0, "http", "srv", 80, "/", "a%41", "http://srv:80/a%41"},
        // Escaping: blanks and bytes outside the URL characters are escaped,
        // and so are the query's "?" and "=" and any "%" already there.
        {"srv/a b.txt", 1, "http", "srv", 80, "/", "a%20b.txt", "http://srv:80/a%20b.txt"},
        {"srv/a#b<c\xe9", 1, "http", "srv", 80, "/", "a%23b%3Cc%E9", "http://srv:80/a%23b%3Cc%E9"},
        {"srv/a.cgi?x=1", 1, "http", "srv", 80, "/", "a.cgi%3Fx%3D1",
         "http://srv:80/a.cgi%3Fx%3D1"},
        {"srv/a%41", 1, "http", "srv", 80, "/", "a%2541", "http://srv:80/a%2541"},
        {"http://srv:8080/d/f.txt", 1, "http", "srv", 8080, "/d/", "f.txt",
         "http://srv:8080/d/f.txt"},
        // https has a default port of its own; one written stays.
        {"HTTPS://srv/a.txt", 0, "https", "srv", 443, "/", "a.txt", "https://srv:443/a.txt"},
        {"https://srv:80/a.txt", 0, "https", "srv", 80, "/", "a.txt", "https://srv:80/a.txt"},
        {"https://srv:8443/d/f.txt", 1, "https", "srv", 8443, "/d/", "f.txt",
         "https://srv:8443/d/f.txt"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        KyURL url;
        ASSERT_EQ(1, url.parse(kytest::simpleBytes(c.text), c.escape));
        EXPECT_EQ(1, url.isValid());
        EXPECT_EQ(c.scheme, kytest::stdBytes(url.getScheme()));
        EXPECT_EQ(c.host, kytest::stdBytes(url.getHost()));
        EXPECT_EQ(c.port, url.getPort());
        EXPECT_EQ(c.directory, kytest::stdBytes(url.getDirectory()));
        EXPECT_EQ(c.resource, kytest::stdBytes(url.getResource()));
        EXPECT_EQ(c.normalised, kytest::stdBytes(url.getText()));

        // The normalised text parses to itself (the port, written unsigned,
        // reads back alike when it is not negative).
        if (c.port < 0) {
            continue;
        }
        KyURL again;
        ASSERT_EQ(1, again.parse(url.getText(), 0));
        EXPECT_EQ(c.normalised, kytest::stdBytes(again.getText()));
    }
}

TEST(KyURL, RefusesTextsThatDoNotParse) {
    struct Case {
        std::string text;
        int32_t escape;
    };
    const Case cases[] = {
        {"", 0},
        {" \r\n", 1},
        {"srv", 0},      // no "/" after the host
        {"srv/dir/", 0}, // nothing after the last "/"
        {"http://srv/", 0},
        {"http://srv", 1},
        {"srv/a b.txt", 0}, // blank, "#", "<" and bytes from 128 up need escaping
        {"srv/a#b", 0},
        {"srv/a<b", 0},
        {"srv/\xe9.txt", 0},
        {"srv/a\"b", 0},
        {std::string("srv/a\0b", 7), 0}, // a zero byte is no URL character
        // Escaping stops at a zero byte and would drop the rest of the URL.
        {std::string("srv/a\0b", 7), 1},
        // A "?" before the path would put the last "/" before the path.
        {"srv?x/a", 0},
        {"http://srv?x/a", 0},
        {"srv:80?/a", 0},
        {"srv?a/b?c", 0},
        {"ht?tp://srv/a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " escape " << c.escape);
        KyURL url;
        EXPECT_EQ(0, url.parse(kytest::simpleBytes(c.text), c.escape));
        EXPECT_EQ(0, url.isValid());
        EXPECT_EQ(nullptr,
                  std::unique_ptr<KyURL>(createURL(kytest::simpleBytes(c.text), c.escape)).get());
    }
}

TEST(KyURL, EscapedTextMustFitTheEscapingBuffer) {
    const size_t room = static_cast<size_t>(KyURL::kMaxEscapedLength);
    const std::string plain4094 = "srv/" + std::string(room - 6, 'a');
    EXPECT_EQ(1, KyURL().parse(kytest::simpleBytes(plain4094), 1));
    // With its terminating zero, 4095 plain bytes fill the room exactly.
    EXPECT_EQ(1, KyURL().parse(kytest::simpleBytes(plain4094 + "b"), 1));
    EXPECT_EQ(0, KyURL().parse(kytest::simpleBytes(plain4094 + "bc"), 1));
    // One blank more needs three bytes.
    EXPECT_EQ(0, KyURL().parse(kytest::simpleBytes("srv/ " + plain4094.substr(4)), 1));
    // Unescaped texts have no such bound.
    EXPECT_EQ(1, KyURL().parse(kytest::simpleBytes("srv/" + std::string(10000, 'a')), 0));
}

TEST(KyURL, CreateURLReturnsTheParsedURL) {
    std::unique_ptr<KyURL> url(createURL("Srv:81/d/f?q", 0));
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(1, url->isValid());
    EXPECT_EQ("http://Srv:81/d/f?q", kytest::stdBytes(url->getText()));
}

TEST(KyURL, ReparsingForgetsAnEarlierSuccess) {
    KyURL url;
    ASSERT_EQ(1, url.parse("srv/a", 0));
    EXPECT_EQ(0, url.parse("srv/", 0));
    EXPECT_EQ(0, url.isValid());
}

// Whichever allocation fails, a parse either fails or yields the whole URL:
// never one with a piece missing.
TEST(KyURL, RunningOutOfMemoryNeverYieldsAPartialURL) {
    const char* text = "HTTP://Srv:8080/dir/sub/file.cgi?x=1";
    const std::string expected = "http://Srv:8080/dir/sub/file.cgi%3Fx%3D1";
    bool refusedOne = false;
    for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(nth);
        const KySimpleString source(text);
        std::unique_ptr<KyURL> url;
        {
            kytest::RefuseNthNothrowAllocation refuse(nth);
            url.reset(createURL(source, 1));
            if (!refuse.triggered()) {
                break;
            }
            refusedOne = true;
        }
        if (url) {
            EXPECT_EQ(expected, kytest::stdBytes(url->getText()));
            EXPECT_EQ("/dir/sub/", kytest::stdBytes(url->getDirectory()));
            EXPECT_EQ("file.cgi%3Fx%3D1", kytest::stdBytes(url->getResource()));
        }
    }
    EXPECT_TRUE(refusedOne);
}

// A URL that ends in "/" or names only the server asks for a directory; it
// parses only when the caller allows directory URLs.
TEST(KyURL, DirectoryURLsParseOnlyWhenAllowed) {
    const Parsed cases[] = {
        {"http://srv", 0, "http", "srv", 80, "/", "", "http://srv:80/"},
        {"http://Srv:8080", 0, "http", "Srv", 8080, "/", "", "http://Srv:8080/"},
        {"srv", 0, "http", "srv", 80, "/", "", "http://srv:80/"},
        {"http://srv/", 0, "http", "srv", 80, "/", "", "http://srv:80/"},
        {"srv:81/dir/sub/", 0, "http", "srv", 81, "/dir/sub/", "", "http://srv:81/dir/sub/"},
        {"http://srv/a b/", 1, "http", "srv", 80, "/a%20b/", "", "http://srv:80/a%20b/"},
        {" http://srv:8080/d/ \r\n", 1, "http", "srv", 8080, "/d/", "", "http://srv:8080/d/"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(0, KyURL().parse(kytest::simpleBytes(c.text), c.escape));
        std::unique_ptr<KyURL> url(createURL(kytest::simpleBytes(c.text), c.escape, 1));
        ASSERT_NE(nullptr, url);
        EXPECT_EQ(c.scheme, kytest::stdBytes(url->getScheme()));
        EXPECT_EQ(c.host, kytest::stdBytes(url->getHost()));
        EXPECT_EQ(c.port, url->getPort());
        EXPECT_EQ(c.directory, kytest::stdBytes(url->getDirectory()));
        EXPECT_EQ(c.resource, kytest::stdBytes(url->getResource()));
        EXPECT_EQ(c.normalised, kytest::stdBytes(url->getText()));
        KyURL again;
        ASSERT_EQ(1, again.parse(url->getText(), 0, 1));
        EXPECT_EQ(c.normalised, kytest::stdBytes(again.getText()));
    }
    // The other rules still hold.
    for (const char* text : {"", "srv?x", "http://srv?x/", "http://srv/a b/", "srv:80?"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(0, KyURL().parse(text, 0, 1));
    }
}
