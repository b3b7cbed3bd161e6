// The Windows security provider; runs in the Windows build (under Wine here).
#ifdef _WIN32
#include "auth/windows/KySspiProvider.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "support/KyNtlmServerChallenge.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

// The length is passed by hand because the literal holds NUL bytes: a plain C string would stop
// after "NTLMSSP". The twelve bytes are the eight-byte signature with its NUL, then the message
// type as a little-endian 32-bit number.
const std::string kType1Start("NTLMSSP\0\x01\0\0\0", 12);
const std::string kType3Start("NTLMSSP\0\x03\0\0\0", 12);

// A provider that reports an absurd largest token size (cbMaxToken) and
// hands out small tokens; it notes the size of every output buffer it gets.
unsigned long outputBufferSize = 0;
SecPkgInfoA boastfulPackage = {0, 1, 10, 0xFFFFFFFFu, nullptr, nullptr};
// Forty bytes in all, 12 of header and 28 of zeros. It is built from kType1Start, so it must stay
// below that definition to be initialized after it.
const std::string kSmallToken = kType1Start + std::string(28, '\0');

SECURITY_STATUS SEC_ENTRY fakeAcquire(SEC_CHAR*, SEC_CHAR*, unsigned long, void*, void*,
                                      SEC_GET_KEY_FN, void*, PCredHandle, PTimeStamp) {
    return SEC_E_OK;
}
SECURITY_STATUS SEC_ENTRY fakeQuery(SEC_CHAR*, PSecPkgInfoA* info) {
    *info = &boastfulPackage;
    return SEC_E_OK;
}
// Input token and context are ignored, so the negotiate and the response step both get kSmallToken
// back. cbBuffer carries the capacity on entry and the number of bytes written on return.
SECURITY_STATUS SEC_ENTRY fakeInitialize(PCredHandle, PCtxtHandle, SEC_CHAR*, unsigned long,
                                         unsigned long, unsigned long, PSecBufferDesc,
                                         unsigned long, PCtxtHandle, PSecBufferDesc output,
                                         unsigned long*, PTimeStamp) {
    SecBuffer& token = output->pBuffers[0];
    outputBufferSize = token.cbBuffer;
    // Keeps the copy below inside the caller's buffer; a provider that offers too little room then
    // sees an error rather than a token.
    if (token.cbBuffer < kSmallToken.size()) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(token.pvBuffer, kSmallToken.data(), kSmallToken.size());
    token.cbBuffer = static_cast<unsigned long>(kSmallToken.size());
    return SEC_I_CONTINUE_NEEDED;
}
SECURITY_STATUS SEC_ENTRY fakeRelease(PCredHandle) {
    return SEC_E_OK;
}

// Replaces loading by filling the inherited function pointers with the fakes, so the inherited
// token code runs against them. One fakeRelease serves both release calls, since credential and
// context handles are the same SSPI handle type.
class BoastfulProvider : public KySspiProvider {
public:
    int32_t load() override {
        acquireCredentialsHandle = &fakeAcquire;
        querySecurityPackageInfo = &fakeQuery;
        initializeSecurityContext = &fakeInitialize;
        freeCredentialsHandle = &fakeRelease;
        deleteSecurityContext = &fakeRelease;
        return 0;
    }
};

} // namespace

TEST(KySspiProvider, TokenBuffersHoldTheLargestTokenSentNotTheReportedMaximum) {
    BoastfulProvider provider;
    ASSERT_EQ(provider.load(), 0);
    outputBufferSize = 0;
    EXPECT_EQ(decode(provider.negotiateToken("dom", "usr", "pw")), kSmallToken);
    EXPECT_EQ(outputBufferSize, 3071u);
    // Cleared between the steps so that the second check can't pass on the size left by the
    // negotiate step.
    outputBufferSize = 0;
    const KySimpleString challenge = encode(kytest::ntlmServerChallenge());
    EXPECT_EQ(decode(provider.responseToken(challenge, "", "", "")), kSmallToken);
    EXPECT_EQ(outputBufferSize, 3071u);
}

// A repeated load reports success, a repeated unload does no harm, and a load after that gives a
// provider that can make tokens again.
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

// An empty token is the sign of failure here: first because no handshake was begun, then because
// unload came between the negotiate step and the response.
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
    // The handshake is begun first, so the empty answer below can't be put down to a missing
    // negotiate step.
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
    // The identity went in with the negotiate step; the response step gets empty strings and must
    // still produce a type 3 message.
    const std::string answer = decode(provider.responseToken(challenge, "", "", ""));
    EXPECT_EQ(answer.substr(0, 12), kType3Start);
}

TEST(KySspiProvider, DefaultProviderOnWindowsIsTheSspiOne) {
    // The factory returns a raw pointer that the caller owns, hence the unique_ptr. The cast then
    // checks the concrete type behind the interface.
    std::unique_ptr<KySecurityProvider> provider(newDefaultSecurityProvider());
    ASSERT_NE(provider, nullptr);
    EXPECT_NE(dynamic_cast<KySspiProvider*>(provider.get()), nullptr);
}

#endif
