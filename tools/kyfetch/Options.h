#ifndef KYFETCH_OPTIONS_H
#define KYFETCH_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "RequestUrl.h"

namespace kyfetch {

// A user name and its password; the password is never printed.
struct Credentials {
    bool given = false;
    std::string user;
    bool passwordGiven = false; // USER:PASSWORD (an empty one included)
    std::string password;
};

// -f: a status from 400 up (an unfollowed redirect too) fails with 22 and
// nothing written; --fail-with-body: the same, with the body kept.
enum class FailMode { none, fail, failWithBody };

// What the command line asks for.
// Where the body of one URL of several goes: -o PATH or -O.
struct OutputChoice {
    std::string path;
    bool remoteName = false;
};

struct Options {
    std::string url;
    // Every URL in order (url is the first). With several, the n-th -o or
    // -O names the output of the n-th URL, as curl pairs them; a URL beyond
    // them goes to standard output.
    std::vector<std::string> urls;
    std::vector<OutputChoice> outputs;
    std::string outputPath;  // empty or "-": standard output
    bool remoteName = false; // -O: a file named after the URL's, in the current folder
    bool proxyGiven = false; // -x, its text checked already
    std::string proxyText;
    bool noProxyGiven = false;
    std::string noProxyList;
    Credentials proxyCredentials;
    Credentials serverCredentials;
    int32_t timeoutSeconds = 30;
    int64_t connectTimeoutMilliseconds = 0; // the whole connect phase; 0: none
    int64_t maxTimeMilliseconds = 0;        // whole-fetch deadline; 0: none
    int64_t maxSize = -1;                   // -1: no limit
    bool userAgentGiven = false;
    std::string userAgent;
    UrlEscaping escaping = UrlEscaping::asWritten;
    std::string caFile;    // --cacert: trusted in place of the system's store
    bool insecure = false; // -k: no check of the server's certificate
    // --ssl-revoke-best-effort (the default), --ssl-revoke-strict,
    // --ssl-no-revoke: a kTlsRevocation* mode.
    int32_t revocation = 0;
    bool dumpConfig = false;
    bool verbose = false;
    bool silent = false;    // -s: no progress bar, no error text
    bool showError = false; // -S: error text even with -s
    bool writeOutGiven = false;
    std::string writeOut;
    bool followRedirects = false;                 // -L
    int32_t maxRedirects = 50;                    // --max-redirs, with -L; -1: no limit
    std::vector<std::string> headerLines;         // -H, in their order
    std::string maxSizeOption = "--max-filesize"; // as typed, for messages
    FailMode failMode = FailMode::none;
    bool includeHeaders = false;     // -i (and -I): the answers' headers before the body
    bool headRequest = false;        // -I, -X HEAD
    bool headersFileGiven = false;   // -D
    std::string headersFile;         // "-": standard output
    int32_t retries = 0;             // --retry
    int32_t retryDelaySeconds = 0;   // 0: 1 s, doubling
    int32_t retryMaxTimeSeconds = 0; // 0: no limit
    bool retryAllErrors = false;
    bool resumeGiven = false;        // -C
    bool resumeFromFileSize = false; // -C -
    int64_t resumeOffset = 0;
    bool rangeGiven = false; // -r FIRST-[LAST]
    int64_t rangeFirst = 0;
    int64_t rangeLast = -1;
    bool progressBar = false; // -#
    bool createDirs = false;
    int64_t limitRate = 0;              // bytes a second; 0: no limit
    bool terminalOutputAllowed = false; // -o - given
    bool negotiate = false;             // --negotiate
    bool proxyNegotiate = false;        // --proxy-negotiate
    int32_t addressFamily = 0;          // -4: 4, -6: 6, the last one given; 0: both
};

enum class ParseOutcome { run, help, version, usageError };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::run;
    std::string message; // why the usage is wrong
};

// Reads argv into options: long options (--name VALUE, --name=VALUE),
// short ones alone or bundled (-sSo FILE, -oFILE), "--" before a URL that
// starts with "-". Passwords given on the command line (-u, -U, -x
// USER:PASSWORD@HOST) are overwritten in argv once read, so that they do not
// linger in the process list. A text that would carry CR or LF into a
// header line (-A, -H, the user names) is a usage error naming its option,
// and so is a -H that is no header line ("Name: value", or "Name:").
ParseResult parseOptions(int argc, char** argv, Options& options);

// The text of --help, the table of exit statuses included.
std::string usageText();

} // namespace kyfetch

#endif
