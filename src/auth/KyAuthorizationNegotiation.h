#ifndef KYHTTP_AUTH_KYAUTHORIZATIONNEGOTIATION_H
#define KYHTTP_AUTH_KYAUTHORIZATIONNEGOTIATION_H

#include <cstdint>

#include "auth/KyNegotiationHost.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Answers the 401 of an origin server and the 407 of an HTTP proxy: keeps for
// each side the schemes still worth trying (NTLM preferred, then Digest, then
// Basic), drives the two legs of the NTLM handshake, and writes the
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

    // The negotiation block of one side. offered is indexed by the scheme
    // numbers 1 (NTLM), 2 (Digest) and 3 (Basic); index 0 is unused.
    struct SideState {
        int32_t challengeUnread = 1; // 1 until the first challenge of the negotiation is read
        int32_t offered[4] = {0, 0, 0, 0};
        int32_t authState = kNoHandshake;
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
    static int32_t lowestOffered(const SideState& state);

    Decision handleChallenge(KyNegotiationHost& host, KyAuthSide side);
    void readFirstChallenge(KyNegotiationHost& host, KyAuthSide side);
    void prepareDigest(KyNegotiationHost& host, KyAuthSide side);
    KySimpleString credentialsFor(KyNegotiationHost& host, KyAuthSide side, const char*& word);
    KySimpleString ntlmToken(KyNegotiationHost& host, KyAuthSide side);
    KySimpleString authLine(KyNegotiationHost& host, KyAuthSide side, const char* fieldName);
    // Every change of an NTLM handshake state passes through here.
    void moveTo(KyAuthSide side, HandshakeState state);

    SideState sides[2];
    KySimpleString digestCredentials[2];
    int32_t answeredScheme[2] = {0, 0};
};

} // namespace LW_HTTP

#endif
