#ifndef KYHTTP_FOUNDATION_KYSIMPLEINTVECTOR_H
#define KYHTTP_FOUNDATION_KYSIMPLEINTVECTOR_H

#include <cstdint>

#include "foundation/KySimpleVector.h"

namespace LW_HTTP {

// A growable vector of heap copies of signed 32-bit integers. A growth copies only
// the element pointers.
class KySimpleIntVector : public KySimpleVector {
public:
    KySimpleIntVector(int32_t initialCapacity, int32_t growBy);
    // Deletes the elements and the array.
    ~KySimpleIntVector() override;

    void removeAll(bool deleteElements) override;
    int32_t reallocate(uint64_t newCapacity) override;

    // Appends a heap copy of value. 1, or 0 with the vector unchanged when
    // memory ran out.
    int32_t add(int32_t value);
    // The stored integer at index; no bounds check, the caller keeps index < size().
    int32_t* at(uint64_t index) const { return items[index]; }

private:
    int32_t** items = nullptr;
};

} // namespace LW_HTTP

#endif
