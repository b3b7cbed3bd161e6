/*
 * Checks the free functions that turn a joined account name and a header value into NTLM tokens.
 * They split the name into domain and user, cut the scheme word off the challenge, and pass the
 * parts to an authenticator, either their own or one given by the caller.
 */
#include "auth/KyNTLMTokens.h"

#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"

using namespace LW_HTTP;
using namespace ntlm_test;

TEST(KyNTLMTokens, SplitDomainUser) {
    struct Case {
        const char* name;
        const char* domain;
        const char* user;
    } cases[] = {
        {"dom\\usr", "dom", "usr"}, {"usr", "usr", "usr"}, {"", "", ""},
        {"\\usr", "", "usr"},       {"dom\\", "dom", ""},  {"a\\b\\c", "a", "b\\c"},
    };
    for (const Case& c : cases) {
        // Both start filled, so the empty expectations prove that each output is overwritten. The
        // split is at the first backslash: "a\b\c" gives "a" and "b\c", and a name without one
        // serves as both domain and user.
        KySimpleString domain("x"), user("y");
        splitDomainUser(c.name, domain, user);
        EXPECT_EQ(domain, c.domain) << c.name;
        EXPECT_EQ(user, c.user) << c.name;
    }
}

TEST(KyNTLMTokens, ChallengeTextAfterTheExactSchemeWord) {
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {
        {"NTLM TlRMTVNTUAACAAAA", "TlRMTVNTUAACAAAA"},
        {"  NTLM \t abc= \r\n", "abc="},
        {"ntlm abc", "ntlm abc"},
        {"NTLM", ""},
        {"Ntlm NTLM abc", "abc"},
        {"", ""},
    };
    // The search for the scheme word is case-sensitive and not tied to the start: "Ntlm NTLM abc"
    // gives "abc", while "ntlm abc" comes back whole.
    for (const Case& c : cases)
        EXPECT_EQ(ntlmChallengeText(c.value), c.text) << c.value;
}

TEST(KyNTLMTokens, NegotiateUsesTheDomainPart) {
    std::string m = decode(ntlmNegotiateViaAuthenticator("dom\\usr"));
    ASSERT_EQ(m.size(), 35u);
    EXPECT_EQ(field(m, 16), "DOM");
    EXPECT_EQ(securityBuffer(m, 24).length, 0u);
    // Without a backslash the whole name is the domain.
    m = decode(ntlmNegotiateViaAuthenticator("usr"));
    EXPECT_EQ(field(m, 16), "USR");
    KyNTLMAuthenticator ntlm;
    EXPECT_EQ(ntlmNegotiateViaAuthenticator(ntlm, "a\\b"), ntlmNegotiateViaAuthenticator("a\\b"));
}

TEST(KyNTLMTokens, ResponseSplitsTheNameAndCutsTheSchemeWord) {
    const std::string type2 = challengeMessage(0x00008205, unhex("0123456789abcdef"));
    const KySimpleString value = "NTLM " + encode(type2);
    std::string m = decode(ntlmResponseViaAuthenticator("Domain\\User", "Password", value));
    // The explicit length is needed because the text holds zero bytes; without it the string would
    // end after "D".
    EXPECT_EQ(field(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(field(m, 36), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(securityBuffer(m, 44).length, 0u);
    EXPECT_EQ(hex(field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");

    m = decode(ntlmResponseViaAuthenticator("usr", "p", value));
    EXPECT_EQ(field(m, 28), std::string("u\0s\0r\0", 6));
    EXPECT_EQ(field(m, 36), std::string("u\0s\0r\0", 6));

    KyNTLMAuthenticator ntlm;
    // A caller's authenticator gives the same token as the overload without one.
    EXPECT_EQ(ntlmResponseViaAuthenticator(ntlm, "Domain\\User", "Password", value),
              ntlmResponseViaAuthenticator("Domain\\User", "Password", value));
}
