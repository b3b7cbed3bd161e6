#ifndef KYHTTP_TESTS_LOAD_KYPROCESSUSAGE_H
#define KYHTTP_TESTS_LOAD_KYPROCESSUSAGE_H

#include <cstdint>

namespace kytest {

// The descriptors this process holds open now (entries of /proc/self/fd,
// the one used to count them left out); -1 when they cannot be counted.
int64_t openDescriptorCount();

// Heap bytes in use now: the sanitizer allocator's count under ASan or
// TSan, glibc's mallinfo2 (arena and mmapped blocks in use) otherwise.
uint64_t heapBytesInUse();

// The resident size of this process in bytes (/proc/self/statm); 0 when unknown.
uint64_t residentBytes();

// True when a sanitizer's allocator serves the heap (its quarantine makes
// the resident size grow with freed blocks, so only heapBytesInUse counts).
bool sanitizerAllocator();

} // namespace kytest

#endif
