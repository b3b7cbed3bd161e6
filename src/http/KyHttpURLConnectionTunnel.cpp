// The TLS route of an https exchange. The TLS layer wraps the route's own
// socket; each (re)opening connects that inner socket (to the server, to a
// SOCKS proxy that tunnels, or to an HTTP proxy), runs the CONNECT exchange
// through an HTTP proxy, and then the handshake with the URL's host. The
// requests that follow go through the layer as on a direct route.
//
// The CONNECT exchange is HTTP and has the connection's own tools: the
// header reader, the negotiation's proxy side for its 407 (Basic, Digest,
// NTLM with its legs on one socket), the challenge drain. Inside the tunnel
// the negotiation's server side answers the origin's 401; the proxy's
// credentials went on the CONNECT alone.
#include "http/KyHttpURLConnection.h"

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "http/KyURL.h"
#include "net/KySocket.h"
#include "net/KyTlsEngine.h"
#include "net/KyTlsSocket.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kTimedOut = 30;
constexpr int32_t kSocketTimeoutCode = -13;
constexpr int32_t kStatusProxyAuthRequired = 407;

// The fetch's code for a handshake that failed with the layer's code.
int32_t handshakeResult(int32_t socketCode) {
    switch (socketCode) {
    case kSocketTimeoutCode:
        return kTimedOut;
    case kTlsCertificateNotTrusted:
        return kFetchTlsCertificateNotTrusted;
    case kTlsNameMismatch:
        return kFetchTlsNameMismatch;
    case kTlsCaFileUnreadable:
        return kFetchTlsCaFileUnreadable;
    case kTlsCertificateRevoked:
        return kFetchTlsCertificateRevoked;
    case kTlsRevocationUnknown:
        return kFetchTlsRevocationUnknown;
    default:
        return kFetchTlsHandshakeFailed;
    }
}

// Any 2xx answer to a CONNECT opens the tunnel, right after its header:
// it has no body, whatever its fields say.
bool opensTunnel(int32_t status) {
    return status >= 200 && status <= 299;
}

} // namespace

KySocket* KyHttpURLConnection::wrapInTls(KySocket* inner) {
    if (inner == nullptr) {
        return nullptr;
    }
    // The layer copies the path: it need not outlive this call.
    const KySimpleString caFile = config->getCaFile();
    KyTlsOptions options;
    options.caFile = caFile.isEmpty() ? nullptr : caFile.cStr();
    options.insecure = config->getTlsInsecure();
    options.revocation = config->getTlsRevocation();
    tlsSocket = newTlsSocket(inner, options);
    inner->release(); // the layer holds a reference of its own
    return tlsSocket;
}

int32_t KyHttpURLConnection::openTlsRoute() {
    onInnerSocket = 1;
    if (connectToTarget(*tlsSocket->getInner()) == 0 ||
        (tunnelThroughProxy != 0 && openTunnel() == 0)) {
        return 0; // the inner socket's code stays the one to report
    }
    onInnerSocket = 0;
    const KySimpleString host = url->getHost();
    if (tlsSocket->handshake(host.cStr()) == 0) {
        resultCode = handshakeResult(tlsSocket->getLastError());
        return 0;
    }
    if (traceSink != nullptr) {
        traceSink->tlsEstablished(tlsSocket->getSessionInfo());
    }
    return 1;
}

//   client                                  HTTP proxy
//   CONNECT srv:443 HTTP/1.1 ------------->
//   Host: srv:443, [Proxy-Authorization]
//                          <--------------- HTTP/1.1 407 (a challenge: answer it,
//                                           on this socket for NTLM's second leg)
//   CONNECT srv:443 ... ------------------>
//                          <--------------- HTTP/1.1 200 Connection established
//   TLS handshake, then GET /a.txt ... through the tunnel
int32_t KyHttpURLConnection::openTunnel() {
    if (responseHeader == nullptr) {
        return 0; // resultCode keeps 20
    }
    // A proxy's NTLM authenticates the socket it ran on, not this new one.
    negotiation.restartProxyHandshake();
    for (;;) {
        if (sendText(buildConnectRequest()) == 0) {
            return 0;
        }
        const int32_t status = readFinalAnswer();
        if (status == 0) {
            return 0;
        }
        if (opensTunnel(status)) {
            if (!acceptsFinalNegotiate(KyAuthSide::proxy)) {
                return 0;
            }
            // The answer's decision is the outer attempt's to make.
            repeatRequest = 0;
            return 1;
        }
        if (status != kStatusProxyAuthRequired) {
            resultCode = status;
            tunnelRefusedStatus = status;
            return 0;
        }
        handleProxyUnauthorized();
        if (repeatRequest == 0) {
            tunnelRefusedStatus = status; // resultCode holds 407
            return 0;
        }
        // The negotiation's proxy side bounds these rounds.
        repeatRequest = 0;
        if (reopenSocket != 0 && connectToTarget(*tlsSocket->getInner()) == 0) {
            return 0;
        }
    }
}

KySimpleString KyHttpURLConnection::connectTarget() const {
    KyJoinedText authority;
    authority.add(url->getHost());
    authority.add(":");
    authority.add(formatUnsigned(static_cast<uint32_t>(url->getPort())));
    return authority.take();
}

KySimpleString KyHttpURLConnection::buildConnectRequest() {
    const KySimpleString target = connectTarget();
    if (target.isEmpty()) {
        return target; // out of memory: nothing goes out
    }
    KyJoinedText request;
    request.add("CONNECT ").add(target).add(" HTTP/1.1\r\n");
    request.add("Host: ").add(target).add("\r\n");
    request.add("User-Agent: ").add(userAgentText()).add("\r\n");
    // A line of the caller's own takes the negotiation's place.
    if (!addCallersLines(request, "Proxy-Authorization")) {
        request.add(proxyAuthorizationLine());
    }
    // The socket stays open after the answer: it becomes the tunnel, or
    // carries the next leg of the proxy's NTLM.
    request.add("Proxy-Connection: Keep-Alive\r\n");
    request.add("\r\n");
    return request.take();
}

} // namespace LW_HTTP
