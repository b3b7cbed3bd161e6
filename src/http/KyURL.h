#ifndef KYHTTP_HTTP_KYURL_H
#define KYHTTP_HTTP_KYURL_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// A URL parsed and normalised as
//   scheme "://" host ":" port directory resource
// where the scheme is lower-cased ("http" when the text has no "://"), the
// port is 80 when absent (443 for https), the directory runs from the first "/" after the
// host to the last "/" before any "?", and the resource is the rest, query
// included. The resource is never empty unless the parse allowed directory
// URLs. Owns its texts.
class KyURL {
public:
    // Room for a URL after escaping, its terminating zero included.
    static constexpr int32_t kMaxEscapedLength = 4096;

    KyURL() = default;

    // Parses text (trimmed; percent-escaped first when escapeFlag is
    // non-zero). Returns valid: 1, with text normalised, or 0 when the text
    // is empty, holds a byte outside the URL characters, has no "/" after the
    // host or nothing after its last "/", has a "?" before that first "/",
    // grows too long when escaped, or memory ran out. A failed parse leaves
    // the fields it had reached.
    int32_t parse(const KySimpleString& text, int32_t escapeFlag);
    // The same, also taking a directory URL when allowDirectory is non-zero:
    // a text that ends in "/" ("http://srv/dir/") or names only the server
    // ("http://srv:8080"), whose directory is then the request target and
    // whose resource is empty ("/" when there is no path at all).
    int32_t parse(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory);
    // The same, also taking an IPv6 address in brackets as the host when
    // allowIPv6 is non-zero ("http://[::1]:8080/x", a zone as in
    // "[fe80::1%25eth0]"): the host keeps its brackets, escaping leaves
    // them alone, and any other bracket still fails the parse.
    int32_t parse(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory,
                  int32_t allowIPv6);

    // True for the bytes a URL text may hold: letters, digits and
    // $ - _ . + ! * ' ( ) , ; / ? : @ & = %.
    static bool isURLCharacter(char byte);

    int32_t isValid() const { return valid; }
    int32_t getPort() const { return port; }
    // Copies of the texts.
    KySimpleString getText() const { return text; }
    KySimpleString getScheme() const { return scheme; }
    KySimpleString getHost() const { return host; }
    KySimpleString getDirectory() const { return directory; }
    KySimpleString getResource() const { return resource; }

    // The parsed fields; read them through the accessors.
    KySimpleString text;
    int32_t valid = 0;
    KySimpleString scheme;
    KySimpleString host;
    int32_t port = 0;
    KySimpleString directory;
    KySimpleString resource;

private:
    int32_t splitParts(int32_t allowDirectory);
    // Escapes text around a bracketed host, which stays as it is: false
    // when the result would not fit.
    bool escapeAroundHost(uint64_t open, uint64_t close);
    // Writes text from the parts splitParts found: 1, or 0 when it comes out
    // shorter than lengthBesidesPort plus the port's digits (memory ran out).
    int32_t normalise(uint64_t lengthBesidesPort);
};

// A new URL on which parse(text, escapeFlag) succeeded, owned by the caller;
// null when the text does not parse or memory ran out.
KyURL* createURL(const KySimpleString& text, int32_t escapeFlag);
// The same with directory URLs allowed when allowDirectory is non-zero.
KyURL* createURL(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory);
// The same with IPv6 hosts in brackets allowed when allowIPv6 is non-zero.
KyURL* createURL(const KySimpleString& text, int32_t escapeFlag, int32_t allowDirectory,
                 int32_t allowIPv6);

} // namespace LW_HTTP

#endif
