/*
 * Keeps the counters of a growable pointer array and decides how far it grows, leaving the storage
 * itself to the subclass's reallocate.
 */
#include "foundation/KySimpleVector.h"

namespace LW_HTTP {

namespace {

// Smallest growth step: fewer slots would make tiny vectors grow at every add.
constexpr uint64_t kMinGrowBy = 4;

} // namespace

KySimpleVector::KySimpleVector(int32_t initialCapacity, int32_t growByHint)
    : capacity(uint64_t(int64_t(initialCapacity))), growBy(uint64_t(int64_t(growByHint))),
      count(0) {
    if (growByHint >= 0 && growBy < kMinGrowBy)
        growBy = kMinGrowBy;
}

KySimpleVector::~KySimpleVector() = default;

void KySimpleVector::removeAll(bool) {
    count = 0;
}

int32_t KySimpleVector::grow() {
    uint64_t step = capacity / 4 > growBy ? capacity / 4 : growBy;
    // A sum past 64 bits is refused, as it would wrap to a smaller capacity.
    if (step > UINT64_MAX - capacity)
        return 0;
    uint64_t previousGrowBy = growBy;
    growBy = step;
    if (!reallocate(capacity + step)) {
        // Undoes the raised step so that a failed growth leaves no trace.
        growBy = previousGrowBy;
        return 0;
    }
    return 1;
}

} // namespace LW_HTTP
