#include "Options.h"

#include <cstdio>
#include <cstring>

#include "AsciiText.h"
#include "ExitCodes.h"
#include "ProxyChoice.h"
#include "WriteOut.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHeaderLine.h"

namespace kyfetch {

namespace {

constexpr int64_t kMaxSeconds = 2147483647;
constexpr int64_t kMillisecondsPerSecond = 1000;
// Also the value that --max-redirs -1 is stored as.
constexpr int64_t kMaxRedirects = 2147483647;

const char* const kUsage =
    "Usage: kyfetch [options] URL\n"
    "Fetches one http:// or https:// URL with GET (or HEAD) and writes its body.\n"
    "\n"
    "  -o, --output FILE          write to FILE (default: standard output); the body goes\n"
    "                             to a temporary file beside FILE, renamed on success\n"
    "  -O, --remote-name          write to a file of the current folder named like the\n"
    "                             URL's (what follows its last \"/\", without the query)\n"
    "  -x, --proxy [http://|socks://]HOST[:PORT]\n"
    "                             use an HTTP proxy, or a SOCKS proxy (4, then 5); port\n"
    "                             1080 by default; USER[:PASSWORD]@ before HOST as -U;\n"
    "                             -x \"\" uses no proxy at all; socks4a:// or socks5h://:\n"
    "                             the SOCKS proxy resolves the host's name\n"
    "      --noproxy LIST         hosts reached directly, as in NO_PROXY (\"*\": all)\n"
    "  -U, --proxy-user USER[:PASSWORD]\n"
    "                             proxy credentials (password from KYFETCH_PROXY_PASSWORD)\n"
    "  -u, --user USER[:PASSWORD] server credentials, DOMAIN\\user for NTLM\n"
    "                             (password from KYFETCH_PASSWORD)\n"
    "                             A password given nowhere is asked for on the terminal.\n"
    "                             -u : (-U :) is the current login, for Negotiate\n"
    "      --negotiate            answer a server's Negotiate (SPNEGO/Kerberos) first\n"
    "      --proxy-negotiate      answer a proxy's Negotiate first\n"
    "      --connect-timeout SECONDS\n"
    "                             limit of making the connection: connect, SOCKS,\n"
    "                             CONNECT and TLS handshake (0: none, the default)\n"
    "      --timeout SECONDS      limit of each send or receive (0: none; default 30)\n"
    "  -m, --max-time SECONDS     limit of the whole fetch (0: none, the default)\n"
    "      --max-filesize BYTES   refuse a body longer than BYTES (also --max-size)\n"
    "  -A, --user-agent TEXT      the User-Agent text (default kyfetch/VERSION; \"\":\n"
    "                             no User-Agent line)\n"
    "  -H, --header \"NAME: VALUE\" an extra request header line (repeatable); a name the\n"
    "                             request carries replaces that line, \"NAME:\" removes it\n"
    "  -L, --location             follow redirects (301 302 303 307 308), at most 50\n"
    "      --max-redirs N         the most redirects -L follows (-1: no limit)\n"
    "      --escape               let the library percent-escape the whole URL (a query\n"
    "                             and %XX escapes then arrive escaped once more)\n"
    "      --no-escape            send the URL as written (the default)\n"
    "      --cacert FILE          https: trust the certificates of FILE (PEM) in place\n"
    "                             of the system's store\n"
    "  -k, --insecure             https: check neither the server's certificate nor\n"
    "                             its name\n"
    "      --ssl-revoke-best-effort\n"
    "                             https: refuse a revoked certificate, accept one whose\n"
    "                             status cannot be learnt (the default)\n"
    "      --ssl-revoke-strict    https: accept only a status that was learnt\n"
    "      --ssl-no-revoke        https: do not check revocation\n"
    "  -w, --write-out FORMAT     write FORMAT to standard output after the fetch, with\n"
    "                             %{http_code} %{size_download} %{time_total}\n"
    "                             %{url_effective} %{num_redirects} %{redirect_url}\n"
    "                             %{content_type} %{remote_ip} %{remote_port}\n"
    "                             %{time_connect} %{time_starttransfer}\n"
    "                             %{speed_download} %{http_version} %{exitcode}\n"
    "                             %{errormsg} %{ssl_verify_result} %{json}, and \\n\n"
    "  -s, --silent               no progress meter and no error text\n"
    "  -S, --show-error           error text even with -s\n"
    "  -f, --fail                 a status from 400 up fails (22), nothing written;\n"
    "                             without it the body of any status is written\n"
    "      --fail-with-body       as -f, the body written all the same\n"
    "  -i, --include              the response headers before the body\n"
    "  -D, --dump-header FILE     the response headers to FILE (\"-\": standard output)\n"
    "  -I, --head                 ask with HEAD and write the response headers\n"
    "  -X, --request GET|HEAD     the request method (kyfetch only fetches)\n"
    "  -C, --continue-at OFFSET|- resume at OFFSET (\"-\": the output file's size),\n"
    "                             appending to the file; 33 when the server ignores it\n"
    "  -r, --range FIRST-[LAST]   only those bytes of the body\n"
    "      --retry N              try again up to N times after a time-out, a failed\n"
    "                             connect or a 408 429 500 502 503 504, waiting 1 s,\n"
    "                             then twice as long each time (or as Retry-After says)\n"
    "      --retry-delay SECONDS  wait that long between tries instead\n"
    "      --retry-max-time SECONDS  no try starts after that long\n"
    "      --retry-all-errors     try again after any failure\n"
    "  -e, --referer URL          a Referer line\n"
    "  -b, --cookie \"NAME=VALUE[; ...]\"  a Cookie line (no cookie files)\n"
    "      --limit-rate BYTES     at most BYTES a second (k, m, g after the number)\n"
    "      --create-dirs          make the folders of -o's path\n"
    "  -#, --progress-bar         a bar of \"#\"s in place of the meter\n"
    "  -4, --ipv4                 connect over IPv4 only\n"
    "  -6, --ipv6                 connect over IPv6 only (the last of -4 and -6 wins)\n"
    "      --dump-config          write the configuration to standard error\n"
    "  -v, --verbose              write every request and response header line (\"> \",\n"
    "                             \"< \"; credentials masked), every redirect and the TLS\n"
    "                             version, cipher and server certificate (\"* \"), then\n"
    "                             the result, body size, time, the proxy and where it came\n"
    "                             from and the schemes that answered, to standard error\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the version\n"
    "\n"
    "URLs are sent as written: a query and %XX escapes arrive unchanged, a #fragment\n"
    "is cut, and only a blank, a byte from 0x80 up and \" < > [ \\ ] ^ ` { | } ~ are\n"
    "%XX-escaped. A URL that ends in \"/\" or names only the server asks for that\n"
    "directory. http_proxy (https_proxy for https), ALL_PROXY (socks:// to socks5h://\n"
    "too) and NO_PROXY are read as curl reads them; -x overrides them. Server\n"
    "credentials (-u, and -H Authorization or Cookie lines) go only to the first URL's\n"
    "scheme, host and port.\n"
    "\n"
    "Exit status (curl's numbers):\n";

struct OptionInfo {
    char shortName; // 0 when there is none
    const char* longName;
    bool takesValue;
};

const OptionInfo kOptionTable[] = {
    {'o', "output", true},
    {'O', "remote-name", false},
    {'x', "proxy", true},
    {0, "noproxy", true},
    {'U', "proxy-user", true},
    {'u', "user", true},
    {0, "connect-timeout", true},
    {0, "timeout", true},
    {'m', "max-time", true},
    {0, "max-filesize", true},
    {0, "max-size", true},
    {'A', "user-agent", true},
    {0, "escape", false},
    {0, "no-escape", false},
    {'w', "write-out", true},
    {'s', "silent", false},
    {'S', "show-error", false},
    {'f', "fail", false},
    {0, "dump-config", false},
    {'v', "verbose", false},
    {'h', "help", false},
    {'V', "version", false},
    {'H', "header", true},
    {'L', "location", false},
    {0, "max-redirs", true},
    {0, "cacert", true},
    {'k', "insecure", false},
    {'i', "include", false},
    {'D', "dump-header", true},
    {'I', "head", false},
    {0, "retry", true},
    {0, "retry-delay", true},
    {0, "retry-max-time", true},
    {0, "retry-all-errors", false},
    {'C', "continue-at", true},
    {'r', "range", true},
    {'#', "progress-bar", false},
    {0, "create-dirs", false},
    {'e', "referer", true},
    {'b', "cookie", true},
    {0, "limit-rate", true},
    {'4', "ipv4", false},
    {'6', "ipv6", false},
    {0, "compressed", false},
    {0, "fail-with-body", false},
    {'X', "request", true},
    {'d', "data", true},
    {0, "data-binary", true},
    {0, "data-raw", true},
    {0, "data-ascii", true},
    {0, "data-urlencode", true},
    {'F', "form", true},
    {'T', "upload-file", true},
    {'G', "get", false},
    {0, "ssl-revoke-best-effort", false},
    {0, "ssl-revoke-strict", false},
    {0, "ssl-no-revoke", false},
    {0, "negotiate", false},
    {0, "proxy-negotiate", false},
};

// Options of curl's that send a body: kyfetch only fetches.
bool sendsABody(const std::string& name) {
    return name == "data" || name == "data-binary" || name == "data-raw" || name == "data-ascii" ||
           name == "data-urlencode" || name == "form" || name == "upload-file";
}

std::string getOnly(const std::string& typed) {
    return "kyfetch fetches with GET only; " + typed + " is not supported";
}

// N, or N followed by k, m or g (powers of 1024), as --limit-rate takes it.
bool parseRate(const std::string& text, int64_t& rate) {
    std::string digits = text;
    int64_t unit = 1;
    const char last = text.empty() ? '\0' : static_cast<char>(text.back() | 0x20);
    if (last == 'k' || last == 'm' || last == 'g') {
        unit = last == 'k' ? 1024 : (last == 'm' ? 1024 * 1024 : 1024 * 1024 * 1024);
        digits.pop_back();
    }
    int64_t number = 0;
    if (!parseDecimal(digits, 0, INT64_MAX / unit, number)) {
        return false;
    }
    rate = number * unit;
    return true;
}

// -r FIRST-LAST or FIRST-; a range from the end ("-500") or of several
// parts is not taken.
bool parseRange(const std::string& text, Options& options) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0) {
        return false;
    }
    int64_t first = 0;
    int64_t last = -1;
    if (!parseDecimal(text.substr(0, dash), 0, INT64_MAX, first)) {
        return false;
    }
    const std::string end = text.substr(dash + 1);
    if (!end.empty() && (!parseDecimal(end, first, INT64_MAX, last))) {
        return false;
    }
    options.rangeGiven = true;
    options.rangeFirst = first;
    options.rangeLast = last;
    return true;
}

// Compares the whole name, so an abbreviation such as "time" for "timeout" is unknown. The pointer
// leads into the static table and stays valid.
const OptionInfo* findLong(const std::string& name) {
    for (const OptionInfo& option : kOptionTable) {
        if (name == option.longName) {
            return &option;
        }
    }
    return nullptr;
}

// Case matters: 'o' and 'O' are different options. The test against 0 passes over the rows that
// have no short name.
const OptionInfo* findShort(char name) {
    for (const OptionInfo& option : kOptionTable) {
        if (option.shortName != 0 && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

// "-A/--user-agent", or "--timeout" for an option without a short name.
std::string labelOf(const OptionInfo& option) {
    const std::string longForm = std::string("--") + option.longName;
    return option.shortName != 0 ? std::string("-") + option.shortName + "/" + longForm : longForm;
}

// SECONDS or SECONDS.FRACTION as milliseconds, rounded up: a fraction of a
// millisecond still waits one (0.0001 is not "none").
bool parseMilliseconds(const std::string& text, int64_t& milliseconds) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    int64_t seconds = 0;
    if (whole.empty() ? fraction.empty() : !parseDecimal(whole, 0, kMaxSeconds, seconds)) {
        return false;
    }
    if (fraction.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // The first three digits are milliseconds; only whether the rest are
    // zero counts, so the fraction's length does not.
    const std::string thousandths = (fraction + "000").substr(0, 3);
    int64_t part = 0;
    parseDecimal(thousandths, 0, kMillisecondsPerSecond - 1, part);
    const bool beyond =
        fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string::npos;
    milliseconds = seconds * kMillisecondsPerSecond + part + (beyond ? 1 : 0);
    return true;
}

// SECONDS or SECONDS.FRACTION as curl takes them; for a limit kept in whole
// seconds, a fraction rounds up (0.5 waits 1 s rather than not at all).
bool parseSeconds(const std::string& text, int64_t& seconds) {
    int64_t milliseconds = 0;
    if (!parseMilliseconds(text, milliseconds)) {
        return false;
    }
    seconds = milliseconds / kMillisecondsPerSecond +
              (milliseconds % kMillisecondsPerSecond != 0 ? 1 : 0);
    return seconds <= kMaxSeconds;
}

bool holdsLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Replaces the bytes from begin up to end (or to the terminating zero) in
// argv's own storage, so that the process list no longer shows them.
void blankOut(char* begin, const char* end = nullptr) {
    // The test for zero bounds the loop when end is null. The zero itself is left in place, so the
    // argument keeps its length.
    for (char* p = begin; *p != '\0' && p != end; ++p) {
        *p = '*';
    }
}

// USER[:PASSWORD]; the password bytes in argv are overwritten once copied.
void parseCredentials(char* value, Credentials& credentials) {
    // Starting afresh lets a later option replace an earlier one as a whole: after "-u bob:pw -u
    // amy" nothing of bob's password is left.
    credentials = Credentials();
    credentials.given = true;
    // The first colon splits the text, so "amy:a:b" means the user amy with the password "a:b".
    char* colon = std::strchr(value, ':');
    if (colon == nullptr) {
        // passwordGiven stays false here, which keeps "amy" apart from "amy:", where an empty
        // password was given.
        credentials.user = value;
        return;
    }
    credentials.user.assign(value, static_cast<size_t>(colon - value));
    credentials.passwordGiven = true;
    credentials.password = colon + 1;
    // Has to follow the copy above, or the asterisks would become the password. "amy:a:b" now
    // reads "amy:***" in argv.
    blankOut(colon + 1);
}

// -x as curl takes it; a password written in it leaves argv once copied.
bool parseProxyOption(char* value, Options& options, std::string& message) {
    // Set before the text is looked at, so that -x "" is recorded as given with an empty text,
    // which parseProxy does not get to see.
    options.proxyGiven = true;
    options.proxyText = value;
    if (options.proxyText.empty()) {
        return true;
    }
    ProxySetting setting;
    if (!parseProxy(options.proxyText, setting, message)) {
        message = "bad -x: " + message;
        return false;
    }
    // This is the copy made above, so it keeps the password, and its offsets also hold in value.
    const std::string& text = options.proxyText;
    // The last '@' is taken, so that a password containing one is covered up to its end.
    const size_t at = text.rfind('@');
    if (setting.hasPassword && at != std::string::npos) {
        const size_t schemeEnd = text.find("://");
        const size_t userStart =
            schemeEnd == std::string::npos || schemeEnd > at ? 0 : schemeEnd + 3;
        const size_t colon = text.find(':', userStart);
        // npos is greater than at, so nothing is overwritten when no colon is found.
        if (colon < at) {
            blankOut(value + colon + 1, value + at);
        }
    }
    return true;
}

// Leaves target as it was when the text is refused. The message uses the long name, the only form
// these options share.
bool parseSecondsOption(const OptionInfo& option, const char* value, int32_t& target,
                        std::string& message) {
    int64_t seconds = 0;
    if (!parseSeconds(value, seconds)) {
        message = std::string("bad --") + option.longName + " '" + value + "'";
        return false;
    }
    target = static_cast<int32_t>(seconds);
    return true;
}

// The options added by the second round of curl's names; false with
// message when the value is not acceptable, handled set when the name was one of them.
bool applyLaterValue(const std::string& name, const std::string& typed, const char* value,
                     Options& options, std::string& message, bool& handled) {
    handled = true;
    int64_t number = 0;
    const std::string text = value;
    if (sendsABody(name)) {
        message = getOnly(typed);
        return false;
    } else if (name == "request") {
        if (text == "HEAD") {
            options.headRequest = true;
        } else if (text != "GET") {
            message = getOnly(typed + " " + text);
            return false;
        }
    } else if (name == "dump-header") {
        options.headersFileGiven = true;
        options.headersFile = text;
    } else if (name == "retry") {
        if (!parseDecimal(text, 0, 1000000, number)) {
            message = "bad " + typed + " '" + text + "'";
            return false;
        }
        options.retries = static_cast<int32_t>(number);
    } else if (name == "retry-delay" || name == "retry-max-time") {
        int64_t seconds = 0;
        if (!parseSeconds(text, seconds)) {
            message = "bad " + typed + " '" + text + "'";
            return false;
        }
        (name == "retry-delay" ? options.retryDelaySeconds : options.retryMaxTimeSeconds) =
            static_cast<int32_t>(seconds);
    } else if (name == "continue-at") {
        options.resumeGiven = true;
        options.resumeFromFileSize = text == "-";
        if (!options.resumeFromFileSize &&
            !parseDecimal(text, 0, INT64_MAX, options.resumeOffset)) {
            message = "bad " + typed + " '" + text + "' (OFFSET, or - for the output's size)";
            return false;
        }
    } else if (name == "range") {
        if (!parseRange(text, options)) {
            message = "bad " + typed + " '" + text + "' (FIRST-LAST or FIRST-)";
            return false;
        }
    } else if (name == "referer") {
        options.headerLines.push_back("Referer: " + text);
    } else if (name == "cookie") {
        if (text.find('=') == std::string::npos) {
            message = typed + " '" + text +
                      "': cookie files are not supported; give NAME=VALUE[; NAME=VALUE]";
            return false;
        }
        options.headerLines.push_back("Cookie: " + text);
    } else if (name == "limit-rate") {
        if (!parseRate(text, options.limitRate)) {
            message = "bad " + typed + " '" + text + "' (BYTES a second, k, m or g after it)";
            return false;
        }
    } else {
        handled = false;
    }
    return true;
}

bool parseMillisecondsOption(const OptionInfo& option, const char* value, int64_t& target,
                             std::string& message) {
    if (!parseMilliseconds(value, target)) {
        message = std::string("bad --") + option.longName + " '" + value + "'";
        return false;
    }
    return true;
}

// Options that read a value; false with message when it is not acceptable.
bool applyValue(const OptionInfo& option, const std::string& typed, char* value, Options& options,
                std::string& message) {
    const std::string name = option.longName;
    if ((name == "user-agent" || name == "user" || name == "proxy-user" || name == "header" ||
         name == "referer" || name == "cookie") &&
        holdsLineBreak(value)) {
        message = "option " + labelOf(option) + " holds CR or LF, which would end its header line";
        return false;
    }
    bool handled = false;
    const bool accepted = applyLaterValue(name, typed, value, options, message, handled);
    if (handled) {
        return accepted;
    }
    int64_t number = 0;
    if (name == "output") {
        options.outputPath = value;
        options.remoteName = false;
        options.outputs.push_back(OutputChoice{value, false});
        options.terminalOutputAllowed = options.outputPath == "-";
    } else if (name == "proxy") {
        return parseProxyOption(value, options, message);
    } else if (name == "noproxy") {
        options.noProxyGiven = true;
        options.noProxyList = value;
    } else if (name == "proxy-user") {
        parseCredentials(value, options.proxyCredentials);
    } else if (name == "user") {
        parseCredentials(value, options.serverCredentials);
    } else if (name == "timeout") {
        return parseSecondsOption(option, value, options.timeoutSeconds, message);
    } else if (name == "connect-timeout") {
        return parseMillisecondsOption(option, value, options.connectTimeoutMilliseconds, message);
    } else if (name == "max-time") {
        return parseMillisecondsOption(option, value, options.maxTimeMilliseconds, message);
    } else if (name == "max-filesize" || name == "max-size") {
        if (!parseDecimal(value, 0, INT64_MAX, number)) {
            message = "bad --" + name + " '" + value + "'";
            return false;
        }
        options.maxSize = number;
        options.maxSizeOption = "--" + name;
    } else if (name == "user-agent") {
        options.userAgentGiven = true;
        options.userAgent = value;
    } else if (name == "cacert") {
        options.caFile = value;
    } else if (name == "header") {
        if (!LW_HTTP::KyHeaderLine::isWellFormed(value)) {
            message = "option " + labelOf(option) + " '" + value +
                      "' is not a header line (NAME: VALUE, or NAME: to remove one)";
            return false;
        }
        options.headerLines.push_back(value);
    } else if (name == "max-redirs") {
        if (std::strcmp(value, "-1") == 0) {
            number = kMaxRedirects;
        } else if (!parseDecimal(value, 0, kMaxRedirects, number)) {
            message = "bad --max-redirs '" + std::string(value) + "'";
            return false;
        }
        options.maxRedirects = static_cast<int32_t>(number);
    } else if (name == "write-out") {
        options.writeOutGiven = true;
        options.writeOut = value;
        // As curl: an unknown variable is warned of, and shows as nothing.
        std::string unknown;
        if (!checkWriteOut(options.writeOut, unknown)) {
            std::fprintf(stderr, "kyfetch: warning: %s\n", unknown.c_str());
        }
    }
    return true;
}

// The flags added by the second round of curl's names; false when name is none of them.
bool applyLaterFlag(const std::string& name, const std::string& typed, Options& options,
                    ParseResult& result) {
    if (name == "include") {
        options.includeHeaders = true;
    } else if (name == "head") {
        options.headRequest = true;
        options.includeHeaders = true;
    } else if (name == "retry-all-errors") {
        options.retryAllErrors = true;
    } else if (name == "progress-bar") {
        options.progressBar = true;
    } else if (name == "create-dirs") {
        options.createDirs = true;
    } else if (name == "fail-with-body") {
        options.failMode = FailMode::failWithBody;
    } else if (name == "ipv4") {
        options.addressFamily = 4;
    } else if (name == "ipv6") {
        options.addressFamily = 6;
    } else if (name == "compressed") {
        result.outcome = ParseOutcome::usageError;
        result.message = typed + " is not supported: kyfetch asks for and takes no compressed body";
    } else if (name != "get") { // -G: GET it is
        return false;
    }
    return true;
}

// Options without a value.
void applyFlag(const OptionInfo& option, const std::string& typed, Options& options,
               ParseResult& result) {
    const std::string name = option.longName;
    if (applyLaterFlag(name, typed, options, result)) {
        return;
    }
    if (name == "remote-name") {
        options.remoteName = true;
        options.outputPath.clear();
        options.outputs.push_back(OutputChoice{std::string(), true});
    } else if (name == "escape") {
        options.escaping = UrlEscaping::libraryOwn;
    } else if (name == "no-escape") {
        options.escaping = UrlEscaping::asWritten;
    } else if (name == "silent") {
        options.silent = true;
    } else if (name == "show-error") {
        options.showError = true;
    } else if (name == "dump-config") {
        options.dumpConfig = true;
    } else if (name == "verbose") {
        options.verbose = true;
    } else if (name == "insecure") {
        options.insecure = true;
    } else if (name == "ssl-revoke-best-effort") {
        options.revocation = LW_HTTP::kTlsRevocationBestEffort;
    } else if (name == "ssl-revoke-strict") {
        options.revocation = LW_HTTP::kTlsRevocationStrict;
    } else if (name == "ssl-no-revoke") {
        options.revocation = LW_HTTP::kTlsRevocationOff;
    } else if (name == "negotiate") {
        options.negotiate = true;
    } else if (name == "proxy-negotiate") {
        options.proxyNegotiate = true;
    } else if (name == "location") {
        options.followRedirects = true;
    } else if (name == "help") {
        result.outcome = ParseOutcome::help;
    } else if (name == "version") {
        result.outcome = ParseOutcome::version;
    } else if (name == "fail") {
        options.failMode = FailMode::fail;
    }
}

ParseResult usageError(const std::string& message) {
    ParseResult result;
    result.outcome = ParseOutcome::usageError;
    result.message = message;
    return result;
}

// Walks the command line; each option goes through apply.
class Parser {
public:
    Parser(int argc, char** argv, Options& options) : argc(argc), argv(argv), options(options) {}

    ParseResult run() {
        for (index = 1; index < argc && result.outcome == ParseOutcome::run; ++index) {
            char* arg = argv[index];
            if (!optionsEnded && std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
            } else if (!optionsEnded && arg[0] == '-' && arg[1] == '-') {
                longOption(arg + 2);
            } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
                shortOptions(arg + 1);
            } else {
                if (options.urls.empty()) {
                    options.url = arg;
                }
                options.urls.push_back(arg);
            }
        }
        if (result.outcome == ParseOutcome::run && options.urls.empty()) {
            return usageError("no URL given");
        }
        return result;
    }

private:
    void longOption(char* text) {
        char* equals = std::strchr(text, '=');
        const std::string name = equals != nullptr
                                     ? std::string(text, static_cast<size_t>(equals - text))
                                     : std::string(text);
        const OptionInfo* option = findLong(name);
        if (option == nullptr) {
            result = usageError("unknown option --" + name);
        } else if (equals != nullptr && !option->takesValue) {
            result = usageError("option --" + name + " takes no value");
        } else {
            apply(*option, "--" + name, equals != nullptr ? equals + 1 : nullptr);
        }
    }

    // -abc: flags one after the other; an option with a value takes the
    // rest of the word, or the next word when nothing is left.
    void shortOptions(char* text) {
        for (char* p = text; *p != '\0' && result.outcome == ParseOutcome::run; ++p) {
            const OptionInfo* option = findShort(*p);
            if (option == nullptr) {
                result = usageError(std::string("unknown option -") + *p);
                return;
            }
            const std::string typed = std::string("-") + *p;
            if (option->takesValue) {
                apply(*option, typed, p[1] != '\0' ? p + 1 : nullptr);
                return;
            }
            apply(*option, typed, nullptr);
        }
    }

    void apply(const OptionInfo& option, const std::string& typed, char* value) {
        if (!option.takesValue) {
            applyFlag(option, typed, options, result);
            return;
        }
        if (value == nullptr) {
            if (index + 1 >= argc) {
                result = usageError("option " + labelOf(option) + " needs a value");
                return;
            }
            value = argv[++index];
        }
        std::string message;
        if (!applyValue(option, typed, value, options, message)) {
            result = usageError(message);
        }
    }

    int argc;
    char** argv;
    Options& options;
    ParseResult result;
    int index = 1;
    bool optionsEnded = false;
};

} // namespace

// argv[0] is passed over as the program's name, so an argc of 1 ends in "no URL given".
ParseResult parseOptions(int argc, char** argv, Options& options) {
    return Parser(argc, argv, options).run();
}

std::string usageText() {
    return kUsage + exitStatusText();
}

} // namespace kyfetch
