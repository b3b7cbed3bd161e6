#ifndef KYHTTP_HTTP_KYBYTEBUFFER_H
#define KYHTTP_HTTP_KYBYTEBUFFER_H

#include <cstdint>

namespace LW_HTTP {

// A growable run of bytes that doubles its block when it fills, so that n
// appends of one byte each cost O(n) in all, and that never holds more than
// the limit it was made with (its block never grows past that limit either).
// Running out of memory is reported by append; nothing is thrown.
class KyByteBuffer {
public:
    // limit: the most bytes the buffer will ever hold.
    explicit KyByteBuffer(uint64_t limit);
    ~KyByteBuffer();
    KyByteBuffer(const KyByteBuffer&) = delete;
    KyByteBuffer& operator=(const KyByteBuffer&) = delete;

    // Appends n bytes of source. False, with the buffer unchanged, when the
    // limit would be passed or memory for a larger block ran out.
    bool append(const void* source, uint64_t n);
    bool append(char byte) { return append(&byte, 1); }
    // Forgets the bytes and keeps the block.
    void clear() { size_ = 0; }

    // The bytes held; null while nothing was ever stored.
    const char* data() const { return data_; }
    uint64_t size() const { return size_; }
    uint64_t limit() const { return limit_; }
    // The bytes the current block can hold.
    uint64_t capacity() const { return capacity_; }

    // Makes the block hold at least needed bytes, or the limit when that is
    // less, in one change: a size known beforehand costs no doublings.
    // False, with the buffer unchanged, when memory ran out.
    bool reserve(uint64_t needed);

private:
    char* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
    uint64_t limit_;
};

} // namespace LW_HTTP

#endif
