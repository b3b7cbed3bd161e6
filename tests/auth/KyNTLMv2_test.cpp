// NTLMv2 in the library's own engine: the known answers of MS-NLMP, the
// authenticate message around them, and challenges that lie about their
// target information.
#include "auth/KyNTLMAuthenticator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "auth/KyBuiltinNtlmProvider.h"
#include "auth/KyNTLMHashes.h"
#include "platform/KyPlatform.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

const std::string kServerChallenge = unhex("0123456789abcdef");
const std::string kClientChallenge(8, '\xaa');
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The challenge message of MS-NLMP 4.2.4: flags 0xe28a8233, target name
// "Server", a version, and target information naming domain "Domain" and
// server "Server", without the server's time.
const std::string kMsNlmpChallenge =
    unhex("4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef0000000000000000"
          "2400240044000000060070170000000f530065007200760065007200"
          "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
const std::string kMsNlmpTargetInfo =
    unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

std::string le16(size_t v) {
    return std::string{char(v), char(v >> 8)};
}

std::string le32(size_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string le64(uint64_t v) {
    return le32(size_t(v & 0xFFFFFFFF)) + le32(size_t(v >> 32));
}

std::string avPair(int id, const std::string& value) {
    return le16(size_t(id)) + le16(value.size()) + value;
}

const std::string kEnd = avPair(0, "");
constexpr uint32_t kTargetInfoFlags = 0x00808205;

// A 48-byte challenge header with the target information buffer given
// outright, then the body bytes.
std::string challengeWithBuffer(uint32_t flags, size_t length, size_t offset,
                                const std::string& body) {
    return std::string("NTLMSSP\0", 8) + le32(2) + le16(0) + le16(0) + le32(48) + le32(flags) +
           kServerChallenge + std::string(8, '\0') + le16(length) + le16(length) + le32(offset) +
           body;
}

std::string challengeWithTargetInfo(const std::string& targetInfo,
                                    uint32_t flags = kTargetInfoFlags) {
    return challengeWithBuffer(flags, targetInfo.size(), 48, targetInfo);
}

struct Answer {
    std::string message;
    std::string lm;
    std::string nt;
    // The NT response after the NTProofStr, and its parts.
    std::string blob;
    uint64_t time = 0;
    std::string clientChallenge;
    std::string targetInfo;
};

Answer parse(const KySimpleString& token) {
    Answer a;
    a.message = decode(token);
    if (a.message.size() < 64)
        return a;
    a.lm = field(a.message, 12);
    a.nt = field(a.message, 20);
    if (a.nt.size() >= 48) {
        a.blob = a.nt.substr(16);
        for (int i = 7; i >= 0; --i)
            a.time = a.time << 8 | uint8_t(a.blob[8 + size_t(i)]);
        a.clientChallenge = a.blob.substr(16, 8);
        a.targetInfo = a.blob.substr(28, a.blob.size() - 32);
    }
    return a;
}

Answer answerV2(const std::string& challenge, uint64_t fileTime = 0,
                const KySimpleString& domain = "Domain", const KySimpleString& user = "User",
                const KySimpleString& password = "Password") {
    KyNTLMAuthenticator ntlm;
    KySimpleString out("stale");
    KySimpleString& result = ntlm.createAuthenticateMessageV2(
        domain, "", user, password, encode(challenge), bytes(kClientChallenge), fileTime, out);
    EXPECT_EQ(&result, &out);
    return parse(out);
}

std::string hexOf(const uint8_t* b, size_t n) {
    return hex(std::string(reinterpret_cast<const char*>(b), n));
}

} // namespace

// MS-NLMP 4.2.4: user "User", domain "Domain", password "Password", the
// server challenge 0123456789abcdef, the client challenge aa * 8, time 0.
TEST(KyNTLMv2, KnownAnswersOfMsNlmp) {
    uint8_t key[16];
    ntowfV2("Password", "User", "Domain", key);
    uint8_t lm[24];
    lmV2Response(key, bytes(kServerChallenge), bytes(kClientChallenge), lm);
    std::vector<uint8_t> nt(ntV2ResponseBytes(kMsNlmpTargetInfo.size()));
    KySimpleString targetInfo;
    targetInfo.assignBytes(kMsNlmpTargetInfo.size(), kMsNlmpTargetInfo.data());
    ntV2Response(key, bytes(kServerChallenge), bytes(kClientChallenge), 0, targetInfo, nt.data());
    uint8_t sessionKey[16];
    sessionBaseKeyV2(key, nt.data(), sessionKey);

    const struct {
        const char* name;
        std::string computed;
        const char* expected;
    } rows[] = {
        {"NTOWFv2", hexOf(key, 16), "0c868a403bfd7a93a3001ef22ef02e3f"},
        {"LMv2 response", hexOf(lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"},
        {"NTProofStr", hexOf(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c"},
        {"session base key", hexOf(sessionKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3"},
        {"NTLMv2 response after the proof", hexOf(nt.data() + 16, nt.size() - 16),
         "0101000000000000"
         "0000000000000000"
         "aaaaaaaaaaaaaaaa"
         "00000000"
         "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000"
         "00000000"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.computed, row.expected) << row.name;
}

TEST(KyNTLMv2, UserIsUpperCasedButNotTheDomainOrPassword) {
    uint8_t upper[16], lower[16];
    ntowfV2("Password", "USER", "Domain", upper);
    ntowfV2("Password", "user", "Domain", lower);
    EXPECT_EQ(hexOf(upper, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(hexOf(lower, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    ntowfV2("Password", "User", "DOMAIN", lower);
    EXPECT_NE(hexOf(lower, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    ntowfV2("password", "User", "Domain", lower);
    EXPECT_NE(hexOf(lower, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(KyNTLMv2, AuthenticateMessageCarriesTheKnownAnswers) {
    const Answer a = answerV2(kMsNlmpChallenge);
    ASSERT_FALSE(a.message.empty());
    EXPECT_EQ(hex(a.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(hex(a.nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(a.targetInfo, kMsNlmpTargetInfo);

    // Unicode strings (the flags' low bits are not 0x8206), then the
    // responses; no session key.
    const std::string& m = a.message;
    const uint32_t s = 12 + 8; // "Domain", "User" widened, empty workstation
    EXPECT_EQ(u32(m, 8), 3u);
    EXPECT_EQ(field(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(field(m, 36), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(securityBuffer(m, 44).offset, 64 + s);
    EXPECT_EQ(securityBuffer(m, 12).offset, 64 + s);
    EXPECT_EQ(securityBuffer(m, 12).maximum, 24u);
    EXPECT_EQ(securityBuffer(m, 20).offset, 88 + s);
    EXPECT_EQ(securityBuffer(m, 20).length, 48 + kMsNlmpTargetInfo.size());
    EXPECT_EQ(securityBuffer(m, 20).maximum, 48 + kMsNlmpTargetInfo.size());
    EXPECT_EQ(securityBuffer(m, 52).length, 0u);
    EXPECT_EQ(securityBuffer(m, 52).offset, m.size());
    EXPECT_EQ(m.size(), 88 + s + 48 + kMsNlmpTargetInfo.size());
    // UNICODE, NTLM, ALWAYS_SIGN, EXTENDED_SESSIONSECURITY.
    EXPECT_EQ(u32(m, 60), 0x00088201u);
}

TEST(KyNTLMv2, OemFlagsWriteSingleByteStringsButTheHashStaysUnicode) {
    const Answer oem = answerV2(challengeWithTargetInfo(kMsNlmpTargetInfo, 0x00808206));
    ASSERT_FALSE(oem.message.empty());
    EXPECT_EQ(field(oem.message, 28), "Domain");
    EXPECT_EQ(field(oem.message, 36), "User");
    EXPECT_EQ(hex(oem.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
}

TEST(KyNTLMv2, ServerTimeIsUsedAndTheLmResponseIsZero) {
    const uint64_t serverTime = 0x01d9a1b2c3d4e5f6ULL;
    const std::string info = avPair(2, std::string("D\0", 2)) + avPair(7, le64(serverTime)) + kEnd;
    const Answer a = answerV2(challengeWithTargetInfo(info), 12345);
    ASSERT_FALSE(a.message.empty());
    EXPECT_EQ(a.lm, std::string(24, '\0'));
    EXPECT_EQ(a.time, serverTime);
    EXPECT_EQ(a.targetInfo, info);
    EXPECT_EQ(a.clientChallenge, kClientChallenge);

    const Answer own = answerV2(kMsNlmpChallenge, 12345);
    EXPECT_EQ(own.time, 12345u);
    EXPECT_EQ(own.lm.substr(16), kClientChallenge);
}

// Every offset and length of a challenge is checked against its bytes; a
// challenge that cannot be answered gives no token, one with odd pairs is
// answered with its pairs as they came.
TEST(KyNTLMv2, HostileChallenges) {
    const std::string stamp = avPair(7, le64(77));
    const struct {
        const char* name;
        std::string message;
        bool answered;
        bool serverTime;
        std::string targetInfo; // in the blob, when answered
    } cases[] = {
        {"31 bytes: no whole server challenge", challengeWithTargetInfo("").substr(0, 31), false,
         false, ""},
        {"32 bytes without target information", challengeWithTargetInfo("", 0x8205).substr(0, 32),
         true, false, kEnd},
        {"target information announced, no buffer", challengeWithTargetInfo("").substr(0, 47),
         false, false, ""},
        {"empty target information", challengeWithTargetInfo(""), true, false, kEnd},
        {"buffer past the end", challengeWithBuffer(kTargetInfoFlags, 8, 48, std::string(7, 'x')),
         false, false, ""},
        {"offset past the end", challengeWithBuffer(kTargetInfoFlags, 0, 49, ""), false, false, ""},
        {"offset that wraps", challengeWithBuffer(kTargetInfoFlags, 0xFFFF, 0xFFFFFFFF, kEnd),
         false, false, ""},
        {"buffer inside the header", challengeWithBuffer(kTargetInfoFlags, 8, 0, ""), true, false,
         std::string("NTLMSSP\0", 8)},
        {"flag off: the buffer is not read", challengeWithTargetInfo(stamp + kEnd, 0x8205), true,
         false, kEnd},
        {"a pair running past the end", challengeWithTargetInfo(stamp + le16(2) + le16(9) + "ab"),
         true, true, stamp + le16(2) + le16(9) + "ab"},
        {"a first pair running past the end", challengeWithTargetInfo(le16(2) + le16(30) + stamp),
         true, false, le16(2) + le16(30) + stamp},
        {"a time of 4 bytes is no time", challengeWithTargetInfo(avPair(7, "abcd") + kEnd), true,
         false, avPair(7, "abcd") + kEnd},
        {"a time after the end pair", challengeWithTargetInfo(kEnd + stamp), true, false,
         kEnd + stamp},
        {"half a pair header", challengeWithTargetInfo(stamp + "\x02"), true, true, stamp + "\x02"},
        {"largest target information", challengeWithTargetInfo(std::string(0xFFFF - 48, '\x09')),
         true, false, std::string(0xFFFF - 48, '\x09')},
        {"one byte more than a response holds",
         challengeWithTargetInfo(std::string(0xFFFF - 47, '\x09')), false, false, ""},
    };
    for (const auto& c : cases) {
        const Answer a = answerV2(c.message, 5);
        if (!c.answered) {
            EXPECT_TRUE(a.message.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(a.message.empty()) << c.name;
        EXPECT_EQ(a.targetInfo, c.targetInfo) << c.name;
        EXPECT_EQ(a.time, c.serverTime ? 77u : 5u) << c.name;
        EXPECT_EQ(a.lm == std::string(24, '\0'), c.serverTime) << c.name;
        EXPECT_EQ(securityBuffer(a.message, 52).offset, a.message.size()) << c.name;
    }
}

TEST(KyNTLMv2, ChallengeTextSkipsBytesOutsideTheAlphabet) {
    KyNTLMAuthenticator ntlm;
    const KySimpleString clean = encode(kMsNlmpChallenge);
    std::string noisy;
    for (uint64_t i = 0; i < clean.length(); ++i)
        noisy += (i % 7 == 3 ? " \r\n" : "") + std::string(1, clean.charAt(i));
    KySimpleString fromClean, fromNoisy;
    ntlm.createAuthenticateMessageV2("Domain", "", "User", "Password", clean,
                                     bytes(kClientChallenge), 0, fromClean);
    ntlm.createAuthenticateMessageV2("Domain", "", "User", "Password", noisy.c_str(),
                                     bytes(kClientChallenge), 0, fromNoisy);
    ASSERT_FALSE(fromClean.isEmpty());
    EXPECT_EQ(std::string(fromNoisy.cStr()), std::string(fromClean.cStr()));
}

TEST(KyNTLMv2, FieldLongerThan16BitsGivesAnEmptyToken) {
    const std::string longName(0x8000, 'u'); // 0x10000 bytes widened
    EXPECT_TRUE(answerV2(kMsNlmpChallenge, 0, "Domain", longName.c_str()).message.empty());
    EXPECT_TRUE(answerV2(kMsNlmpChallenge, 0, longName.c_str()).message.empty());
    EXPECT_FALSE(
        answerV2(kMsNlmpChallenge, 0, "Domain", longName.substr(1).c_str()).message.empty());
}

// Each answer draws its own client challenge from the platform's random
// source and takes the platform's current time.
TEST(KyNTLMv2, EachAnswerHasAFreshClientChallengeAndTheCurrentTime) {
    KyNTLMAuthenticator ntlm;
    const KySimpleString challenge = encode(kMsNlmpChallenge);
    std::vector<Answer> answers;
    const uint64_t before = platform::fileTimeNow();
    for (int i = 0; i < 3; ++i) {
        KySimpleString out;
        ntlm.createAuthenticateMessageV2("Domain", "", "User", "Password", challenge, out);
        answers.push_back(parse(out));
    }
    const uint64_t after = platform::fileTimeNow();
    ASSERT_NE(before, 0u);
    for (const Answer& a : answers) {
        ASSERT_EQ(a.nt.size(), 48 + kMsNlmpTargetInfo.size());
        EXPECT_GE(a.time, before);
        EXPECT_LE(a.time, after);
        EXPECT_EQ(a.lm.substr(16), a.clientChallenge);
    }
    EXPECT_NE(answers[0].clientChallenge, answers[1].clientChallenge);
    EXPECT_NE(answers[1].clientChallenge, answers[2].clientChallenge);
    EXPECT_NE(answers[0].clientChallenge, std::string(8, '\0'));
}

TEST(KyNTLMv2, TheSettingChoosesTheMessagesOfBothSteps) {
    KyNTLMAuthenticator ntlm;
    EXPECT_EQ(ntlm.getNtlmV2(), 0);
    KySimpleString out;
    const KySimpleString challenge = encode(kMsNlmpChallenge);
    EXPECT_EQ(u32(decode(ntlm.createNegotiateMessage("dom", "", out)), 12), 0x0000B203u);
    EXPECT_EQ(
        field(decode(ntlm.createAuthenticateMessage("D", "", "U", "P", challenge, out)), 20).size(),
        24u);
    ntlm.setNtlmV2(1);
    const std::string negotiate = decode(ntlm.createNegotiateMessage("dom", "", out));
    EXPECT_EQ(u32(negotiate, 12), 0x0008B203u);
    EXPECT_EQ(negotiate.size(), 35u);
    const Answer a = parse(ntlm.createAuthenticateMessage("D", "", "U", "P", challenge, out));
    EXPECT_EQ(a.nt.size(), 48 + kMsNlmpTargetInfo.size());
    EXPECT_EQ(u32(a.message, 60), 0x00088201u);
}

TEST(KyNTLMv2, BuiltinProviderPassesTheSettingOn) {
    KyBuiltinNtlmProvider provider;
    ASSERT_EQ(provider.load(), 0);
    const KySimpleString challenge = encode(kMsNlmpChallenge);
    EXPECT_EQ(field(decode(provider.responseToken(challenge, "D", "U", "P")), 20).size(), 24u);
    provider.setNtlmV2(1);
    EXPECT_EQ(u32(decode(provider.negotiateToken("dom", "usr", "pw")), 12), 0x0008B203u);
    EXPECT_EQ(field(decode(provider.responseToken(challenge, "D", "U", "P")), 20).size(),
              48 + kMsNlmpTargetInfo.size());
    provider.setNtlmV2(0);
    EXPECT_EQ(u32(decode(provider.negotiateToken("dom", "usr", "pw")), 12), 0x0000B203u);
}
