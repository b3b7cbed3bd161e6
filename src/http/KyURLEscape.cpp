#include "http/KyURLEscape.h"

#include <cstring>

namespace LW_HTTP {

namespace {

constexpr int32_t kFirstClassedByte = 32;
constexpr int32_t kClassedByteCount = 96;

// The class bits of the bytes 32 to 127. A letter or digit is in all four
// classes (15); "+" from class 2 on (14), "/" from class 4 on (12), ":" in
// class 8 alone.
constexpr uint8_t kClassTable[kClassedByteCount] = {
    // blank ! " # $ % & ' ( ) * + , - . /
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    15,
    14,
    0,
    15,
    15,
    12,
    // 0 - 9 : ; < = > ?
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    8,
    0,
    0,
    0,
    0,
    0,
    // @ A - O
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    // P - Z [ \ ] ^ _
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    0,
    0,
    0,
    0,
    15,
    // ` a - o
    0,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    // p - z { | } ~ DEL
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    0,
    0,
    0,
    0,
    0,
};

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

bool isReserved(uint8_t byte) {
    if (byte < 32 || byte >= 127) {
        return true;
    }
    return std::strchr(" \"#%&'/:;<=>?@[\\]^`{|}~", byte) != nullptr;
}

// -1 for a byte that is no hex digit.
int32_t hexValue(char byte) {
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

// Writes bytes into a zero-filled output of a fixed size and tells when the
// last byte has been written.
class BoundedWriter {
public:
    BoundedWriter(char* output, int32_t size) : output(output), size(size) {
        std::memset(output, 0, static_cast<size_t>(size));
    }
    // False once size bytes are written: the output is full.
    bool put(char byte) {
        output[written++] = byte;
        return written < size;
    }

private:
    char* output;
    int32_t size;
    int32_t written = 0;
};

} // namespace

int32_t urlCharClasses(uint8_t byte) {
    if (byte < kFirstClassedByte || byte >= kFirstClassedByte + kClassedByteCount) {
        return 0;
    }
    return kClassTable[byte - kFirstClassedByte];
}

int32_t escapeURL(const char* source, char* output, int32_t capacity, int32_t classMask) {
    if (source == nullptr || output == nullptr) {
        return 0;
    }
    int64_t needed = 1;
    for (const char* p = source; *p != 0; ++p) {
        needed += (urlCharClasses(static_cast<uint8_t>(*p)) & classMask) != 0 ? 1 : 3;
        if (needed > capacity) {
            return 0;
        }
    }
    if (needed > capacity) {
        return 0;
    }
    char* out = output;
    for (const char* p = source; *p != 0; ++p) {
        const uint8_t byte = static_cast<uint8_t>(*p);
        if ((urlCharClasses(byte) & classMask) != 0) {
            *out++ = *p;
        } else {
            *out++ = '%';
            *out++ = kUpperHexDigits[byte >> 4];
            *out++ = kUpperHexDigits[byte & 15];
        }
    }
    *out = 0;
    return 1;
}

int32_t escapeReserved(const char* source, char* output, int32_t size) {
    if (output == nullptr || size < 1) {
        return -1;
    }
    BoundedWriter writer(output, size);
    for (const char* p = source != nullptr ? source : ""; *p != 0; ++p) {
        const uint8_t byte = static_cast<uint8_t>(*p);
        if (!isReserved(byte)) {
            if (!writer.put(*p)) {
                return -1;
            }
            continue;
        }
        if (!writer.put('%') || !writer.put(hexDigit(byte, 1)) || !writer.put(hexDigit(byte, 0))) {
            return -1;
        }
    }
    return 0;
}

int32_t unescapeURL(const char* source, char* output, int32_t size) {
    if (output == nullptr || size < 1) {
        return -1;
    }
    BoundedWriter writer(output, size);
    const char* p = source != nullptr ? source : "";
    while (*p != 0) {
        char byte = *p++;
        // The first digit is tested before the second is read, so the
        // terminator is never passed.
        if (byte == '%' && hexValue(p[0]) >= 0 && hexValue(p[1]) >= 0) {
            byte = static_cast<char>(hexValue(p[0]) * 16 + hexValue(p[1]));
            p += 2;
        }
        if (!writer.put(byte)) {
            return -1;
        }
    }
    return 0;
}

char hexDigit(uint8_t byte, int32_t which) {
    if (which == 0) {
        return kLowerHexDigits[byte & 15];
    }
    if (which == 1) {
        return kLowerHexDigits[byte >> 4];
    }
    return 0;
}

} // namespace LW_HTTP
