/*
 * Implements a counted string whose single pointer addresses the bytes behind a length and
 * capacity header. Assignments and appends funnel into assignBytes and appendBytes, which call
 * allocate when the present block is too small and finish through setLength. Searches and copies
 * work from the stored length, while compare stops at the first 0 byte. A null pointer stands for
 * the empty string, so code checks for it, or for length 0, before touching the header or data.
 */
#include "foundation/KySimpleString.h"

#include <cstring>
#include <new>

namespace LW_HTTP {

namespace {

// Requests of 1..255 bytes share one block size, so short strings grow in place.
constexpr uint64_t kSmallCapacity = 255;

uint64_t zeroTerminatedLength(const char* s) { return s ? std::strlen(s) : 0; }

} // namespace

KySimpleString::KySimpleString(const KySimpleString& other) { assign(other); }

// Takes over the block and leaves the source null, hence empty, so that only one destructor frees
// it.
KySimpleString::KySimpleString(KySimpleString&& other) noexcept : data_(other.data_) {
    other.data_ = nullptr;
}

KySimpleString::KySimpleString(const char* s, uint64_t count) {
    uint64_t n = zeroTerminatedLength(s);
    // count is only an upper limit: "hello" with count 3 stores 3 bytes, with count 9 it stores 5.
    if (count != npos && count < n)
        n = count;
    assignBytes(n, s);
}

KySimpleString::~KySimpleString() {
    if (data_)
        ::operator delete(header());
}

KySimpleString& KySimpleString::operator=(KySimpleString&& other) noexcept {
    // Without this test a self-move would free the block and then lose the pointer to it.
    if (this != &other) {
        if (data_)
            ::operator delete(header());
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

const char* KySimpleString::cStr() const { return data_ ? data_ : ""; }

uint64_t KySimpleString::length() const { return data_ ? header()->length : 0; }

uint64_t KySimpleString::capacity() const { return data_ ? header()->capacity : 0; }

bool KySimpleString::isEmpty() const { return length() == 0; }

// Contents are not carried over: the old block is freed once the new one exists, so a caller that
// still needs its bytes must work on another string, as appendBytes does. A request for 10 bytes
// gets capacity 255, one for 300 gets 300.
bool KySimpleString::allocate(uint64_t n) {
    uint64_t capacity = n <= kSmallCapacity ? kSmallCapacity : n;
    if (capacity > UINT64_MAX - sizeof(Header) - 1)
        return false;
    void* block = ::operator new(sizeof(Header) + capacity + 1, std::nothrow);
    if (!block)
        return false;
    Header* fresh = static_cast<Header*>(block);
    fresh->length = n;
    fresh->capacity = capacity;
    char* data = reinterpret_cast<char*>(fresh + 1);
    data[n] = 0;
    if (data_)
        ::operator delete(header());
    data_ = data;
    return true;
}

// Needs a block with capacity of at least n. With n equal to capacity the 0 lands in the extra
// byte that allocate reserves.
void KySimpleString::setLength(uint64_t n) {
    header()->length = n;
    data_[n] = 0;
}

void KySimpleString::assignBytes(uint64_t n, const void* source) {
    if (source && data_ && source >= data_ && source < data_ + length()) {
        // Assigning a piece of ourselves: the block is big enough already.
        std::memmove(data_, source, n);
        setLength(n);
        return;
    }
    // Length 0 never allocates: a string without a block stays null, and one with a block keeps it
    // for reuse.
    if ((!data_ || capacity() < n) && n > 0 && !allocate(n))
        return;
    if (!data_)
        return;
    if (source && n > 0)
        std::memcpy(data_, source, n);
    setLength(n);
}

void KySimpleString::appendBytes(uint64_t n, const void* source) {
    if (!data_) {
        assignBytes(n, source);
        return;
    }
    uint64_t oldLength = length();
    // Subtracting cannot wrap because length never exceeds capacity. With 250 of 255 bytes used, 5
    // more fit in place and 6 more need a new block of 256.
    if (n > capacity() - oldLength) {
        if (n > UINT64_MAX - oldLength)
            return;
        // The source may lie in the old block, so it is read before that block goes.
        KySimpleString grown;
        if (!grown.allocate(oldLength + n))
            return;
        std::memcpy(grown.data_, data_, oldLength);
        if (source)
            std::memcpy(grown.data_ + oldLength, source, n);
        *this = static_cast<KySimpleString&&>(grown);
        // The move assignment has freed the old block and left grown null, so grown's destructor
        // releases nothing.
        return;
    }
    if (source && n > 0)
        std::memmove(data_ + oldLength, source, n);
    setLength(oldLength + n);
}

KySimpleString& KySimpleString::assign(const char* s) {
    assignBytes(zeroTerminatedLength(s), s);
    return *this;
}

KySimpleString& KySimpleString::assign(const KySimpleString& other) {
    if (this != &other)
        assignBytes(other.length(), other.data_);
    return *this;
}

KySimpleString& KySimpleString::append(const char* s) {
    appendBytes(zeroTerminatedLength(s), s);
    return *this;
}

KySimpleString& KySimpleString::append(const KySimpleString& other) {
    // Appending a string to itself works, since the length and pointer are read before anything
    // changes.
    appendBytes(other.length(), other.data_);
    return *this;
}

KySimpleString& KySimpleString::append(char byte) {
    appendBytes(1, &byte);
    return *this;
}

KySimpleString KySimpleString::substr(uint64_t pos, uint64_t count) const {
    uint64_t len = length();
    // A start past the end is clamped, giving an empty result. Comparing count with the remaining
    // bytes avoids an overflowing pos + count: "abcdef" with pos 4 and count 5 yields "ef".
    uint64_t start = pos < len ? pos : len;
    if (count == npos || count > len - start)
        count = len - start;
    KySimpleString result;
    result.assignBytes(count, count ? data_ + start : nullptr);
    return result;
}

int32_t KySimpleString::compare(const char* s) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(cStr());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s ? s : "");
    // Testing only a for the terminator is enough: if b ends first, its 0 differs from the byte in
    // a and stops the loop.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

int32_t KySimpleString::compare(const KySimpleString& other) const { return compare(other.cStr()); }

uint64_t KySimpleString::find(char byte, uint64_t from) const {
    uint64_t len = length();
    // This also catches a string without a block, whose length is 0, before data_ is used.
    if (from >= len)
        return npos;
    const void* hit = std::memchr(data_ + from, static_cast<unsigned char>(byte), len - from);
    return hit ? static_cast<uint64_t>(static_cast<const char*>(hit) - data_) : npos;
}

uint64_t KySimpleString::find(const char* needle, uint64_t from) const {
    uint64_t len = length();
    if (!needle || from >= len)
        return npos;
    uint64_t needleLength = std::strlen(needle);
    if (needleLength == 0)
        return from;
    // Only a place that holds the needle's first byte can start it.
    for (uint64_t i = from; needleLength <= len - i; ++i) {
        // The scan covers only starts where the whole needle fits: length 10, i 2 and a needle of
        // 3 leave the 6 places 2 to 7.
        const void* hit = std::memchr(data_ + i, static_cast<unsigned char>(needle[0]),
                                      len - i - needleLength + 1);
        if (!hit)
            return npos;
        // Jumps to the candidate; if the full comparison fails, the loop's increment resumes one
        // byte after it.
        i = static_cast<uint64_t>(static_cast<const char*>(hit) - data_);
        if (std::memcmp(data_ + i, needle, needleLength) == 0)
            return i;
    }
    return npos;
}

uint64_t KySimpleString::rfind(const char* needle, uint64_t pos) const {
    uint64_t len = length();
    if (len == 0)
        return npos;
    uint64_t needleLength = zeroTerminatedLength(needle);
    if (needleLength == 0)
        return pos < len ? pos : len;
    if (needleLength > len)
        return npos;
    // The last start where the needle fits, 7 for length 10 and a needle of 3; a smaller pos
    // lowers it further.
    uint64_t i = len - needleLength;
    if (pos < i)
        i = pos;
    for (;; --i) {
        if (data_[i] == needle[0] && std::memcmp(data_ + i, needle, needleLength) == 0)
            return i;
        // Tested before the decrement, because an unsigned i would wrap from 0 to a huge index.
        if (i == 0)
            return npos;
    }
}

uint64_t KySimpleString::copyTo(void* destination, uint64_t count, uint64_t offset) const {
    uint64_t len = length();
    if (!destination || count == 0 || len == 0 || offset > len)
        return 0;
    uint64_t n = len - offset < count ? len - offset : count;
    std::memcpy(destination, data_ + offset, n);
    return n;
}

KySimpleString operator+(const KySimpleString& left, const KySimpleString& right) {
    KySimpleString result(left);
    result.append(right);
    return result;
}

KySimpleString operator+(const KySimpleString& left, const char* right) {
    KySimpleString result(left);
    result.append(right);
    return result;
}

KySimpleString operator+(const char* left, const KySimpleString& right) {
    KySimpleString result(left);
    result.append(right);
    return result;
}

} // namespace LW_HTTP
