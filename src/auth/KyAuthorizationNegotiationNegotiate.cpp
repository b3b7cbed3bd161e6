// The Negotiate (SPNEGO, RFC 4559) legs of the authorization negotiation.
// Each side moves the same way (the proxy's on 407):
//
//   from  event                                               to  also
//   0     first challenge offers Negotiate and the host uses   1  repeat on a new socket
//         it for the side
//   1     the line is built: the context starts and gives a    2  a context that cannot start
//         token                                                   (no ticket, no mechanism)
//                                                                 drops Negotiate: the next
//                                                                 scheme's line goes instead
//   2     a challenge "Negotiate TOKEN" within the bounds of   3  body drained; the next token
//         legs and size                                           goes on the same socket
//   3     the line is built from that token                    2
//   2     a challenge without a token, past the bounds, or     0  Negotiate dropped; the next
//         whose body cannot be drained                            scheme goes on a new socket
//   2     any response other than the side's challenge,        4  no line any more; a final
//         seen by noteResponseStatus                              token goes to the context
//   4     (proxy only) a new socket to the proxy               1  a new context
//   any   reset                                                0
#include "auth/KyAuthorizationNegotiation.h"

#include "auth/KyNegotiateContext.h"
#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr char kNegotiateWord[] = "negotiate";

bool startsWithNegotiateWord(const KySimpleString& value) {
    for (uint64_t i = 0; i + 1 < sizeof kNegotiateWord; ++i) {
        if (i >= value.length() || toLowerChar(value.charAt(i)) != kNegotiateWord[i]) {
            return false;
        }
    }
    return true;
}

// The token after the scheme word of "Negotiate TOKEN", blanks cut off; ""
// for a bare "Negotiate" (or anything else).
KySimpleString negotiateTokenOf(const KySimpleString& challenge) {
    const KySimpleString value = trim(challenge);
    const uint64_t wordLength = sizeof kNegotiateWord - 1;
    if (value.length() <= wordLength || !startsWithNegotiateWord(value)) {
        return KySimpleString();
    }
    const char after = value.charAt(wordLength);
    if (after != ' ' && after != '\t') {
        return KySimpleString();
    }
    return trim(value.substr(wordLength));
}

} // namespace

void KyAuthorizationNegotiation::moveNegotiateTo(KyAuthSide side, NegotiateState state) {
    sides[index(side)].negotiateState = state;
}

KySimpleString KyAuthorizationNegotiation::negotiateToken(KyNegotiationHost& host,
                                                          KyAuthSide side) {
    SideState& state = sides[index(side)];
    KyNegotiateContext* context = host.getNegotiateContext(side);
    KySimpleString token;
    if (context != nullptr && state.negotiateLegs < kMaxNegotiateLegs) {
        const KySimpleString input =
            state.negotiateState == kNegotiateContinue
                ? negotiateTokenOf(host.getChallenge(side, kAuthSchemeNegotiate))
                : KySimpleString();
        const KyNegotiateContext::Step step =
            context->step(host.getServiceHost(side), host.getUserName(side), host.getPassword(side),
                          input, token);
        if (step == KyNegotiateContext::kStepFailed) {
            token = KySimpleString();
        }
    }
    if (token.isEmpty()) {
        dropNegotiate(host, side);
        return token;
    }
    ++state.negotiateLegs;
    moveNegotiateTo(side, kNegotiateSent);
    return token;
}

bool KyAuthorizationNegotiation::continuesNegotiate(KyNegotiationHost& host, KyAuthSide side) {
    const SideState& state = sides[index(side)];
    if (state.negotiateState != kNegotiateSent || state.negotiateLegs >= kMaxNegotiateLegs) {
        return false;
    }
    const KySimpleString token = negotiateTokenOf(host.getChallenge(side, kAuthSchemeNegotiate));
    if (token.isEmpty() || token.length() > kMaxNegotiateTokenBytes) {
        return false;
    }
    return host.drainChallengeBody();
}

void KyAuthorizationNegotiation::dropNegotiate(KyNegotiationHost& host, KyAuthSide side) {
    sides[index(side)].offered[kAuthSchemeNegotiate] = 0;
    moveNegotiateTo(side, kNegotiateIdle);
    KyNegotiateContext* context = host.getNegotiateContext(side);
    if (context != nullptr) {
        context->reset();
    }
}

bool KyAuthorizationNegotiation::acceptsFinalToken(KyNegotiationHost& host, KyAuthSide side) {
    if (sides[index(side)].negotiateState != kNegotiateDone) {
        return true;
    }
    const KySimpleString token = negotiateTokenOf(host.getFinalNegotiate(side));
    if (token.isEmpty()) {
        return true; // a peer that sends nothing back leaves mutual authentication to it
    }
    KyNegotiateContext* context = host.getNegotiateContext(side);
    if (context == nullptr || token.length() > kMaxNegotiateTokenBytes) {
        return false;
    }
    KySimpleString reply;
    const KyNegotiateContext::Step step = context->step(
        host.getServiceHost(side), host.getUserName(side), host.getPassword(side), token, reply);
    // The context must be complete with this token, with nothing more to say.
    return step == KyNegotiateContext::kStepComplete && reply.isEmpty();
}

} // namespace LW_HTTP
