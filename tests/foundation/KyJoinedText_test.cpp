/*
 * Checks that the joiner appends pieces in order, hands over the result and resets, and that one
 * failed allocation voids the whole.
 */
#include "foundation/KyJoinedText.h"

#include <string>

#include <gtest/gtest.h>

#include "support/KyNothrowFailure.h"

using namespace LW_HTTP;

TEST(KyJoinedText, JoinsEveryKindOfPieceAndHandsOverTheWhole) {
    KyJoinedText text;
    const char* absent = nullptr;
    // 4 + 2 + 0 + 3 + 0 bytes make 9; the explicit length keeps the NUL.
    text.add("GET ").add(KySimpleString("/a")).add(absent).add("b\0c", 3).add("");
    EXPECT_TRUE(text.isComplete());
    EXPECT_EQ(text.get().length(), 9u);
    const KySimpleString whole = text.take();
    EXPECT_EQ(std::string(whole.cStr(), whole.length()), std::string("GET /ab\0c", 9));
    // The joiner starts again empty and whole.
    EXPECT_TRUE(text.get().isEmpty());
    EXPECT_TRUE(text.isComplete());
    EXPECT_EQ(text.add("next").take(), "next");
}

TEST(KyJoinedText, APieceLostToMemoryEmptiesTheResult) {
    KyJoinedText text;
    text.add("start ");
    const std::string large(300, 'x');
    {
        kytest::RefuseNthNothrowAllocation failure(1);
        text.add(large.c_str());
        EXPECT_TRUE(failure.triggered());
    }
    text.add(" end");
    EXPECT_FALSE(text.isComplete());
    // Later pieces are still appended, but take refuses the gapped text.
    EXPECT_EQ(text.get(), "start  end");
    EXPECT_TRUE(text.take().isEmpty());
}
