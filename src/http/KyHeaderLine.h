#ifndef KYHTTP_HTTP_KYHEADERLINE_H
#define KYHTTP_HTTP_KYHEADERLINE_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// The rules of one request header line, "Name: value" or "Name:", as the
// caller's extra lines (KyDownloaderConfig::addHeaderLine) and the trace
// read them. No CR LF at the end: the request writer adds it.
class KyHeaderLine {
public:
    // True for a name of one or more token bytes (letters, digits and
    // ! # $ % & ' * + - . ^ _ ` | ~) right before the first colon, followed
    // by a value without CR, LF or 0 bytes. A blank before the colon, a line
    // without one and an empty name are not well formed.
    static bool isWellFormed(const KySimpleString& line);
    // True when the text before the first colon is name, without regard to
    // ASCII case.
    static bool hasName(const KySimpleString& line, const char* name);
    // True when something other than blanks and tabs follows the colon;
    // "Name:" and "Name:  " have none.
    static bool hasValue(const KySimpleString& line);
    // True for Authorization and Proxy-Authorization, whose values are
    // credentials.
    static bool carriesCredentials(const KySimpleString& line);
    // line with its credentials hidden: in a line that carries them, what
    // follows the scheme word of the value (or the whole value, when it is
    // one word) reads "*****". Any other line comes back as it is.
    static KySimpleString masked(const KySimpleString& line);
};

} // namespace LW_HTTP

#endif
