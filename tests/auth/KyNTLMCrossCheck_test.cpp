// Our NTLM version 1 and NTLMv2 responses against an independent
// implementation: Debian's python3-ntlm-auth, run by the system interpreter.
// A missing interpreter or module fails the test. The Windows build has no
// such interpreter to run.
#include "auth/KyNTLMAuthenticator.h"

#ifndef _WIN32

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "support/KyNtlmReference.h"
#include "support/KyNtlmServerChallenge.h"

using namespace LW_HTTP;
using namespace ntlm_test;

TEST(KyNTLMCrossCheck, ResponsesMatchPythonNtlmAuth) {
    std::mt19937 random(20240601);
    std::vector<kytest::KyNtlmV1Case> cases;
    for (size_t length : {0, 1, 6, 7, 8, 13, 14, 15, 16, 21, 22, 40, 127, 300}) {
        kytest::KyNtlmV1Case c;
        for (size_t i = 0; i < length; ++i)
            c.password += char(' ' + random() % 95);
        for (int i = 0; i < 8; ++i)
            c.serverChallenge += char(random());
        cases.push_back(c);
    }
    std::vector<kytest::KyNtlmV1Responses> reference;
    std::string error;
    ASSERT_TRUE(kytest::ntlmV1ReferenceResponses(cases, &reference, &error)) << error;
    ASSERT_EQ(reference.size(), cases.size());

    KyNTLMAuthenticator ntlm;
    for (size_t i = 0; i < cases.size(); ++i) {
        const kytest::KyNtlmV1Case& c = cases[i];
        const std::string challenge = challengeMessage(0x00008205, c.serverChallenge);
        KySimpleString out;
        ntlm.createAuthenticateMessage("Domain", "", "User", c.password.c_str(), encode(challenge),
                                       out);
        const std::string m = decode(out);
        EXPECT_EQ(hex(field(m, 12)) + " " + hex(field(m, 20)),
                  hex(reference[i].lm) + " " + hex(reference[i].nt))
            << "password of " << c.password.size() << " bytes: " << c.password;
    }
}

namespace {

std::string randomText(std::mt19937& random, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += char(' ' + random() % 95);
    return text;
}

std::string randomBytes(std::mt19937& random, size_t length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
        bytes += char(random());
    return bytes;
}

} // namespace

// Whole NTLMv2 answers: python3-ntlm-auth's client, given our client
// challenge and time, must send the same LM and NT responses for the same
// credentials and challenge message.
TEST(KyNTLMCrossCheck, NtlmV2AnswersMatchPythonNtlmAuth) {
    std::mt19937 random(20270101);
    const std::string withTargetInfo = kytest::ntlmServerChallenge();
    const std::string withoutTargetInfo = challengeMessage(0x00008205, randomBytes(random, 8));
    std::vector<kytest::KyNtlmV2Case> cases;
    for (size_t length : {0, 1, 7, 14, 15, 40, 127}) {
        for (const std::string* challenge : {&withTargetInfo, &withoutTargetInfo}) {
            kytest::KyNtlmV2Case c;
            c.user = "u" + randomText(random, length % 20);
            c.password = randomText(random, length);
            c.domain = randomText(random, length % 9);
            c.challengeMessage = *challenge;
            c.clientChallenge = randomBytes(random, 8);
            c.timestamp = randomBytes(random, 8);
            cases.push_back(c);
        }
    }
    std::vector<kytest::KyNtlmV2Responses> reference;
    std::string error;
    ASSERT_TRUE(kytest::ntlmV2ReferenceResponses(cases, &reference, &error)) << error;
    ASSERT_EQ(reference.size(), cases.size());

    KyNTLMAuthenticator ntlm;
    for (size_t i = 0; i < cases.size(); ++i) {
        const kytest::KyNtlmV2Case& c = cases[i];
        uint64_t time = 0;
        for (int b = 7; b >= 0; --b)
            time = time << 8 | uint8_t(c.timestamp[size_t(b)]);
        KySimpleString out;
        ntlm.createAuthenticateMessageV2(
            c.domain.c_str(), "", c.user.c_str(), c.password.c_str(), encode(c.challengeMessage),
            reinterpret_cast<const uint8_t*>(c.clientChallenge.data()), time, out);
        const std::string m = decode(out);
        EXPECT_EQ(hex(field(m, 12)) + " " + hex(field(m, 20)),
                  hex(reference[i].lm) + " " + hex(reference[i].nt))
            << "case " << i << ": user " << c.user << ", domain " << c.domain;
    }
}

#endif
