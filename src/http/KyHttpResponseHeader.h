#ifndef KYHTTP_HTTP_KYHTTPRESPONSEHEADER_H
#define KYHTTP_HTTP_KYHTTPRESPONSEHEADER_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "foundation/KySimpleStringVector.h"

namespace LW_HTTP {

// The status line, the header fields (in order of arrival, duplicates kept)
// and, for 401 and 407 answers, the authentication challenges of one HTTP/1.1
// response header block, the text up to and including its empty line.
//
// The reading is deliberately plain: the status line needs two blanks, a
// line without a colon ends the fields, and lines are not folded. Two blocks
// whose framing cannot be told are refused as invalid: an "HTTP/" version
// with a two-digit number, and a Transfer-Encoding or Content-Length line
// followed by a line that starts with a blank or tab.
class KyHttpResponseHeader {
public:
    // Authentication scheme numbers, shared with the authenticators.
    static constexpr int32_t kSchemeNtlm = 1;
    static constexpr int32_t kSchemeDigest = 2;
    static constexpr int32_t kSchemeBasic = 3;
    static constexpr int32_t kSchemeNegotiate = 4;

    // Parses block; an empty block leaves the object invalid.
    explicit KyHttpResponseHeader(const KySimpleString& block);
    KyHttpResponseHeader(const KyHttpResponseHeader&) = delete;
    KyHttpResponseHeader& operator=(const KyHttpResponseHeader&) = delete;

    // Replaces the contents with those of block. Without a status line of
    // version, blank, code, blank, or with a block refused as above, the
    // object becomes invalid and keeps the rest (challenges included) from
    // the last parse that succeeded.
    void parse(const KySimpleString& block);

    // 1 when the last parse found a usable status line, else 0.
    int32_t isValid() const { return valid; }
    // The status code, or 0 when not valid.
    int32_t getStatusCode() const { return valid ? statusCode : 0; }
    // The status line's text before its first blank, or "" when not valid.
    KySimpleString getVersion() const;
    // The status line after the code (blanks included), or "" when not valid.
    KySimpleString getReason() const;
    // The value of the first field whose name matches name without regard to
    // ASCII case; "" when there is none or when not valid.
    KySimpleString getHeader(const char* name) const;
    // The leading decimal number of Content-Length (saturated to int32), 0 without one.
    int32_t getContentLength() const;
    // The first byte position of Content-Range ("bytes 100-199/1000" gives 100), 0 without one.
    int32_t getContentRangeStart() const;
    KySimpleString getETag() const { return getHeader("ETag"); }
    KySimpleString getLastModified() const { return getHeader("Last-Modified"); }
    KySimpleString getLocation() const { return getHeader("Location"); }
    // 1 when Transfer-Encoding is exactly "chunked" in any case, else 0.
    int32_t isChunked() const;

    // What the Transfer-Encoding fields, taken together, do to the body.
    enum class TransferCoding : int32_t {
        none,        // no coding (no field, or identity alone): length or close frame the body
        chunked,     // chunked, and every other coding identity
        unsupported, // any other coding: the bytes on the wire are not the body
    };
    // The codings of every Transfer-Encoding field, in order, each field a
    // comma-separated list compared without regard to ASCII case; identity
    // and empty elements count for nothing. none when not valid.
    TransferCoding getTransferCoding() const;

    // How the Content-Length fields read as one number.
    enum class DeclaredLength : int32_t {
        absent,   // no Content-Length field (or not valid)
        valid,    // one length, in length
        negative, // a minus sign and digits
        invalid,  // an empty value, another byte than a digit, or values that differ
    };
    // Every value of every Content-Length field, each a comma-separated list
    // of decimal digits with blanks around them: one length when they are
    // all equal, saturated at the int64 maximum. length is set when valid.
    DeclaredLength getDeclaredLength(int64_t& length) const;
    // The server's (401) or the proxy's (407) challenge for a scheme number
    // 1..3, "" for any other number; kept across invalid parses.
    KySimpleString getWwwAuthenticate(int32_t scheme) const;
    KySimpleString getProxyAuthenticate(int32_t scheme) const;
    // The same for Negotiate (kSchemeNegotiate), which the accessors above
    // leave out: the server's (proxy false) or the proxy's (proxy true).
    KySimpleString getNegotiateChallenge(bool proxy) const;
    // The last "Negotiate ..." value of the WWW-Authenticate (proxy false) or
    // Proxy-Authenticate (proxy true) fields, whatever the status: the token
    // that completes mutual authentication on a 200. "" when there is none
    // or when not valid.
    KySimpleString getFinalNegotiate(bool proxy) const;

    // The number of fields stored by the last parse that succeeded.
    uint64_t getFieldCount() const;
    // Name or value of field index as received (trimmed); "" out of range.
    KySimpleString getFieldName(uint64_t index) const;
    KySimpleString getFieldValue(uint64_t index) const;

private:
    // Index 0 is unused so that scheme numbers index the arrays directly.
    static constexpr int32_t kChallengeSlots = 5;

    // Empties the field lists down to their first size.
    void restartFieldLists();
    void readFields(const KySimpleString& block, uint64_t position);
    void sortChallenges(const char* fieldName, KySimpleString* challenges);

    KySimpleStringVector fieldNames;
    KySimpleStringVector fieldValues;
    KySimpleString reasonPhrase;
    int32_t statusCode = 0;
    KySimpleString httpVersion;
    KySimpleString wwwChallenges[kChallengeSlots];
    KySimpleString proxyChallenges[kChallengeSlots];
    int32_t valid = 0;
};

} // namespace LW_HTTP

#endif
