// The Negotiate legs of the authorization negotiation, against a host and a
// context of the test's own: the order of the schemes, the fall-back when no
// context starts or the peer refuses it, the bounds on a peer that
// challenges on and on or sends an oversized token, and the final token.
#include "auth/KyAuthorizationNegotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/KyNegotiateContext.h"
#include "auth/KySecurityProvider.h"

namespace LW_HTTP {
namespace {

using Negotiation = KyAuthorizationNegotiation;
constexpr KyAuthSide kServer = KyAuthSide::server;
constexpr KyAuthSide kProxy = KyAuthSide::proxy;

// Gives "T1", "T2"... for each leg, records the tokens it was handed, and
// fails or completes when told.
class ScriptedContext : public KyNegotiateContext {
public:
    Step step(const KySimpleString& host, const KySimpleString& user, const KySimpleString&,
              const KySimpleString& input, KySimpleString& out) override {
        hosts.push_back(host.cStr());
        users.push_back(user.cStr());
        inputs.push_back(input.cStr());
        if (failStart && input.isEmpty()) {
            return kStepFailed;
        }
        if (!input.isEmpty() && input == KySimpleString(finalToken.c_str())) {
            out = KySimpleString();
            return acceptFinal ? kStepComplete : kStepFailed;
        }
        out = KySimpleString(("T" + std::to_string(inputs.size())).c_str());
        return kStepContinue;
    }
    void reset() override { ++resets; }

    bool failStart = false;
    bool acceptFinal = true;
    std::string finalToken = "FINAL";
    std::vector<std::string> hosts, users, inputs;
    int resets = 0;
};

class NoNtlm : public KySecurityProvider {
public:
    int32_t load() override { return 0; }
    void unload() override {}
    KySimpleString negotiateToken(const KySimpleString&, const KySimpleString&,
                                  const KySimpleString&) override {
        return "TYPE1";
    }
    KySimpleString responseToken(const KySimpleString&, const KySimpleString&,
                                 const KySimpleString&, const KySimpleString&) override {
        return "TYPE3";
    }
};

// Challenges per side and scheme, as the response header sorts them.
class Host : public KyNegotiationHost {
public:
    explicit Host(Negotiation& n) : negotiation(n) {}
    KySimpleString getChallenge(KyAuthSide side, int32_t scheme) override {
        return challenges[int(side)][scheme].c_str();
    }
    KySimpleString getUserName(KyAuthSide) override { return user.c_str(); }
    KySimpleString getPassword(KyAuthSide) override { return "pw"; }
    KySimpleString getDigestUri(KyAuthSide) override { return "/f"; }
    bool isViaHttpProxy() override { return viaProxy; }
    bool answersOnlyWithUserName() override { return onlyWithUserName; }
    bool drainChallengeBody() override { return drains; }
    KyAuthenticator* getBasicAuthenticator() override { return nullptr; }
    KyAuthenticator* getDigestAuthenticator() override { return nullptr; }
    KySecurityProvider* getSecurityProvider() override { return &provider; }
    bool usesNegotiate(KyAuthSide side) override { return uses[int(side)]; }
    KySimpleString getServiceHost(KyAuthSide side) override {
        return side == kServer ? "srv.example" : "proxy.example";
    }
    KyNegotiateContext* getNegotiateContext(KyAuthSide side) override {
        return withContext ? &contexts[int(side)] : nullptr;
    }
    KySimpleString getFinalNegotiate(KyAuthSide side) override { return finals[int(side)].c_str(); }

    // A 401 (or 407) with these challenges: scheme 1 NTLM, 3 Basic, 4 Negotiate.
    void challenge(KyAuthSide side, const std::string& ntlm, const std::string& basic,
                   const std::string& negotiate) {
        for (auto& sideChallenges : challenges)
            for (auto& text : sideChallenges)
                text.clear();
        challenges[int(side)][1] = ntlm;
        challenges[int(side)][3] = basic;
        challenges[int(side)][4] = negotiate;
    }

    Negotiation& negotiation;
    std::string challenges[2][5];
    std::string finals[2];
    bool uses[2] = {true, true};
    std::string user = "alice";
    bool viaProxy = false;
    bool onlyWithUserName = false;
    bool drains = true;
    bool withContext = true;
    ScriptedContext contexts[2];
    NoNtlm provider;
};

struct Exchange {
    Negotiation negotiation;
    Host host{negotiation};

    // The server's (or proxy's) challenge handled as the connection does.
    Negotiation::Decision challenged(KyAuthSide side) {
        negotiation.noteResponseStatus(side == kServer ? 401 : 407);
        return side == kServer ? negotiation.handleUnauthorized(host)
                               : negotiation.handleProxyUnauthorized(host);
    }
    std::string line(KyAuthSide side) {
        const KySimpleString text = side == kServer ? negotiation.authorizationLine(host)
                                                    : negotiation.proxyAuthorizationLine(host);
        return text.cStr();
    }
};

class KyNegotiateLegs : public testing::TestWithParam<KyAuthSide> {
protected:
    KyAuthSide side() const { return GetParam(); }
    std::string field() const {
        return side() == kServer ? "Authorization: " : "Proxy-Authorization: ";
    }
    int status() const { return side() == kServer ? 401 : 407; }
};

TEST_P(KyNegotiateLegs, WithTheSettingOffNegotiateIsNeverAnswered) {
    Exchange e;
    e.host.uses[0] = e.host.uses[1] = false;
    e.host.challenge(side(), "", "", "Negotiate");
    EXPECT_EQ(0, e.challenged(side()).repeatRequest);
    EXPECT_TRUE(e.host.contexts[int(side())].inputs.empty());
}

TEST_P(KyNegotiateLegs, GoesBeforeNtlmAndBasicForTheServiceOfTheSide) {
    Exchange e;
    e.host.challenge(side(), "NTLM", "Basic realm=r", "Negotiate");
    const Negotiation::Decision decision = e.challenged(side());
    EXPECT_EQ(1, decision.repeatRequest);
    EXPECT_EQ(1, decision.reopenSocket);
    EXPECT_TRUE(e.negotiation.wantsKeepAlive());
    EXPECT_EQ(field() + "Negotiate T1\r\n", e.line(side()));
    EXPECT_EQ(4, e.negotiation.getAnsweredScheme(side()));
    const ScriptedContext& context = e.host.contexts[int(side())];
    ASSERT_EQ(1u, context.hosts.size());
    EXPECT_EQ(side() == kServer ? "srv.example" : "proxy.example", context.hosts[0]);
    EXPECT_EQ("", context.inputs[0]);
}

TEST_P(KyNegotiateLegs, AContextThatCannotStartGivesTheNextSchemeAtOnce) {
    for (bool noContext : {false, true}) {
        SCOPED_TRACE(noContext ? "no context" : "the context fails");
        Exchange e;
        e.host.withContext = !noContext;
        e.host.contexts[int(side())].failStart = true;
        e.host.challenge(side(), "NTLM", "", "Negotiate");
        e.challenged(side());
        EXPECT_EQ(field() + "NTLM TYPE1\r\n", e.line(side()));
        EXPECT_EQ(1, e.negotiation.getAnsweredScheme(side()));
        EXPECT_EQ(0, e.negotiation.getSide(side()).offered[4]);
    }
}

TEST_P(KyNegotiateLegs, AContinuationTokenIsAnsweredOnTheSameSocket) {
    Exchange e;
    e.host.challenge(side(), "", "", "Negotiate");
    e.challenged(side());
    e.line(side());
    e.host.challenge(side(), "", "", "negotiate  abc== ");
    const Negotiation::Decision decision = e.challenged(side());
    EXPECT_EQ(1, decision.repeatRequest);
    EXPECT_EQ(0, decision.reopenSocket);
    EXPECT_EQ(field() + "Negotiate T2\r\n", e.line(side()));
    EXPECT_EQ("abc==", e.host.contexts[int(side())].inputs[1]);
    // The answer to it: the leg is over, no line any more.
    e.negotiation.noteResponseStatus(200);
    EXPECT_EQ("", e.line(side()));
}

// Each row: what the peer answers the first token with; all end Negotiate
// and give the next offered scheme (Basic) on a new socket.
TEST_P(KyNegotiateLegs, ARefusedOrHostileAnswerDropsNegotiate) {
    struct Case {
        const char* name;
        std::string challenge;
        bool drains;
    } cases[] = {
        {"bare challenge: the token was refused", "Negotiate", true},
        {"token over the size limit",
         "Negotiate " + std::string(Negotiation::kMaxNegotiateTokenBytes + 1, 'A'), true},
        {"a body that cannot be drained", "Negotiate abc", false},
        {"another word", "NegotiateX abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange e;
        e.host.challenge(side(), "", "Basic realm=r", "Negotiate");
        e.challenged(side());
        e.line(side());
        e.host.challenge(side(), "", "Basic realm=r", c.challenge);
        e.host.drains = c.drains;
        const Negotiation::Decision decision = e.challenged(side());
        EXPECT_EQ(1, decision.repeatRequest);
        EXPECT_EQ(1, decision.reopenSocket);
        EXPECT_EQ(0, e.negotiation.getSide(side()).offered[4]);
        EXPECT_GE(e.host.contexts[int(side())].resets, 1);
        EXPECT_EQ(1u, e.host.contexts[int(side())].inputs.size());
    }
}

TEST_P(KyNegotiateLegs, APeerThatChallengesOnAndOnIsRefusedAfterTheBound) {
    Exchange e;
    e.host.challenge(side(), "", "", "Negotiate");
    int32_t rounds = 0;
    Negotiation::Decision decision = e.challenged(side());
    while (decision.repeatRequest != 0 && rounds < 100) {
        ++rounds;
        e.line(side());
        e.host.challenge(side(), "", "", "Negotiate more");
        decision = e.challenged(side());
    }
    EXPECT_EQ(Negotiation::kMaxNegotiateLegs, rounds);
    EXPECT_EQ(size_t(Negotiation::kMaxNegotiateLegs), e.host.contexts[int(side())].inputs.size());
}

TEST_P(KyNegotiateLegs, TheFinalTokenMustCompleteTheContext) {
    struct Case {
        const char* name;
        std::string final;
        bool accepted;
        bool expected;
    } cases[] = {
        {"accepted", "Negotiate FINAL", true, true},
        {"refused", "Negotiate FINAL", false, false},
        {"a token the context answers again", "Negotiate OTHER", true, false},
        {"none sent back", "", false, true},
        {"over the size limit",
         "Negotiate " + std::string(Negotiation::kMaxNegotiateTokenBytes + 1, 'A'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange e;
        e.host.challenge(side(), "", "", "Negotiate");
        e.challenged(side());
        e.line(side());
        e.negotiation.noteResponseStatus(200);
        e.host.finals[int(side())] = c.final;
        e.host.contexts[int(side())].acceptFinal = c.accepted;
        EXPECT_EQ(c.expected, e.negotiation.acceptsFinalToken(e.host, side()));
    }
}

TEST_P(KyNegotiateLegs, AnEmptyUserNameIsTheLoggedOnUserEvenWhereOnlyUsersAreAnswered) {
    Exchange e;
    e.host.user = "";
    e.host.onlyWithUserName = true;
    e.host.challenge(side(), "NTLM", "Basic realm=r", "Negotiate");
    EXPECT_EQ(1, e.challenged(side()).repeatRequest);
    EXPECT_EQ(field() + "Negotiate T1\r\n", e.line(side()));
    EXPECT_EQ("", e.host.contexts[int(side())].users[0]);
    // Refused: nothing else is answered without a user name.
    e.host.challenge(side(), "NTLM", "Basic realm=r", "Negotiate");
    EXPECT_EQ(0, e.challenged(side()).repeatRequest);
}

INSTANTIATE_TEST_SUITE_P(BothSides, KyNegotiateLegs, testing::Values(kServer, kProxy),
                         [](const testing::TestParamInfo<KyAuthSide>& info) {
                             return info.param == kServer ? "Server" : "Proxy";
                         });

TEST(KyNegotiateLegsProxy, ANewSocketToTheProxyStartsANewContext) {
    Exchange e;
    e.host.challenge(kProxy, "", "", "Negotiate");
    e.challenged(kProxy);
    e.line(kProxy);
    e.negotiation.noteResponseStatus(200);
    EXPECT_EQ("", e.line(kProxy));
    e.negotiation.restartProxyHandshake();
    EXPECT_EQ("Proxy-Authorization: Negotiate T2\r\n", e.line(kProxy));
    EXPECT_EQ("", e.host.contexts[1].inputs[1]);
}

// The server's Negotiate is not dropped through an HTTP proxy, as NTLM is:
// Kerberos needs one leg, which any socket carries.
TEST(KyNegotiateLegsProxy, TheServersNegotiateGoesThroughAnHttpProxy) {
    Exchange e;
    e.host.viaProxy = true;
    e.host.challenge(kServer, "NTLM", "", "Negotiate");
    e.challenged(kServer);
    EXPECT_EQ("Authorization: Negotiate T1\r\n", e.line(kServer));
}

} // namespace
} // namespace LW_HTTP
