#include "http/KyRedirectFollower.h"

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyConnectionPool.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpURLConnection.h"
#include "http/KyInputStream.h"
#include "http/KyProxyRoutes.h"
#include "http/KyTraceSink.h"
#include "http/KyURIReference.h"
#include "http/KyURL.h"
#include "http/KyURLConnection.h"
#include "net/KySocket.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The connection's code for a connect that failed (refused, unreachable,
// not resolved, timed out): the system's next route is tried then.
constexpr int32_t kConnectFailed = 22;
constexpr int32_t kMillisecondsPerSecond = 1000;
// The PAC work of a fetch bounded neither by a deadline nor by a per-call
// time-out.
constexpr int32_t kSystemProxyDefaultMilliseconds = 30 * kMillisecondsPerSecond;

bool isRedirect(int32_t status) {
    // Other 3xx answers, 304 among them, are not followed and go back to the caller as the final
    // status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isControlByte(char byte) {
    // Where char is signed, a byte from 0x80 up would be negative and pass as below 0x20;
    // unsigned, it is left to be percent-encoded.
    const uint8_t value = static_cast<uint8_t>(byte);
    return value < 0x20 || value == 0x7F;
}

// location as a reference to resolve: the fragment cut, the bytes that no
// URL holds percent-encoded. False for a Location with a control byte (CR,
// LF, 0, tab...), which no URL carries, or when memory ran out.
bool locationAsReference(const KySimpleString& location, KySimpleString& reference) {
    const uint64_t fragment = location.find('#');
    // Scanning stops at the "#", so a control byte inside the fragment does not spoil the
    // Location.
    const uint64_t end = fragment == KySimpleString::npos ? location.length() : fragment;
    KyJoinedText encoded;
    for (uint64_t i = 0; i < end; ++i) {
        const char byte = location.charAt(i);
        if (isControlByte(byte)) {
            return false;
        }
        if (KyURL::isURLCharacter(byte)) {
            encoded.add(&byte, 1);
        } else {
            const uint8_t value = static_cast<uint8_t>(byte);
            // One hex digit for each half of the byte: a blank (0x20) becomes "%20" and 0xE9
            // becomes "%E9".
            const char escape[3] = {'%', kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
            encoded.add(escape, 3);
        }
    }
    const bool complete = encoded.isComplete();
    reference = encoded.take();
    return complete;
}

} // namespace

KyRedirectFollower::KyRedirectFollower(KyDownloaderConfig& config, int32_t timeoutSeconds,
                                       KyFetchInfo* info)
    : config(config), timeoutSeconds(timeoutSeconds), info(info) {}

KyRedirectFollower::KyRedirectFollower(KyDownloaderConfig& config, int32_t timeoutSeconds,
                                       KyFetchInfo* info, KyConnectionPool* pool,
                                       KyTlsSessionCache* sessions)
    : config(config), timeoutSeconds(timeoutSeconds), info(info), pool(pool), sessions(sessions) {}

int32_t KyRedirectFollower::connect(const KySimpleString& text, KyURL*& url,
                                    KyURLConnection*& connection) {
    url = createURL(trim(text), config.getEscapeURLFlag(), config.getDirectoryURLs(),
                    config.getAllAddresses());
    if (url == nullptr) {
        return kFetchBadURL;
    }
    config.setUseCache(0);
    firstScheme = url->getScheme();
    firstHost = toLower(url->getHost());
    firstPort = url->getPort();
    const int32_t maxRedirects = config.getMaxRedirects();
    int64_t deadline = 0;
    for (int32_t hop = 0;; ++hop) {
        const int32_t result = connectOnce(url, connection, hop, deadline);
        if (result == kFetchOK || !isRedirect(result)) {
            return result;
        }
        // openURLConnection makes no other kind of connection.
        const auto* http = static_cast<const KyHttpURLConnection*>(connection);
        const KySimpleString location = http->getLocation();
        // A redirect of the proxy's, answering a CONNECT, points nowhere
        // the origin sent us: the refusal stands.
        if (location.isEmpty() || http->getTunnelRefusedStatus() != 0) {
            return result; // nowhere to go: the status stands
        }
        if (maxRedirects <= 0 && info == nullptr) {
            return result; // redirects are not followed, nor reported
        }
        KySimpleString target;
        KyURL* next = nullptr;
        const int32_t refused = followLocation(*url, location, target, next);
        if (refused != kFetchOK || hop >= maxRedirects) {
            if (info != nullptr && refused != kFetchBadRedirectLocation) {
                info->redirectURL = next != nullptr ? next->getText() : target;
            }
            delete next;
            if (maxRedirects <= 0) {
                return result; // redirects are not followed: the status stands
            }
            return refused != kFetchOK ? refused : kFetchTooManyRedirects;
        }
        deadline = http->getDeadline();
        // A redirect's body, handed over when any status is accepted, is not read.
        KyInputStream* unread = connection->getInputStream();
        delete connection;
        connection = nullptr;
        delete unread;
        delete url;
        url = next;
        if (KyTraceSink* trace = config.getTraceSink()) {
            const KySimpleString nextText = url->getText();
            trace->redirectFollowed(nextText.cStr(), nextText.length(), hop + 1);
        }
    }
}

int32_t KyRedirectFollower::connectOnce(KyURL* url, KyURLConnection*& connection, int32_t hop,
                                        int64_t deadline) {
    if (info != nullptr) {
        info->finalURL = url->getText();
        info->redirectCount = hop;
    }
    if (config.getUseSystemProxy() == 0 || config.getUseProxy() != 0) {
        return connectOver(url, nullptr, connection, hop, deadline);
    }
    // The whole-fetch deadline also bounds the settings' PAC work, so it
    // starts before it.
    if (deadline == 0) {
        const int64_t allowed = fetchDeadlineMilliseconds();
        deadline = allowed > 0 ? platform::clockMilliseconds() + allowed : 0;
    }
    KyProxyRouteList routes;
    systemRoutesFor(*url, systemProxyTimeLimit(deadline), config.getTraceSink(), routes);
    int32_t result = kFetchNoConnection;
    for (int32_t i = 0; i < routes.size(); ++i) {
        delete connection;
        connection = nullptr;
        result = connectOver(url, &routes.at(i), connection, hop, deadline);
        if (result != kConnectFailed) {
            return result;
        }
    }
    return result;
}

int64_t KyRedirectFollower::fetchDeadlineMilliseconds() const {
    if (config.getFetchDeadlineMilliseconds() > 0) {
        return config.getFetchDeadlineMilliseconds();
    }
    const int64_t seconds = config.getFetchDeadlineSeconds();
    return seconds > 0 ? seconds * kMillisecondsPerSecond : 0;
}

int32_t KyRedirectFollower::systemProxyTimeLimit(int64_t deadline) const {
    int64_t milliseconds = 0;
    if (deadline > 0) {
        milliseconds = deadline - platform::clockMilliseconds();
        if (milliseconds <= 0) {
            return 1; // the time is up: the connect that follows says so
        }
    } else if (timeoutSeconds > 0) {
        milliseconds = static_cast<int64_t>(timeoutSeconds) * kMillisecondsPerSecond;
    } else {
        return kSystemProxyDefaultMilliseconds;
    }
    return milliseconds < INT32_MAX ? static_cast<int32_t>(milliseconds) : INT32_MAX;
}

int32_t KyRedirectFollower::connectOver(KyURL* url, const KyProxyRoute* route,
                                        KyURLConnection*& connection, int32_t hop,
                                        int64_t& deadline) {
    connection = openURLConnection(url, &config, nullptr, route);
    if (connection == nullptr) {
        return kFetchNoConnection;
    }
    auto* http = static_cast<KyHttpURLConnection*>(connection);
    http->useTlsSessionCache(sessions);
    if (pool != nullptr) {
        const int64_t idle =
            1000LL * (config.getIdleConnectionSeconds() > 0 ? config.getIdleConnectionSeconds()
                                                            : kDefaultIdleConnectionSeconds);
        http->useKeptSocket(pool->take(KyConnectionPool::routeKey(*url, config), idle));
    }
    if (hop > 0) {
        http->setAtAnotherOrigin(!isFirstOrigin(*url));
    }
    if (deadline != 0) {
        http->setDeadline(deadline);
    }
    connection->setTimeout(timeoutSeconds);
    const int32_t connected = connection->connect();
    noteAnswers(*http, connected == 0);
    // The next route keeps the deadline that this connection started.
    deadline = http->getDeadline();
    return connected != 0 ? http->getDeliveredResult() : connection->getResultCode();
}

int32_t KyRedirectFollower::followLocation(const KyURL& current, const KySimpleString& location,
                                           KySimpleString& text, KyURL*& next) const {
    next = nullptr;
    KySimpleString encoded;
    KyURIReference base;
    KyURIReference reference;
    KyURIReference target;
    if (!locationAsReference(location, encoded) || !base.split(current.getText()) ||
        !reference.split(encoded) || !KyURIReference::resolve(base, reference, target)) {
        return kFetchBadRedirectLocation;
    }
    // An http URL always names a path; "http://srv?x" asks for "/?x".
    if (target.hasAuthority && target.path.isEmpty()) {
        target.path = "/";
    }
    text = target.toText(false);
    // A Location may write its scheme in any case.
    if (!isSchemeAdmitted(toLower(target.scheme), config)) {
        return kFetchRedirectSchemeUnsupported;
    }
    // A user name would be taken for the host by the URL parser, and
    // credentials from a Location are never used.
    if (!target.hasAuthority || target.authority.isEmpty() ||
        target.authority.find('@') != KySimpleString::npos) {
        return kFetchBadRedirectLocation;
    }
    next = createURL(text, 0, config.getDirectoryURLs(), config.getAllAddresses());
    return next != nullptr ? kFetchOK : kFetchBadRedirectLocation;
}

bool KyRedirectFollower::isFirstOrigin(const KyURL& url) const {
    // Compared with the first URL, not the previous one, so a chain that leaves and returns counts
    // as the first origin again. "SRV" and "srv" are the same host, while ports 80 and 8080 are
    // different origins.
    return url.getScheme() == firstScheme && toLower(url.getHost()) == firstHost &&
           url.getPort() == firstPort;
}

void KyRedirectFollower::noteAnswers(const KyHttpURLConnection& connection, bool failed) {
    if (info == nullptr) {
        return;
    }
    info->serverAuthScheme = connection.getAnsweredScheme(KyAuthSide::server);
    info->proxyAuthScheme = connection.getAnsweredScheme(KyAuthSide::proxy);
    info->socketError = failed ? connection.getSocketError() : 0;
    info->tls = connection.getTlsSessionInfo();
    info->tunnelRefusedStatus = connection.getTunnelRefusedStatus();
    info->connectionReused = connection.ranOnKeptSocket() ? 1 : 0;
    info->statusCode = connection.getStatusCode();
    const KySocket* connected = connection.getConnectingSocket();
    if (connected != nullptr && connected->getAllAddresses()) {
        info->connectedAddress = connected->getConnectedAddress();
        info->addressesTried = connected->getAddressesTried();
    }
}

} // namespace LW_HTTP
