#include "http/KyHttpResponseHeader.h"

#include <new>

#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

// The library's field lists start with room for 16 and grow by at least 4.
constexpr int32_t kInitialFields = 16;
constexpr int32_t kFieldGrowth = 4;
// The status code is read from the last three characters before the second blank.
constexpr uint64_t kStatusCodeDigits = 3;

bool isTrimmedByte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// block[begin, end) without the blanks, tabs, CR and LF at both ends.
KySimpleString trimmedPiece(const KySimpleString& block, uint64_t begin, uint64_t end) {
    while (begin < end && isTrimmedByte(block.charAt(begin)))
        ++begin;
    while (end > begin && isTrimmedByte(block.charAt(end - 1)))
        --end;
    return block.substr(begin, end - begin);
}

// Compares like KySimpleString::compare (up to the first 0 byte), with text
// mapped to lower case; lowerWord is already lower case.
bool equalsLowerCase(const char* text, const char* lowerWord) {
    while (*text && toLowerChar(*text) == *lowerWord) {
        ++text;
        ++lowerWord;
    }
    return toLowerChar(*text) == *lowerWord;
}

bool startsWithLowerCase(const KySimpleString& text, const char* lowerWord) {
    uint64_t i = 0;
    for (; lowerWord[i]; ++i) {
        if (i >= text.length() || toLowerChar(text.charAt(i)) != lowerWord[i])
            return false;
    }
    return true;
}

// The scheme number of a challenge value, or 0 for a scheme we do not speak.
int32_t schemeOf(const KySimpleString& value) {
    if (startsWithLowerCase(value, "basic"))
        return KyHttpResponseHeader::kSchemeBasic;
    if (startsWithLowerCase(value, "digest"))
        return KyHttpResponseHeader::kSchemeDigest;
    if (startsWithLowerCase(value, "ntlm"))
        return KyHttpResponseHeader::kSchemeNtlm;
    if (startsWithLowerCase(value, "negotiate"))
        return KyHttpResponseHeader::kSchemeNegotiate;
    return 0;
}

bool isListBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// Calls visit(begin, end) for each comma-separated element of value with the
// blanks around it cut off; stops (false) as soon as visit returns false.
template <typename Visit> bool forEachElement(const KySimpleString& value, Visit visit) {
    const uint64_t length = value.length();
    uint64_t begin = 0;
    while (begin <= length) {
        uint64_t end = value.find(',', begin);
        if (end == KySimpleString::npos) {
            end = length;
        }
        uint64_t first = begin;
        uint64_t last = end;
        while (first < last && isListBlank(value.charAt(first)))
            ++first;
        while (last > first && isListBlank(value.charAt(last - 1)))
            --last;
        if (!visit(first, last))
            return false;
        begin = end + 1;
    }
    return true;
}

bool equalsLowerCaseBytes(const KySimpleString& text, uint64_t begin, uint64_t end,
                          const char* lowerWord) {
    uint64_t i = begin;
    for (; i < end && *lowerWord; ++i, ++lowerWord) {
        if (toLowerChar(text.charAt(i)) != *lowerWord)
            return false;
    }
    return i == end && *lowerWord == 0;
}

// One Content-Length element: digits, with a minus sign before them at most.
struct LengthElement {
    bool negative = false;
    int64_t magnitude = 0;
    bool operator==(const LengthElement& other) const {
        return negative == other.negative && magnitude == other.magnitude;
    }
};

bool readLengthElement(const KySimpleString& value, uint64_t begin, uint64_t end,
                       LengthElement& element) {
    element = LengthElement();
    if (begin < end && value.charAt(begin) == '-') {
        element.negative = true;
        ++begin;
    }
    if (begin == end)
        return false;
    for (uint64_t i = begin; i < end; ++i) {
        const char byte = value.charAt(i);
        if (byte < '0' || byte > '9')
            return false;
        const int64_t digit = byte - '0';
        // Saturates: a length no body reaches still ends as short.
        element.magnitude = element.magnitude > (INT64_MAX - digit) / 10
                                ? INT64_MAX
                                : element.magnitude * 10 + digit;
    }
    return true;
}

uint64_t digitsFrom(const KySimpleString& block, uint64_t position, uint64_t end) {
    uint64_t digits = 0;
    while (position + digits < end && block.charAt(position + digits) >= '0' &&
           block.charAt(position + digits) <= '9')
        ++digits;
    return digits;
}

// True for "HTTP/" with a number of more than one digit before or after its
// dot ("HTTP/11.1", "HTTP/1.01"): no such version exists, and a reader that
// takes it as 1.1 frames the body on a guess. Any other version text is kept
// as it stands.
bool hasLongVersionNumber(const KySimpleString& block, uint64_t versionEnd) {
    static constexpr char kProtocol[] = "HTTP/";
    const uint64_t protocolLength = sizeof kProtocol - 1;
    if (versionEnd < protocolLength)
        return false;
    for (uint64_t i = 0; i < protocolLength; ++i) {
        if (block.charAt(i) != kProtocol[i])
            return false;
    }
    const uint64_t major = digitsFrom(block, protocolLength, versionEnd);
    const uint64_t dot = protocolLength + major;
    if (major == 0 || dot >= versionEnd || block.charAt(dot) != '.')
        return false;
    const uint64_t minor = digitsFrom(block, dot + 1, versionEnd);
    return minor != 0 && (major > 1 || minor > 1);
}

bool isFramingFieldName(const KySimpleString& name) {
    return equalsLowerCase(name.cStr(), "transfer-encoding") ||
           equalsLowerCase(name.cStr(), "content-length");
}

// True when a Transfer-Encoding or Content-Length line, among the lines that
// are read as fields, is followed by a line that starts with a blank or tab:
// a reader that folds it (obsolete line folding) sees other framing than one
// that does not, so the body's end cannot be told.
bool foldsOntoFramingField(const KySimpleString& block, uint64_t position) {
    while (position < block.length() - 1) {
        const uint64_t colon = block.find(':', position);
        const uint64_t lineEnd = block.find("\r\n", position);
        if (colon == KySimpleString::npos || lineEnd == KySimpleString::npos || colon >= lineEnd)
            return false;
        const uint64_t next = lineEnd + 2;
        if (next < block.length() && isListBlank(block.charAt(next)) &&
            isFramingFieldName(trimmedPiece(block, position, colon)))
            return true;
        position = next;
    }
    return false;
}

} // namespace

KyHttpResponseHeader::KyHttpResponseHeader(const KySimpleString& block)
    : fieldNames(kInitialFields, kFieldGrowth), fieldValues(kInitialFields, kFieldGrowth) {
    parse(block);
}

void KyHttpResponseHeader::parse(const KySimpleString& block) {
    valid = 0;
    const uint64_t lineEnd = block.find("\r\n", 0);
    if (lineEnd == KySimpleString::npos)
        return;
    const uint64_t firstBlank = block.find(' ', 0);
    if (firstBlank >= lineEnd)
        return;
    const uint64_t secondBlank = block.find(' ', firstBlank + 1);
    if (secondBlank >= lineEnd)
        return;
    // Refused before anything changes, as a status line without its blanks is.
    if (hasLongVersionNumber(block, firstBlank) || foldsOntoFramingField(block, lineEnd + 2))
        return;

    httpVersion = block.substr(0, firstBlank);
    // A status line shorter than "x 200 " has fewer than three characters
    // before its second blank; only those that exist are read.
    const uint64_t codeStart =
        secondBlank >= kStatusCodeDigits ? secondBlank - kStatusCodeDigits : 0;
    statusCode = parseDecimalInt32(block.substr(codeStart, secondBlank - codeStart).cStr());
    reasonPhrase = block.substr(secondBlank + 1, lineEnd - secondBlank - 1);
    valid = 1;

    restartFieldLists();
    readFields(block, lineEnd + 2);

    for (int32_t scheme = 0; scheme < kChallengeSlots; ++scheme) {
        wwwChallenges[scheme] = "";
        proxyChallenges[scheme] = "";
    }
    if (statusCode == 401)
        sortChallenges("www-authenticate", wwwChallenges);
    else if (statusCode == 407)
        sortChallenges("proxy-authenticate", proxyChallenges);
}

void KyHttpResponseHeader::restartFieldLists() {
    // An emptied list keeps its capacity, and its next first add grows the
    // array by a quarter of that: emptied once per parse, the lists would
    // grow exponentially over a run of interim answers, however few fields
    // each one has. Fresh lists start from their first size again.
    fieldNames.~KySimpleStringVector();
    new (&fieldNames) KySimpleStringVector(kInitialFields, kFieldGrowth);
    fieldValues.~KySimpleStringVector();
    new (&fieldValues) KySimpleStringVector(kInitialFields, kFieldGrowth);
}

void KyHttpResponseHeader::readFields(const KySimpleString& block, uint64_t position) {
    // Each search either ends inside the current line or ends the loop, so
    // the whole block is scanned about once.
    while (position < block.length() - 1) {
        const uint64_t colon = block.find(':', position);
        const uint64_t lineEnd = block.find("\r\n", position);
        if (colon == KySimpleString::npos || lineEnd == KySimpleString::npos || colon >= lineEnd)
            return;
        // When memory runs out the fields read so far stay; lookups only see
        // the pairs that were stored whole.
        if (!fieldNames.add(trimmedPiece(block, position, colon)) ||
            !fieldValues.add(trimmedPiece(block, colon + 1, lineEnd)))
            return;
        position = lineEnd + 2;
    }
}

void KyHttpResponseHeader::sortChallenges(const char* fieldName, KySimpleString* challenges) {
    const uint64_t fields = getFieldCount();
    for (uint64_t i = 0; i < fields; ++i) {
        if (!equalsLowerCase(fieldNames.at(i)->cStr(), fieldName))
            continue;
        const KySimpleString& value = *fieldValues.at(i);
        int32_t scheme = schemeOf(value);
        // A later challenge of the same scheme replaces an earlier one.
        if (scheme != 0)
            challenges[scheme] = value;
    }
}

KySimpleString KyHttpResponseHeader::getFinalNegotiate(bool proxy) const {
    if (!valid)
        return KySimpleString();
    const char* fieldName = proxy ? "proxy-authenticate" : "www-authenticate";
    KySimpleString found;
    const uint64_t fields = getFieldCount();
    for (uint64_t i = 0; i < fields; ++i) {
        if (equalsLowerCase(fieldNames.at(i)->cStr(), fieldName) &&
            schemeOf(*fieldValues.at(i)) == kSchemeNegotiate)
            found = *fieldValues.at(i);
    }
    return found;
}

uint64_t KyHttpResponseHeader::getFieldCount() const {
    const uint64_t names = fieldNames.size();
    const uint64_t values = fieldValues.size();
    return names < values ? names : values;
}

KySimpleString KyHttpResponseHeader::getFieldName(uint64_t index) const {
    return index < getFieldCount() ? *fieldNames.at(index) : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getFieldValue(uint64_t index) const {
    return index < getFieldCount() ? *fieldValues.at(index) : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getVersion() const {
    return valid ? httpVersion : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getReason() const {
    return valid ? reasonPhrase : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getHeader(const char* name) const {
    if (!valid || !name)
        return KySimpleString();
    const KySimpleString lowerName = toLower(KySimpleString(name));
    const uint64_t fields = getFieldCount();
    for (uint64_t i = 0; i < fields; ++i) {
        if (equalsLowerCase(fieldNames.at(i)->cStr(), lowerName.cStr()))
            return *fieldValues.at(i);
    }
    return KySimpleString();
}

int32_t KyHttpResponseHeader::getContentLength() const {
    const KySimpleString value = getHeader("Content-Length");
    return value.isEmpty() ? 0 : parseDecimalInt32(value.cStr());
}

int32_t KyHttpResponseHeader::getContentRangeStart() const {
    const KySimpleString value = toLower(getHeader("Content-Range"));
    if (value.isEmpty())
        return 0;
    static constexpr char kUnit[] = "bytes";
    const uint64_t unit = value.find(kUnit, 0);
    const uint64_t begin = unit == KySimpleString::npos ? 0 : unit + sizeof kUnit - 1;
    uint64_t end = value.find('-', begin);
    const uint64_t slash = value.find('/', begin);
    if (slash < end)
        end = slash;
    if (end == KySimpleString::npos)
        end = value.length();
    return parseDecimalInt32(trimmedPiece(value, begin, end).cStr());
}

int32_t KyHttpResponseHeader::isChunked() const {
    return equalsLowerCase(getHeader("Transfer-Encoding").cStr(), "chunked") ? 1 : 0;
}

KyHttpResponseHeader::TransferCoding KyHttpResponseHeader::getTransferCoding() const {
    if (!valid)
        return TransferCoding::none;
    // Identity changes nothing; chunked must be the last of the others and
    // may come only once.
    bool chunked = false;
    bool other = false;
    const uint64_t fields = getFieldCount();
    for (uint64_t i = 0; i < fields && !other; ++i) {
        if (!equalsLowerCase(fieldNames.at(i)->cStr(), "transfer-encoding"))
            continue;
        const KySimpleString& value = *fieldValues.at(i);
        forEachElement(value, [&](uint64_t begin, uint64_t end) {
            if (begin == end || equalsLowerCaseBytes(value, begin, end, "identity"))
                return true;
            if (chunked || !equalsLowerCaseBytes(value, begin, end, "chunked")) {
                other = true;
                return false;
            }
            chunked = true;
            return true;
        });
    }
    if (other)
        return TransferCoding::unsupported;
    return chunked ? TransferCoding::chunked : TransferCoding::none;
}

KyHttpResponseHeader::DeclaredLength
KyHttpResponseHeader::getDeclaredLength(int64_t& length) const {
    if (!valid)
        return DeclaredLength::absent;
    bool found = false;
    bool broken = false;
    LengthElement first;
    const uint64_t fields = getFieldCount();
    for (uint64_t i = 0; i < fields && !broken; ++i) {
        if (!equalsLowerCase(fieldNames.at(i)->cStr(), "content-length"))
            continue;
        const KySimpleString& value = *fieldValues.at(i);
        broken = !forEachElement(value, [&](uint64_t begin, uint64_t end) {
            LengthElement element;
            if (!readLengthElement(value, begin, end, element) || (found && !(element == first)))
                return false;
            first = element;
            found = true;
            return true;
        });
    }
    if (broken)
        return DeclaredLength::invalid;
    if (!found)
        return DeclaredLength::absent;
    if (first.negative)
        return DeclaredLength::negative;
    length = first.magnitude;
    return DeclaredLength::valid;
}

KySimpleString KyHttpResponseHeader::getWwwAuthenticate(int32_t scheme) const {
    return scheme >= 1 && scheme < kSchemeNegotiate ? wwwChallenges[scheme] : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getProxyAuthenticate(int32_t scheme) const {
    return scheme >= 1 && scheme < kSchemeNegotiate ? proxyChallenges[scheme] : KySimpleString();
}

KySimpleString KyHttpResponseHeader::getNegotiateChallenge(bool proxy) const {
    return proxy ? proxyChallenges[kSchemeNegotiate] : wwwChallenges[kSchemeNegotiate];
}

} // namespace LW_HTTP
