#ifndef KYHTTP_FOUNDATION_KYSIMPLESTRING_H
#define KYHTTP_FOUNDATION_KYSIMPLESTRING_H

#include <cstdint>

namespace LW_HTTP {

// A counted byte string one pointer wide. Null is the empty string; otherwise
// the pointer addresses the data of one heap block laid out as
//
//   +----------------+------------------+---------------------+---+
//   | length (u64)   | capacity (u64)   | capacity data bytes | 0 |
//   +----------------+------------------+---------------------+---+
//                                        ^ data_
//
// Blocks hold at least 255 bytes, grow to exactly the size needed and never
// shrink. Bytes are uninterpreted; the byte-level operations keep embedded 0
// bytes, the zero-terminated ones stop at the first 0 byte.
//
// When memory runs out an operation that needed a new block leaves the string
// as it was; nothing is thrown.
class KySimpleString {
public:
    static constexpr uint64_t npos = ~uint64_t(0);

    KySimpleString() = default;
    KySimpleString(const KySimpleString& other);
    KySimpleString(KySimpleString&& other) noexcept;
    // The bytes of s up to its first 0 byte (null reads as ""), at most count of them.
    KySimpleString(const char* s, uint64_t count = npos);
    ~KySimpleString();

    // Never null: a static "" when the string holds no block.
    const char* cStr() const;
    uint64_t length() const;
    uint64_t capacity() const;
    bool isEmpty() const;
    // No bounds check: the caller keeps index < length().
    char& charAt(uint64_t index) { return data_[index]; }
    const char& charAt(uint64_t index) const { return data_[index]; }

    KySimpleString& assign(const char* s);
    KySimpleString& assign(const KySimpleString& other);
    KySimpleString& operator=(const char* s) { return assign(s); }
    KySimpleString& operator=(const KySimpleString& other) { return assign(other); }
    KySimpleString& operator=(KySimpleString&& other) noexcept;
    // Replaces the contents with n bytes of source; a null source leaves n
    // undefined bytes, which sizes a string before it is filled.
    void assignBytes(uint64_t n, const void* source);

    KySimpleString& append(const char* s);
    KySimpleString& append(const KySimpleString& other);
    KySimpleString& append(char byte);
    KySimpleString& operator+=(const char* s) { return append(s); }
    KySimpleString& operator+=(const KySimpleString& other) { return append(other); }
    KySimpleString& operator+=(char byte) { return append(byte); }
    // Appends n bytes; the source may lie inside this string.
    void appendBytes(uint64_t n, const void* source);

    KySimpleString substr(uint64_t pos, uint64_t count = npos) const;
    // -1, 0 or 1, comparing unsigned bytes up to the terminators.
    int32_t compare(const char* s) const;
    int32_t compare(const KySimpleString& other) const;
    // First occurrence at or after from, else npos.
    uint64_t find(char byte, uint64_t from = 0) const;
    uint64_t find(const char* needle, uint64_t from = 0) const;
    // Last occurrence that starts at or before pos, else npos.
    uint64_t rfind(const char* needle, uint64_t pos = npos) const;
    // Copies min(count, length - offset) bytes from offset; writes no terminator.
    uint64_t copyTo(void* destination, uint64_t count, uint64_t offset) const;

private:
    struct Header {
        uint64_t length;
        uint64_t capacity;
    };
    Header* header() const { return reinterpret_cast<Header*>(data_) - 1; }
    // A new block for n bytes (n > 0); false when memory ran out.
    bool allocate(uint64_t n);
    void setLength(uint64_t n);

    char* data_ = nullptr;
};

KySimpleString operator+(const KySimpleString& left, const KySimpleString& right);
KySimpleString operator+(const KySimpleString& left, const char* right);
KySimpleString operator+(const char* left, const KySimpleString& right);

inline bool operator==(const KySimpleString& a, const KySimpleString& b) { return a.compare(b) == 0; }
inline bool operator==(const KySimpleString& a, const char* b) { return a.compare(b) == 0; }
inline bool operator==(const char* a, const KySimpleString& b) { return b.compare(a) == 0; }
inline bool operator!=(const KySimpleString& a, const KySimpleString& b) { return !(a == b); }
inline bool operator!=(const KySimpleString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const KySimpleString& b) { return !(a == b); }

} // namespace LW_HTTP

#endif
