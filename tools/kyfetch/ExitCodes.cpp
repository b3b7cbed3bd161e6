#include "ExitCodes.h"

#include <cstdio>

#include "RequestUrl.h"
#include "ResultMeanings.h"
#include "http/KyDownloader.h"

namespace kyfetch {

namespace {

// The connection's result codes (20 to 31).
enum ConnectionResult : int32_t {
    kNoExchange = 20,
    kSocketNotOpened = 22,
    kRequestNotSent = 23,
    kNoResponseHeader = 24,
    kInvalidResponseHeader = 25,
    kMethodRefused = 28,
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

// Holds one row for each code from -51 down to -63. A code of that range without a row would leave
// the loop in socketNotOpened unmatched and be reported as a plain connection failure (7) instead
// of a SOCKS failure (97).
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

// A time-out (-13) does not count, nor does 0, the default of FailureFacts; describeFailure then
// keeps the result's own status.
bool isReceiveFailure(int32_t socketError) {
    return socketError == kSocketReset || socketError == kSocketReceiveFailed;
}

// Through SOCKS the host is looked up first, then the proxy, both with -5:
// a name written as an address needs no lookup, which tells them apart.
FetchFailure notResolved(const FetchRoute& route) {
    const std::string host = "could not resolve host: " + route.host;
    const std::string proxy = "could not resolve proxy: " + route.proxyHost;
    switch (route.kind) {
    case FetchRoute::Kind::direct:
        return {kExitHostNotResolved, host};
    case FetchRoute::Kind::httpProxy:
        return {kExitProxyNotResolved, proxy};
    case FetchRoute::Kind::socks:
        break;
    }
    if (route.proxyResolvesHost || isDottedAddress(route.host)) {
        return {kExitProxyNotResolved, proxy};
    }
    if (isDottedAddress(route.proxyHost)) {
        return {kExitHostNotResolved, host};
    }
    return {kExitHostNotResolved, host + " or SOCKS proxy " + route.proxyHost};
}

// Splits result 22 by the socket error. For example, -7 on a direct route to example.com, port
// 443, gives 7 and "could not connect to example.com:443"; with either kind of proxy the same
// error names the proxy's endpoint.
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
    // The codes are negative, so kSocksFirst (-63) is the lower bound. -58 passes both tests and
    // yields 97 with the table's text.
    if (socketError >= kSocksFirst && socketError <= kSocksLast) {
        for (const SocksMeaning& socks : kSocksMeanings) {
            if (socks.code == socketError) {
                return {kExitSocksFailure, socks.text};
            }
        }
    }
    return {kExitCouldNotConnect, resultMeaning(kSocketNotOpened)};
}

// What a row's exit status and words may take from the fetch's facts.
enum class Detail {
    none,            // the row's status, the result's meaning
    socketNotOpened, // the socket's error: a name not resolved, a refusal, a time-out, SOCKS
    receiveFailure,  // a reset or failed receive (-14, -11) gives 56
    sinkRefusal,     // a body over --max-filesize gives 63
    certificateName, // the words name the host
    caFile,          // the words name the file
};

struct ResultExit {
    int32_t result;
    int exitCode;
    Detail detail;
};

// The exit status of every result the library returns, one row each; HTTP
// statuses (100 and up) give 22, any other result 1.
const ResultExit kResultExits[] = {
    {LW_HTTP::kFetchNoMemory, kExitOutOfMemory, Detail::none},
    {LW_HTTP::kFetchBadURL, kExitBadUrl, Detail::none},
    {LW_HTTP::kFetchNoConnection, kExitUnsupportedScheme, Detail::none},
    {LW_HTTP::kFetchNoBodyStream, kExitBadResponse, Detail::none},
    {LW_HTTP::kFetchBodyIncomplete, kExitBodyCutShort, Detail::receiveFailure},
    {LW_HTTP::kFetchBodyTimedOut, kExitTimedOut, Detail::none},
    {LW_HTTP::kFetchSinkRefused, kExitWriteError, Detail::sinkRefusal},
    {LW_HTTP::kFetchUnsafeRequestText, kExitBadOption, Detail::none},
    {LW_HTTP::kFetchTooManyRedirects, kExitTooManyRedirects, Detail::none},
    {LW_HTTP::kFetchRedirectSchemeUnsupported, kExitUnsupportedScheme, Detail::none},
    {LW_HTTP::kFetchBadRedirectLocation, kExitBadUrl, Detail::none},
    {LW_HTTP::kFetchRangeNotHonoured, kExitRangeError, Detail::none},
    {kNoExchange, kExitOutOfMemory, Detail::none},
    {kSocketNotOpened, kExitCouldNotConnect, Detail::socketNotOpened},
    {kRequestNotSent, kExitSendFailure, Detail::none},
    {kNoResponseHeader, kExitEmptyReply, Detail::receiveFailure},
    {kInvalidResponseHeader, kExitBadResponse, Detail::none},
    {kMethodRefused, kExitUnsupportedScheme, Detail::none},
    {kConnectionTimedOut, kExitTimedOut, Detail::none},
    {kSecurityProviderUnavailable, kExitAuthUnavailable, Detail::none},
    {LW_HTTP::kFetchTlsHandshakeFailed, kExitTlsHandshakeFailed, Detail::none},
    {LW_HTTP::kFetchTlsCertificateNotTrusted, kExitCertificateRefused, Detail::none},
    {LW_HTTP::kFetchTlsNameMismatch, kExitCertificateRefused, Detail::certificateName},
    {LW_HTTP::kFetchTlsCaFileUnreadable, kExitCaFileUnreadable, Detail::caFile},
    {LW_HTTP::kFetchTlsCertificateRevoked, kExitCertificateRefused, Detail::none},
    {LW_HTTP::kFetchTlsRevocationUnknown, kExitCertificateRefused, Detail::none},
    {LW_HTTP::kFetchNegotiateNotMutual, kExitAuthUnavailable, Detail::none},
};

FetchFailure withDetail(const ResultExit& row, const FailureFacts& facts, const FetchRoute& route,
                        BodyRefusal refusal) {
    const std::string meaning = resultMeaning(row.result);
    switch (row.detail) {
    case Detail::none:
        break;
    case Detail::socketNotOpened:
        return socketNotOpened(facts.socketError, route);
    case Detail::receiveFailure:
        if (isReceiveFailure(facts.socketError)) {
            return {kExitReceiveFailure, row.result == kNoResponseHeader
                                             ? "a receive of the response header failed"
                                             : "a receive of the body failed (connection reset?)"};
        }
        break;
    case Detail::sinkRefusal:
        if (refusal == BodyRefusal::tooLarge) {
            return {kExitBodyTooLarge, meaning};
        }
        break;
    case Detail::certificateName:
        return {row.exitCode,
                "the server's certificate is not made out to " + route.host + " (" + meaning + ")"};
    case Detail::caFile:
        return {row.exitCode, "cannot read the CA file " + route.caFile};
    }
    return {row.exitCode, meaning};
}

const ExitStatusLine kExitStatusLines[] = {
    {kExitSuccess, "success"},
    {kExitUnsupportedScheme, "not an http:// or https:// URL (a redirect's target too), or a "
                             "failure\n       without a number"},
    {kExitBadOption, "bad option, no password, or an option kyfetch does not have"},
    {kExitBadUrl, "bad URL, also a redirect's Location"},
    {kExitNotBuiltIn, "not in this build (--negotiate without GSS-API)"},
    {kExitProxyNotResolved, "proxy not resolved"},
    {kExitHostNotResolved, "host not resolved"},
    {kExitCouldNotConnect, "could not connect"},
    {kExitBadResponse, "response header not valid"},
    {kExitBodyCutShort, "body cut short"},
    {kExitHttpStatus, "HTTP status from 400 up, with -f or --fail-with-body"},
    {kExitWriteError, "the output could not be written (or binary output on a terminal)"},
    {kExitOutOfMemory, "out of memory"},
    {kExitTimedOut, "time-out"},
    {kExitRangeError, "the server did not send the range asked for (-C, -r)"},
    {kExitTlsHandshakeFailed, "TLS handshake failed"},
    {kExitTooManyRedirects, "too many redirects"},
    {kExitEmptyReply, "no response header (empty reply)"},
    {kExitSendFailure, "request not sent"},
    {kExitReceiveFailure, "receive failure (connection reset), or the proxy refused the tunnel"},
    {kExitCertificateRefused, "server certificate not trusted, not made out to the host, or "
                              "revoked"},
    {kExitBodyTooLarge, "body longer than --max-filesize"},
    {kExitCaFileUnreadable, "the --cacert file cannot be read"},
    {kExitAuthUnavailable, "security provider unavailable"},
    {kExitSocksFailure, "SOCKS proxy failure"},
};

} // namespace

const ExitStatusLine* exitStatusLines(size_t& count) {
    count = sizeof kExitStatusLines / sizeof kExitStatusLines[0];
    return kExitStatusLines;
}

std::string exitStatusText() {
    std::string text;
    for (const ExitStatusLine& line : kExitStatusLines) {
        char number[8];
        std::snprintf(number, sizeof number, "%4d ", line.code);
        text += number + std::string(line.words) + "\n";
    }
    return text;
}

FetchFailure describeFailure(int32_t result, const FailureFacts& facts, const FetchRoute& route,
                             BodyRefusal refusal) {
    // curl's word for it: the tunnel failed, whatever the status.
    if (facts.tunnelRefusedStatus != 0 && facts.tunnelRefusedStatus == result) {
        return {kExitReceiveFailure,
                "the proxy refused the tunnel: CONNECT answered " + std::to_string(result)};
    }
    for (const ResultExit& row : kResultExits) {
        if (row.result == result) {
            return withDetail(row, facts, route, refusal);
        }
    }
    return {result >= kLowestHttpStatus ? kExitHttpStatus : kExitUnsupportedScheme,
            resultMeaning(result)};
}

} // namespace kyfetch
