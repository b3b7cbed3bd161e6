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
