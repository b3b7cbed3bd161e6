#include "http/KyHttpURLConnection.h"

#include <cstring>
#include <new>

#include "auth/KyBasicAuthenticator.h"
#include "auth/KyDigestAuthenticator.h"
#include "auth/KyNTLMAuthenticator.h"
#include "auth/KyNegotiateContext.h"
#include "auth/KySecurityProvider.h"
#include "foundation/KyText.h"
#include "http/KyByteRange.h"
#include "http/KyChunkedInputSocketStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHeaderBlockReader.h"
#include "http/KyHttpResponseHeader.h"
#include "http/KyInputSocketStream.h"
#include "http/KyProxyRoutes.h"
#include "http/KyTraceSink.h"
#include "http/KyURL.h"
#include "net/KySocket.h"
#include "net/KySocketS.h"
#include "net/KyTlsSocket.h"

namespace LW_HTTP {

namespace {

// Result codes of the exchange (the fetch passes them on unchanged).
constexpr int32_t kNoExchange = 20;
constexpr int32_t kSocketNotOpened = 22;
constexpr int32_t kRequestNotSent = 23;
constexpr int32_t kNoResponseHeader = 24;
constexpr int32_t kInvalidResponseHeader = 25;
constexpr int32_t kMethodRefused = 28;
constexpr int32_t kTimedOut = 30;
constexpr int32_t kSecurityProviderUnavailable = 31;

constexpr int32_t kSocketTimeoutCode = -13;
constexpr int32_t kStreamSocketType = 1;
// The ring of each body stream, through which get, peek and read go (the
// fetch receives past it, straight into its own room).
constexpr int32_t kBodyBufferBytes = 4096;
// A challenge body is discarded through a scratch piece of this size.
constexpr int32_t kDrainPieceBytes = 1024;

constexpr int32_t kStatusContinue = 100;
constexpr int32_t kStatusSwitchingProtocols = 101;
constexpr int32_t kStatusOK = 200;
constexpr int32_t kStatusPartialContent = 206;
constexpr int32_t kHighestSuccess = 299;
constexpr int32_t kStatusNoContent = 204;
constexpr int32_t kStatusNotModified = 304;
constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;
// HTTP statuses have three digits. Any other code read from a status line
// would pass for one of the fetch's own results, 0 (success) among them.
constexpr int32_t kLowestStatus = 100;
constexpr int32_t kHighestStatus = 999;

// Interim answers (1xx) have no body, and the final answer follows on the
// same socket. 101 is not one: it would switch protocols, and ends the fetch
// with its status.
bool isInterim(int32_t status) {
    return status >= kStatusContinue && status < kStatusOK && status != kStatusSwitchingProtocols;
}

// The route that useProxy, proxyType, proxyHost and proxyPort name.
KyProxyRoute configuredRoute(const KyDownloaderConfig& config) {
    KyProxyRoute route;
    if (config.getUseProxy() != 0 && (config.getProxyType() == 0 || config.getProxyType() == 1)) {
        route.kind = config.getProxyType() == 0 ? KyRouteKind::httpProxy : KyRouteKind::socks;
        route.host = config.getProxyHost();
        route.port = config.getProxyPort();
    }
    return route;
}

constexpr int64_t kMillisecondsPerSecond = 1000;

// The configured milliseconds when set, else the configured seconds as
// milliseconds; 0 for none.
int64_t millisecondsOr(int32_t milliseconds, int32_t seconds) {
    if (milliseconds > 0) {
        return milliseconds;
    }
    return seconds > 0 ? seconds * kMillisecondsPerSecond : 0;
}

// The earlier of two deadlines (0: none).
int64_t earlierDeadline(int64_t one, int64_t other) {
    if (one == 0 || other == 0) {
        return one == 0 ? other : one;
    }
    return one < other ? one : other;
}

} // namespace

bool isSchemeAdmitted(const KySimpleString& scheme, const KyDownloaderConfig& config) {
    return scheme == "http" ||
           (scheme == "https" && config.getAllowHttps() != 0 && isTlsAvailable() != 0);
}

KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config) {
    return openURLConnection(url, config, nullptr);
}

KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config,
                                   KySecurityProvider* provider) {
    return openURLConnection(url, config, provider, nullptr);
}

KyURLConnection* openURLConnection(KyURL* url, KyDownloaderConfig* config,
                                   KySecurityProvider* provider, const KyProxyRoute* route) {
    if (url == nullptr || config == nullptr || !url->isValid() ||
        !isSchemeAdmitted(url->getScheme(), *config)) {
        delete provider;
        return nullptr;
    }
    KyHttpURLConnection* connection =
        new (std::nothrow) KyHttpURLConnection(url, config, provider, route);
    if (connection == nullptr) {
        delete provider;
    }
    return connection;
}

KyHttpURLConnection::KyHttpURLConnection(KyURL* url, KyDownloaderConfig* config,
                                         KySecurityProvider* provider, const KyProxyRoute* route)
    : KyURLConnection(url, config) {
    resultCode = kNoExchange;
    securityProvider = provider != nullptr ? provider : newDefaultSecurityProvider();
    if (securityProvider != nullptr && config != nullptr) {
        securityProvider->setNtlmV2(config->getNtlmV2());
    }
    basicAuthenticator = new (std::nothrow) KyBasicAuthenticator();
    ntlmAuthenticator = new (std::nothrow) KyNTLMAuthenticator();
    digestAuthenticator = new (std::nothrow) KyDigestAuthenticator();
    if (url == nullptr || config == nullptr) {
        return; // no socket: connect reports 20
    }
    const KyProxyRoute chosen = route != nullptr ? *route : configuredRoute(*config);
    const bool https = url->getScheme() == "https" && config->getAllowHttps() != 0;
    const bool httpProxy = chosen.kind == KyRouteKind::httpProxy;
    viaHttpProxy = (httpProxy && !https) ? 1 : 0;
    tunnelThroughProxy = (httpProxy && https) ? 1 : 0;
    if (chosen.kind == KyRouteKind::socks) {
        KySimpleString proxyUser = config->getProxyUserName();
        KySimpleString proxyPassword = config->getProxyPassword();
        socket = newSocket(chosen.host.cStr(), static_cast<uint16_t>(chosen.port & 0xFFFF),
                           proxyUser.cStr(), proxyPassword.cStr());
        // An empty proxy host made a plain socket, which resolves as it always does.
        if (auto* socks = dynamic_cast<KySocketS*>(socket)) {
            socks->setRemoteNames(config->getSocksRemoteNames());
        }
    } else {
        socket = newSocket(nullptr, 0, nullptr, nullptr);
    }
    if (https) {
        socket = wrapInTls(socket);
    }
    responseHeader = new (std::nothrow) KyHttpResponseHeader(KySimpleString());
    if (viaHttpProxy != 0 || tunnelThroughProxy != 0) {
        targetHost = chosen.host;
        targetPort = chosen.port;
    } else {
        targetHost = url->getHost();
        targetPort = url->getPort();
    }
    repeatRequest = 1;
    reopenSocket = 1;
    resetNegotiation();
    auxiliaryText = config->getAuxiliaryText();
    traceSink = config->getTraceSink();
    keepAlive = config->getReuseConnections() != 0;
}

KyHttpURLConnection::~KyHttpURLConnection() {
    if (socket != nullptr) {
        socket->release();
    }
    delete responseHeader;
    delete basicAuthenticator;
    delete ntlmAuthenticator;
    delete digestAuthenticator;
    for (KyNegotiateContext* context : negotiateContexts) {
        delete context;
    }
    unloadSecurityProvider();
    delete securityProvider;
}

int32_t KyHttpURLConnection::getSocketError() const {
    const KySocket* carrier = httpSocket();
    return carrier != nullptr ? carrier->getLastError() : 0;
}

const KySocket* KyHttpURLConnection::getConnectingSocket() const {
    return tlsSocket != nullptr ? tlsSocket->getInner() : socket;
}

KySocket* KyHttpURLConnection::httpSocket() const {
    return onInnerSocket != 0 && tlsSocket != nullptr ? tlsSocket->getInner() : socket;
}

KyTlsSessionInfo KyHttpURLConnection::getTlsSessionInfo() const {
    return tlsSocket != nullptr ? tlsSocket->getSessionInfo() : KyTlsSessionInfo();
}

KySimpleString KyHttpURLConnection::getLocation() const {
    return responseHeader != nullptr ? responseHeader->getLocation() : KySimpleString();
}

int64_t KyHttpURLConnection::getDeadline() const {
    return socket != nullptr ? socket->getDeadline() : 0;
}

void KyHttpURLConnection::setDeadline(int64_t clockMillisecond) {
    if (socket != nullptr) {
        socket->setDeadline(clockMillisecond);
    }
}

KyInputStream* KyHttpURLConnection::getInputStream() {
    return inputStream;
}

int32_t KyHttpURLConnection::setRequestMethod(const KySimpleString& method) {
    requestMethod = method;
    if (requestMethod == "GET" || requestMethod == "POST") {
        return 1;
    }
    requestMethod = KySimpleString();
    return 0;
}

int32_t KyHttpURLConnection::setAuxiliaryText(const KySimpleString& text) {
    auxiliaryText = text;
    return 1;
}

void KyHttpURLConnection::setTimeout(int32_t seconds) {
    timeoutSeconds = seconds;
}

// Every attempt runs from this one loop: only the negotiation's handlers set
// repeatRequest again, so the number of attempts is theirs to bound.
int32_t KyHttpURLConnection::connect() {
    if (!callerTextsAreSafe()) {
        resultCode = kFetchUnsafeRequestText;
        return 0;
    }
    if (loadSecurityProvider() < 0) {
        resultCode = kSecurityProviderUnavailable;
        return 0;
    }
    // The whole-fetch deadline starts with the first attempt and goes on
    // bounding the body stream, which reads through the same socket.
    const int64_t deadline = config != nullptr
                                 ? millisecondsOr(config->getFetchDeadlineMilliseconds(),
                                                  config->getFetchDeadlineSeconds())
                                 : 0;
    if (socket != nullptr && deadline > 0 && socket->getDeadline() == 0) {
        socket->setDeadlineAfterMilliseconds(deadline);
    }
    int32_t result = 0;
    while (repeatRequest != 0) {
        repeatRequest = 0;
        result = attempt();
    }
    return result;
}

int32_t KyHttpURLConnection::attempt() {
    // Given before the socket opens, the time-out also bounds the steps of
    // a SOCKS negotiation, which would otherwise wait 120 seconds each.
    if (socket != nullptr && timeoutSeconds != 0) {
        socket->setTimeout(timeoutSeconds);
    }
    if (reopenSocket != 0 && openSocket() == 0) {
        return 0;
    }
    reopenSocket = 0;
    if (socket == nullptr || responseHeader == nullptr) {
        return 0; // resultCode keeps 20
    }
    if (timeoutSeconds != 0) {
        socket->setTimeout(timeoutSeconds);
    }
    if (!requestMethod.isEmpty() && requestMethod != "GET") {
        resultCode = kMethodRefused;
        return 0;
    }
    const int32_t status = exchange();
    const bool anyStatus = config != nullptr && config->getAcceptAnyStatus() != 0;
    switch (status) {
    case 0:
        return 0;
    case kStatusOK:
        // A final Negotiate token that does not check out refuses the answer.
        if (!acceptsFinalNegotiate(KyAuthSide::proxy) ||
            !acceptsFinalNegotiate(KyAuthSide::server)) {
            return 0;
        }
        break;
    case kStatusUnauthorized:
        handleUnauthorized();
        return repeatRequest == 0 && anyStatus ? makeInputStream() : 0;
    case kStatusProxyAuthRequired:
        handleProxyUnauthorized();
        return repeatRequest == 0 && anyStatus ? makeInputStream() : 0;
    default:
        break;
    }
    if (config != nullptr && config->getRangeFirst() >= 0 &&
        (status == kStatusOK || status == kStatusPartialContent)) {
        return answerToRange(status);
    }
    if (status == kStatusOK || anyStatus) {
        return makeInputStream();
    }
    resultCode = status;
    return 0;
}

int32_t KyHttpURLConnection::answerToRange(int32_t status) {
    if (status != kStatusPartialContent ||
        !contentRangeStartsAt(responseHeader->getHeader("Content-Range"),
                              config->getRangeFirst())) {
        resultCode = kFetchRangeNotHonoured;
        return 0;
    }
    return makeInputStream();
}

int32_t KyHttpURLConnection::getStatusCode() const {
    return responseHeader != nullptr ? responseHeader->getStatusCode() : 0;
}

int32_t KyHttpURLConnection::getDeliveredResult() const {
    const int32_t status = getStatusCode();
    return status >= kStatusOK && status <= kHighestSuccess ? 0 : status;
}

int32_t KyHttpURLConnection::exchange() {
    const bool kept = onKeptSocket;
    onKeptSocket = false;
    keptSocketAnswered = kept;
    if (sendRequest() == 0) {
        return mayResendOnNewSocket(false) ? exchange() : 0;
    }
    uint64_t headerBudget = kMaxResponseHeaderBytes;
    const int32_t status = readFinalAnswer(headerBudget);
    if (status == 0 && kept && mayResendOnNewSocket(headerBudget != kMaxResponseHeaderBytes)) {
        return exchange();
    }
    return status;
}

// A kept connection may have been closed by the server just as the request
// went out: then nothing of an answer comes, and the request, a GET, is
// safe to send again. A time-out is no such close, and is not repeated.
bool KyHttpURLConnection::mayResendOnNewSocket(bool answerBegan) {
    if (!keptSocketAnswered || answerBegan || resultCode == kTimedOut) {
        return false;
    }
    keptSocketAnswered = false;
    resultCode = kNoExchange;
    if (openSocket() == 0) {
        return false;
    }
    if (timeoutSeconds != 0) {
        socket->setTimeout(timeoutSeconds);
    }
    return true;
}

int32_t KyHttpURLConnection::readFinalAnswer() {
    uint64_t headerBudget = kMaxResponseHeaderBytes;
    return readFinalAnswer(headerBudget);
}

int32_t KyHttpURLConnection::readFinalAnswer(uint64_t& headerBudget) {
    int32_t status = kStatusContinue;
    while (isInterim(status)) {
        KySimpleString block = readHeaderBlock(headerBudget);
        if (block.isEmpty()) {
            return 0;
        }
        responseHeader->parse(block);
        if (responseHeader->isValid() == 0) {
            resultCode = kInvalidResponseHeader;
            return 0;
        }
        status = responseHeader->getStatusCode();
        if (status < kLowestStatus || status > kHighestStatus) {
            resultCode = kInvalidResponseHeader;
            return 0;
        }
        negotiation.noteResponseStatus(status);
    }
    return status;
}

// While the connection is made, the connect phase's bound stands in for the
// whole-fetch deadline when it ends first; the deadline comes back after.
int32_t KyHttpURLConnection::openSocket() {
    if (socket == nullptr) {
        return 0;
    }
    const int64_t fetchDeadline = socket->getDeadline();
    const int64_t phase = config != nullptr ? config->getConnectPhaseMilliseconds() : 0;
    if (phase > 0) {
        socket->setDeadlineAfterMilliseconds(phase);
        socket->setDeadline(earlierDeadline(fetchDeadline, socket->getDeadline()));
    }
    const int32_t opened = tlsSocket != nullptr ? openTlsRoute() : connectToTarget(*socket);
    if (phase > 0) {
        // A TLS layer hands its own deadline to its inner socket at each call.
        socket->setDeadline(fetchDeadline);
    }
    return opened;
}

int32_t KyHttpURLConnection::connectToTarget(KySocket& connecting) {
    socket->close();
    // The time-out and the deadline reach the connect through the socket too.
    const int64_t connectTimeout = config != nullptr
                                       ? millisecondsOr(config->getConnectTimeoutMilliseconds(),
                                                        config->getConnectTimeoutSeconds())
                                       : 0;
    socket->setConnectTimeoutMilliseconds(connectTimeout);
    connecting.setConnectTimeoutMilliseconds(connectTimeout);
    connecting.setAllAddresses(config != nullptr && config->getAllAddresses() != 0);
    connecting.setAddressFamily(config != nullptr ? config->getAddressFamily() : 0);
    // A TLS layer hands its deadline down only during calls of its own; its
    // inner socket's connect and a CONNECT exchange are not.
    connecting.setDeadlineAt(socket->getDeadline());
    if (socket->create(0, kStreamSocketType, nullptr) == 0 ||
        connecting.connect(targetHost.cStr(), static_cast<uint16_t>(targetPort & 0xFFFF)) == 0) {
        resultCode = kSocketNotOpened;
        return 0;
    }
    return 1;
}

int32_t KyHttpURLConnection::sendRequest() {
    return sendText(buildRequest());
}

int32_t KyHttpURLConnection::sendText(const KySimpleString& request) {
    KySocket* carrier = httpSocket();
    // An empty text means memory ran out while composing; one that does not
    // fit a single send cannot go out whole either.
    if (request.isEmpty() || request.length() > static_cast<uint64_t>(INT32_MAX)) {
        resultCode = kRequestNotSent;
        return 0;
    }
    if (traceSink != nullptr) {
        traceRequest(request);
    }
    const int32_t length = static_cast<int32_t>(request.length());
    const int32_t sent = carrier->send(request.cStr(), length, 1, 0);
    if (sent < 1) {
        int32_t code = 0;
        carrier->getErrorCode(code);
        if (code == kSocketTimeoutCode) {
            resultCode = kTimedOut;
            return 0;
        }
    }
    if (sent != length) {
        resultCode = kRequestNotSent;
        return 0;
    }
    return 1;
}

KySimpleString KyHttpURLConnection::readHeaderBlock(uint64_t& headerBudget) {
    KySimpleString block;
    const KyHeaderBlockOutcome outcome =
        LW_HTTP::readHeaderBlock(*httpSocket(), block, headerBudget);
    if (outcome == KyHeaderBlockOutcome::timedOut) {
        resultCode = kTimedOut;
    } else if (outcome != KyHeaderBlockOutcome::complete) {
        resultCode = kNoResponseHeader;
    } else if (traceSink != nullptr) {
        traceHeaderBlock(block);
    }
    return block;
}

// A HEAD answer, a 204 and a 304 end with their header, whatever their
// Content-Length or Transfer-Encoding say.
bool KyHttpURLConnection::answerHasNoBody() const {
    const int32_t status = getStatusCode();
    return (config != nullptr && config->isHeadRequest()) || status == kStatusNoContent ||
           status == kStatusNotModified;
}

int32_t KyHttpURLConnection::makeInputStream() {
    if (answerHasNoBody()) {
        KyInputSocketStream* empty =
            new (std::nothrow) KyInputSocketStream(socket, 0, kBodyBufferBytes);
        if (empty != nullptr) {
            empty->endWithoutBody();
        }
        inputStream = empty;
        return 1;
    }
    using Coding = KyHttpResponseHeader::TransferCoding;
    const Coding coding = responseHeader->getTransferCoding();
    if (coding == Coding::unsupported) {
        resultCode = kInvalidResponseHeader; // coded bytes are never handed over as the body
        return 0;
    }
    if (coding == Coding::chunked) {
        // Transfer-Encoding takes precedence over Content-Length, which the
        // stream only reports back; a negative one would break the stream.
        const int32_t reported = responseHeader->getContentLength();
        KyChunkedInputSocketStream* chunked = new (std::nothrow)
            KyChunkedInputSocketStream(socket, reported > 0 ? reported : 0, kBodyBufferBytes);
        if (chunked != nullptr && requestAskedToClose) {
            chunked->takeBytesPastTheBody();
        }
        inputStream = chunked;
        framedBody = true;
        return 1;
    }
    using Length = KyHttpResponseHeader::DeclaredLength;
    int64_t length = 0;
    const Length declared = responseHeader->getDeclaredLength(length);
    if (declared == Length::invalid) {
        resultCode = kInvalidResponseHeader;
        return 0;
    }
    if (declared == Length::negative) {
        length = -1; // the stream refuses it, and the fetch reports 5
    }
    KyInputSocketStream* stream =
        new (std::nothrow) KyInputSocketStream(socket, length, kBodyBufferBytes);
    // "Content-Length: 0" written out: the body is empty, unlike a header
    // without a length, whose body runs to the peer's close. After an NTLM
    // handshake the connection is kept alive, so reading such a body to the
    // close would wait for the time-out (or for ever without one).
    if (stream != nullptr && declared == Length::valid && length == 0) {
        stream->endWithoutBody();
    }
    inputStream = stream;
    framedBody = declared == Length::valid;
    return 1;
}

void KyHttpURLConnection::useTlsSessionCache(KyTlsSessionCache* cache) {
    if (tlsSocket != nullptr && cache != nullptr) {
        const KySimpleString peer = connectTarget();
        tlsSocket->useSessionCache(cache, peer.cStr());
    }
}

void KyHttpURLConnection::useKeptSocket(KySocket* kept) {
    if (kept == nullptr) {
        return;
    }
    if (socket != nullptr) {
        socket->release();
    }
    socket = kept;
    tlsSocket = dynamic_cast<KyTlsSocket*>(kept);
    reopenSocket = 0;
    onKeptSocket = true;
}

KySocket* KyHttpURLConnection::takeReusableSocket() {
    if (!keepAlive || !framedBody || socket == nullptr || inputStream == nullptr ||
        inputStream->eof() == 0 || inputStream->fail() != 0 || carriesCallersLine("Connection")) {
        return nullptr;
    }
    if (responseSays("Connection", "close") || responseSays("Proxy-Connection", "close")) {
        return nullptr;
    }
    // Bytes past the answer that came in its last record wait in the TLS
    // engine, where a look at the wire would not see them.
    if (tlsSocket != nullptr && tlsSocket->holdsUnreadBytes()) {
        return nullptr;
    }
    const KySimpleString version = responseHeader->getVersion();
    const bool http11 = version == "HTTP/1.1";
    const bool http10 = version == "HTTP/1.0";
    if (!http11 && !(http10 && (responseSays("Connection", "keep-alive") ||
                                responseSays("Proxy-Connection", "keep-alive")))) {
        return nullptr;
    }
    return socket->addRef();
}

bool KyHttpURLConnection::responseSays(const char* name, const char* token) const {
    const uint64_t count = responseHeader->getFieldCount();
    const KySimpleString wanted = toLower(KySimpleString(token));
    const KySimpleString field = toLower(KySimpleString(name));
    for (uint64_t i = 0; i < count; ++i) {
        if (toLower(responseHeader->getFieldName(i)) != field) {
            continue;
        }
        const KySimpleString value = toLower(responseHeader->getFieldValue(i));
        uint64_t start = 0;
        while (start <= value.length()) {
            uint64_t end = value.find(',', start);
            if (end == KySimpleString::npos) {
                end = value.length();
            }
            if (trim(value.substr(start, end - start)) == wanted) {
                return true;
            }
            start = end + 1;
        }
    }
    return false;
}

int32_t KyHttpURLConnection::mayReuseSocket() {
    // Chunks end a body as surely as a length does.
    const bool chunked =
        responseHeader->getTransferCoding() == KyHttpResponseHeader::TransferCoding::chunked;
    return negotiation.mayReuseSocket(chunked ? 1 : responseHeader->getContentLength());
}

bool KyHttpURLConnection::drainChallengeBody() {
    if (config != nullptr && config->isHeadRequest()) {
        return true; // the answer to a HEAD has no body to drain
    }
    if (mayReuseSocket() == 0) {
        repeatRequest = 1;
        reopenSocket = 1;
        return true; // the negotiation starts again on a new socket
    }
    using Coding = KyHttpResponseHeader::TransferCoding;
    const Coding coding = responseHeader->getTransferCoding();
    if (coding == Coding::chunked) {
        return drainChunkedChallengeBody();
    }
    int64_t length = 0;
    if (coding != Coding::none ||
        responseHeader->getDeclaredLength(length) != KyHttpResponseHeader::DeclaredLength::valid) {
        return false; // without a length the body runs to the close, which takes the socket
    }
    if (length > kMaxDrainedChallengeBytes) {
        return false;
    }
    char scratch[kDrainPieceBytes];
    int64_t taken = 0;
    while (taken < length) {
        const int32_t want = length - taken < kDrainPieceBytes
                                 ? static_cast<int32_t>(length - taken)
                                 : kDrainPieceBytes;
        const int32_t got = httpSocket()->recv(scratch, want, 1, 0);
        if (got <= 0) {
            return true; // the next request meets the socket as the peer left it
        }
        taken += got;
    }
    return true;
}

bool KyHttpURLConnection::drainChunkedChallengeBody() {
    KyChunkedInputSocketStream body(httpSocket(), 0, kBodyBufferBytes);
    char scratch[kDrainPieceBytes];
    int64_t taken = 0;
    while (body.eof() == 0 && body.fail() == 0) {
        body.read(scratch, kDrainPieceBytes);
        taken += body.gcount();
        if (taken > kMaxDrainedChallengeBytes) {
            return false;
        }
    }
    // A body cut short or broken leaves the socket at no known place.
    return body.fail() == 0;
}

} // namespace LW_HTTP
