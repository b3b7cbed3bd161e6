#ifndef KYFETCH_REQUESTURL_H
#define KYFETCH_REQUESTURL_H

#include <string>

namespace kyfetch {

// How the URL text reaches the library.
enum class UrlEscaping {
    asWritten,  // sent as written: a query and %XX escapes arrive unchanged
    libraryOwn, // --escape: the library percent-escapes the whole text itself
};

// A URL checked the way curl reads it, and the text handed to the library.
struct RequestUrl {
    std::string scheme; // lower case, "http" or "https"; "http" when the text names none
    std::string host;   // as written (an IPv6 one in its brackets)
    int port = 80;      // 443 for https when none is written
    // The text for the library: scheme "://" host [":" port] path, the path
    // "/" at least (a directory when it ends in "/"). As written,
    // the "#fragment" is cut and only the bytes the library refuses (a
    // blank, a byte from 0x80 up, " < > \ ^ ` { | } ~ [ ]) are %XX-escaped.
    std::string text;
    // The name after the last "/" of the path, without the query (for -O).
    std::string fileName;
};

enum class UrlProblem {
    none,
    unsupportedScheme, // a scheme other than http and https
    malformed,         // any other rule; the message names it
};

// Checks text (blanks, tabs, CR and LF at both ends are trimmed) and fills
// url. On a problem, message names the rule that failed ("no host", "the
// port must be 1 to 65535", "only http:// and https:// URLs", ...).
UrlProblem prepareUrl(const std::string& text, UrlEscaping escaping, RequestUrl& url,
                      std::string& message);

// A URL as the library normalises it ("http://srv:80/a") the way curl
// shows one: an http URL without its default port ("http://srv/a").
std::string withoutDefaultPort(const std::string& url);

// Whether host is written as a dotted IPv4 address, which needs no lookup.
bool isDottedAddress(const std::string& host);

} // namespace kyfetch

#endif
