// The connection's side of the authorization negotiation: its hooks delegate
// to the negotiation object, and the connection serves as that object's host
// over its response header, configuration, URL, socket and authenticators.
#include "http/KyHttpURLConnection.h"

#include "auth/KyBasicAuthenticator.h"
#include "auth/KyDigestAuthenticator.h"
#include "auth/KyNegotiateContext.h"
#include "auth/KySecurityProvider.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpResponseHeader.h"
#include "http/KyURL.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;
// What loadSecurityProvider reports when there is no provider to load.
constexpr int32_t kProviderUnavailable = -1;

} // namespace

int32_t KyHttpURLConnection::loadSecurityProvider() {
    return securityProvider != nullptr ? securityProvider->load() : kProviderUnavailable;
}

void KyHttpURLConnection::unloadSecurityProvider() {
    if (securityProvider != nullptr) {
        securityProvider->unload();
    }
}

KySimpleString KyHttpURLConnection::proxyAuthorizationLine() {
    return negotiation.proxyAuthorizationLine(*this);
}

KySimpleString KyHttpURLConnection::authorizationLine() {
    return negotiation.authorizationLine(*this);
}

void KyHttpURLConnection::handleUnauthorized() {
    applyDecision(negotiation.handleUnauthorized(*this), kStatusUnauthorized);
}

void KyHttpURLConnection::handleProxyUnauthorized() {
    applyDecision(negotiation.handleProxyUnauthorized(*this), kStatusProxyAuthRequired);
}

void KyHttpURLConnection::applyDecision(const KyAuthorizationNegotiation::Decision& decision,
                                        int32_t status) {
    repeatRequest = decision.repeatRequest;
    reopenSocket = decision.reopenSocket;
    if (repeatRequest == 0) {
        resultCode = status;
    }
}

void KyHttpURLConnection::resetNegotiation() {
    negotiation.reset();
}

bool KyHttpURLConnection::acceptsFinalNegotiate(KyAuthSide side) {
    if (negotiation.acceptsFinalToken(*this, side)) {
        return true;
    }
    resultCode = kFetchNegotiateNotMutual;
    return false;
}

KySimpleString KyHttpURLConnection::getChallenge(KyAuthSide side, int32_t scheme) {
    if (responseHeader == nullptr) {
        return KySimpleString();
    }
    // A challenge that offers nothing ends the fetch with its status.
    if (side == KyAuthSide::server) {
        // The server's credentials go only to the first URL's origin, and a
        // line of the caller's own takes the negotiation's place.
        if (atAnotherOrigin || carriesCallersLine("Authorization")) {
            return KySimpleString();
        }
        return scheme == kAuthSchemeNegotiate ? responseHeader->getNegotiateChallenge(false)
                                              : responseHeader->getWwwAuthenticate(scheme);
    }
    // The proxy's credentials go only to the HTTP proxy the configuration
    // names. A 407 from anyone else (the origin server of a direct route, or
    // at the far end of a SOCKS or CONNECT tunnel) offers nothing, so it
    // ends the fetch instead of harvesting them.
    const bool fromTheProxy = viaHttpProxy != 0 || (tunnelThroughProxy != 0 && onInnerSocket != 0);
    if (!fromTheProxy || carriesCallersLine("Proxy-Authorization")) {
        return KySimpleString();
    }
    return scheme == kAuthSchemeNegotiate ? responseHeader->getNegotiateChallenge(true)
                                          : responseHeader->getProxyAuthenticate(scheme);
}

KySimpleString KyHttpURLConnection::getUserName(KyAuthSide side) {
    return side == KyAuthSide::server ? config->getWwwUserName() : config->getProxyUserName();
}

KySimpleString KyHttpURLConnection::getPassword(KyAuthSide side) {
    return side == KyAuthSide::server ? config->getWwwPassword() : config->getProxyPassword();
}

KySimpleString KyHttpURLConnection::getDigestUri(KyAuthSide side) {
    // Each side signs the request target as it reads it: a CONNECT's is
    // the authority, host:port.
    if (side == KyAuthSide::server) {
        return url->getDirectory() + url->getResource();
    }
    if (tunnelThroughProxy != 0) {
        return connectTarget();
    }
    return url->getText();
}

const char* KyHttpURLConnection::getDigestMethod(KyAuthSide side) {
    if (side == KyAuthSide::proxy && tunnelThroughProxy != 0) {
        return "CONNECT";
    }
    return config != nullptr ? config->getRequestMethod() : "GET";
}

bool KyHttpURLConnection::isViaHttpProxy() {
    return viaHttpProxy != 0;
}

bool KyHttpURLConnection::allowsBasicFallback() {
    return config->getBasicFallback() != 0;
}

bool KyHttpURLConnection::answersOnlyWithUserName() {
    return config->getAnswerOnlyWithUserName() != 0;
}

KyAuthenticator* KyHttpURLConnection::getBasicAuthenticator() {
    return basicAuthenticator;
}

KyAuthenticator* KyHttpURLConnection::getDigestAuthenticator() {
    return digestAuthenticator;
}

KySecurityProvider* KyHttpURLConnection::getSecurityProvider() {
    return securityProvider;
}

bool KyHttpURLConnection::usesNegotiate(KyAuthSide side) {
    return (side == KyAuthSide::server ? config->getNegotiate() : config->getProxyNegotiate()) != 0;
}

KySimpleString KyHttpURLConnection::getServiceHost(KyAuthSide side) {
    // The proxy's host as the route names it (the configuration's, or the
    // system's proxy setting): the connection's target whenever the proxy
    // is asked at all.
    return side == KyAuthSide::server ? url->getHost() : targetHost;
}

KyNegotiateContext* KyHttpURLConnection::getNegotiateContext(KyAuthSide side) {
    KyNegotiateContext*& context = negotiateContexts[side == KyAuthSide::server ? 0 : 1];
    if (context == nullptr && securityProvider != nullptr) {
        context = securityProvider->newNegotiateContext();
    }
    return context;
}

KySimpleString KyHttpURLConnection::getFinalNegotiate(KyAuthSide side) {
    return responseHeader != nullptr ? responseHeader->getFinalNegotiate(side == KyAuthSide::proxy)
                                     : KySimpleString();
}

} // namespace LW_HTTP
