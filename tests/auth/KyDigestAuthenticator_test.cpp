#include "auth/KyDigestAuthenticator.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using namespace LW_HTTP;

namespace {

// The inputs of RFC 2069's example; the response was computed independently.
constexpr const char* kUser = "Mufasa";
constexpr const char* kPassword = "CircleOfLife";
constexpr const char* kUri = "/dir/index.html";
constexpr const char* kExpected =
    "username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
    "response=\"1949323746fe6a43ef61f9606e7febea\"";
constexpr const char* kOpaquePart = ", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

std::string run(KyDigestAuthenticator& digest, const char* challenge, int32_t* length = nullptr) {
    KySimpleString out("unchanged");
    int32_t n = digest.authenticate(challenge, kUser, kPassword, "GET", kUri, out);
    if (length)
        *length = n;
    EXPECT_EQ(n == 0, out == "unchanged") << challenge;
    if (n != 0) {
        EXPECT_EQ(uint64_t(n), out.length());
    }
    return n == 0 ? std::string() : std::string(out.cStr());
}

} // namespace

TEST(KyDigestAuthenticator, ChallengesThatGiveCredentials) {
    const std::string plain = kExpected;
    const std::string withOpaque = plain + kOpaquePart;
    struct Case {
        const char* challenge;
        std::string expected;
    } cases[] = {
        {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         withOpaque},
        {"Digest nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",realm=\"testrealm@host.com\"", plain},
        {"Digest  qop = \"auth,auth-int\" ,\trealm = \"testrealm@host.com\" ,\r\n nonce =  "
         "\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         plain},
        {"Digest algorithm=MD5, stale=false, realm=\"testrealm@host.com\", domain=\"/a=b,c\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         plain},
        // A trailing parameter without "=" or with an open quote ends the parse quietly.
        {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", stale",
         plain},
        {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "x=\"ab",
         plain},
        {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",",
         plain},
        // The scheme word is skipped unread, whatever its case.
        {"dIGEST realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         plain},
        // A name that merely ends in "realm" is another parameter.
        {"Digest xrealm=\"evil\", realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         plain},
        // An escaped quote keeps another parameter's value open: the realm
        // inside it is no parameter.
        {"Digest domain=\"/a\\\", realm=\\\"evil\", realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         plain},
        // CR and LF between parameters are white space; algorithm is looked
        // at but not used.
        {"Digest realm=\"testrealm@host.com\",\r\n\talgorithm=MD5\r\n,"
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=\"MD5\"",
         plain},
    };
    KyDigestAuthenticator digest;
    for (const Case& c : cases) {
        int32_t length = 0;
        EXPECT_EQ(run(digest, c.challenge, &length), c.expected) << c.challenge;
        EXPECT_EQ(size_t(length), c.expected.size());
    }
}

TEST(KyDigestAuthenticator, ChallengesThatFail) {
    const char* cases[] = {
        "Digest realm=testrealm, nonce=\"n\"",           // unquoted realm
        "Digest Realm=\"r\", nonce=\"n\"",               // names are case-sensitive: no realm
        "Digest realm=\"r\"",                            // no nonce
        "Digest nonce=\"n\"",                            // no realm
        "Digest realm=\"r\", nonce=\"n",                 // unterminated nonce
        "Digest realm=\"r\", nonce=\"n\", opaque=o",     // unquoted opaque
        "Digest realm",                                  // text ends after the name
        "Digest realm=",                                 // nothing after "="
        "Digest realm  ",                                // no "="
        "Digest realm= ",                                // no quote
        "Digest realmx=\"a\", realm=\"r\", nonce=\"n\"", // prefix match fails at "="
        "Digest nonces=\"a\", realm=\"r\", nonce=\"n\"",
        "Digest qop=\"auth, realm=\"r\", nonce=\"n\"", // the open qop quote swallows realm
        "Digest realm=\"r\\\", nonce=\"n\"",           // the escaped quote does not close realm
        "Digest realm=\"r\", nonce=\"n\\",             // a backslash at the end escapes nothing
        // A value that goes back to the server, or algorithm, holding CR or
        // LF: the answer could end its header line early.
        "Digest realm=\"a\rb\", nonce=\"n\"",
        "Digest realm=\"r\", nonce=\"a\nb\"",
        "Digest realm=\"r\", nonce=\"n\", opaque=\"a\r\nX-Injected: 1\"",
        "Digest realm=\"a\\\rb\", nonce=\"n\"", // also as a quoted-pair
        "Digest realm=\"r\", nonce=\"n\", algorithm=MD\r5",
        "Digest realm=\"r\", nonce=\"n\", algorithm=\"MD\n5\"",
        "Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\r",
        "",
        "Digest",
        "Digest ",
        "Basic realm=\"r\"",
    };
    KyDigestAuthenticator digest;
    for (const char* challenge : cases) {
        EXPECT_EQ(run(digest, challenge), "") << challenge;
        EXPECT_EQ(digest.getRealm(), nullptr) << challenge;
        EXPECT_EQ(digest.getNonce(), nullptr) << challenge;
        EXPECT_EQ(digest.getOpaque(), nullptr) << challenge;
    }
}

// Quoted-pairs in the challenge are read as the bytes they stand for, the
// digest is computed over those, and the line carries them as quoted-pairs
// again, together with a quote or backslash of the user name. The responses
// were computed by python3's hashlib over the unescaped texts.
TEST(KyDigestAuthenticator, QuotedPairsAreReadAsOneValueAndWrittenBack) {
    struct Case {
        const char* challenge;
        const char* user;
        const char* realm;
        const char* nonce;
        const char* opaque;
        const char* expected;
    } cases[] = {
        {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"a\\\"b\"",
         kUser, "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "a\"b",
         "username=\"Mufasa\", realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
         "response=\"1949323746fe6a43ef61f9606e7febea\", opaque=\"a\\\"b\""},
        // A pair of any other byte stands for that byte: \x is x.
        {"Digest realm=\"test\\\"realm\", nonce=\"dcd\\\\98\", opaque=\"\\o\\\\\"", "Mu\"fa\\sa",
         "test\"realm", "dcd\\98", "o\\",
         "username=\"Mu\\\"fa\\\\sa\", realm=\"test\\\"realm\", nonce=\"dcd\\\\98\", "
         "uri=\"/dir/index.html\", response=\"781864621d20666d9010c43cf04b08d7\", "
         "opaque=\"o\\\\\""},
    };
    KyDigestAuthenticator digest;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        KySimpleString out;
        ASSERT_GT(digest.authenticate(c.challenge, c.user, kPassword, "GET", kUri, out), 0);
        EXPECT_STREQ(c.realm, digest.getRealm());
        EXPECT_STREQ(c.nonce, digest.getNonce());
        EXPECT_STREQ(c.opaque, digest.getOpaque());
        EXPECT_STREQ(c.expected, out.cStr());
    }
}

// The user name and the uri are written into the line as they are given, so
// a CR or LF in either refuses the answer.
TEST(KyDigestAuthenticator, UserOrUriThatCouldBreakTheLineFails) {
    const char* challenge = "Digest realm=\"r\", nonce=\"n\"";
    KyDigestAuthenticator digest;
    KySimpleString out("kept");
    for (const char* bad : {"a\rb", "a\nb", "a\r\nX-Injected: 1", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_EQ(0, digest.authenticate(challenge, bad, "p", "GET", "/", out));
        EXPECT_EQ(0, digest.authenticate(challenge, "u", "p", "GET", bad, out));
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(digest.getRealm(), nullptr);
    }
    // The password is only hashed: any byte will do.
    EXPECT_GT(digest.authenticate(challenge, "u", "p\r\nq", "GET", "/", out), 0);
}

TEST(KyDigestAuthenticator, MissingInputsFail) {
    const char* challenge = "Digest realm=\"r\", nonce=\"n\"";
    KyDigestAuthenticator digest;
    KySimpleString out("kept");
    EXPECT_EQ(digest.authenticate(nullptr, "u", "p", "GET", "/", out), 0);
    EXPECT_EQ(digest.authenticate(challenge, nullptr, "p", "GET", "/", out), 0);
    EXPECT_EQ(digest.authenticate(challenge, "u", nullptr, "GET", "/", out), 0);
    EXPECT_EQ(digest.authenticate(challenge, "u", "p", nullptr, "/", out), 0);
    EXPECT_EQ(digest.authenticate(challenge, "u", "p", "GET", nullptr, out), 0);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(digest.getRealm(), nullptr);
    // Empty texts are used as they are.
    EXPECT_GT(digest.authenticate("Digest realm=\"\", nonce=\"\"", "", "", "GET", "", out), 0);
    EXPECT_EQ(out, "username=\"\", realm=\"\", nonce=\"\", uri=\"\", "
                   "response=\"01559870772f432306f11d6d28adef78\"");
    EXPECT_STREQ(digest.getRealm(), "");
}

TEST(KyDigestAuthenticator, SuccessiveChallengesDependOnlyOnTheirOwnValues) {
    KyDigestAuthenticator digest;
    EXPECT_NE(run(digest, "Digest realm=\"other\", nonce=\"x\", opaque=\"o\""), "");
    EXPECT_STREQ(digest.getOpaque(), "o");
    EXPECT_EQ(run(digest, "Digest realm=\"testrealm@host.com\", "
                          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""),
              kExpected);
    EXPECT_EQ(digest.getOpaque(), nullptr);
    EXPECT_STREQ(digest.getRealm(), "testrealm@host.com");
    // A failing challenge forgets what the last one gave.
    EXPECT_EQ(run(digest, "Digest realm=\"r\""), "");
    EXPECT_EQ(digest.getRealm(), nullptr);
}

// Every prefix of a challenge sits in a block of exactly its size, so a read
// before or past the text shows under AddressSanitizer.
TEST(KyDigestAuthenticator, DigestParserNeverReadsPastAShortChallenge) {
    const std::string full = "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                             "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5cc\"";
    // Prefixes succeed from the closing quote of nonce until the name opaque is
    // whole; a cut opaque value fails.
    const size_t nonceEnd = full.find("\", opaque") + 1;
    const size_t opaqueName = full.find("opaque") + std::strlen("opaque");
    KyDigestAuthenticator digest;
    for (size_t n = 0; n <= full.size(); ++n) {
        std::unique_ptr<char[]> exact(new char[n + 1]);
        std::memcpy(exact.get(), full.data(), n);
        exact[n] = 0;
        KySimpleString out;
        int32_t length = digest.authenticate(exact.get(), kUser, kPassword, "GET", kUri, out);
        const bool complete = (n >= nonceEnd && n < opaqueName) || n == full.size();
        EXPECT_EQ(length > 0, complete) << n;
    }
}

TEST(KyDigestAuthenticator, HugeUserNameIsNotCutToAFixedBuffer) {
    const std::string user(100000, 'u');
    const std::string uri = "/" + std::string(70000, 'p');
    KyDigestAuthenticator digest;
    KySimpleString out;
    const int32_t length = digest.authenticate("Digest realm=\"r\", nonce=\"n\"", user.c_str(),
                                               "pw", "GET", uri.c_str(), out);
    ASSERT_GT(length, 170000);
    const std::string text = out.cStr();
    EXPECT_EQ(text.size(), size_t(length));
    EXPECT_EQ(text.substr(0, 11), "username=\"u");
    EXPECT_NE(text.find("\", realm=\"r\", nonce=\"n\", uri=\"/ppp"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 43, 10), "response=\"");
}

TEST(KyDigestAuthenticator, SchemeNameIsEmpty) {
    KyDigestAuthenticator digest;
    EXPECT_STREQ(digest.getSchemeName(), "");
    EXPECT_EQ(digest.getFlag(), 0);
}
