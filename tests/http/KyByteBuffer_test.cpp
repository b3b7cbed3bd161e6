/*
 * Appends bytes to a KyByteBuffer built with a byte limit and reads back size, capacity and data
 * after each stage. The tests need no shared state, as each makes its own buffer. Capacity stands
 * in for the block: a changed capacity counts as a new block, an equal one as the old block kept.
 */
#include "http/KyByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using LW_HTTP::KyByteBuffer;

TEST(KyByteBuffer, KeepsEveryByteInOrderAcrossGrowths) {
    KyByteBuffer buffer(1u << 20);
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        // As 7 is odd, the low bytes run through 256 different values before they repeat, so a
        // lost or swapped byte shows in the comparison.
        const char byte = static_cast<char>(i * 7);
        ASSERT_TRUE(buffer.append(byte));
        expected.push_back(byte);
    }
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data(), expected.size()));
}

// Exact growth would copy the whole block for every byte appended.
TEST(KyByteBuffer, OneByteAppendsChangeTheBlockOnlyLogarithmicallyOften) {
    KyByteBuffer buffer(1u << 24);
    int blockChanges = 0;
    uint64_t lastCapacity = 0;
    for (int i = 0; i < (1 << 22); ++i) {
        ASSERT_TRUE(buffer.append('x'));
        if (buffer.capacity() != lastCapacity) {
            ++blockChanges;
            lastCapacity = buffer.capacity();
        }
    }
    // Doubling from a first block of 256 bytes takes 15 capacities to reach the 4194304 bytes
    // appended here: 256 * 2^14.
    EXPECT_LE(blockChanges, 15);
    EXPECT_LE(buffer.capacity(), 2u * buffer.size());
}

TEST(KyByteBuffer, RefusesWhatWouldPassTheLimitAndStaysUnchanged) {
    struct Case {
        uint64_t limit;
        uint64_t first;
        uint64_t second;
        bool secondFits;
    };
    const Case cases[] = {
        {10, 6, 4, true},      {10, 6, 5, false},      {0, 0, 1, false},
        {700, 600, 100, true}, {700, 600, 101, false}, {5000, 4000, 1001, false},
        {100, 100, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        KyByteBuffer buffer(c.limit);
        std::string first(c.first, 'a');
        std::string second(c.second, 'b');
        ASSERT_TRUE(buffer.append(first.data(), first.size()));
        EXPECT_EQ(c.secondFits, buffer.append(second.data(), second.size()));
        // A refused append adds nothing, not even the part that would fit: with limit 10, 6 bytes
        // held and 5 more offered, the size stays 6.
        const uint64_t size = c.first + (c.secondFits ? c.second : 0);
        EXPECT_EQ(size, buffer.size());
        EXPECT_LE(buffer.capacity(), c.limit);
        if (c.first > 0) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), first.data(), first.size()));
        }
    }
}

// Near the limit the block jumps to the limit instead of growing by exactly
// what each append needs.
TEST(KyByteBuffer, GrowthPastHalfTheLimitTakesTheLimitAtOnce) {
    KyByteBuffer buffer(1000);
    std::string chunk(600, 'c');
    ASSERT_TRUE(buffer.append(chunk.data(), chunk.size()));
    // Twice 600 would pass the limit, so the block becomes 1000 at once and the next 400 bytes
    // fill it exactly.
    EXPECT_EQ(1000u, buffer.capacity());
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(buffer.append('d'));
        EXPECT_EQ(1000u, buffer.capacity());
    }
    EXPECT_FALSE(buffer.append('e'));
}

TEST(KyByteBuffer, ClearKeepsTheBlockForReuse) {
    KyByteBuffer buffer(4096);
    std::string chunk(2000, 'z');
    ASSERT_TRUE(buffer.append(chunk.data(), chunk.size()));
    const uint64_t capacity = buffer.capacity();
    buffer.clear();
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(capacity, buffer.capacity());
    ASSERT_TRUE(buffer.append("q", 1));
    EXPECT_EQ('q', buffer.data()[0]);
}
