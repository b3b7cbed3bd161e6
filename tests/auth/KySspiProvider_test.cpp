// The Windows security provider; runs in the Windows build (under Wine here).
#ifdef _WIN32
#include "auth/windows/KySspiProvider.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

const std::string kType1Start("NTLMSSP\0\x01\0\0\0", 12);
const std::string kType3Start("NTLMSSP\0\x03\0\0\0", 12);

std::string wide(const std::string& narrow) {
    std::string out;
    for (char c : narrow)
        out += std::string(1, c) + '\0';
    return out;
}

std::string le16(size_t v) {
    return std::string{char(v), char(v >> 8)};
}
std::string le32(size_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A challenge as a domain server sends it, with target name and target
// information; providers that answer with NTLMv2 refuse one without them.
std::string serverChallenge() {
    const std::string target = wide("DOMAIN");
    const std::string info = le16(2) + le16(target.size()) + target + le16(1) +
                             le16(wide("SERVER").size()) + wide("SERVER") + le16(0) + le16(0);
    const size_t header = 48;
    // UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN, TARGET_TYPE_DOMAIN, TARGET_INFO.
    std::string m = std::string("NTLMSSP\0", 8) + le32(2);
    m += le16(target.size()) + le16(target.size()) + le32(header);
    m += le32(0x00818205) + unhex("0123456789abcdef") + std::string(8, '\0');
    m += le16(info.size()) + le16(info.size()) + le32(header + target.size());
    return m + target + info;
}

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
    const KySimpleString challenge = encode(serverChallenge());
    const std::string answer = decode(provider.responseToken(challenge, "", "", ""));
    EXPECT_EQ(answer.substr(0, 12), kType3Start);
}

TEST(KySspiProvider, DefaultProviderOnWindowsIsTheSspiOne) {
    std::unique_ptr<KySecurityProvider> provider(newDefaultSecurityProvider());
    ASSERT_NE(provider, nullptr);
    EXPECT_NE(dynamic_cast<KySspiProvider*>(provider.get()), nullptr);
}

#endif
