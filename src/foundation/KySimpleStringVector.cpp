#include "foundation/KySimpleStringVector.h"

#include <new>

namespace LW_HTTP {

namespace {

// More slots than this cannot be sized in bytes without overflow.
constexpr uint64_t kMaxSlots = UINT64_MAX / sizeof(KySimpleString*) / 2;

} // namespace

KySimpleStringVector::KySimpleStringVector(int32_t initialCapacity, int32_t growBy)
    : KySimpleVector(initialCapacity, growBy) {}

KySimpleStringVector::~KySimpleStringVector() {
    removeAll(true);
}

void KySimpleStringVector::removeAll(bool deleteElements) {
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

int32_t KySimpleStringVector::reallocate(uint64_t newCapacity) {
    if (newCapacity < count || newCapacity > kMaxSlots)
        return 0;
    KySimpleString** fresh = new (std::nothrow) KySimpleString*[newCapacity]();
    if (!fresh)
        return 0;
    for (uint64_t i = 0; i < count; ++i)
        fresh[i] = items[i];
    delete[] items;
    items = fresh;
    capacity = newCapacity;
    return 1;
}

int32_t KySimpleStringVector::add(const KySimpleString& value) {
    KySimpleString* copy = new (std::nothrow) KySimpleString(value);
    // The copy's own block may have failed, which leaves it empty.
    if (!copy || copy->length() != value.length()) {
        delete copy;
        return 0;
    }
    if ((count >= capacity || !items) && !grow()) {
        delete copy;
        return 0;
    }
    items[count++] = copy;
    return 1;
}

} // namespace LW_HTTP
