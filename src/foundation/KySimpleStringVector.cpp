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

int32_t KySimpleStringVector::add(KySimpleString&& value) {
    // Room first: once moved, the block could not be handed back.
    if ((count >= capacity || !items) && !grow()) {
        return 0;
    }
    // A failed allocation constructs nothing, so value keeps its block.
    KySimpleString* element =
        new (std::nothrow) KySimpleString(static_cast<KySimpleString&&>(value));
    if (element == nullptr) {
        return 0;
    }
    items[count++] = element;
    return 1;
}

} // namespace LW_HTTP
