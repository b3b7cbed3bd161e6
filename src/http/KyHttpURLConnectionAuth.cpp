// The authorization hooks of the connection in their reduced form: no
// security provider and no credentials, so a 401 or 407 ends the exchange
// with its status. The negotiation proper replaces this file.
#include "http/KyHttpURLConnection.h"

namespace LW_HTTP {

int32_t KyHttpURLConnection::loadSecurityProvider() {
    return 0;
}

void KyHttpURLConnection::unloadSecurityProvider() {}

KySimpleString KyHttpURLConnection::proxyAuthorizationLine() {
    return KySimpleString();
}

KySimpleString KyHttpURLConnection::authorizationLine() {
    return KySimpleString();
}

void KyHttpURLConnection::handleUnauthorized() {
    repeatRequest = 0;
    resultCode = 401;
}

void KyHttpURLConnection::handleProxyUnauthorized() {
    repeatRequest = 0;
    resultCode = 407;
}

void KyHttpURLConnection::resetNegotiation() {
    wwwChallengeUnread = 1;
    proxyChallengeUnread = 1;
    for (int32_t scheme = 0; scheme < 4; ++scheme) {
        wwwOffered[scheme] = 0;
        proxyOffered[scheme] = 0;
    }
    wwwAuthState = 0;
    proxyAuthState = 0;
}

} // namespace LW_HTTP
