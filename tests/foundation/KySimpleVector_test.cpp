/*
 * Tests a growing vector that keeps its own heap copies of the elements, using the string and the
 * int variant. at gives a pointer to the stored element, and the argument of removeAll decides
 * whether the vector deletes the elements or leaves them to the caller. The remaining cases follow
 * the growth of the capacity number by number, reallocate explicitly, and refuse one allocation at
 * a time to show that a failed add changes nothing.
 */
#include "foundation/KySimpleVector.h"

#include "foundation/KySimpleIntVector.h"
#include "foundation/KySimpleStringVector.h"

#include <gtest/gtest.h>

#include "support/KyNothrowFailure.h"

using namespace LW_HTTP;

TEST(KySimpleVector, GrowthRuleFromSixteenAndFour) {
    KySimpleStringVector v(16, 4);
    EXPECT_EQ(v.getCapacity(), 16u);
    EXPECT_TRUE(v.isEmpty());
    // The numbers fit a step of a quarter of the old capacity, rounded down: 16+4, 20+5, 25+6,
    // 31+7, 38+9, 47+11, 58+14. The last step, 14, is what getGrowBy reports at the end.
    const uint64_t expected[] = {20, 25, 31, 38, 47, 58, 72};
    uint64_t step = 0;
    uint64_t lastCapacity = 16;
    for (int i = 0; i < 72; ++i) {
        ASSERT_EQ(v.add(KySimpleString("x")), 1);
        if (v.getCapacity() != lastCapacity) {
            // Stops before reading past the seven expected values.
            ASSERT_LT(step, 7u);
            EXPECT_EQ(v.getCapacity(), expected[step]) << "after add " << i + 1;
            ++step;
            lastCapacity = v.getCapacity();
        }
    }
    EXPECT_EQ(step, 7u);
    EXPECT_EQ(v.size(), 72u);
    EXPECT_EQ(v.getGrowBy(), 14u);
}

TEST(KySimpleVector, FirstAddAndTwentyFirstAdd) {
    KySimpleIntVector v(16, 4);
    // The first add already grows the capacity from 16 to 20. Those slots last for twenty
    // elements, and the next add makes 25.
    v.add(0);
    EXPECT_EQ(v.getCapacity(), 20u);
    for (int i = 1; i < 20; ++i)
        v.add(i);
    EXPECT_EQ(v.getCapacity(), 20u);
    v.add(20);
    EXPECT_EQ(v.getCapacity(), 25u);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(*v.at(uint64_t(i)), i);
}

TEST(KySimpleVector, SmallGrowByBecomesFour) {
    // A step below 4 is raised to 4, so a vector starting at 0 can grow even when given a step of
    // 0.
    for (int growBy = 0; growBy <= 3; ++growBy) {
        KySimpleIntVector v(0, growBy);
        EXPECT_EQ(v.getGrowBy(), 4u);
        v.add(1);
        EXPECT_EQ(v.getCapacity(), 4u);
    }
    KySimpleIntVector big(0, 10);
    EXPECT_EQ(big.getGrowBy(), 10u);
}

TEST(KySimpleVector, StoresDeepCopiesWithEmbeddedZeros) {
    KySimpleStringVector v(16, 4);
    KySimpleString source;
    source.assignBytes(3, "a\0b");
    v.add(source);
    // Must not reach the stored element, which has a block of its own.
    source = "changed";
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v.at(0)->length(), 3u);
    EXPECT_EQ(v.at(0)->charAt(2), 'b');
    EXPECT_NE(v.at(0)->cStr(), source.cStr());
    v.add(KySimpleString());
    EXPECT_TRUE(v.at(1)->isEmpty());
}

TEST(KySimpleVector, RemoveAllKeepsCapacityAndAcceptsNewElements) {
    KySimpleStringVector v(16, 4);
    // Also has to work before the first add.
    v.removeAll(true);
    EXPECT_EQ(v.size(), 0u);
    for (int i = 0; i < 21; ++i)
        v.add(KySimpleString("abc"));
    v.removeAll(true);
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.getCapacity(), 25u);
    // No array any more: the next add grows from the kept capacity.
    v.add(KySimpleString("again"));
    EXPECT_EQ(v.getCapacity(), 31u);
    EXPECT_EQ(*v.at(0), "again");
}

TEST(KySimpleVector, RemoveAllWithoutDeletingLeavesElementsToTheCaller) {
    KySimpleIntVector v(16, 4);
    v.add(7);
    v.add(8);
    // Taken before removeAll(false), because the vector then forgets the elements and the caller
    // must delete them.
    int32_t* first = v.at(0);
    int32_t* second = v.at(1);
    v.removeAll(false);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(*first + *second, 15);
    delete first;
    delete second;
}

TEST(KySimpleVector, ReallocateKeepsElementsAndRefusesTooFewSlots) {
    KySimpleIntVector v(16, 4);
    for (int i = 0; i < 5; ++i)
        v.add(i * 10);
    EXPECT_EQ(v.reallocate(100), 1);
    EXPECT_EQ(v.getCapacity(), 100u);
    // Four slots cannot hold five elements, and UINT64_MAX slots cannot be allocated. Both calls
    // answer 0 and keep the old array.
    EXPECT_EQ(v.reallocate(4), 0);
    EXPECT_EQ(v.reallocate(UINT64_MAX), 0);
    EXPECT_EQ(v.getCapacity(), 100u);
    ASSERT_EQ(v.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(*v.at(uint64_t(i)), i * 10);
}

TEST(KySimpleVector, AddLeavesVectorUnchangedWhenMemoryRunsOut) {
    for (int nth = 1; nth <= 3; ++nth) {
        KySimpleStringVector v(16, 4);
        // Twenty elements fill the capacity, so one more add has to enlarge the array and reaches
        // the third allocation.
        for (int i = 0; i < 20; ++i)
            v.add(KySimpleString("kept"));
        KySimpleString lost("lost");
        bool refused;
        {
            // Allocations: the element object, its block, then the larger array.
            kytest::RefuseNthNothrowAllocation failure(nth);
            EXPECT_EQ(v.add(lost), 0) << nth;
            refused = failure.triggered();
        }
        EXPECT_TRUE(refused) << nth;
        EXPECT_EQ(v.size(), 20u);
        EXPECT_EQ(v.getCapacity(), 20u);
        // The step must not advance either; the add below then reaches 25 as if the failed one had
        // not happened.
        EXPECT_EQ(v.getGrowBy(), 4u);
        EXPECT_EQ(*v.at(19), "kept");
        EXPECT_EQ(v.add(KySimpleString("later")), 1);
        EXPECT_EQ(v.getCapacity(), 25u);
    }
    KySimpleIntVector ints(16, 4);
    {
        // An int has no block of its own, so the second allocation is already the array.
        kytest::RefuseNthNothrowAllocation failure(2);
        EXPECT_EQ(ints.add(1), 0);
    }
    EXPECT_EQ(ints.size(), 0u);
    EXPECT_EQ(ints.getCapacity(), 16u);
}
