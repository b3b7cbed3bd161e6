#include "foundation/KySimpleStringVector.h"

#include <new>

namespace LW_HTTP {

KySimpleStringVector::KySimpleStringVector(int32_t initialCapacity, int32_t growBy)
    : KySimpleVector(initialCapacity, growBy) {}

KySimpleStringVector::~KySimpleStringVector() {
    removeAll(true);
}

void KySimpleStringVector::removeAll(bool deleteElements) {
    releaseItems(items, deleteElements);
}

int32_t KySimpleStringVector::reallocate(uint64_t newCapacity) {
    return reallocateItems(items, newCapacity);
}

int32_t KySimpleStringVector::add(const KySimpleString& value) {
    KySimpleString* copy = new (std::nothrow) KySimpleString(value);
    // The copy's own block may have failed, which leaves it empty.
    if (copy && copy->length() != value.length()) {
        delete copy;
        return 0;
    }
    return adoptItem(items, copy);
}

} // namespace LW_HTTP
