#ifndef KYHTTP_AUTH_KYAUTHORIZATIONNEGOTIATION_H
#define KYHTTP_AUTH_KYAUTHORIZATIONNEGOTIATION_H

#include <cstdint>

#include "auth/KyNegotiationHost.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Answers the 401 of an origin server and the 407 of an HTTP proxy: keeps for
// each side the schemes still worth trying (NTLM preferred, then Digest, then
// Basic; Negotiate before them all when the host asks for it), drives the two
// legs of the NTLM handshake and the legs of Negotiate, and writes the
// "Authorization: " and "Proxy-Authorization: " lines of the next request.
// It reads and does everything else through a KyNegotiationHost and holds no
// pointer to it between calls.
class KyAuthorizationNegotiation {
public:
    // The NTLM handshake of one side.
    enum HandshakeState : int32_t {
        kNoHandshake = 0,   // the line follows the offered schemes (Digest, Basic or none)
        kSendNegotiate = 1, // NTLM chosen: the next line carries a negotiate token (type 1)
        kSendAnswer = 2,    // challenge (type 2) read: the answer (type 3) goes on that socket
        kHandshakeDone = 3, // a response other than the challenge followed the answer: no line
    };

    // The Negotiate handshake of one side.
    enum NegotiateState : int32_t {
        kNegotiateIdle = 0,     // Negotiate not chosen
        kNegotiateStart = 1,    // the next line starts a new context
        kNegotiateSent = 2,     // a token went; the answer continues, completes or refuses it
        kNegotiateContinue = 3, // the challenge carried the next token: answer on that socket
        kNegotiateDone = 4,     // a response other than the challenge followed a token: no line
    };
    // Tokens one side's context may send: Kerberos needs one, NTLM inside
    // SPNEGO three; a peer that challenges on and on is refused after this.
    static constexpr int32_t kMaxNegotiateLegs = 6;
    // Base64 bytes of a peer's token that are read: Kerberos tickets with
    // large group lists stay far below it.
    static constexpr uint64_t kMaxNegotiateTokenBytes = 64 * 1024;

    // The negotiation block of one side. offered is indexed by the scheme
    // numbers 1 (NTLM), 2 (Digest), 3 (Basic) and 4 (Negotiate); index 0 is
    // unused.
    struct SideState {
        int32_t challengeUnread = 1; // 1 until the first challenge of the negotiation is read
        int32_t offered[5] = {0, 0, 0, 0, 0};
        int32_t authState = kNoHandshake;
        int32_t negotiateState = kNegotiateIdle;
        int32_t negotiateLegs = 0; // tokens sent by the side's current context
    };

    // What a handler leaves for the connect loop. Without repeatRequest the
    // exchange ends with the challenge's status (401 or 407).
    struct Decision {
        int32_t repeatRequest = 0;
        int32_t reopenSocket = 1;
    };

    // Starts as reset() leaves it, with both Digest texts empty.
    KyAuthorizationNegotiation() = default;

    // Both challenges to be read again, nothing offered, no handshake under
    // way. The Digest texts stay until the next first challenge replaces them.
    void reset();

    // After a 401 / 407 has been parsed: reads the side's stored challenges,
    // drops the scheme that just failed, may drain the challenge body through
    // the host, and says whether and on which socket to send again.
    Decision handleUnauthorized(KyNegotiationHost& host);
    Decision handleProxyUnauthorized(KyNegotiationHost& host);

    // "" or one complete line ending in CR LF. An empty token or Digest text
    // leaves the line out; the attempt still counts.
    KySimpleString authorizationLine(KyNegotiationHost& host);
    KySimpleString proxyAuthorizationLine(KyNegotiationHost& host);

    // A proxy's NTLM authenticates one socket: before a request to the proxy
    // on a new socket, a handshake of the proxy's that was complete starts
    // again (NTLM offered, its challenge not read again). Nothing otherwise.
    void restartProxyHandshake();

    // Called by the connect loop for every parsed response, an interim 100
    // included: a response other than the side's challenge that follows an
    // NTLM answer completes that side's handshake.
    void noteResponseStatus(int32_t status);

    // The challenge-body rule, given the declared Content-Length of the
    // challenge just read (any value but 0 for a chunked body): 1 when its
    // socket may carry the next request. 0 when the length is unknown (0)
    // while the other side is past its first NTLM step; the negotiation then
    // starts again with Basic alone for that other side, on a new socket.
    int32_t mayReuseSocket(int32_t contentLength);

    // True once the server's NTLM handshake has begun (any state but 0), and
    // while the proxy's is under way (state 1 or 2): the next leg of either
    // needs the socket kept open, so the request asks for
    // "Connection: Keep-Alive" rather than "Connection: Close".
    bool wantsKeepAlive() const;

    // On a final answer that ends the exchange well (the 200, or the
    // CONNECT's 200 for the proxy): a Negotiate token the side sends back
    // goes to its context, which must accept it. False when it does not:
    // the peer did not prove who it is. True with no token, or no Negotiate.
    bool acceptsFinalToken(KyNegotiationHost& host, KyAuthSide side);

    const SideState& getSide(KyAuthSide side) const { return sides[index(side)]; }
    // The same block, writable, for tests that start from a given state; the
    // negotiation itself changes a handshake state only through moveTo.
    SideState& editSide(KyAuthSide side) { return sides[index(side)]; }
    // The scheme number whose credentials the side's last request carried
    // (kept while a completed NTLM handshake needs no line), 0 for none.
    int32_t getAnsweredScheme(KyAuthSide side) const { return answeredScheme[index(side)]; }
    // The Digest credentials computed on the side's first challenge, or "".
    const KySimpleString& getDigestCredentials(KyAuthSide side) const {
        return digestCredentials[index(side)];
    }

private:
    static int32_t index(KyAuthSide side) { return side == KyAuthSide::server ? 0 : 1; }
    // The scheme the side tries next: Negotiate when offered, else the
    // lowest number offered; 0 for none.
    static int32_t lowestOffered(const SideState& state);

    Decision handleChallenge(KyNegotiationHost& host, KyAuthSide side);
    void readFirstChallenge(KyNegotiationHost& host, KyAuthSide side);
    void prepareDigest(KyNegotiationHost& host, KyAuthSide side);
    KySimpleString credentialsFor(KyNegotiationHost& host, KyAuthSide side, const char*& word);
    KySimpleString ntlmToken(KyNegotiationHost& host, KyAuthSide side);
    // The next Negotiate token of the side, or "" when its context cannot
    // give one; Negotiate is then dropped for the side.
    KySimpleString negotiateToken(KyNegotiationHost& host, KyAuthSide side);
    // After a challenge that followed a Negotiate token: true when it carries
    // the next token and the socket may carry the answer.
    bool continuesNegotiate(KyNegotiationHost& host, KyAuthSide side);
    void dropNegotiate(KyNegotiationHost& host, KyAuthSide side);
    // Every change of a Negotiate state passes through here.
    void moveNegotiateTo(KyAuthSide side, NegotiateState state);
    KySimpleString authLine(KyNegotiationHost& host, KyAuthSide side, const char* fieldName);
    // Every change of an NTLM handshake state passes through here.
    void moveTo(KyAuthSide side, HandshakeState state);

    SideState sides[2];
    KySimpleString digestCredentials[2];
    int32_t answeredScheme[2] = {0, 0};
};

} // namespace LW_HTTP

#endif
