#include "foundation/KySimpleIntVector.h"

#include <new>

namespace LW_HTTP {

namespace {

// More slots than this cannot be sized in bytes without overflow.
constexpr uint64_t kMaxSlots = UINT64_MAX / sizeof(int32_t*) / 2;

} // namespace

KySimpleIntVector::KySimpleIntVector(int32_t initialCapacity, int32_t growBy)
    : KySimpleVector(initialCapacity, growBy) {}

KySimpleIntVector::~KySimpleIntVector() {
    removeAll(true);
}

void KySimpleIntVector::removeAll(bool deleteElements) {
    if (items) {
        if (deleteElements) {
            for (uint64_t i = 0; i < count; ++i)
                delete items[i];
        }
        delete[] items;
        items = nullptr;
    }
    count = 0;
}

int32_t KySimpleIntVector::reallocate(uint64_t newCapacity) {
    if (newCapacity < count || newCapacity > kMaxSlots)
        return 0;
    int32_t** fresh = new (std::nothrow) int32_t*[newCapacity]();
    if (!fresh)
        return 0;
    for (uint64_t i = 0; i < count; ++i)
        fresh[i] = items[i];
    delete[] items;
    items = fresh;
    capacity = newCapacity;
    return 1;
}

int32_t KySimpleIntVector::add(int32_t value) {
    int32_t* copy = new (std::nothrow) int32_t(value);
    if (!copy)
        return 0;
    if ((count >= capacity || !items) && !grow()) {
        delete copy;
        return 0;
    }
    items[count++] = copy;
    return 1;
}

} // namespace LW_HTTP
