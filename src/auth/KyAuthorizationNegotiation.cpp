#include "auth/KyAuthorizationNegotiation.h"

#include <cstring>

#include "auth/KyAuthenticator.h"
#include "auth/KyNTLMTokens.h"
#include "auth/KySecurityProvider.h"
#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;
// The challenge-body rule looks at the proxy before the server.
constexpr KyAuthSide kProxyThenServer[] = {KyAuthSide::proxy, KyAuthSide::server};

// The next Negotiate leg needs the socket the last one ran on.
bool negotiateUnderWay(const KyAuthorizationNegotiation::SideState& state) {
    return state.negotiateState == KyAuthorizationNegotiation::kNegotiateStart ||
           state.negotiateState == KyAuthorizationNegotiation::kNegotiateSent ||
           state.negotiateState == KyAuthorizationNegotiation::kNegotiateContinue;
}

// The line, or "" when memory ran out on the way, so that a cut line never
// reaches the request.
KySimpleString joinLine(const char* fieldName, const char* word,
                        const KySimpleString& credentials) {
    KyJoinedText line;
    line.add(fieldName).add(word).add(" ").add(credentials).add("\r\n");
    return line.take();
}

} // namespace

// The NTLM handshake of each side (the proxy's moves the same way on 407):
//
//   from  event                                               to  also
//   0     first challenge offers NTLM (for the server: not     1  repeat on a new socket with
//         through an HTTP proxy)                                  the negotiate token
//   1     challenge while NTLM is the lowest offered scheme    2  body drained; repeat on the
//                                                                 same socket with the answer
//   1     the same, but its body cannot be drained (no         0  NTLM dropped; the next scheme
//         length, too long, not framed)                           goes on a new socket
//   2     any response other than the side's challenge (an     3  no line any more
//         interim answer included), seen by noteResponseStatus
//   2, 3  challenge while NTLM is the lowest offered scheme    0  NTLM dropped; the next scheme
//                                                                 goes on a new socket
//   3     (proxy only) a 401 after which the server falls      1  proxy NTLM offered again, its
//         back to Digest or Basic, or a new socket to the         challenge not re-read
//         proxy for a CONNECT (restartProxyHandshake)
//   any   reset (also by the challenge-body rule)              0  challenges to be read again
void KyAuthorizationNegotiation::moveTo(KyAuthSide side, HandshakeState state) {
    sides[index(side)].authState = state;
}

void KyAuthorizationNegotiation::reset() {
    for (KyAuthSide side : kProxyThenServer) {
        SideState& state = sides[index(side)];
        state.challengeUnread = 1;
        for (int32_t& flag : state.offered) {
            flag = 0;
        }
        moveTo(side, kNoHandshake);
        moveNegotiateTo(side, kNegotiateIdle);
    }
}

int32_t KyAuthorizationNegotiation::lowestOffered(const SideState& state) {
    if (state.offered[kAuthSchemeNegotiate] != 0) {
        return kAuthSchemeNegotiate;
    }
    for (int32_t scheme = kAuthSchemeNtlm; scheme <= kAuthSchemeBasic; ++scheme) {
        if (state.offered[scheme] != 0) {
            return scheme;
        }
    }
    return 0;
}

KyAuthorizationNegotiation::Decision
KyAuthorizationNegotiation::handleUnauthorized(KyNegotiationHost& host) {
    return handleChallenge(host, KyAuthSide::server);
}

KyAuthorizationNegotiation::Decision
KyAuthorizationNegotiation::handleProxyUnauthorized(KyNegotiationHost& host) {
    return handleChallenge(host, KyAuthSide::proxy);
}

KyAuthorizationNegotiation::Decision
KyAuthorizationNegotiation::handleChallenge(KyNegotiationHost& host, KyAuthSide side) {
    SideState& state = sides[index(side)];
    if (state.challengeUnread == 1) {
        readFirstChallenge(host, side);
    } else {
        // The scheme with the lowest number was the one just tried.
        const int32_t tried = lowestOffered(state);
        if (tried == kAuthSchemeDigest || tried == kAuthSchemeBasic) {
            state.offered[tried] = 0;
        } else if (tried == kAuthSchemeNegotiate) {
            if (continuesNegotiate(host, side)) {
                moveNegotiateTo(side, kNegotiateContinue);
            } else {
                dropNegotiate(host, side); // refused, or no socket for the next leg
            }
        } else if (tried == kAuthSchemeNtlm && state.authState == kSendNegotiate &&
                   host.drainChallengeBody()) {
            // This challenge carries the NTLM type 2 message; the answer goes
            // on the same socket now that its body is out of the way.
            moveTo(side, kSendAnswer);
        } else if (tried == kAuthSchemeNtlm) {
            // The answer was refused, or the challenge's socket cannot carry it.
            state.offered[kAuthSchemeNtlm] = 0;
            moveTo(side, kNoHandshake);
        }
    }

    Decision decision;
    const int32_t next = lowestOffered(state);
    if (next == 0) {
        return decision;
    }
    decision.repeatRequest = 1;
    if (next == kAuthSchemeNtlm && state.authState == kSendAnswer) {
        decision.reopenSocket = 0;
    }
    if (next == kAuthSchemeNegotiate && state.negotiateState == kNegotiateContinue) {
        decision.reopenSocket = 0;
    }
    if (side == KyAuthSide::server && next != kAuthSchemeNtlm && decision.reopenSocket != 0) {
        // The server's next scheme needs a new socket, on which the proxy's
        // handshake starts again.
        restartProxyHandshake();
    }
    return decision;
}

void KyAuthorizationNegotiation::restartProxyHandshake() {
    SideState& proxy = sides[index(KyAuthSide::proxy)];
    if (proxy.authState == kHandshakeDone) {
        proxy.challengeUnread = 0;
        proxy.offered[kAuthSchemeNtlm] = 1;
        moveTo(KyAuthSide::proxy, kSendNegotiate);
    }
    // A Negotiate context authenticated the socket it ran on: a new one
    // starts again with a new context.
    if (proxy.negotiateState == kNegotiateDone) {
        proxy.challengeUnread = 0;
        proxy.offered[kAuthSchemeNegotiate] = 1;
        moveNegotiateTo(KyAuthSide::proxy, kNegotiateStart);
    }
}

void KyAuthorizationNegotiation::readFirstChallenge(KyNegotiationHost& host, KyAuthSide side) {
    SideState& state = sides[index(side)];
    state.challengeUnread = 0;
    // Without a user name for the side there is nothing to answer with: the
    // exchange ends with the challenge's status, when the host asks for that.
    const bool unanswered = host.answersOnlyWithUserName() && host.getUserName(side).isEmpty();
    for (int32_t scheme = kAuthSchemeNtlm; scheme <= kAuthSchemeBasic; ++scheme) {
        state.offered[scheme] = unanswered || host.getChallenge(side, scheme).isEmpty() ? 0 : 1;
    }
    // Negotiate needs no user name: an empty one is the logged-on user.
    state.offered[kAuthSchemeNegotiate] =
        host.usesNegotiate(side) && !host.getChallenge(side, kAuthSchemeNegotiate).isEmpty() ? 1
                                                                                             : 0;
    if (state.offered[kAuthSchemeNegotiate] != 0) {
        state.negotiateLegs = 0;
        moveNegotiateTo(side, kNegotiateStart);
    }
    if (unanswered) {
        return;
    }
    // Basic goes only to a side that offered it, unless the host keeps it as
    // the last resort of every side that asks for NTLM or Digest.
    if ((state.offered[kAuthSchemeNtlm] != 0 || state.offered[kAuthSchemeDigest] != 0) &&
        host.allowsBasicFallback()) {
        state.offered[kAuthSchemeBasic] = 1;
    }
    // The proxy would not keep the server's NTLM legs on one socket.
    if (side == KyAuthSide::server && host.isViaHttpProxy()) {
        state.offered[kAuthSchemeNtlm] = 0;
    }
    if (state.offered[kAuthSchemeNtlm] != 0) {
        moveTo(side, kSendNegotiate);
    }
    if (state.offered[kAuthSchemeDigest] != 0) {
        prepareDigest(host, side);
    }
}

void KyAuthorizationNegotiation::prepareDigest(KyNegotiationHost& host, KyAuthSide side) {
    KyAuthenticator* digest = host.getDigestAuthenticator();
    if (digest == nullptr) {
        return;
    }
    const KySimpleString uri = host.getDigestUri(side);
    const KySimpleString challenge = trim(host.getChallenge(side, kAuthSchemeDigest));
    // The authenticator reads up to the first 0 byte: a challenge holding one
    // would be answered from what comes before it, so it is not answered.
    if (std::memchr(challenge.cStr(), 0, challenge.length()) != nullptr) {
        return;
    }
    const KySimpleString user = host.getUserName(side);
    const KySimpleString password = host.getPassword(side);
    KySimpleString credentials;
    // A failed computation keeps the earlier text (empty at first).
    if (digest->authenticate(challenge.cStr(), user.cStr(), password.cStr(),
                             host.getDigestMethod(side), uri.cStr(), credentials) > 0) {
        digestCredentials[index(side)] = credentials;
    }
}

KySimpleString KyAuthorizationNegotiation::authorizationLine(KyNegotiationHost& host) {
    return authLine(host, KyAuthSide::server, "Authorization: ");
}

KySimpleString KyAuthorizationNegotiation::proxyAuthorizationLine(KyNegotiationHost& host) {
    return authLine(host, KyAuthSide::proxy, "Proxy-Authorization: ");
}

KySimpleString KyAuthorizationNegotiation::authLine(KyNegotiationHost& host, KyAuthSide side,
                                                    const char* fieldName) {
    if (sides[index(side)].authState == kHandshakeDone ||
        sides[index(side)].negotiateState == kNegotiateDone) {
        return KySimpleString(); // the socket stays authenticated by NTLM or Negotiate
    }
    const char* word = nullptr;
    const KySimpleString credentials = credentialsFor(host, side, word);
    const KySimpleString line =
        credentials.isEmpty() ? KySimpleString() : joinLine(fieldName, word, credentials);
    answeredScheme[index(side)] = line.isEmpty() ? 0 : lowestOffered(sides[index(side)]);
    return line;
}

KySimpleString KyAuthorizationNegotiation::credentialsFor(KyNegotiationHost& host, KyAuthSide side,
                                                          const char*& word) {
    KySimpleString credentials;
    if (lowestOffered(sides[index(side)]) == kAuthSchemeNegotiate) {
        word = "Negotiate";
        credentials = negotiateToken(host, side);
        if (!credentials.isEmpty()) {
            return credentials;
        }
        // No context could start: the next offered scheme goes instead.
    }
    switch (lowestOffered(sides[index(side)])) {
    case kAuthSchemeBasic: {
        word = "Basic";
        KyAuthenticator* basic = host.getBasicAuthenticator();
        if (basic != nullptr) {
            const KySimpleString user = host.getUserName(side);
            const KySimpleString password = host.getPassword(side);
            basic->authenticate(nullptr, user.cStr(), password.cStr(), nullptr, nullptr,
                                credentials);
        }
        break;
    }
    case kAuthSchemeDigest:
        word = "Digest";
        credentials = digestCredentials[index(side)];
        break;
    case kAuthSchemeNtlm:
        word = "NTLM";
        credentials = ntlmToken(host, side);
        break;
    default:
        break;
    }
    return credentials;
}

KySimpleString KyAuthorizationNegotiation::ntlmToken(KyNegotiationHost& host, KyAuthSide side) {
    KySecurityProvider* provider = host.getSecurityProvider();
    if (provider == nullptr) {
        return KySimpleString();
    }
    KySimpleString domain;
    KySimpleString user;
    splitDomainUser(host.getUserName(side), domain, user);
    const KySimpleString password = host.getPassword(side);
    if (sides[index(side)].authState == kSendNegotiate) {
        return provider->negotiateToken(domain, user, password);
    }
    // Only the exact word "NTLM" is cut off: a challenge written "ntlm ..."
    // goes on whole, scheme word included.
    const KySimpleString challenge = ntlmChallengeText(host.getChallenge(side, kAuthSchemeNtlm));
    return provider->responseToken(challenge, domain, user, password);
}

void KyAuthorizationNegotiation::noteResponseStatus(int32_t status) {
    if (sides[index(KyAuthSide::server)].negotiateState == kNegotiateSent &&
        status != kStatusUnauthorized) {
        moveNegotiateTo(KyAuthSide::server, kNegotiateDone);
    }
    if (sides[index(KyAuthSide::proxy)].negotiateState == kNegotiateSent &&
        status != kStatusProxyAuthRequired) {
        moveNegotiateTo(KyAuthSide::proxy, kNegotiateDone);
    }
    if (sides[index(KyAuthSide::server)].authState == kSendAnswer &&
        status != kStatusUnauthorized) {
        moveTo(KyAuthSide::server, kHandshakeDone);
    }
    if (sides[index(KyAuthSide::proxy)].authState == kSendAnswer &&
        status != kStatusProxyAuthRequired) {
        moveTo(KyAuthSide::proxy, kHandshakeDone);
    }
}

int32_t KyAuthorizationNegotiation::mayReuseSocket(int32_t contentLength) {
    if (contentLength != 0) {
        return 1;
    }
    // Without a length the body runs to the peer's close: the socket is lost,
    // and with it any NTLM handshake past its first step.
    for (KyAuthSide side : kProxyThenServer) {
        const int32_t state = sides[index(side)].authState;
        if (state != kNoHandshake && state != kSendNegotiate) {
            reset();
            sides[index(side)].challengeUnread = 0;
            sides[index(side)].offered[kAuthSchemeBasic] = 1;
            return 0;
        }
    }
    return 1;
}

bool KyAuthorizationNegotiation::wantsKeepAlive() const {
    const int32_t proxyState = getSide(KyAuthSide::proxy).authState;
    return getSide(KyAuthSide::server).authState != kNoHandshake || proxyState == kSendNegotiate ||
           proxyState == kSendAnswer || negotiateUnderWay(getSide(KyAuthSide::server)) ||
           negotiateUnderWay(getSide(KyAuthSide::proxy));
}

} // namespace LW_HTTP
