// reserve: a size known beforehand (a declared Content-Length) costs one
// block, never more than the limit, and keeps what is held.
#include "http/KyByteBuffer.h"

#include <gtest/gtest.h>

#include <string>

using LW_HTTP::KyByteBuffer;

TEST(KyByteBufferReserve, OneBlockHoldsTheReservedSizeThroughItsAppends) {
    KyByteBuffer buffer(1u << 24);
    ASSERT_TRUE(buffer.reserve(1000000));
    EXPECT_GE(buffer.capacity(), 1000000u);
    const char* block = buffer.data();
    const std::string piece(1000, 'p');
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(buffer.append(piece.data(), piece.size()));
    }
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.size(), 1000000u);
}

TEST(KyByteBufferReserve, NeverGoesPastTheLimitNorShrinks) {
    KyByteBuffer buffer(3000);
    ASSERT_TRUE(buffer.append("abc", 3));
    ASSERT_TRUE(buffer.reserve(1u << 30));
    EXPECT_EQ(buffer.capacity(), 3000u);
    EXPECT_EQ(std::string(buffer.data(), 3), "abc");
    ASSERT_TRUE(buffer.reserve(10));
    EXPECT_EQ(buffer.capacity(), 3000u);
    EXPECT_FALSE(buffer.append(std::string(2998, 'x').data(), 2998));
    EXPECT_EQ(buffer.size(), 3u);
}
