#ifndef KYHTTP_FOUNDATION_KYSIMPLEVECTOR_H
#define KYHTTP_FOUNDATION_KYSIMPLEVECTOR_H

#include <cstdint>
#include <new>

namespace LW_HTTP {

// The bookkeeping of a growable vector that owns heap copies of its elements;
// subclasses hold the array. The capacity given at construction is only the
// base of the first growth: the first add allocates capacity + growBy slots,
// and every growth first raises growBy to capacity / 4, so (16, 4) gives
// arrays of 20, 25, 31, 38, 47, 58 ... slots.
class KySimpleVector {
public:
    // Both numbers are widened with their sign; a growBy of 0 to 3 becomes 4.
    KySimpleVector(int32_t initialCapacity, int32_t growBy);
    virtual ~KySimpleVector();
    KySimpleVector(const KySimpleVector&) = delete;
    KySimpleVector& operator=(const KySimpleVector&) = delete;

    // Releases the array (and, when deleteElements, every non-null element);
    // count becomes 0, capacity keeps its value. The base only resets count.
    virtual void removeAll(bool deleteElements);
    // Replaces the array with one of newCapacity (>= count) slots, keeping the
    // element pointers. 1, or 0 with the vector unchanged when memory ran out.
    virtual int32_t reallocate(uint64_t newCapacity) = 0;

    uint64_t size() const { return count; }
    bool isEmpty() const { return count == 0; }
    // The slots of the current array, or the construction value before any array.
    uint64_t getCapacity() const { return capacity; }
    uint64_t getGrowBy() const { return growBy; }

protected:
    // Applies the growth rule before a store into a full (or absent) array.
    // 1, or 0 with capacity and growBy unchanged when the array cannot grow.
    int32_t grow();

    // The array handling shared by the element types; items is the subclass's array.
    // Deletes the array (and, when deleteElements, its count elements); items becomes
    // null and count 0.
    template <typename T> void releaseItems(T**& items, bool deleteElements);
    // Moves the element pointers into a zeroed array of newCapacity slots. 1, or 0
    // with the vector unchanged when newCapacity < count, too large, or memory ran out.
    template <typename T> int32_t reallocateItems(T**& items, uint64_t newCapacity);
    // Takes copy (null when its allocation failed) and stores it after the last
    // element, growing first when the array is full or absent. 1, or 0 with copy
    // deleted and the vector unchanged.
    template <typename T> int32_t adoptItem(T**& items, T* copy);

    uint64_t capacity;
    uint64_t growBy;
    uint64_t count;
};

template <typename T> void KySimpleVector::releaseItems(T**& items, bool deleteElements) {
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

template <typename T> int32_t KySimpleVector::reallocateItems(T**& items, uint64_t newCapacity) {
    // More slots than this cannot be sized in bytes without overflow.
    constexpr uint64_t kMaxSlots = UINT64_MAX / sizeof(T*) / 2;
    if (newCapacity < count || newCapacity > kMaxSlots)
        return 0;
    T** fresh = new (std::nothrow) T*[newCapacity]();
    if (!fresh)
        return 0;
    for (uint64_t i = 0; i < count; ++i)
        fresh[i] = items[i];
    delete[] items;
    items = fresh;
    capacity = newCapacity;
    return 1;
}

template <typename T> int32_t KySimpleVector::adoptItem(T**& items, T* copy) {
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

#endif
