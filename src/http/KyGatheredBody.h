#ifndef KYHTTP_HTTP_KYGATHEREDBODY_H
#define KYHTTP_HTTP_KYGATHEREDBODY_H

#include <cstdint>

namespace LW_HTTP {

// The first bytes of a body, at most a limit, received straight into blocks
// that are never moved while the body arrives: a body of known length lands
// in one block sized once, one of unknown length in blocks that double up to
// kLargestBlockBytes. So each byte is written once on arrival and copied once
// at the end (copyTo), and the memory held is what was kept plus the untouched
// rest of the last block. Running out of memory is reported; nothing is thrown.
class KyGatheredBody {
public:
    // The first block of a body of unknown length.
    static constexpr uint64_t kFirstBlockBytes = 16 * 1024;
    // The largest block of a body of unknown length: more blocks beyond this
    // size would save nothing, and a larger one could stay mostly unused.
    static constexpr uint64_t kLargestBlockBytes = 16 * 1024 * 1024;
    // Blocks from this size on are offered large pages.
    static constexpr uint64_t kLargePagesFromBytes = 4 * 1024 * 1024;
    // A large page: such a block starts on its boundary (plus its placement),
    // so that all of it but its last piece can be backed by them.
    static constexpr uint64_t kLargePageBytes = 2 * 1024 * 1024;

    // Blocks from this size on are placed within their first page (see
    // placementFor): large copies in and out of them then run at full speed.
    static constexpr uint64_t kPlacedFromBytes = 64 * 1024;
    // The span in which a copy's source and destination addresses alias: a
    // destination a little past its source within one such span slows a
    // large copy two- to threefold (its loads then wait on its own stores).
    static constexpr uint64_t kCopyAliasBytes = 4096;
    // How far past a page's start a destination slows the kernel's copy
    // of received bytes that a server sent from page-aligned memory (a file
    // sent whole, by sendfile): from 1 to 31 bytes on the machines measured.
    static constexpr uint64_t kReceiveAliasBytes = 32;
    // The pages of a block are readied for writing this far ahead of the
    // bytes kept, in one call each time less than half of it is left: fresh
    // pages cost less so than by a fault each, and a body that ends early
    // holds no more than this beyond its bytes. Not for blocks offered large
    // pages.
    static constexpr uint64_t kPrepareAheadBytes = 256 * 1024;

    // The offset within its page at which a block copied to destinationPlace
    // starts: the offset of that place, so that the final copy meets no
    // alias, unless that lies just past a page's start; then half a page on,
    // which keeps the final copy's destination well behind its source.
    static uint64_t placementFor(uintptr_t destinationPlace);

    // limit: the most bytes that will ever be kept. destination, when given,
    // is where copyTo will put them: the large blocks are placed for it.
    explicit KyGatheredBody(uint64_t limit, const char* destination = nullptr);
    ~KyGatheredBody();
    KyGatheredBody(const KyGatheredBody&) = delete;
    KyGatheredBody& operator=(const KyGatheredBody&) = delete;

    // Makes the next block hold length bytes (cut to what the limit leaves) in
    // one piece, for a body whose length is known. False when memory for it
    // ran out: blocks are then made as bytes come, and nothing else changes.
    bool expect(uint64_t length);
    // Where the next bytes go: the free room after those kept, in a new block
    // when the last one is full; room gets its size (at least 1). Null when
    // the limit is reached (room 0) or memory for a block ran out (then
    // outOfMemory is set).
    char* nextRoom(uint64_t& room);
    // Counts n bytes written at the start of the last room handed out (n is
    // cut to its size).
    void commit(uint64_t n);

    uint64_t size() const { return kept; }
    uint64_t limit() const { return limit_; }
    bool outOfMemory() const { return memoryRanOut; }
    // Copies the bytes kept, in order, to destination (size() bytes).
    void copyTo(char* destination) const;

private:
    struct Block {
        Block* next = nullptr;
        char* allocated = nullptr; // what new[] gave; bytes lie inside it
        char* bytes = nullptr;
        uint64_t capacity = 0;
        uint64_t used = 0;
        uint64_t prepared = 0; // bytes from the start readied for writing
    };

    // Appends a block of capacity bytes; false when memory ran out.
    bool addBlock(uint64_t capacity);
    // Readies the pages of the last block ahead of its used bytes.
    void prepareAhead();

    Block* first = nullptr;
    Block* last = nullptr;
    uint64_t kept = 0;
    uint64_t limit_;
    // The destination's address, 0 when none was given.
    uintptr_t destinationAddress;
    uint64_t nextGrowth = kFirstBlockBytes;
    bool memoryRanOut = false;
};

} // namespace LW_HTTP

#endif
