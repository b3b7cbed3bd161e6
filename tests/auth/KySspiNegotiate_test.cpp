// The Windows Negotiate context over the security provider's function table,
// against a provider of the test's own; runs in the Windows build (under Wine
// here).
#ifdef _WIN32
#include "auth/windows/KySspiNegotiateContext.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "auth/windows/KySspiProvider.h"

using namespace LW_HTTP;

namespace {

// What the fake provider saw, and what it answers.
struct Seen {
    std::string package;
    bool identityGiven = false;
    std::string user, domain, password;
    std::string target;
    unsigned long flags = 0;
    std::string input;
    bool withContext = false;
    SECURITY_STATUS acquireStatus = SEC_E_OK;
    SECURITY_STATUS initializeStatus = SEC_I_CONTINUE_NEEDED;
    std::string output = "tok";
    int deletes = 0;
};
Seen seen;

SECURITY_STATUS SEC_ENTRY fakeAcquire(SEC_CHAR*, SEC_CHAR* package, unsigned long, void*,
                                      void* authData, SEC_GET_KEY_FN, void*, PCredHandle,
                                      PTimeStamp) {
    seen.package = package;
    seen.identityGiven = authData != nullptr;
    if (authData != nullptr) {
        const auto* identity = static_cast<SEC_WINNT_AUTH_IDENTITY_A*>(authData);
        seen.user.assign(reinterpret_cast<char*>(identity->User), identity->UserLength);
        seen.domain.assign(reinterpret_cast<char*>(identity->Domain), identity->DomainLength);
        seen.password.assign(reinterpret_cast<char*>(identity->Password), identity->PasswordLength);
    }
    return seen.acquireStatus;
}
SECURITY_STATUS SEC_ENTRY fakeInitialize(PCredHandle, PCtxtHandle context, SEC_CHAR* target,
                                         unsigned long flags, unsigned long, unsigned long,
                                         PSecBufferDesc input, unsigned long, PCtxtHandle,
                                         PSecBufferDesc output, unsigned long*, PTimeStamp) {
    seen.target = target;
    seen.flags = flags;
    seen.withContext = context != nullptr;
    seen.input = input == nullptr ? ""
                                  : std::string(static_cast<char*>(input->pBuffers[0].pvBuffer),
                                                input->pBuffers[0].cbBuffer);
    SecBuffer& token = output->pBuffers[0];
    std::memcpy(token.pvBuffer, seen.output.data(), seen.output.size());
    token.cbBuffer = static_cast<unsigned long>(seen.output.size());
    return seen.initializeStatus;
}
SECURITY_STATUS SEC_ENTRY fakeReleaseCredentials(PCredHandle) {
    return SEC_E_OK;
}
SECURITY_STATUS SEC_ENTRY fakeDeleteContext(PCtxtHandle) {
    ++seen.deletes;
    return SEC_E_OK;
}

class FakeProvider : public KySspiProvider {
public:
    int32_t load() override {
        acquireCredentialsHandle = &fakeAcquire;
        initializeSecurityContext = &fakeInitialize;
        freeCredentialsHandle = &fakeReleaseCredentials;
        deleteSecurityContext = &fakeDeleteContext;
        return 0;
    }
};

struct SspiNegotiate : testing::Test {
    void SetUp() override {
        seen = Seen();
        ASSERT_EQ(0, provider.load());
    }
    FakeProvider provider;
};

TEST_F(SspiNegotiate, TheLogonSessionsCredentialsForTheServiceOfTheHost) {
    KySspiNegotiateContext context(provider);
    KySimpleString out;
    EXPECT_EQ(KyNegotiateContext::kStepContinue, context.step("srv.example", "", "", "", out));
    EXPECT_EQ("Negotiate", seen.package);
    EXPECT_FALSE(seen.identityGiven);
    EXPECT_EQ("HTTP/srv.example", seen.target);
    EXPECT_NE(0u, seen.flags & ISC_REQ_MUTUAL_AUTH);
    EXPECT_FALSE(seen.withContext);
    EXPECT_EQ(KySimpleString("dG9r"), out);
}

TEST_F(SspiNegotiate, AnExplicitUserGoesToTheProvider) {
    struct Case {
        const char* user;
        const char* name;
        const char* domain;
    } cases[] = {{"CORP\\bob", "bob", "CORP"}, {"bob@CORP.EXAMPLE", "bob@CORP.EXAMPLE", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        KySspiNegotiateContext context(provider);
        KySimpleString out;
        context.step("srv", c.user, "pw", "", out);
        EXPECT_TRUE(seen.identityGiven);
        EXPECT_EQ(c.name, seen.user);
        EXPECT_EQ(c.domain, seen.domain);
        EXPECT_EQ("pw", seen.password);
    }
}

TEST_F(SspiNegotiate, ThePeersTokenContinuesTheContextUntilItIsComplete) {
    KySspiNegotiateContext context(provider);
    KySimpleString out;
    ASSERT_EQ(KyNegotiateContext::kStepContinue, context.step("srv", "", "", "", out));
    seen.initializeStatus = SEC_E_OK;
    seen.output.clear();
    EXPECT_EQ(KyNegotiateContext::kStepComplete, context.step("srv", "", "", "YWJj", out));
    EXPECT_TRUE(seen.withContext);
    EXPECT_EQ("abc", seen.input);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(SspiNegotiate, FailuresGiveNoToken) {
    struct Case {
        const char* name;
        SECURITY_STATUS acquire;
        SECURITY_STATUS initialize;
        const char* input;
        bool started;
    } cases[] = {
        {"no credentials", SEC_E_NO_CREDENTIALS, SEC_I_CONTINUE_NEEDED, "", false},
        {"the target is unknown", SEC_E_OK, SEC_E_TARGET_UNKNOWN, "", false},
        {"a token before any context", SEC_E_OK, SEC_I_CONTINUE_NEEDED, "YWJj", false},
        {"not Base64", SEC_E_OK, SEC_I_CONTINUE_NEEDED, "a\"b", true},
        {"the token refused", SEC_E_OK, SEC_E_LOGON_DENIED, "YWJj", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        KySspiNegotiateContext context(provider);
        KySimpleString out = "left";
        if (c.started) {
            ASSERT_EQ(KyNegotiateContext::kStepContinue, context.step("srv", "", "", "", out));
        }
        seen.acquireStatus = c.acquire;
        seen.initializeStatus = c.initialize;
        EXPECT_EQ(KyNegotiateContext::kStepFailed, context.step("srv", "", "", c.input, out));
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST_F(SspiNegotiate, ResetDeletesTheContext) {
    {
        KySspiNegotiateContext context(provider);
        KySimpleString out;
        context.step("srv", "", "", "", out);
    }
    EXPECT_EQ(1, seen.deletes);
}

} // namespace
#endif
