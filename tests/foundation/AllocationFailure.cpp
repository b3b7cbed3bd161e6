#include "AllocationFailure.h"

#include <cstddef>
#include <new>

namespace {

int countdown = 0;
bool refused = false;

bool refuseThisOne() {
    if (countdown <= 0)
        return false;
    if (--countdown > 0)
        return false;
    refused = true;
    return true;
}

} // namespace

namespace kytest {

NothrowAllocationFailure::NothrowAllocationFailure(int nth) {
    countdown = nth;
    refused = false;
}

NothrowAllocationFailure::~NothrowAllocationFailure() {
    countdown = 0;
}

bool NothrowAllocationFailure::triggered() const {
    return refused;
}

} // namespace kytest

// The throwing operators below are the runtime's own (or the sanitizer's), so
// every pointer handed out is released by the matching delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisOne())
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisOne())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
