// The Negotiate legs of the authorization negotiation under a hostile or
// endless peer: each text of the input is a response header block (401 or
// 407 with any Negotiate, NTLM or Basic challenges, or a final answer), parsed
// as the connection parses it and handed to the negotiation, whose lines go
// back out. The option bytes pick the sides that use Negotiate and how the
// context answers. Whatever the peer says, the rounds end within the bounds
// of the legs and the schemes, and no line carries a CR or LF but its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KyFuzzInput.h"
#include "auth/KyAuthorizationNegotiation.h"
#include "auth/KyNegotiateContext.h"
#include "auth/KySecurityProvider.h"
#include "foundation/KySimpleString.h"
#include "http/KyHttpResponseHeader.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

// Every round either sends a token of a bounded context or drops a scheme;
// a side has four schemes and a proxy restart, so this many rounds suffice.
constexpr int kRoundBound = 2 * (KyAuthorizationNegotiation::kMaxNegotiateLegs + 8);

class FuzzContext : public KyNegotiateContext {
public:
    explicit FuzzContext(uint8_t mode) : mode(mode) {}
    Step step(const KySimpleString&, const KySimpleString&, const KySimpleString&,
              const KySimpleString& input, KySimpleString& out) override {
        out = KySimpleString();
        const uint8_t pick = static_cast<uint8_t>(mode + input.length());
        if ((pick & 3) == 0) {
            return kStepFailed;
        }
        if ((pick & 3) == 1 && !input.isEmpty()) {
            return kStepComplete;
        }
        out = "dG9rZW4=";
        return kStepContinue;
    }
    void reset() override {}
    uint8_t mode;
};

class Provider : public KySecurityProvider {
public:
    int32_t load() override { return 0; }
    void unload() override {}
    KySimpleString negotiateToken(const KySimpleString&, const KySimpleString&,
                                  const KySimpleString&) override {
        return "TlRMTVNTUAABAAAA";
    }
    KySimpleString responseToken(const KySimpleString&, const KySimpleString&,
                                 const KySimpleString&, const KySimpleString&) override {
        return "TlRMTVNTUAADAAAA";
    }
};

class Host : public KyNegotiationHost {
public:
    Host(uint8_t options, KyHttpResponseHeader& header)
        : options(options),
          header(header), contexts{FuzzContext(options >> 2), FuzzContext(options >> 4)} {}
    KySimpleString getChallenge(KyAuthSide side, int32_t scheme) override {
        const bool proxy = side == KyAuthSide::proxy;
        if (scheme == kAuthSchemeNegotiate) {
            return header.getNegotiateChallenge(proxy);
        }
        return proxy ? header.getProxyAuthenticate(scheme) : header.getWwwAuthenticate(scheme);
    }
    KySimpleString getUserName(KyAuthSide) override { return (options & 0x40) ? "" : "alice"; }
    KySimpleString getPassword(KyAuthSide) override { return "pw"; }
    KySimpleString getDigestUri(KyAuthSide) override { return "/f"; }
    bool isViaHttpProxy() override { return (options & 0x80) != 0; }
    bool answersOnlyWithUserName() override { return true; }
    bool drainChallengeBody() override { return true; }
    KyAuthenticator* getBasicAuthenticator() override { return nullptr; }
    KyAuthenticator* getDigestAuthenticator() override { return nullptr; }
    KySecurityProvider* getSecurityProvider() override { return &provider; }
    bool usesNegotiate(KyAuthSide side) override {
        return (options & (side == KyAuthSide::server ? 1 : 2)) != 0;
    }
    KySimpleString getServiceHost(KyAuthSide) override { return "localhost"; }
    KyNegotiateContext* getNegotiateContext(KyAuthSide side) override {
        return &contexts[side == KyAuthSide::server ? 0 : 1];
    }
    KySimpleString getFinalNegotiate(KyAuthSide side) override {
        return header.getFinalNegotiate(side == KyAuthSide::proxy);
    }

    uint8_t options;
    KyHttpResponseHeader& header;
    Provider provider;
    FuzzContext contexts[2];
};

void checkLine(const KySimpleString& line) {
    for (uint64_t i = 0; i + 2 < line.length(); ++i) {
        check(line.charAt(i) != '\r' && line.charAt(i) != '\n', "a line break inside a line");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    KyHttpResponseHeader header{KySimpleString()};
    Host host(input.takeByte(), header);
    KyAuthorizationNegotiation negotiation;
    std::string block = input.takeText();
    int rounds = 0;
    // The last block is answered again and again, as an endless peer would.
    for (;;) {
        KySimpleString text;
        text.assignBytes(block.size(), block.data());
        header.parse(text);
        const int32_t status = header.getStatusCode();
        negotiation.noteResponseStatus(status);
        KyAuthorizationNegotiation::Decision decision;
        if (status == 401) {
            decision = negotiation.handleUnauthorized(host);
        } else if (status == 407) {
            decision = negotiation.handleProxyUnauthorized(host);
        } else {
            negotiation.acceptsFinalToken(host, KyAuthSide::server);
            negotiation.acceptsFinalToken(host, KyAuthSide::proxy);
            break;
        }
        if (decision.repeatRequest == 0) {
            break;
        }
        check(++rounds <= kRoundBound, "the negotiation does not end");
        checkLine(negotiation.proxyAuthorizationLine(host));
        checkLine(negotiation.authorizationLine(host));
        if (decision.reopenSocket != 0) {
            negotiation.restartProxyHandshake();
        }
        if (!input.atEnd()) {
            block = input.takeText();
        }
    }
    return 0;
}
