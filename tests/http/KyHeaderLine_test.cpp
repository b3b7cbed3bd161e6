/*
 * Fixes the rules for a single "name: value" line: which lines are well formed, how name and value
 * are looked at, and which part is hidden by masking. The functions are static and take the whole
 * line, so the tests need no set-up and share no state.
 */
#include "http/KyHeaderLine.h"

#include <gtest/gtest.h>

#include <string>

#include "support/KyTestStrings.h"

using LW_HTTP::KyHeaderLine;
using LW_HTTP::KySimpleString;

TEST(KyHeaderLine, WellFormedIsATokenNameAColonAndASingleLineValue) {
    struct Case {
        std::string line;
        bool wellFormed;
    };
    // Only the name is held to token characters; the value may hold tabs, further colons and bytes
    // from 0x80 up, but no CR, LF or NUL. The two lines with a NUL give their length, since a
    // plain literal would end at that byte and "X-A: 1" would then pass as well formed.
    const Case cases[] = {
        {"X-Trace: 1", true},
        {"X-Empty:", true},
        {"Accept:text/plain", true},
        {"x!#$%&'*+-.^_`|~09: tab\tand \xC3\xA9", true},
        {"X-Colon: a: b", true},
        {"", false},
        {"no colon at all", false},
        {": value without a name", false},
        {"X Space: 1", false},    // a blank inside the name
        {"X-Name : 1", false},    // a blank before the colon
        {"\tX-Name: 1", false},   // would read as the line before continued
        {"X(Name): 1", false},    // a separator in the name
        {"X-\xC3\xA9: 1", false}, // a byte from 0x80 up in the name
        {"X-A: 1\r\nX-B: 2", false},
        {"X-A: 1\n", false},
        {"X-A: 1\r", false},
        {std::string("X-A: 1\0X", 8), false},
        {std::string("X\0A: 1", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(c.wellFormed, KyHeaderLine::isWellFormed(kytest::simpleBytes(c.line)));
    }
}

// The name must match as a whole up to the colon, so neither a longer nor a shorter name counts,
// and a line without a colon has no name at all.
TEST(KyHeaderLine, NameMatchesWithoutRegardToCaseAndValueMayBeBlank) {
    EXPECT_TRUE(KyHeaderLine::hasName("accept: x", "Accept"));
    EXPECT_TRUE(KyHeaderLine::hasName("ACCEPT:", "Accept"));
    EXPECT_FALSE(KyHeaderLine::hasName("Accept-Language: x", "Accept"));
    EXPECT_FALSE(KyHeaderLine::hasName("Accep: x", "Accept"));
    EXPECT_FALSE(KyHeaderLine::hasName("Accept", "Accept"));
    EXPECT_TRUE(KyHeaderLine::hasValue("A: x"));
    EXPECT_TRUE(KyHeaderLine::hasValue("A:x"));
    EXPECT_FALSE(KyHeaderLine::hasValue("A:"));
    EXPECT_FALSE(KyHeaderLine::hasValue("A: \t "));
    EXPECT_FALSE(KyHeaderLine::hasValue("no colon"));
}

TEST(KyHeaderLine, MasksTheCredentialsOfAuthorizationLinesOnly) {
    struct Case {
        const char* line;
        const char* masked;
    };
    // The scheme word and the blanks around it are kept and what follows becomes five stars,
    // whatever its length. A single word with nothing after it is masked whole, but "Basic " with
    // only a blank behind it stays as it is. Lines with other names come back unchanged.
    const Case cases[] = {
        {"Authorization: Basic Ym9iOnNlY3JldA==", "Authorization: Basic *****"},
        {"proxy-authorization: NTLM TlRMTVNTUAAB", "proxy-authorization: NTLM *****"},
        {"Authorization: Digest username=\"bob\", response=\"x\"", "Authorization: Digest *****"},
        {"Authorization:  Bearer \t tok", "Authorization:  Bearer \t *****"},
        {"Authorization: sometoken", "Authorization: *****"},
        {"Authorization:sometoken", "Authorization:*****"},
        {"Authorization:", "Authorization:"},
        {"Authorization: Basic ", "Authorization: Basic "},
        {"X-Authorization: Basic abc", "X-Authorization: Basic abc"},
        {"Cookie: secret=1", "Cookie: secret=1"},
        {"GET /a HTTP/1.1", "GET /a HTTP/1.1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.masked, kytest::stdBytes(KyHeaderLine::masked(c.line)));
    }
}
