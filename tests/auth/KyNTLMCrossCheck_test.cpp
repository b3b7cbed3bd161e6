// Our NTLM version 1 responses against an independent implementation: Debian's
// python3-ntlm-auth, run by the system interpreter. A missing interpreter or
// module fails the test. The Windows build has no such interpreter to run.
#include "auth/KyNTLMAuthenticator.h"

#ifndef _WIN32

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"
#include "support/KyNtlmReference.h"

using namespace LW_HTTP;
using namespace ntlm_test;

TEST(KyNTLMCrossCheck, ResponsesMatchPythonNtlmAuth) {
    // The fixed seed repeats the same passwords and challenges in each run, so a mismatch can be
    // reproduced.
    std::mt19937 random(20240601);
    std::vector<kytest::KyNtlmV1Case> cases;
    // The lengths crowd around 7 and 14, because LM splits the password into two halves of seven
    // bytes and ignores the rest; the long ones exercise the NT hash.
    for (size_t length : {0, 1, 6, 7, 8, 13, 14, 15, 16, 21, 22, 40, 127, 300}) {
        kytest::KyNtlmV1Case c;
        for (size_t i = 0; i < length; ++i)
            c.password += char(' ' + random() % 95);
        // Any byte value may occur, zero included, so the challenge must travel as a std::string
        // with its length.
        for (int i = 0; i < 8; ++i)
            c.serverChallenge += char(random());
        cases.push_back(c);
    }
    std::vector<kytest::KyNtlmV1Responses> reference;
    std::string error;
    ASSERT_TRUE(kytest::ntlmV1ReferenceResponses(cases, &reference, &error)) << error;
    // The loop below pairs both vectors by index, so a short reply must stop the test here.
    ASSERT_EQ(reference.size(), cases.size());

    KyNTLMAuthenticator ntlm;
    for (size_t i = 0; i < cases.size(); ++i) {
        const kytest::KyNtlmV1Case& c = cases[i];
        const std::string challenge = challengeMessage(0x00008205, c.serverChallenge);
        KySimpleString out;
        ntlm.createAuthenticateMessage("Domain", "", "User", c.password.c_str(), encode(challenge),
                                       out);
        const std::string m = decode(out);
        // Joining LM and NT response shows both in one failure message.
        EXPECT_EQ(hex(field(m, 12)) + " " + hex(field(m, 20)),
                  hex(reference[i].lm) + " " + hex(reference[i].nt))
            << "password of " << c.password.size() << " bytes: " << c.password;
    }
}

#endif
