#ifndef KYHTTP_FOUNDATION_KYSIMPLESTRINGVECTOR_H
#define KYHTTP_FOUNDATION_KYSIMPLESTRINGVECTOR_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "foundation/KySimpleVector.h"

namespace LW_HTTP {

// A growable vector of heap copies of counted strings. A growth copies only
// the element pointers.
class KySimpleStringVector : public KySimpleVector {
public:
    KySimpleStringVector(int32_t initialCapacity, int32_t growBy);
    // Deletes the elements and the array.
    ~KySimpleStringVector() override;

    void removeAll(bool deleteElements) override;
    int32_t reallocate(uint64_t newCapacity) override;

    // Appends a deep copy of value. 1, or 0 with the vector unchanged when
    // memory for the copy or a larger array ran out.
    int32_t add(const KySimpleString& value);
    // Appends value itself, its block moved into the new element, which
    // spares a copy of a string made only to be stored. 1, or 0 with the
    // vector unchanged (value then keeps its block) when memory ran out.
    int32_t add(KySimpleString&& value);
    // The stored string at index; no bounds check, the caller keeps index < size().
    KySimpleString* at(uint64_t index) const { return items[index]; }

private:
    KySimpleString** items = nullptr;
};

} // namespace LW_HTTP

#endif
