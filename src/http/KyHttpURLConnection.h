#ifndef KYHTTP_HTTP_KYHTTPURLCONNECTION_H
#define KYHTTP_HTTP_KYHTTPURLCONNECTION_H

#include <cstdint>

#include "auth/KyAuthorizationNegotiation.h"
#include "auth/KyNegotiationHost.h"
#include "foundation/KySimpleString.h"
#include "http/KyURLConnection.h"
#include "net/KyTlsSessionInfo.h"

namespace LW_HTTP {

class KySocket;
class KyTlsSocket;
class KyHttpResponseHeader;
class KyBasicAuthenticator;
class KyDigestAuthenticator;
class KyNTLMAuthenticator;
class KySecurityProvider;
class KyNegotiateContext;
class KyJoinedText;
class KyTraceSink;
class KyTlsSessionCache;
struct KyProxyRoute;

// One HTTP/1.1 GET exchange: straight to the origin server, through an HTTP
// proxy (absolute request target) or through a SOCKS proxy (the socket
// tunnels), as the configuration says. connect runs attempts while the
// authorization negotiation asks for them; each attempt writes the request,
// reads the response header (never past its blank line) and dispatches on its status.
//
// An https URL (when the configuration allows it) goes over a TLS layer
// whose inner socket is the route's: direct, a SOCKS tunnel, or a tunnel
// that a CONNECT exchange opens through the HTTP proxy, after which the
// requests inside it are those of a direct route (KyHttpURLConnectionTunnel.cpp).
//
// Owns the response header, the three authenticators, the security provider,
// its texts and one reference to the socket; the socket object is made once
// and reopened for every new attempt. It is the host of its authorization
// negotiation (KyHttpURLConnectionAuth.cpp).
class KyHttpURLConnection : public KyURLConnection, private KyNegotiationHost {
public:
    // Any header bytes one attempt may take, interim 100 responses and
    // skipped line ends included; a peer that sends more ends the exchange
    // with 24. Larger than any real server's header, small enough that a
    // hostile one cannot make the client hoard memory or read forever.
    static constexpr uint64_t kMaxResponseHeaderBytes = 256 * 1024;

    // Chooses the route from config and makes the socket, the response header
    // and the authenticators; a failed allocation leaves that pointer null
    // (a missing socket or header makes connect report 20). provider, the
    // source of NTLM tokens, is owned from here on; null takes this
    // platform's default (newDefaultSecurityProvider). route, when not
    // null, takes the place of the configuration's proxy settings (the
    // proxy user name and password still go to its proxy).
    KyHttpURLConnection(KyURL* url, KyDownloaderConfig* config,
                        KySecurityProvider* provider = nullptr,
                        const KyProxyRoute* route = nullptr);
    // Releases the socket reference, destroys the response header and the
    // authenticators, unloads and deletes the provider; the body stream
    // handed out is left alone.
    ~KyHttpURLConnection() override;

    int32_t connect() override;
    KyInputStream* getInputStream() override;
    int32_t setRequestMethod(const KySimpleString& method) override;
    int32_t setAuxiliaryText(const KySimpleString& text) override;
    void setTimeout(int32_t seconds) override;

    // The request text of the next attempt, as it goes out in one send.
    KySimpleString buildRequest();
    // True when every text of the caller's that a request of this connection
    // can carry may stand inside one request or header line (no CR, LF or 0
    // byte); otherwise connect sends nothing and reports 15.
    bool callerTextsAreSafe() const;

    // Hooks of the authorization negotiation (KyHttpURLConnectionAuth.cpp).
    // A negative value means the security provider is unavailable.
    int32_t loadSecurityProvider();
    void unloadSecurityProvider();
    // Both authorization lines: empty, or one header line ending in CR LF.
    KySimpleString proxyAuthorizationLine();
    KySimpleString authorizationLine();
    // After a parsed 401 / 407: leave the next step in repeatRequest and
    // reopenSocket, or give up with resultCode 401 / 407.
    void handleUnauthorized();
    void handleProxyUnauthorized();

    // Clears the negotiation: both challenges to be read again, nothing
    // offered, no NTLM handshake under way.
    void resetNegotiation();
    // On a 200 (proxy: a CONNECT's 200): false, with resultCode set, when a
    // Negotiate token sent back is refused by the side's context.
    bool acceptsFinalNegotiate(KyAuthSide side);
    // 0 when a challenge answered without a declared body length, met past
    // the first NTLM step, forces a new socket; the negotiation then starts
    // again with Basic alone on that side. Else 1.
    int32_t mayReuseSocket();
    // Discards the body of the challenge just parsed (by its length or its
    // chunks) so that the socket can carry the next request, or asks for a
    // new socket when the challenge-body rule drops the negotiation. False
    // when the body cannot be drained: it has no length, is longer than
    // kMaxDrainedChallengeBytes, or is not framed (then NTLM is dropped).
    bool drainChallengeBody() override;

    // A challenge body is a short page; a longer one is not read (bounded
    // only by the time-outs), and its socket is given up.
    static constexpr int64_t kMaxDrainedChallengeBytes = 1024 * 1024;
    // The scheme number (1 NTLM, 2 Digest, 3 Basic) whose credentials the
    // last request carried to the server or the proxy; 0 for none.
    int32_t getAnsweredScheme(KyAuthSide side) const { return negotiation.getAnsweredScheme(side); }
    // The last code the socket recorded (KySocket's lastError); 0 without a
    // socket. While a TLS route's inner socket carried the exchange (its
    // connect, a CONNECT exchange), that socket's.
    int32_t getSocketError() const;
    // The socket that made the TCP connection (a TLS route's inner one); null without one.
    const KySocket* getConnectingSocket() const;
    // https: what the TLS handshake agreed on; empty texts for http and
    // before a handshake succeeded.
    KyTlsSessionInfo getTlsSessionInfo() const;
    // https through an HTTP proxy: the status of the CONNECT answer that
    // ended the exchange (anything but 2xx, 407 included), else 0.
    int32_t getTunnelRefusedStatus() const { return tunnelRefusedStatus; }
    // The Location of the response that ended the last connect ("" when it
    // had none, or no response was parsed).
    KySimpleString getLocation() const;
    // For a redirect to an origin other than the first URL's: the server's
    // credentials stay unused (a 401 is not answered), and the caller's
    // Authorization, Cookie and Host lines stay out of the requests.
    void setAtAnotherOrigin(bool another) { atAnotherOrigin = another; }
    // The millisecond of the platform's clock at which the whole-fetch
    // deadline falls, 0 for none. A fetch that follows a redirect hands it
    // to the next connection, whose connect then keeps it rather than
    // starting the deadline again.
    int64_t getDeadline() const;
    void setDeadline(int64_t clockMillisecond);
    // Carries the exchange on kept, an open socket of this route that an
    // earlier exchange left at the exact end of its response; its reference
    // is taken over. A request that fails on it before any byte of the
    // answer arrives goes out once more on a new socket.
    void useKeptSocket(KySocket* kept);
    // https: the handshakes of this connection resume the sessions of cache
    // (null: none), which must outlive the connection's socket.
    void useTlsSessionCache(KyTlsSessionCache* cache);
    // True when the last attempt ran on a socket handed in by useKeptSocket.
    bool ranOnKeptSocket() const { return keptSocketAnswered; }
    // Once the body stream has reached its end: the socket, with a reference
    // for the caller, when the configuration reuses connections and the
    // exchange may be followed by another on it (the body framed by its
    // length or chunks, neither side said close, HTTP/1.1 or HTTP/1.0 with
    // keep-alive); else null.
    KySocket* takeReusableSocket();
    // The status of the last final answer parsed, 0 for none.
    int32_t getStatusCode() const;
    // After a connect that made a body stream: 0 for a 2xx, else the status
    // whose body the stream carries (the configuration's acceptAnyStatus).
    int32_t getDeliveredResult() const;

protected:
    // (Re)opens the socket to the target, within the configured connect
    // phase when there is one: 1/0, with 22 when it cannot (or the route's
    // code of a TLS route).
    int32_t openSocket();
    // Closes and makes socket again and connects connecting (socket itself,
    // or its TLS layer's inner socket) to the target: 1/0 with 22.
    int32_t connectToTarget(KySocket& connecting);
    // 1 when the request went out whole; else 0 with 23 or 30 set.
    int32_t sendRequest();
    // Sends request in one call on httpSocket(): 1, or 0 with 23 or 30 set.
    int32_t sendText(const KySimpleString& request);
    // The next header block, or an empty text with 24 or 30 set.
    KySimpleString readHeaderBlock(uint64_t& headerBudget);
    // Header blocks until a final answer, interim answers skipped and each
    // status noted by the negotiation: its status, or 0 with 24, 25 or 30.
    int32_t readFinalAnswer();
    // The same within headerBudget, which shrinks by every byte received.
    int32_t readFinalAnswer(uint64_t& headerBudget);
    // The configuration's User-Agent text, or the built-in one.
    const char* userAgentText() const;
    // The socket that carries the HTTP bytes now: the TLS layer's inner
    // socket while onInnerSocket is set, else socket.
    KySocket* httpSocket() const;
    // Drains a chunked challenge body of at most kMaxDrainedChallengeBytes;
    // false when it is longer, cut short or broken.
    bool drainChunkedChallengeBody();
    // After a 200: the body stream for the response just parsed, framed by
    // its Transfer-Encoding, else its Content-Length, else the peer's close.
    // 1, also when no memory was left for the stream (the fetch reports 5);
    // 0 with 25 when the framing cannot be read: a transfer coding other than
    // chunked, or a Content-Length that is not one number.
    int32_t makeInputStream();
    // One attempt from the request to the dispatch; 1 after a 200, else 0.
    int32_t attempt();
    // The request and the final answer of an attempt on the open socket:
    // the status, or 0 with the failure's code.
    int32_t exchange();
    // After a failed exchange on a kept socket that nothing was read from:
    // true when the attempt is to be made again on a new socket.
    bool mayResendOnNewSocket(bool answerBegan);
    // True when a field of that name holds token in its comma-separated list.
    bool responseSays(const char* name, const char* token) const;
    // With a byte range asked, after a 200 or 206: the body stream of a 206
    // that starts at the range's first byte, else 0 with kFetchRangeNotHonoured.
    int32_t answerToRange(int32_t status);
    // True when the answer just parsed ends with its header (HEAD, 204, 304).
    bool answerHasNoBody() const;
    // Adds the caller's lines of that name that this connection carries,
    // with CR LF, and tells whether there were any: they then take the place
    // of the request's own line ("Name:" alone just removes it).
    bool addCallersLines(KyJoinedText& request, const char* name);
    // The caller's lines whose names the request does not carry itself.
    void addCallersOtherLines(KyJoinedText& request);
    // True when the caller's line may go into this connection's requests:
    // Authorization, Cookie and Host lines only to the first URL's origin.
    bool mayCarry(const KySimpleString& callersLine) const;
    // True when the caller wrote a line of that name that this connection
    // carries; it then takes the place of the negotiation's line.
    bool carriesCallersLine(const char* name) const;
    // Hands the lines of text (a request, or a header block) to the trace.
    void traceRequest(const KySimpleString& request);
    void traceHeaderBlock(const KySimpleString& block);

    // The TLS route (KyHttpURLConnectionTunnel.cpp).
    // A TLS layer over inner (whose reference it takes over) with the
    // configuration's CA file and insecure flag; null when none can be made.
    KySocket* wrapInTls(KySocket* inner);
    // openSocket of a TLS route: the inner socket's connect, the CONNECT
    // exchange through an HTTP proxy, then the handshake with the URL's
    // host. 1/0 with 22, the CONNECT's code or a TLS code (30, 32 to 35).
    int32_t openTlsRoute();

    // The CONNECT exchange on the inner socket, just connected: asks the HTTP
    // proxy for a tunnel to the URL's host and port and answers its 407s
    // until it opens one (2xx). 1, or 0 with the code of the failure, the
    // status of a refusal among them.
    int32_t openTunnel();
    // "CONNECT host:port", its Host, User-Agent and Proxy-Authorization.
    KySimpleString buildConnectRequest();
    // The URL's host:port, which a CONNECT asks for and its Digest answer
    // signs; "" when memory ran out.
    KySimpleString connectTarget() const;

    int32_t viaHttpProxy = 0;
    KyHttpResponseHeader* responseHeader = nullptr;
    KySocket* socket = nullptr;
    KySimpleString targetHost;
    int32_t targetPort = 0;
    int32_t repeatRequest = 1;
    int32_t reopenSocket = 1;
    // https through an HTTP proxy: a CONNECT exchange opens each socket, and
    // the requests inside the tunnel go as on a direct route.
    int32_t tunnelThroughProxy = 0;
    // socket as its TLS layer (no reference of its own); null for http.
    KyTlsSocket* tlsSocket = nullptr;
    // 1 from a TLS route's inner connect until its handshake begins.
    int32_t onInnerSocket = 0;
    int32_t tunnelRefusedStatus = 0;

    KyBasicAuthenticator* basicAuthenticator = nullptr;
    KyDigestAuthenticator* digestAuthenticator = nullptr;
    KyNTLMAuthenticator* ntlmAuthenticator = nullptr;
    KySecurityProvider* securityProvider = nullptr;
    // Each side's Negotiate context, made from the provider when first asked for.
    KyNegotiateContext* negotiateContexts[2] = {nullptr, nullptr};
    // The negotiation block of both sides and the two Digest texts.
    KyAuthorizationNegotiation negotiation;

    KySimpleString requestMethod;
    KySimpleString auxiliaryText;
    int32_t timeoutSeconds = 0;
    bool atAnotherOrigin = false;
    // The configuration reuses connections: requests ask to keep them.
    bool keepAlive = false;
    // The socket came from useKeptSocket and carries no attempt's answer yet.
    bool onKeptSocket = false;
    bool keptSocketAnswered = false;
    // The body stream ends by a length or by chunks, not by the peer's close.
    bool framedBody = false;
    // The last request said "Connection: Close": nothing is read on its
    // socket after the answer.
    bool requestAskedToClose = false;
    // The configuration's, taken once: null when nothing is traced.
    KyTraceSink* traceSink = nullptr;

private:
    // What the negotiation reads and does through its host.
    KySimpleString getChallenge(KyAuthSide side, int32_t scheme) override;
    KySimpleString getUserName(KyAuthSide side) override;
    KySimpleString getPassword(KyAuthSide side) override;
    KySimpleString getDigestUri(KyAuthSide side) override;
    const char* getDigestMethod(KyAuthSide side) override;
    bool isViaHttpProxy() override;
    bool allowsBasicFallback() override;
    bool answersOnlyWithUserName() override;
    KyAuthenticator* getBasicAuthenticator() override;
    KyAuthenticator* getDigestAuthenticator() override;
    KySecurityProvider* getSecurityProvider() override;
    bool usesNegotiate(KyAuthSide side) override;
    KySimpleString getServiceHost(KyAuthSide side) override;
    KyNegotiateContext* getNegotiateContext(KyAuthSide side) override;
    KySimpleString getFinalNegotiate(KyAuthSide side) override;
    // Leaves a handler's decision in the flags, or gives up with status.
    void applyDecision(const KyAuthorizationNegotiation::Decision& decision, int32_t status);
};

// openURLConnection with the source of NTLM tokens given: provider is owned
// by the connection, or deleted at once when no connection is made.
KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config,
                                   KySecurityProvider* provider);
// The same over route (null: the configuration's proxy settings).
KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config,
                                   KySecurityProvider* provider, const KyProxyRoute* route);

} // namespace LW_HTTP

#endif
