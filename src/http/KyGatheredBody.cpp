#include "http/KyGatheredBody.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/KyPlatform.h"

namespace LW_HTTP {

KyGatheredBody::KyGatheredBody(uint64_t limit, const char* destination)
    : limit_(limit), destinationAddress(reinterpret_cast<uintptr_t>(destination)) {}

KyGatheredBody::~KyGatheredBody() {
    while (first != nullptr) {
        Block* next = first->next;
        // Free allocated, not bytes: addBlock may have moved bytes forward inside the array.
        delete[] first->allocated;
        delete first;
        first = next;
    }
}

bool KyGatheredBody::expect(uint64_t length) {
    // This cannot wrap: no block is larger than what the limit left when it was made, so kept
    // stays within limit_.
    const uint64_t left = limit_ - kept;
    const uint64_t wanted = length < left ? length : left;
    if (wanted == 0 || (last != nullptr && last->capacity - last->used >= wanted)) {
        return true;
    }
    return addBlock(wanted);
}

char* KyGatheredBody::nextRoom(uint64_t& room) {
    room = 0;
    const uint64_t left = limit_ - kept;
    if (left == 0) {
        return nullptr;
    }
    if (last == nullptr || last->used == last->capacity) {
        const uint64_t capacity = nextGrowth < left ? nextGrowth : left;
        if (!addBlock(capacity)) {
            memoryRanOut = true;
            return nullptr;
        }
        if (nextGrowth < kLargestBlockBytes) {
            nextGrowth *= 2;
        }
    }
    prepareAhead();
    room = last->capacity - last->used;
    return last->bytes + last->used;
}

void KyGatheredBody::prepareAhead() {
    Block& block = *last;
    // Receives may have written past the pages readied; those are in use.
    const uint64_t from = block.prepared > block.used ? block.prepared : block.used;
    if (from >= block.capacity || from - block.used >= kPrepareAheadBytes / 2) {
        return;
    }
    const uint64_t wanted = block.used + kPrepareAheadBytes;
    const uint64_t end = wanted < block.capacity ? wanted : block.capacity;
    platform::prepareForWriting(block.bytes + from, end - from);
    block.prepared = end;
}

void KyGatheredBody::commit(uint64_t n) {
    if (last == nullptr) {
        return;
    }
    const uint64_t room = last->capacity - last->used;
    const uint64_t taken = n < room ? n : room;
    last->used += taken;
    kept += taken;
}

void KyGatheredBody::copyTo(char* destination) const {
    for (const Block* block = first; block != nullptr; block = block->next) {
        // A block can be empty when expect added a larger one behind it before any byte came.
        if (block->used > 0) {
            std::memcpy(destination, block->bytes, static_cast<size_t>(block->used));
            destination += block->used;
        }
    }
}

uint64_t KyGatheredBody::placementFor(uintptr_t destinationPlace) {
    // Offset 100 stays 100, while offset 10 becomes 2058.
    const uint64_t offset = destinationPlace % kCopyAliasBytes;
    if (offset > 0 && offset < kReceiveAliasBytes) {
        return offset + kCopyAliasBytes / 2;
    }
    return offset;
}

bool KyGatheredBody::addBlock(uint64_t capacity) {
    Block* block = new (std::nothrow) Block;
    if (block == nullptr) {
        return false;
    }
    // A large block is placed for the place in the destination it is
    // copied to: the bytes kept before it fill the destination up to there.
    const bool placed = destinationAddress != 0 && capacity >= kPlacedFromBytes;
    // A block written whole, page after page, is offered large pages, which
    // spare most of its page faults; only whole ones inside it can be had.
    const bool large = capacity >= kLargePagesFromBytes;
    const uint64_t slack = (placed ? kCopyAliasBytes : 0) + (large ? kLargePageBytes : 0);
    if (capacity > SIZE_MAX - slack) {
        delete block;
        return false;
    }
    block->allocated = new (std::nothrow) char[static_cast<size_t>(capacity + slack)];
    if (block->allocated == nullptr) {
        delete block;
        return false;
    }
    char* start = block->allocated;
    if (large) {
        const uint64_t at = reinterpret_cast<uintptr_t>(start) % kLargePageBytes;
        start += (kLargePageBytes - at) % kLargePageBytes;
    }
    block->bytes = start;
    if (placed) {
        const uint64_t target = placementFor(destinationAddress + kept);
        const uint64_t at = reinterpret_cast<uintptr_t>(start) % kCopyAliasBytes;
        block->bytes += (target + kCopyAliasBytes - at) % kCopyAliasBytes;
    }
    block->capacity = capacity;
    if (large) {
        platform::preferLargePages(start, static_cast<uint64_t>(block->bytes - start) + capacity);
        // One fault readies a whole large page; readying a part of one
        // beforehand was measured slower than that.
        block->prepared = capacity;
    }
    if (last == nullptr) {
        first = block;
    } else {
        last->next = block;
    }
    last = block;
    return true;
}

} // namespace LW_HTTP
