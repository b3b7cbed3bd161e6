#include "http/KyGatheredBody.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/KyNothrowFailure.h"
#include "support/KyTempDir.h"

using LW_HTTP::KyGatheredBody;

namespace {

// Writes source into the rooms body hands out, at most piece bytes each, as
// receives would; stops when no room is left. The bytes written.
size_t fill(KyGatheredBody& body, const std::string& source, size_t piece) {
    size_t written = 0;
    while (written < source.size()) {
        uint64_t room = 0;
        char* into = body.nextRoom(room);
        if (into == nullptr) {
            EXPECT_EQ(0u, room);
            break;
        }
        EXPECT_GE(room, 1u);
        size_t take = source.size() - written;
        take = take < piece ? take : piece;
        take = take < room ? take : static_cast<size_t>(room);
        std::memcpy(into, source.data() + written, take);
        body.commit(take);
        written += take;
    }
    return written;
}

std::string copied(const KyGatheredBody& body) {
    std::string bytes(static_cast<size_t>(body.size()), '\0');
    body.copyTo(&bytes[0]);
    return bytes;
}

} // namespace

// Across the blocks of a body without a length (several of them, up to the
// largest size and past it) and in one block sized by expect, the bytes come
// out in order and stop at the limit.
TEST(KyGatheredBody, KeepsEveryByteInOrderUpToTheLimit) {
    struct Case {
        const char* name;
        uint64_t limit;
        uint64_t expected; // 0: no expect
        size_t bytes;
        size_t piece;
    };
    const uint64_t largest = KyGatheredBody::kLargestBlockBytes;
    const Case cases[] = {
        {"one byte at a time over three blocks", 100000, 0, 70000, 1},
        {"pieces across block edges", 1u << 20, 0, 300000, 4099},
        {"past the largest block", 3 * largest, 0, static_cast<size_t>(2 * largest + 12345),
         1 << 20},
        {"body longer than the limit", 5000, 0, 9000, 1000},
        {"limit of zero", 0, 0, 10, 10},
        {"one block sized beforehand", 1u << 20, 300000, 300000, 65536},
        {"expected length cut to the limit", 1000, 300000, 300000, 65536},
        {"pieces past the pages readied ahead", 3u << 20, 3u << 20, 3u << 20,
         static_cast<size_t>(KyGatheredBody::kPrepareAheadBytes + 4099)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyGatheredBody body(c.limit);
        if (c.expected > 0) {
            ASSERT_TRUE(body.expect(c.expected));
        }
        const std::string source = kytest::patternBytes(c.bytes);
        const size_t kept = c.bytes < c.limit ? c.bytes : static_cast<size_t>(c.limit);
        EXPECT_EQ(kept, fill(body, source, c.piece));
        EXPECT_EQ(kept, body.size());
        EXPECT_FALSE(body.outOfMemory());
        EXPECT_TRUE(copied(body) == source.substr(0, kept));
    }
}

// A body of known length lands in one block: one room holds all of it, and
// the rooms after it are the rest of that same block.
TEST(KyGatheredBody, ExpectedLengthIsOneRoom) {
    KyGatheredBody body(1u << 20);
    ASSERT_TRUE(body.expect(200000));
    uint64_t room = 0;
    char* first = body.nextRoom(room);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(200000u, room);
    body.commit(1000);
    EXPECT_EQ(first + 1000, body.nextRoom(room));
    EXPECT_EQ(199000u, room);
    // A count beyond the room is cut to it.
    body.commit(500000);
    EXPECT_EQ(200000u, body.size());
}

// Without memory for the block of a declared length, blocks are made as
// bytes come; without memory for one of those, the bytes kept so far stay.
TEST(KyGatheredBody, RunningOutOfMemoryIsReportedAndKeepsWhatWasKept) {
    KyGatheredBody body(1u << 20);
    const std::string source = kytest::patternBytes(200000);
    size_t written = 0;
    {
        kytest::RefuseLargeNothrowAllocations refuse(64 * 1024);
        EXPECT_FALSE(body.expect(200000));
        EXPECT_FALSE(body.outOfMemory());
        written = fill(body, source, 1000);
        EXPECT_GT(refuse.refusals(), 1);
    }
    // The blocks below the refused size: the first and the doubled one.
    const size_t beforeRefusal = 3 * KyGatheredBody::kFirstBlockBytes;
    EXPECT_EQ(beforeRefusal, written);
    EXPECT_TRUE(body.outOfMemory());
    EXPECT_TRUE(copied(body) == source.substr(0, beforeRefusal));
}

// A large block is placed for the place in the destination it is copied
// to, whatever the destination's own offset (see placementFor). Every room
// below is taken whole, so each starts a block.
// Where a block lies within its page decides the speed of the large copies
// into it and out of it: a copy's destination a little past its source
// within a page runs two to three times slower.
TEST(KyGatheredBody, APlacedBlockKeepsBothCopiesClearOfAliasing) {
    const uint64_t page = KyGatheredBody::kCopyAliasBytes;
    for (uint64_t destination = 0; destination < 2 * page; ++destination) {
        const uint64_t block = KyGatheredBody::placementFor(destination);
        ASSERT_LT(block, page);
        // The final copy: the destination at its source's offset, or well behind it.
        const uint64_t ahead = (destination + page - block) % page;
        EXPECT_TRUE(ahead == 0 || ahead >= page / 2) << destination;
        // The receives from page-aligned memory: not just past a page's start.
        EXPECT_FALSE(block > 0 && block < KyGatheredBody::kReceiveAliasBytes) << destination;
    }
}

TEST(KyGatheredBody, LargeBlocksArePlacedForTheirPlaceInTheDestination) {
    const uint64_t page = KyGatheredBody::kCopyAliasBytes;
    const size_t bytes = 600000; // without a length: blocks of 16, 32, 64, 128, 256 and 104 KiB
    std::vector<char> destination(bytes + page);
    const uintptr_t base = reinterpret_cast<uintptr_t>(destination.data());
    const std::string source = kytest::patternBytes(bytes);
    for (uintptr_t offset : {uintptr_t(0), uintptr_t(16), uintptr_t(100), uintptr_t(4000)}) {
        for (bool known : {false, true}) {
            SCOPED_TRACE(std::to_string(offset) + (known ? ", length known" : ", no length"));
            char* into = destination.data() + (offset + page - base % page) % page;
            KyGatheredBody body(bytes, into);
            if (known) {
                ASSERT_TRUE(body.expect(bytes));
            }
            size_t written = 0;
            int placed = 0;
            while (written < bytes) {
                uint64_t room = 0;
                char* at = body.nextRoom(room);
                ASSERT_NE(nullptr, at);
                if (room >= KyGatheredBody::kPlacedFromBytes) {
                    EXPECT_EQ(
                        reinterpret_cast<uintptr_t>(at) % page,
                        KyGatheredBody::placementFor(reinterpret_cast<uintptr_t>(into + written)));
                    ++placed;
                }
                std::memcpy(at, source.data() + written, static_cast<size_t>(room));
                body.commit(room);
                written += static_cast<size_t>(room);
            }
            EXPECT_EQ(known ? 1 : 4, placed);
            body.copyTo(into);
            EXPECT_TRUE(std::string(into, bytes) == source);
        }
    }
}
