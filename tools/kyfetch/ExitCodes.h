#ifndef KYFETCH_EXITCODES_H
#define KYFETCH_EXITCODES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kyfetch {

// kyfetch's exit statuses: curl's numbers wherever a result means the same.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitUnsupportedScheme = 1, // also a failure that has no number of curl's
    kExitBadOption = 2,
    kExitBadUrl = 3,
    kExitNotBuiltIn = 4, // --negotiate in a build without Negotiate
    kExitProxyNotResolved = 5,
    kExitHostNotResolved = 6,
    kExitCouldNotConnect = 7,
    kExitBadResponse = 8,
    kExitBodyCutShort = 18,
    kExitHttpStatus = 22,
    kExitWriteError = 23,
    kExitOutOfMemory = 27,
    kExitTimedOut = 28,
    kExitRangeError = 33, // the server did not send the range asked for
    kExitTlsHandshakeFailed = 35,
    kExitTooManyRedirects = 47,
    kExitEmptyReply = 52,
    kExitSendFailure = 55,
    kExitReceiveFailure = 56, // also a tunnel the HTTP proxy refused
    kExitCertificateRefused = 60,
    kExitBodyTooLarge = 63,
    kExitCaFileUnreadable = 77,
    kExitAuthUnavailable = 94,
    kExitSocksFailure = 97,
};

// How the fetch went out, to tell whose name was not resolved.
struct FetchRoute {
    enum class Kind { direct, httpProxy, socks };
    Kind kind = Kind::direct;
    std::string host; // of the URL
    int port = 80;
    std::string proxyHost;
    int proxyPort = 0;
    // Through SOCKS: the proxy resolves the host, so only its own name is looked up here.
    bool proxyResolvesHost = false;
    std::string caFile; // --cacert, "" for the system's store
};

// Why the body writer refused the body (result 14).
enum class BodyRefusal { none, tooLarge, writeFailed };

// A failed fetch in words and as an exit status.
struct FetchFailure {
    int exitCode = kExitUnsupportedScheme;
    std::string meaning; // after "kyfetch: result N: "
};

// What KyFetchInfo tells of a failed fetch beyond its result.
struct FailureFacts {
    int32_t socketError = 0;
    int32_t tunnelRefusedStatus = 0;
};

// One exit status and what it means, as --help lists them.
struct ExitStatusLine {
    int code;
    const char* words;
};

// Every exit status kyfetch gives, in ascending order (count set to their number).
const ExitStatusLine* exitStatusLines(size_t& count);
// The exit statuses as --help shows them, one line each: "   6 host not resolved".
std::string exitStatusText();

// result: what fetch returned (not 0).
FetchFailure describeFailure(int32_t result, const FailureFacts& facts, const FetchRoute& route,
                             BodyRefusal refusal);

} // namespace kyfetch

#endif
