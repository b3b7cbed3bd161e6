#include "auth/KyAuthorizationNegotiation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auth/KyBasicAuthenticator.h"
#include "auth/KyDigestAuthenticator.h"
#include "auth/KySecurityProvider.h"

namespace LW_HTTP {
namespace {

using Negotiation = KyAuthorizationNegotiation;
constexpr KyAuthSide kServer = KyAuthSide::server;
constexpr KyAuthSide kProxy = KyAuthSide::proxy;

// Records what the negotiation asks of the security provider and answers with
// recognisable tokens (or with none, when told to).
class RecordingProvider : public KySecurityProvider {
public:
    int32_t load() override { return 0; }
    void unload() override {}
    KySimpleString negotiateToken(const KySimpleString& domain, const KySimpleString& user,
                                  const KySimpleString& password) override {
        calls.push_back("negotiate " + std::string(domain.cStr()) + "|" + user.cStr() + "|" +
                        password.cStr());
        return emptyTokens ? KySimpleString() : KySimpleString("TYPE1");
    }
    KySimpleString responseToken(const KySimpleString& challenge, const KySimpleString& domain,
                                 const KySimpleString& user,
                                 const KySimpleString& password) override {
        calls.push_back("response " + std::string(challenge.cStr()) + "|" + domain.cStr() + "|" +
                        user.cStr() + "|" + password.cStr());
        return emptyTokens ? KySimpleString() : KySimpleString("TYPE3");
    }

    std::vector<std::string> calls;
    bool emptyTokens = false;
};

// The connection's part of the negotiation, without sockets: the challenges
// of the last response, the credentials, the route, and a drain that applies
// the challenge-body rule to a declared length.
class FakeHost : public KyNegotiationHost {
public:
    explicit FakeHost(Negotiation& negotiation) : negotiation(negotiation) {}

    KySimpleString getChallenge(KyAuthSide side, int32_t scheme) override {
        return challenges[static_cast<int>(side)][scheme];
    }
    KySimpleString getUserName(KyAuthSide side) override {
        return side == kServer ? wwwUser : proxyUser;
    }
    KySimpleString getPassword(KyAuthSide side) override {
        return side == kServer ? wwwPassword : proxyPassword;
    }
    KySimpleString getDigestUri(KyAuthSide side) override {
        return side == kServer ? "/dir/file.txt" : "http://srv:80/dir/file.txt";
    }
    bool isViaHttpProxy() override { return viaHttpProxy; }
    bool allowsBasicFallback() override { return basicFallback; }
    bool drainChallengeBody() override {
        ++drains;
        if (negotiation.mayReuseSocket(contentLength) == 0) {
            ++lostSockets;
        }
        return true;
    }
    KyAuthenticator* getBasicAuthenticator() override {
        return withAuthenticators ? &basic : nullptr;
    }
    KyAuthenticator* getDigestAuthenticator() override {
        return withAuthenticators ? &digest : nullptr;
    }
    KySecurityProvider* getSecurityProvider() override {
        return withAuthenticators ? &provider : nullptr;
    }

    // Stores the challenges of one response as the response header does: a
    // 401 fills the server's, a 407 the proxy's, every other status none.
    void setResponse(int32_t status, const std::vector<std::string>& fields, int32_t length) {
        for (auto& side : challenges) {
            for (auto& challenge : side) {
                challenge = KySimpleString();
            }
        }
        contentLength = length;
        if (status != 401 && status != 407) {
            return;
        }
        KySimpleString* target = challenges[status == 401 ? 0 : 1];
        for (const std::string& field : fields) {
            std::string lower = field;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const int32_t scheme = lower.rfind("basic", 0) == 0    ? 3
                                   : lower.rfind("digest", 0) == 0 ? 2
                                   : lower.rfind("ntlm", 0) == 0   ? 1
                                                                   : 0;
            if (scheme != 0) {
                target[scheme] = field.c_str();
            }
        }
    }

    Negotiation& negotiation;
    KySimpleString challenges[2][4];
    KySimpleString wwwUser = "alice";
    KySimpleString wwwPassword = "secret";
    KySimpleString proxyUser = "pat";
    KySimpleString proxyPassword = "pw";
    bool viaHttpProxy = false;
    bool basicFallback = false;
    bool withAuthenticators = true;
    int32_t contentLength = 10;
    int drains = 0;
    int lostSockets = 0;
    KyBasicAuthenticator basic;
    KyDigestAuthenticator digest;
    RecordingProvider provider;
};

// One request as the connect loop would send it.
struct Request {
    std::string proxyLine;
    std::string wwwLine;
    bool newSocket;
    bool keepAlive;
};

// The connect loop of the connection around the negotiation: each request
// takes both lines, each response is noted and dispatched.
class Exchange {
public:
    Exchange() : host(negotiation) {}

    // Sends the next request; false when the loop has ended.
    bool send() {
        if (repeatRequest == 0) {
            return false;
        }
        repeatRequest = 0;
        Request request;
        request.proxyLine = negotiation.proxyAuthorizationLine(host).cStr();
        request.wwwLine = negotiation.authorizationLine(host).cStr();
        request.newSocket = reopenSocket != 0;
        request.keepAlive = negotiation.wantsKeepAlive();
        reopenSocket = 0;
        requests.push_back(request);
        return true;
    }

    // The response to the last request: a status with its challenge fields
    // and declared length, optionally after an interim 100.
    void respond(int32_t status, const std::vector<std::string>& fields = {}, int32_t length = 10,
                 bool interimFirst = false) {
        if (interimFirst) {
            host.setResponse(100, {}, 0);
            negotiation.noteResponseStatus(100);
        }
        host.setResponse(status, fields, length);
        negotiation.noteResponseStatus(status);
        if (status == 401 || status == 407) {
            const Negotiation::Decision decision = status == 401
                                                       ? negotiation.handleUnauthorized(host)
                                                       : negotiation.handleProxyUnauthorized(host);
            repeatRequest = decision.repeatRequest;
            reopenSocket = decision.reopenSocket;
            result = repeatRequest != 0 ? 0 : status;
        } else {
            result = status;
        }
    }

    // Sends and answers every request with the same response until the loop
    // ends; the number of requests sent, stopping at limit.
    int runAgainst(int32_t status, const std::vector<std::string>& fields, int limit = 100) {
        while (static_cast<int>(requests.size()) < limit && send()) {
            respond(status, fields);
        }
        return static_cast<int>(requests.size());
    }

    const Request& last() const { return requests.back(); }

    Negotiation negotiation;
    FakeHost host;
    int32_t repeatRequest = 1;
    int32_t reopenSocket = 1;
    int32_t result = 20;
    std::vector<Request> requests;
};

const std::vector<std::string> kAllThree = {"NTLM", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
                                            "Basic realm=\"r\""};
const std::string kBasicAlice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n"; // alice:secret
const std::string kBasicPat = "Proxy-Authorization: Basic cGF0OnB3\r\n";     // pat:pw

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(KyAuthorizationNegotiation, StartsAndResetsWithNothingOffered) {
    Negotiation negotiation;
    for (KyAuthSide side : {kServer, kProxy}) {
        EXPECT_EQ(1, negotiation.getSide(side).challengeUnread);
        EXPECT_EQ(Negotiation::kNoHandshake, negotiation.getSide(side).authState);
    }
    Exchange exchange;
    exchange.send();
    exchange.respond(401, {"NTLM"});
    exchange.negotiation.reset();
    const Negotiation::SideState& server = exchange.negotiation.getSide(kServer);
    EXPECT_EQ(1, server.challengeUnread);
    EXPECT_EQ(0, server.offered[1] + server.offered[2] + server.offered[3]);
    EXPECT_EQ(Negotiation::kNoHandshake, server.authState);
    EXPECT_FALSE(exchange.negotiation.wantsKeepAlive());
}

// The first challenge decides what is offered; a table of challenge sets and
// routes against the flags and state that follow, with the Basic fallback on.
TEST(KyAuthorizationNegotiation, FirstChallengeOffersSchemesWithBasicAsLastResort) {
    struct Case {
        std::vector<std::string> fields;
        bool viaHttpProxy;
        int ntlm, digest, basic;
        int32_t state;
    };
    const Case cases[] = {
        {{"NTLM"}, false, 1, 0, 1, Negotiation::kSendNegotiate},
        {{"NTLM"}, true, 0, 0, 1, Negotiation::kNoHandshake},
        {{"Digest realm=\"r\", nonce=\"n\""}, false, 0, 1, 1, Negotiation::kNoHandshake},
        {{"Basic realm=\"r\""}, false, 0, 0, 1, Negotiation::kNoHandshake},
        {kAllThree, true, 0, 1, 1, Negotiation::kNoHandshake},
        {{"Negotiate abc"}, false, 0, 0, 0, Negotiation::kNoHandshake},
        {{}, false, 0, 0, 0, Negotiation::kNoHandshake},
    };
    for (const Case& c : cases) {
        Exchange exchange;
        exchange.host.viaHttpProxy = c.viaHttpProxy;
        exchange.host.basicFallback = true;
        exchange.send();
        exchange.respond(401, c.fields);
        const Negotiation::SideState& server = exchange.negotiation.getSide(kServer);
        SCOPED_TRACE(c.fields.empty() ? "(none)" : c.fields[0]);
        EXPECT_EQ(0, server.challengeUnread);
        EXPECT_EQ(c.ntlm, server.offered[1]);
        EXPECT_EQ(c.digest, server.offered[2]);
        EXPECT_EQ(c.basic, server.offered[3]);
        EXPECT_EQ(c.state, server.authState);
        EXPECT_EQ(c.basic, exchange.repeatRequest);
        EXPECT_EQ(1, exchange.reopenSocket);
    }
}

// The proxy may use NTLM whatever the route, also through an HTTP proxy.
TEST(KyAuthorizationNegotiation, ProxyKeepsNtlmThroughAnHttpProxy) {
    Exchange exchange;
    exchange.host.viaHttpProxy = true;
    exchange.send();
    exchange.respond(407, {"NTLM"});
    EXPECT_EQ(1, exchange.negotiation.getSide(kProxy).offered[1]);
    EXPECT_EQ(Negotiation::kSendNegotiate, exchange.negotiation.getSide(kProxy).authState);
    EXPECT_EQ(1, exchange.negotiation.getSide(kServer).challengeUnread);
}

TEST(KyAuthorizationNegotiation, NtlmLegsGoOnANewThenTheSameSocket) {
    Exchange exchange;
    exchange.send();
    exchange.respond(401, {"NTLM"});
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ("Authorization: NTLM TYPE1\r\n", exchange.last().wwwLine);
    EXPECT_TRUE(exchange.last().newSocket);
    EXPECT_TRUE(exchange.last().keepAlive);

    exchange.respond(401, {"NTLM  TlRMTVNTUAACAAAA  "});
    EXPECT_EQ(1, exchange.host.drains);
    EXPECT_EQ(Negotiation::kSendAnswer, exchange.negotiation.getSide(kServer).authState);
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ("Authorization: NTLM TYPE3\r\n", exchange.last().wwwLine);
    EXPECT_FALSE(exchange.last().newSocket);
    EXPECT_TRUE(exchange.last().keepAlive);
    // The scheme word is cut off and the rest trimmed.
    EXPECT_EQ("response TlRMTVNTUAACAAAA|alice|alice|secret", exchange.host.provider.calls.back());

    exchange.respond(200);
    EXPECT_EQ(Negotiation::kHandshakeDone, exchange.negotiation.getSide(kServer).authState);
    EXPECT_EQ("", std::string(exchange.negotiation.authorizationLine(exchange.host).cStr()));
    // A server handshake once begun keeps asking for Keep-Alive, done or not.
    EXPECT_TRUE(exchange.negotiation.wantsKeepAlive());
    EXPECT_FALSE(exchange.send());
}

TEST(KyAuthorizationNegotiation, InterimResponseCompletesTheHandshake) {
    Exchange exchange;
    exchange.host.basicFallback = true; // Basic shows what follows NTLM
    exchange.send();
    exchange.respond(407, {"NTLM"});
    exchange.send();
    exchange.respond(407, {"NTLM abc"});
    exchange.send();
    exchange.respond(407, {"NTLM"}, 10, /*interimFirst=*/true);
    // The 100 completed the handshake, so the 407 after it refuses NTLM.
    const Negotiation::SideState& proxy = exchange.negotiation.getSide(kProxy);
    EXPECT_EQ(0, proxy.offered[1]);
    EXPECT_EQ(Negotiation::kNoHandshake, proxy.authState);
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(kBasicPat, exchange.last().proxyLine);
    EXPECT_TRUE(exchange.last().newSocket);
}

TEST(KyAuthorizationNegotiation, ServerNtlmThroughHttpProxySendsBasicNotOffered) {
    Exchange exchange;
    exchange.host.viaHttpProxy = true;
    exchange.host.basicFallback = true;
    exchange.send();
    exchange.respond(401, {"NTLM"});
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(kBasicAlice, exchange.last().wwwLine);
    EXPECT_TRUE(exchange.host.provider.calls.empty());
}

// Regression: a side that offered NTLM or Digest but not Basic got the
// password in clear as Basic once its scheme failed. Now Basic goes only to a
// side that offered it, unless the fallback is asked for; every side and
// route, against a peer that refuses every answer.
TEST(KyAuthorizationNegotiation, BasicGoesOnlyToASideThatOfferedIt) {
    struct Case {
        int32_t status;
        std::vector<std::string> fields;
        bool viaHttpProxy;
        int requestsWithoutFallback; // none of them carries Basic
        int requestsWithFallback;    // the last one carries Basic
    };
    const std::string digest = "Digest realm=\"r\", nonce=\"n\"";
    const Case cases[] = {
        {401, {"NTLM"}, false, 3, 4},
        {401, {"NTLM"}, true, 1, 2}, // the server's NTLM is dropped at once
        {401, {digest}, false, 2, 3},
        {401, {digest}, true, 2, 3},
        {401, {"NTLM", digest}, false, 4, 5},
        {407, {"NTLM"}, true, 3, 4},
        {407, {digest}, true, 2, 3},
        {407, {"NTLM", digest}, true, 4, 5},
    };
    for (const Case& c : cases) {
        for (bool fallback : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.status << " " << c.fields[0] << " via proxy "
                                            << c.viaHttpProxy << " fallback " << fallback);
            Exchange exchange;
            exchange.host.viaHttpProxy = c.viaHttpProxy;
            exchange.host.basicFallback = fallback;
            const int sent = exchange.runAgainst(c.status, c.fields);
            EXPECT_EQ(fallback ? c.requestsWithFallback : c.requestsWithoutFallback, sent);
            EXPECT_EQ(c.status, exchange.result);
            for (int i = 0; i < sent; ++i) {
                const Request& request = exchange.requests[static_cast<size_t>(i)];
                const bool basicExpected = fallback && i == sent - 1;
                const std::string& line = c.status == 401 ? request.wwwLine : request.proxyLine;
                EXPECT_EQ(basicExpected, line.find(" Basic ") != std::string::npos) << i;
            }
        }
    }
}

TEST(KyAuthorizationNegotiation, BasicOnlyRetriesOnceThenGivesUp) {
    Exchange exchange;
    EXPECT_EQ(2, exchange.runAgainst(401, {"Basic realm=\"x\""}));
    EXPECT_EQ("", exchange.requests[0].wwwLine);
    EXPECT_EQ(kBasicAlice, exchange.requests[1].wwwLine);
    EXPECT_EQ(401, exchange.result);
    EXPECT_FALSE(exchange.requests[1].keepAlive);
}

TEST(KyAuthorizationNegotiation, DigestThenBasicEachOnANewSocket) {
    Exchange exchange;
    const std::string challenge = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    EXPECT_EQ(3, exchange.runAgainst(401, {challenge, "Basic realm=\"r\""}));
    const std::string& digestLine = exchange.requests[1].wwwLine;
    EXPECT_TRUE(startsWith(digestLine, "Authorization: Digest username=\"alice\", realm=\"r\", "
                                       "nonce=\"n\", uri=\"/dir/file.txt\", response=\""))
        << digestLine;
    EXPECT_TRUE(exchange.requests[1].newSocket);
    EXPECT_EQ(kBasicAlice, exchange.requests[2].wwwLine);
    EXPECT_TRUE(exchange.requests[2].newSocket);
    EXPECT_EQ(401, exchange.result);
}

// Digest is computed once, on the first challenge: a later challenge with
// another nonce does not change the text, and the proxy signs the whole URL.
TEST(KyAuthorizationNegotiation, DigestTextComesFromTheFirstChallengeOnly) {
    Exchange exchange;
    exchange.send();
    exchange.respond(407, {"Digest realm=\"p\", nonce=\"first\""});
    const std::string first = exchange.negotiation.getDigestCredentials(kProxy).cStr();
    EXPECT_NE(std::string::npos, first.find("nonce=\"first\""));
    EXPECT_NE(std::string::npos, first.find("uri=\"http://srv:80/dir/file.txt\""));
    exchange.send();
    EXPECT_EQ("Proxy-Authorization: Digest " + first + "\r\n", exchange.last().proxyLine);
    exchange.respond(407, {"Digest realm=\"p\", nonce=\"second\""});
    EXPECT_EQ(first, exchange.negotiation.getDigestCredentials(kProxy).cStr());
}

TEST(KyAuthorizationNegotiation, FailedDigestSendsNoLineAndIsDroppedNext) {
    Exchange exchange;
    exchange.host.basicFallback = true; // Basic shows that Digest was dropped
    exchange.send();
    exchange.respond(401, {"Digest realm=unquoted, nonce=\"n\""});
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ("", exchange.last().wwwLine);
    exchange.respond(401, {"Digest realm=unquoted, nonce=\"n\""});
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(kBasicAlice, exchange.last().wwwLine);
}

TEST(KyAuthorizationNegotiation, RefusedNtlmAnswerFallsBackToDigestThenBasic) {
    Exchange exchange;
    EXPECT_EQ(5, exchange.runAgainst(401, kAllThree));
    EXPECT_EQ("", exchange.requests[0].wwwLine);
    EXPECT_EQ("Authorization: NTLM TYPE1\r\n", exchange.requests[1].wwwLine);
    EXPECT_EQ("Authorization: NTLM TYPE3\r\n", exchange.requests[2].wwwLine);
    EXPECT_FALSE(exchange.requests[2].newSocket);
    EXPECT_TRUE(startsWith(exchange.requests[3].wwwLine, "Authorization: Digest "));
    EXPECT_TRUE(exchange.requests[3].newSocket);
    EXPECT_EQ(kBasicAlice, exchange.requests[4].wwwLine);
    EXPECT_EQ(401, exchange.result);
}

TEST(KyAuthorizationNegotiation, ChallengesWithoutKnownSchemeEndAtOnce) {
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{}, std::vector<std::string>{"Negotiate abc"}}) {
        Exchange proxied;
        EXPECT_EQ(1, proxied.runAgainst(407, fields));
        EXPECT_EQ(407, proxied.result);
        Exchange direct;
        EXPECT_EQ(1, direct.runAgainst(401, fields));
        EXPECT_EQ(401, direct.result);
    }
}

TEST(KyAuthorizationNegotiation, UserNameSplitsAtTheFirstBackslash) {
    struct Case {
        const char* name;
        const char* call;
    };
    const Case cases[] = {
        {"alice", "negotiate alice|alice|secret"},
        {"dom\\usr", "negotiate dom|usr|secret"},
        {"a\\b\\c", "negotiate a|b\\c|secret"},
        {"", "negotiate ||secret"},
    };
    for (const Case& c : cases) {
        Exchange exchange;
        exchange.host.wwwUser = c.name;
        exchange.send();
        exchange.respond(401, {"NTLM"});
        exchange.send();
        ASSERT_EQ(1u, exchange.host.provider.calls.size());
        EXPECT_EQ(c.call, exchange.host.provider.calls[0]);
    }
}

TEST(KyAuthorizationNegotiation, LowerCaseNtlmChallengeIsPassedWhole) {
    Exchange exchange;
    exchange.send();
    exchange.respond(401, {"NTLM"});
    exchange.send();
    exchange.respond(401, {"ntlm TlRMTVNT"});
    exchange.send();
    EXPECT_EQ("response ntlm TlRMTVNT|alice|alice|secret", exchange.host.provider.calls.back());
}

// An empty token leaves the line out; NTLM is dropped only after both legs
// went out empty, and Basic follows.
TEST(KyAuthorizationNegotiation, EmptyTokensSendNoLine) {
    Exchange exchange;
    exchange.host.basicFallback = true; // Basic shows that NTLM was dropped
    exchange.host.provider.emptyTokens = true;
    EXPECT_EQ(4, exchange.runAgainst(401, {"NTLM"}));
    EXPECT_EQ("", exchange.requests[1].wwwLine);
    EXPECT_EQ("", exchange.requests[2].wwwLine);
    EXPECT_EQ(kBasicAlice, exchange.requests[3].wwwLine);
}

TEST(KyAuthorizationNegotiation, MissingAuthenticatorsLeaveTheLinesOut) {
    Exchange exchange;
    exchange.host.withAuthenticators = false;
    EXPECT_EQ(5, exchange.runAgainst(401, kAllThree));
    for (const Request& request : exchange.requests) {
        EXPECT_EQ("", request.wwwLine);
    }
}

// The scheme each side's last request carried: NTLM stays the answer while
// its completed handshake needs no line; a line left out counts as none.
TEST(KyAuthorizationNegotiation, AnsweredSchemeIsThatOfTheLastLineSent) {
    Exchange exchange;
    exchange.send();
    EXPECT_EQ(0, exchange.negotiation.getAnsweredScheme(kServer));
    exchange.respond(401, {"NTLM"});
    exchange.send();
    exchange.respond(401, {"NTLM abc"});
    exchange.send();
    EXPECT_EQ(kAuthSchemeNtlm, exchange.negotiation.getAnsweredScheme(kServer));
    exchange.respond(407, {"Basic realm=\"p\""}); // completes the server's handshake
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ("", exchange.last().wwwLine);
    EXPECT_EQ(kAuthSchemeNtlm, exchange.negotiation.getAnsweredScheme(kServer));
    EXPECT_EQ(kAuthSchemeBasic, exchange.negotiation.getAnsweredScheme(kProxy));

    Exchange failed;
    failed.send();
    failed.respond(401, {"Digest realm=unquoted, nonce=\"n\""});
    failed.send();
    EXPECT_EQ(0, failed.negotiation.getAnsweredScheme(kServer));
}

// A 407 NTLM handshake, then a 401 of the server that falls back to Basic:
// the proxy's handshake starts again on the server's new socket.
TEST(KyAuthorizationNegotiation, ProxyNtlmRestartsWhenServerFallsBack) {
    Exchange exchange;
    exchange.host.viaHttpProxy = true;
    exchange.send();
    exchange.respond(407, {"NTLM"});
    exchange.send();
    EXPECT_EQ("Proxy-Authorization: NTLM TYPE1\r\n", exchange.last().proxyLine);
    EXPECT_TRUE(exchange.last().newSocket);
    exchange.respond(407, {"NTLM abc"});
    exchange.send();
    EXPECT_EQ("Proxy-Authorization: NTLM TYPE3\r\n", exchange.last().proxyLine);
    EXPECT_FALSE(exchange.last().newSocket);
    exchange.respond(401, {"Basic realm=\"r\""});
    EXPECT_EQ(Negotiation::kSendNegotiate, exchange.negotiation.getSide(kProxy).authState);
    EXPECT_EQ(0, exchange.negotiation.getSide(kProxy).challengeUnread);
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ("Proxy-Authorization: NTLM TYPE1\r\n", exchange.last().proxyLine);
    EXPECT_EQ(kBasicAlice, exchange.last().wwwLine);
    EXPECT_TRUE(exchange.last().newSocket);
    exchange.respond(407, {"NTLM def"});
    exchange.send();
    EXPECT_EQ("Proxy-Authorization: NTLM TYPE3\r\n", exchange.last().proxyLine);
    EXPECT_EQ(kBasicAlice, exchange.last().wwwLine);
    EXPECT_FALSE(exchange.last().newSocket);
    exchange.respond(200);
    EXPECT_EQ(200, exchange.result);
    EXPECT_FALSE(exchange.send());
}

// Regression: the proxy's answer token goes on the socket that carried its
// challenge, so its requests must not say "Connection: Close" either.
TEST(KyAuthorizationNegotiation, ProxyNtlmHandshakeAsksForKeepAlive) {
    Exchange exchange;
    exchange.send();
    EXPECT_FALSE(exchange.last().keepAlive);
    exchange.respond(407, {"NTLM"});
    exchange.send();
    EXPECT_TRUE(exchange.last().keepAlive);
    exchange.respond(407, {"NTLM abc"});
    exchange.send();
    EXPECT_TRUE(exchange.last().keepAlive);
    exchange.respond(401, {"Digest realm=\"r\", nonce=\"n\""});
    // The proxy handshake starts again for the Digest attempt.
    exchange.send();
    EXPECT_TRUE(exchange.last().keepAlive);
}

TEST(KyAuthorizationNegotiation, KeepAliveOnceTheServerHandshakeBeganAndWhileTheProxysRuns) {
    Exchange basic;
    basic.runAgainst(407, {"Basic realm=\"r\""});
    for (const Request& request : basic.requests) {
        EXPECT_FALSE(request.keepAlive);
    }
    Exchange done;
    done.send();
    done.respond(401, {"NTLM"});
    done.send();
    done.respond(401, {"NTLM abc"});
    done.send();
    done.respond(407, {"Basic realm=\"r\""}); // completes the server's handshake
    EXPECT_EQ(Negotiation::kHandshakeDone, done.negotiation.getSide(kServer).authState);
    done.send();
    EXPECT_TRUE(done.last().keepAlive);
    EXPECT_EQ("", done.last().wwwLine);
}

// The challenge-body rule: the declared length of the challenge and the other
// side's handshake decide whether its socket can carry the next request.
TEST(KyAuthorizationNegotiation, ChallengeBodyRuleKeepsBasicForTheSidePastItsFirstStep) {
    struct Case {
        int32_t contentLength;
        bool serverFirst; // which side is driven into its state first
        int32_t serverState;
        int32_t proxyState;
        int32_t reusable;
        int basicOnlySide; // -1 none, 0 server, 1 proxy
    };
    const Case cases[] = {
        {5, false, 2, 1, 1, -1}, {-1, true, 3, 1, 1, -1}, {0, true, 0, 0, 1, -1},
        {0, true, 1, 1, 1, -1},  {0, false, 1, 3, 0, 1},  {0, true, 1, 2, 0, 1},
        {0, false, 2, 1, 0, 0},  {0, true, 3, 1, 0, 0},   {0, true, 3, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.contentLength << " states "
                                        << c.serverState << "/" << c.proxyState);
        Exchange exchange;
        // Drives one side through its handshake up to the state.
        auto drive = [&](KyAuthSide side, int32_t target) {
            const int32_t status = side == kServer ? 401 : 407;
            if (target == 0) {
                return;
            }
            exchange.repeatRequest = 1;
            exchange.send();
            exchange.respond(status, {"NTLM"});
            if (target >= 2) {
                exchange.send();
                exchange.respond(status, {"NTLM abc"});
            }
            if (target == 3) {
                exchange.negotiation.noteResponseStatus(200);
            }
        };
        drive(c.serverFirst ? kServer : kProxy, c.serverFirst ? c.serverState : c.proxyState);
        drive(c.serverFirst ? kProxy : kServer, c.serverFirst ? c.proxyState : c.serverState);
        ASSERT_EQ(c.serverState, exchange.negotiation.getSide(kServer).authState);
        ASSERT_EQ(c.proxyState, exchange.negotiation.getSide(kProxy).authState);

        EXPECT_EQ(c.reusable, exchange.negotiation.mayReuseSocket(c.contentLength));
        if (c.basicOnlySide < 0) {
            continue;
        }
        for (KyAuthSide side : {kServer, kProxy}) {
            const Negotiation::SideState& state = exchange.negotiation.getSide(side);
            const bool basicOnly = c.basicOnlySide == static_cast<int>(side);
            EXPECT_EQ(basicOnly ? 0 : 1, state.challengeUnread);
            EXPECT_EQ(0, state.offered[1] + state.offered[2]);
            EXPECT_EQ(basicOnly ? 1 : 0, state.offered[3]);
            EXPECT_EQ(Negotiation::kNoHandshake, state.authState);
        }
    }
}

// ---- Bounds: hostile peers that challenge every request ----

TEST(KyAuthorizationNegotiation, ServerChallengingEveryRequestEndsAfterFiveRequests) {
    Exchange direct;
    EXPECT_EQ(5, direct.runAgainst(401, kAllThree));
    EXPECT_EQ(401, direct.result);
    Exchange proxied;
    proxied.host.viaHttpProxy = true;
    EXPECT_EQ(3, proxied.runAgainst(401, kAllThree));
    EXPECT_EQ(401, proxied.result);
}

TEST(KyAuthorizationNegotiation, ProxyChallengingEveryRequestEndsAfterFiveRequests) {
    Exchange exchange;
    exchange.host.viaHttpProxy = true;
    EXPECT_EQ(5, exchange.runAgainst(407, kAllThree));
    EXPECT_EQ(407, exchange.result);
}

// Every response a hostile peer can give: 401 or 407, with any set of the
// three challenges, with or without a declared body length, with or without
// an interim 100 before it.
struct HostileResponse {
    int32_t status;
    std::vector<std::string> fields;
    int32_t contentLength;
    bool interimFirst;
};

std::vector<HostileResponse> allHostileResponses() {
    std::vector<HostileResponse> responses;
    for (int32_t status : {401, 407}) {
        for (int mask = 0; mask < 8; ++mask) {
            std::vector<std::string> fields;
            for (int scheme = 0; scheme < 3; ++scheme) {
                if ((mask & (1 << scheme)) != 0) {
                    fields.push_back(kAllThree[scheme]);
                }
            }
            for (int32_t length : {0, 10}) {
                for (bool interim : {false, true}) {
                    responses.push_back({status, fields, length, interim});
                }
            }
        }
    }
    return responses;
}

// Longest run of requests from one state of the negotiation, over every
// sequence of hostile responses; the flags alone decide what follows.
class WorstCaseSearch {
public:
    explicit WorstCaseSearch(bool viaHttpProxy) : viaHttpProxy(viaHttpProxy) {}

    // The most requests the loop can send from this state; -1 when a
    // sequence of responses can bring the same state back (no bound).
    int longest(const Exchange& from) {
        const std::string key = keyOf(from);
        if (onPath.count(key) != 0) {
            return -1;
        }
        const auto known = memo.find(key);
        if (known != memo.end()) {
            return known->second;
        }
        onPath.insert(key);
        int best = 1; // this request
        int bestResponse = -1;
        for (size_t r = 0; r < responses.size(); ++r) {
            const HostileResponse& response = responses[r];
            Exchange next;
            copyState(from, next);
            next.send();
            next.respond(response.status, response.fields, response.contentLength,
                         response.interimFirst);
            if (next.repeatRequest == 0) {
                continue;
            }
            const int rest = longest(next);
            if (rest < 0) {
                onPath.erase(key);
                return -1;
            }
            if (1 + rest > best) {
                best = 1 + rest;
                bestResponse = static_cast<int>(r);
            }
        }
        onPath.erase(key);
        memo[key] = best;
        choice[key] = bestResponse;
        return best;
    }

    // The most requests a whole exchange can send.
    int fromTheStart() {
        Exchange exchange;
        exchange.host.viaHttpProxy = viaHttpProxy;
        return longest(exchange);
    }

    // The responses of one longest run, as "401 NDB len0 +100" items.
    std::string worstRun() {
        Exchange exchange;
        exchange.host.viaHttpProxy = viaHttpProxy;
        std::string run;
        for (;;) {
            const int r = choice[keyOf(exchange)];
            if (r < 0) {
                return run + "end";
            }
            const HostileResponse& response = responses[static_cast<size_t>(r)];
            run += std::to_string(response.status) + " ";
            for (const std::string& field : response.fields) {
                run += field[0];
            }
            run += response.contentLength == 0 ? " len0" : "";
            run += response.interimFirst ? " +100" : "";
            run += "; ";
            Exchange next;
            copyState(exchange, next);
            next.send();
            next.respond(response.status, response.fields, response.contentLength,
                         response.interimFirst);
            copyState(next, exchange);
        }
    }

private:
    static std::string keyOf(const Exchange& exchange) {
        std::string key;
        for (KyAuthSide side : {kServer, kProxy}) {
            const Negotiation::SideState& state = exchange.negotiation.getSide(side);
            key += std::to_string(state.challengeUnread) + std::to_string(state.offered[1]) +
                   std::to_string(state.offered[2]) + std::to_string(state.offered[3]) +
                   std::to_string(state.authState) + ",";
        }
        return key + std::to_string(exchange.reopenSocket);
    }
    void copyState(const Exchange& from, Exchange& to) const {
        to.negotiation = from.negotiation;
        to.repeatRequest = from.repeatRequest;
        to.reopenSocket = from.reopenSocket;
        to.host.viaHttpProxy = viaHttpProxy;
    }

    bool viaHttpProxy;
    std::vector<HostileResponse> responses = allHostileResponses();
    std::map<std::string, int> memo;
    std::map<std::string, int> choice;
    std::set<std::string> onPath;
};

// The longest runs, found by the search below. Through an HTTP proxy: the
// proxy's NTLM completes, each server fallback (Digest, then Basic) restarts
// it, and the proxy finally refuses NTLM, Digest and Basic: 9 requests.
// Direct (or through SOCKS), where a 407 is hostile anyway: the server's NTLM
// legs come first, then the same proxy pattern: 11 requests.
constexpr int kWorstCaseThroughProxy = 9;
constexpr int kWorstCaseDirect = 11;

TEST(KyAuthorizationNegotiation, WorstCaseOfBothSidesChallengingIsBounded) {
    WorstCaseSearch throughProxy(true);
    EXPECT_EQ(kWorstCaseThroughProxy, throughProxy.fromTheStart()) << throughProxy.worstRun();
    WorstCaseSearch direct(false);
    EXPECT_EQ(kWorstCaseDirect, direct.fromTheStart()) << direct.worstRun();
}

} // namespace
} // namespace LW_HTTP
