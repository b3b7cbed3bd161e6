#include "ExitCodes.h"

#include "RequestUrl.h"
#include "ResultMeanings.h"
#include "http/KyDownloader.h"

namespace kyfetch {

namespace {

// The connection's result codes (20 to 31) that kyfetch tells apart.
enum ConnectionResult : int32_t {
    kNoExchange = 20,
    kSocketNotOpened = 22,
    kRequestNotSent = 23,
    kNoResponseHeader = 24,
    kInvalidResponseHeader = 25,
    kConnectionTimedOut = 30,
    kSecurityProviderUnavailable = 31,
};
// Results from here up are HTTP statuses.
constexpr int32_t kLowestHttpStatus = 100;

// The socket's own codes that kyfetch tells apart.
enum SocketError : int32_t {
    kSocketNotResolved = -5,
    kSocketNotConnected = -7,
    kSocketReceiveFailed = -11,
    kSocketTimedOut = -13,
    kSocketReset = -14,
    kSocksFirst = -63, // -51 to -63: the SOCKS negotiation
    kSocksLast = -51,
};

struct SocksMeaning {
    int32_t code;
    const char* text;
};

const SocksMeaning kSocksMeanings[] = {
    {-51, "the SOCKS proxy failed or refused the request"},
    {-52, "the SOCKS tunnel was not built"},
    {-53, "the SOCKS proxy could not connect to the host"},
    {-54, "the SOCKS proxy denied access (user name or password?)"},
    {-55, "the SOCKS proxy's rules do not allow the connection"},
    {-56, "the SOCKS proxy says the network is unreachable"},
    {-57, "the SOCKS proxy says the host is unreachable"},
    {-58, "the host refused the SOCKS proxy's connection"},
    {-59, "the SOCKS proxy says the TTL expired"},
    {-60, "the SOCKS proxy does not support the command"},
    {-61, "the SOCKS proxy does not support the address type"},
    {-62, "the SOCKS proxy accepts none of the authentication methods offered"},
    {-63, "the SOCKS proxy's authentication failed"},
};

std::string endpoint(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

bool isReceiveFailure(int32_t socketError) {
    return socketError == kSocketReset || socketError == kSocketReceiveFailed;
}

// Through SOCKS the host is looked up first, then the proxy, both with -5:
// a name written as an address needs no lookup, which tells them apart.
FetchFailure notResolved(const FetchRoute& route) {
    const std::string host = "could not resolve host " + route.host;
    const std::string proxy = "could not resolve proxy " + route.proxyHost;
    switch (route.kind) {
    case FetchRoute::Kind::direct:
        return {kExitHostNotResolved, host};
    case FetchRoute::Kind::httpProxy:
        return {kExitProxyNotResolved, proxy};
    case FetchRoute::Kind::socks:
        break;
    }
    if (isDottedAddress(route.host)) {
        return {kExitProxyNotResolved, proxy};
    }
    if (isDottedAddress(route.proxyHost)) {
        return {kExitHostNotResolved, host};
    }
    return {kExitHostNotResolved, host + " or SOCKS proxy " + route.proxyHost};
}

FetchFailure socketNotOpened(int32_t socketError, const FetchRoute& route) {
    const bool direct = route.kind == FetchRoute::Kind::direct;
    if (socketError == kSocketNotResolved) {
        return notResolved(route);
    }
    if (socketError == kSocketNotConnected) {
        return {kExitCouldNotConnect,
                direct
                    ? "could not connect to " + endpoint(route.host, route.port)
                    : "could not connect to proxy " + endpoint(route.proxyHost, route.proxyPort)};
    }
    if (socketError == kSocketTimedOut) {
        return {kExitTimedOut, "the connection timed out"};
    }
    if (socketError >= kSocksFirst && socketError <= kSocksLast) {
        for (const SocksMeaning& socks : kSocksMeanings) {
            if (socks.code == socketError) {
                return {kExitSocksFailure, socks.text};
            }
        }
    }
    return {kExitCouldNotConnect, resultMeaning(kSocketNotOpened)};
}

// The exit status of a result whose meaning needs nothing else.
int plainExitCode(int32_t result) {
    switch (result) {
    case LW_HTTP::kFetchNoMemory:
    case kNoExchange:
        return kExitOutOfMemory;
    case LW_HTTP::kFetchBadURL:
        return kExitBadUrl;
    case LW_HTTP::kFetchNoConnection:
        return kExitUnsupportedScheme;
    case LW_HTTP::kFetchNoBodyStream:
    case kInvalidResponseHeader:
        return kExitBadResponse;
    case LW_HTTP::kFetchBodyTimedOut:
    case kConnectionTimedOut:
        return kExitTimedOut;
    case LW_HTTP::kFetchUnsafeRequestText:
        return kExitBadOption;
    case LW_HTTP::kFetchTooManyRedirects:
        return kExitTooManyRedirects;
    case LW_HTTP::kFetchRedirectSchemeUnsupported:
        return kExitUnsupportedScheme;
    case LW_HTTP::kFetchBadRedirectLocation:
        return kExitBadUrl;
    case kRequestNotSent:
        return kExitSendFailure;
    case kSecurityProviderUnavailable:
        return kExitAuthUnavailable;
    default:
        return result >= kLowestHttpStatus ? kExitHttpStatus : kExitUnsupportedScheme;
    }
}

// The TLS results of an https fetch, or false for any other.
bool tlsFailure(int32_t result, const FetchRoute& route, FetchFailure& failure) {
    switch (result) {
    case LW_HTTP::kFetchTlsHandshakeFailed:
        failure = {kExitTlsHandshakeFailed, resultMeaning(result)};
        return true;
    case LW_HTTP::kFetchTlsCertificateNotTrusted:
        failure = {kExitCertificateRefused, resultMeaning(result)};
        return true;
    case LW_HTTP::kFetchTlsNameMismatch:
        failure = {kExitCertificateRefused, "the server's certificate is not made out to " +
                                                route.host + " (" + resultMeaning(result) + ")"};
        return true;
    case LW_HTTP::kFetchTlsCaFileUnreadable:
        failure = {kExitCaFileUnreadable, "cannot read the CA file " + route.caFile};
        return true;
    case LW_HTTP::kFetchTlsCertificateRevoked:
    case LW_HTTP::kFetchTlsRevocationUnknown:
        failure = {kExitCertificateRefused, resultMeaning(result)};
        return true;
    default:
        return false;
    }
}

} // namespace

FetchFailure describeFailure(int32_t result, const FailureFacts& facts, const FetchRoute& route,
                             BodyRefusal refusal) {
    const int32_t socketError = facts.socketError;
    FetchFailure tls;
    if (tlsFailure(result, route, tls)) {
        return tls;
    }
    // curl's word for it: the tunnel failed, whatever the status.
    if (facts.tunnelRefusedStatus != 0 && facts.tunnelRefusedStatus == result) {
        return {kExitReceiveFailure,
                "the proxy refused the tunnel: CONNECT answered " + std::to_string(result)};
    }
    switch (result) {
    case kSocketNotOpened:
        return socketNotOpened(socketError, route);
    case LW_HTTP::kFetchBodyIncomplete:
        if (isReceiveFailure(socketError)) {
            return {kExitReceiveFailure, "a receive of the body failed (connection reset?)"};
        }
        return {kExitBodyCutShort, resultMeaning(result)};
    case kNoResponseHeader:
        if (isReceiveFailure(socketError)) {
            return {kExitReceiveFailure, "a receive of the response header failed"};
        }
        return {kExitEmptyReply, resultMeaning(result)};
    case LW_HTTP::kFetchSinkRefused:
        return {refusal == BodyRefusal::tooLarge ? kExitBodyTooLarge : kExitWriteError,
                resultMeaning(result)};
    default:
        return {plainExitCode(result), resultMeaning(result)};
    }
}

} // namespace kyfetch
