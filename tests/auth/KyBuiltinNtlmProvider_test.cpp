/*
 * Checks that the built-in provider gives the same tokens as the free helper functions, that load
 * and unload may be repeated, and that names too long for a message give empty tokens.
 */
#include "auth/KyBuiltinNtlmProvider.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "auth/KyNTLMTokens.h"

using namespace LW_HTTP;
using namespace ntlm_test;

TEST(KyBuiltinNtlmProvider, LoadsAndGivesTheLibrarysOwnTokens) {
    KyBuiltinNtlmProvider provider;
    EXPECT_EQ(provider.load(), 0);
    EXPECT_EQ(provider.load(), 0);
    // The helper gets user "x" instead of "usr" and the tokens still match: only the domain goes
    // into this first token.
    EXPECT_EQ(provider.negotiateToken("dom", "usr", "pw"), ntlmNegotiateViaAuthenticator("dom\\x"));

    // The provider takes the bare Base64 text, while the helper takes the whole value with its
    // scheme word.
    const KySimpleString challenge =
        encode(challengeMessage(0x00008205, unhex("0123456789abcdef")));
    EXPECT_EQ(provider.responseToken(challenge, "Domain", "User", "Password"),
              ntlmResponseViaAuthenticator("Domain\\User", "Password", "NTLM " + challenge));
    provider.unload();
    provider.unload();
}

TEST(KyBuiltinNtlmProvider, TooLongNamesGiveEmptyTokens) {
    KyBuiltinNtlmProvider provider;
    // 70000 bytes exceed the 65535 that a 16-bit length field can hold.
    const KySimpleString tooLong(std::string(70000, 'x').c_str());
    EXPECT_TRUE(provider.negotiateToken(tooLong, "u", "p").isEmpty());
    EXPECT_TRUE(provider.responseToken("", "d", tooLong, "p").isEmpty());
}

TEST(KyBuiltinNtlmProvider, DefaultProviderOffWindowsIsTheBuiltinOne) {
    std::unique_ptr<KySecurityProvider> provider(newDefaultSecurityProvider());
    ASSERT_NE(provider, nullptr);
#ifndef _WIN32
    EXPECT_NE(dynamic_cast<KyBuiltinNtlmProvider*>(provider.get()), nullptr);
    EXPECT_EQ(provider->load(), 0);
    EXPECT_FALSE(provider->negotiateToken("d", "u", "p").isEmpty());
#endif
    provider->unload();
}
