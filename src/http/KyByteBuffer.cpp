#include "http/KyByteBuffer.h"

#include <cstring>
#include <new>

namespace LW_HTTP {

// The first block: large enough that a typical response header needs no
// growth at all, small enough to cost nothing for a tiny body.
constexpr uint64_t kFirstBlockBytes = 512;

KyByteBuffer::KyByteBuffer(uint64_t limit) : limit_(limit) {}

KyByteBuffer::~KyByteBuffer() {
    delete[] data_;
}

bool KyByteBuffer::append(const void* source, uint64_t n) {
    if (n == 0) {
        return true;
    }
    if (n > limit_ - size_ || !reserve(size_ + n)) {
        return false;
    }
    std::memcpy(data_ + size_, source, n);
    size_ += n;
    return true;
}

bool KyByteBuffer::reserve(uint64_t needed) {
    if (needed <= capacity_) {
        return true;
    }
    uint64_t grown = capacity_ == 0 ? kFirstBlockBytes : capacity_;
    while (grown < needed && grown <= limit_ / 2) {
        grown *= 2;
    }
    // Past half the limit the next doubling would overshoot it: take the
    // limit itself, which is never more than twice what is needed.
    if (grown < needed || grown > limit_) {
        grown = limit_;
    }
    char* block = new (std::nothrow) char[grown];
    if (block == nullptr) {
        return false;
    }
    if (size_ > 0) {
        std::memcpy(block, data_, size_);
    }
    delete[] data_;
    data_ = block;
    capacity_ = grown;
    return true;
}

} // namespace LW_HTTP
