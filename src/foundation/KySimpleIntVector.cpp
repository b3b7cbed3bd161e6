/*
 * Keeps integers as separate heap copies, leaving growth and release to the base class helpers
 * that work on items.
 */
#include "foundation/KySimpleIntVector.h"

#include <new>

namespace LW_HTTP {

KySimpleIntVector::KySimpleIntVector(int32_t initialCapacity, int32_t growBy)
    : KySimpleVector(initialCapacity, growBy) {}

KySimpleIntVector::~KySimpleIntVector() {
    // Must happen here: once the base destructor runs, items and this override are gone.
    removeAll(true);
}

void KySimpleIntVector::removeAll(bool deleteElements) {
    releaseItems(items, deleteElements);
}

int32_t KySimpleIntVector::reallocate(uint64_t newCapacity) {
    return reallocateItems(items, newCapacity);
}

int32_t KySimpleIntVector::add(int32_t value) {
    return adoptItem(items, new (std::nothrow) int32_t(value));
}

} // namespace LW_HTTP
