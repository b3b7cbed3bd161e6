// The Windows security provider; runs in the Windows build (under Wine here).
#ifdef _WIN32
#include "auth/windows/KySspiProvider.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "support/KyNtlmServerChallenge.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

const std::string kType1Start("NTLMSSP\0\x01\0\0\0", 12);
const std::string kType3Start("NTLMSSP\0\x03\0\0\0", 12);

} // namespace

TEST(KySspiProvider, LoadsOnceAndAgainAfterUnload) {
    KySspiProvider provider;
    ASSERT_EQ(provider.load(), 0);
    EXPECT_EQ(provider.load(), 0);
    provider.unload();
    provider.unload();
    // Tokens need a loaded provider.
    EXPECT_TRUE(provider.negotiateToken("", "", "").isEmpty());
    ASSERT_EQ(provider.load(), 0);
    EXPECT_EQ(decode(provider.negotiateToken("", "", "")).substr(0, 12), kType1Start);
}

TEST(KySspiProvider, NegotiateWithAnEmptyExplicitIdentity) {
    KySspiProvider provider;
    ASSERT_EQ(provider.load(), 0);
    const std::string first = decode(provider.negotiateToken("", "", ""));
    EXPECT_EQ(first.substr(0, 12), kType1Start);
    // A second negotiate step starts a new handshake after releasing the first.
    EXPECT_EQ(decode(provider.negotiateToken("dom", "usr", "pw")).substr(0, 12), kType1Start);
}

TEST(KySspiProvider, ResponseNeedsANegotiateStepFirst) {
    KySspiProvider provider;
    ASSERT_EQ(provider.load(), 0);
    const KySimpleString challenge = encode(challengeMessage(0x00008205, std::string(8, 'c')));
    EXPECT_TRUE(provider.responseToken(challenge, "", "", "").isEmpty());
    ASSERT_FALSE(provider.negotiateToken("dom", "usr", "pw").isEmpty());
    provider.unload();
    EXPECT_TRUE(provider.responseToken(challenge, "", "", "").isEmpty());
}

TEST(KySspiProvider, ChallengeOver4096BytesGivesAnEmptyToken) {
    KySspiProvider provider;
    ASSERT_EQ(provider.load(), 0);
    ASSERT_FALSE(provider.negotiateToken("dom", "usr", "pw").isEmpty());
    const std::string big = challengeMessage(0x00008205, std::string(8, 'c'), 4097);
    EXPECT_TRUE(provider.responseToken(encode(big), "", "", "").isEmpty());
    // A long text of mostly blanks is scanned without overrunning the digit buffer.
    std::string spaced(std::string(100000, ' ') + "TlRM");
    EXPECT_TRUE(provider.responseToken(spaced.c_str(), "", "", "").isEmpty());
}

TEST(KySspiProvider, AnswersAChallengeWithAType3Token) {
    KySspiProvider provider;
    ASSERT_EQ(provider.load(), 0);
    ASSERT_FALSE(provider.negotiateToken("Domain", "User", "Password").isEmpty());
    const KySimpleString challenge = encode(kytest::ntlmServerChallenge());
    const std::string answer = decode(provider.responseToken(challenge, "", "", ""));
    EXPECT_EQ(answer.substr(0, 12), kType3Start);
}

TEST(KySspiProvider, DefaultProviderOnWindowsIsTheSspiOne) {
    std::unique_ptr<KySecurityProvider> provider(newDefaultSecurityProvider());
    ASSERT_NE(provider, nullptr);
    EXPECT_NE(dynamic_cast<KySspiProvider*>(provider.get()), nullptr);
}

#endif
