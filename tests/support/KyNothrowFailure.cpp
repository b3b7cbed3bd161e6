/*
 * Replaces the nothrow forms of operator new so that tests can make chosen allocations fail. Both
 * ask refuseThisOne first, then call the throwing form and turn an exception into null.
 * Constructors arm and destructors disarm variables shared by the whole program, so a second
 * object of the same class takes over the setting of the first.
 */
#include "KyNothrowFailure.h"

#include <new>

namespace {

int countdown = 0;
bool nthRefused = false;
std::size_t largeThreshold = 0;
int largeRefusals = 0;

bool refuseThisOne(std::size_t size) {
    if (largeThreshold > 0 && size >= largeThreshold) {
        ++largeRefusals;
        return true;
    }
    // With countdown at 2, the first call lowers it to 1 and is served, the next lowers it to 0
    // and is refused; from then on it stays off. Allocations refused for their size return earlier
    // and are not counted.
    if (countdown <= 0 || --countdown > 0) {
        return false;
    }
    nthRefused = true;
    return true;
}

} // namespace

namespace kytest {

RefuseNthNothrowAllocation::RefuseNthNothrowAllocation(int nth) {
    countdown = nth;
    nthRefused = false;
}

RefuseNthNothrowAllocation::~RefuseNthNothrowAllocation() {
    countdown = 0;
}

bool RefuseNthNothrowAllocation::triggered() const {
    return nthRefused;
}

RefuseLargeNothrowAllocations::RefuseLargeNothrowAllocations(std::size_t bytes) {
    largeThreshold = bytes;
    largeRefusals = 0;
}

RefuseLargeNothrowAllocations::~RefuseLargeNothrowAllocations() {
    largeThreshold = 0;
}

int RefuseLargeNothrowAllocations::refusals() const {
    return largeRefusals;
}

} // namespace kytest

// The throwing operators are the runtime's own (or the sanitizer's), so every
// pointer handed out here is released by the matching delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisOne(size)) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisOne(size)) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
