#ifndef KYHTTP_FUZZ_KYFUZZFRAMING_H
#define KYHTTP_FUZZ_KYFUZZFRAMING_H

// Reference readings of body framing for the fuzz targets, written apart
// from the library from the documented rules: the chunked coding, the list
// of transfer codings and Content-Length as one number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kyfuzz {

// The longest size line (its CR LF included) and trailer (its blank line
// included) the library reads.
constexpr size_t kReferenceMaxSizeLine = 4096;
constexpr size_t kReferenceMaxTrailer = 64 * 1024;

// The body a peer's bytes decode to, and whether it ended properly.
struct ReferenceBody {
    std::string data;
    bool complete = false;
};

inline bool referenceIsBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

inline int referenceHexValue(char byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

// The size of a size line without its CR LF: blanks, one or more hex
// digits, then nothing or a blank, tab or ";" and an extension without NUL,
// CR or LF. -1 for any other line or a size beyond the int32 range.
inline int64_t referenceChunkSize(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && referenceIsBlank(line[at])) {
        ++at;
    }
    const size_t digits = at;
    int64_t value = 0;
    for (; at < line.size() && referenceHexValue(line[at]) >= 0; ++at) {
        value = value * 16 + referenceHexValue(line[at]);
        if (value > INT32_MAX) {
            return -1;
        }
    }
    if (at == digits) {
        return -1;
    }
    if (at < line.size() && !referenceIsBlank(line[at]) && line[at] != ';') {
        return -1;
    }
    for (; at < line.size(); ++at) {
        if (line[at] == '\0' || line[at] == '\r' || line[at] == '\n') {
            return -1;
        }
    }
    return value;
}

// A chunked body: the data of the chunks that arrived, complete when the
// last chunk and the blank line after its trailer came.
inline ReferenceBody referenceDecodeChunked(const std::string& wire) {
    ReferenceBody body;
    size_t at = 0;
    for (;;) {
        const size_t lineEnd = wire.find("\r\n", at);
        if (lineEnd == std::string::npos || lineEnd + 2 - at > kReferenceMaxSizeLine) {
            return body;
        }
        const int64_t size = referenceChunkSize(wire.substr(at, lineEnd - at));
        at = lineEnd + 2;
        if (size < 0) {
            return body;
        }
        if (size == 0) {
            // The trailer ends at the first blank line, counting the size
            // line's own CR LF: "0 CR LF CR LF" has an empty one.
            const size_t blank = wire.find("\r\n\r\n", at - 2);
            body.complete = blank != std::string::npos && blank + 4 - at <= kReferenceMaxTrailer;
            return body;
        }
        const size_t take = std::min(static_cast<size_t>(size), wire.size() - at);
        body.data += wire.substr(at, take);
        at += take;
        if (take < static_cast<size_t>(size) || wire.compare(at, 2, "\r\n") != 0) {
            return body;
        }
        at += 2;
    }
}

inline std::string referenceLower(const std::string& text) {
    std::string lower = text;
    for (char& byte : lower) {
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return lower;
}

// The comma-separated elements of value, blanks and tabs around each cut off.
inline std::vector<std::string> referenceElements(const std::string& value) {
    std::vector<std::string> elements;
    size_t begin = 0;
    for (;;) {
        const size_t comma = value.find(',', begin);
        const size_t end = comma == std::string::npos ? value.size() : comma;
        size_t first = begin;
        size_t last = end;
        while (first < last && referenceIsBlank(value[first])) {
            ++first;
        }
        while (last > first && referenceIsBlank(value[last - 1])) {
            --last;
        }
        elements.push_back(value.substr(first, last - first));
        if (comma == std::string::npos) {
            return elements;
        }
        begin = comma + 1;
    }
}

// How the header fields of a response frame its body.
enum class ReferenceFraming { byClose, byLength, chunked, negativeLength, unreadable };

struct Field {
    std::string name;
    std::string value;
};

// Transfer-Encoding first (its codings over all fields: chunked once and
// last, every other identity), then Content-Length (every value of every
// field the same digits, saturated), then the close.
inline ReferenceFraming referenceFraming(const std::vector<Field>& fields, int64_t& length) {
    std::vector<std::string> codings;
    bool lengthSeen = false;
    bool negative = false;
    bool lengthBroken = false;
    for (const Field& field : fields) {
        const std::string name = referenceLower(field.name);
        if (name == "transfer-encoding") {
            for (const std::string& coding : referenceElements(field.value)) {
                const std::string lower = referenceLower(coding);
                if (!lower.empty() && lower != "identity") {
                    codings.push_back(lower);
                }
            }
        } else if (name == "content-length") {
            for (const std::string& element : referenceElements(field.value)) {
                const bool minus = !element.empty() && element[0] == '-';
                const std::string digits = minus ? element.substr(1) : element;
                if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
                    lengthBroken = true;
                    continue;
                }
                int64_t value = 0;
                for (char digit : digits) {
                    value = value > (INT64_MAX - (digit - '0')) / 10 ? INT64_MAX
                                                                     : value * 10 + (digit - '0');
                }
                if (lengthSeen && (value != length || minus != negative)) {
                    lengthBroken = true;
                }
                lengthSeen = true;
                length = value;
                negative = minus;
            }
        }
    }
    if (!codings.empty()) {
        return codings.size() == 1 && codings[0] == "chunked" ? ReferenceFraming::chunked
                                                              : ReferenceFraming::unreadable;
    }
    if (lengthBroken) {
        return ReferenceFraming::unreadable;
    }
    if (!lengthSeen) {
        return ReferenceFraming::byClose;
    }
    return negative ? ReferenceFraming::negativeLength : ReferenceFraming::byLength;
}

} // namespace kyfuzz

#endif
