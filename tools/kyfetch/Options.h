#ifndef KYFETCH_OPTIONS_H
#define KYFETCH_OPTIONS_H

#include <cstdint>
#include <string>

namespace kyfetch {

// A user name and its password; the password is never printed.
struct Credentials {
    bool given = false;
    std::string user;
    std::string password;
};

// What the command line asks for.
struct Options {
    std::string url;
    std::string outputPath; // empty or "-": standard output
    bool useProxy = false;
    int32_t proxyType = 0; // 0 HTTP proxy, 1 SOCKS (4, then 5)
    std::string proxyHost;
    int32_t proxyPort = 0;
    Credentials proxyCredentials;
    Credentials serverCredentials;
    int32_t timeoutSeconds = 30;
    int32_t maxTimeSeconds = 0; // whole-fetch deadline; 0: none
    int64_t maxSize = -1;       // -1: no limit
    bool userAgentGiven = false;
    std::string userAgent;
    bool noEscape = false;
    bool dumpConfig = false;
    bool verbose = false;
};

enum class ParseOutcome { run, help, version, usageError };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::run;
    std::string message; // why the usage is wrong
};

// Reads argv into options. A password left out of -u / -U comes from
// KYFETCH_PASSWORD / KYFETCH_PROXY_PASSWORD (empty when unset). Passwords
// given on the command line are overwritten in argv once read, so that they
// do not linger in the process list.
ParseResult parseOptions(int argc, char** argv, Options& options);

// The text of --help.
const char* usageText();

} // namespace kyfetch

#endif
