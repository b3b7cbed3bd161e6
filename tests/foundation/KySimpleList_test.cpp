/*
 * Tests a list of uintptr_t values through its public calls. Two helpers copy the list into a
 * vector, one walking from begin to end and the other from end back to begin, so a broken link in
 * either direction shows up as a wrong sequence. The cases cover empty lists, order, removal by
 * value, removal during a walk, reuse after clearing and a refused allocation.
 */
#include "foundation/KySimpleList.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/KyNothrowFailure.h"

using LW_HTTP::KySimpleList;

namespace {

std::vector<uintptr_t> forward(const KySimpleList& list) {
    std::vector<uintptr_t> values;
    for (KySimpleList::Iterator it = list.begin(); it != list.end(); ++it)
        values.push_back(*it);
    return values;
}

// Starts at end, which holds no value, so the iterator must step back before it is read. An empty
// list gives an empty vector because begin equals end.
std::vector<uintptr_t> backward(const KySimpleList& list) {
    std::vector<uintptr_t> values;
    KySimpleList::Iterator it = list.end();
    while (it != list.begin()) {
        --it;
        values.push_back(*it);
    }
    return values;
}

using Values = std::vector<uintptr_t>;

} // namespace

TEST(KySimpleList, EmptyListHasBeginEqualToEnd) {
    KySimpleList list;
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.begin() == list.end());
    // None of these three removals may change an empty list, hence the repeated checks below.
    list.popBack();
    list.popFront();
    list.remove(1);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.begin() == list.end());
}

TEST(KySimpleList, PushesKeepOrderBothWays) {
    KySimpleList list;
    list.pushBack(2);
    list.pushBack(3);
    list.pushFront(1);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(forward(list), (Values{1, 2, 3}));
    EXPECT_EQ(backward(list), (Values{3, 2, 1}));
    list.popFront();
    EXPECT_EQ(forward(list), (Values{2, 3}));
    list.popBack();
    EXPECT_EQ(forward(list), (Values{2}));
    list.popBack();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(list.begin() == list.end());
}

TEST(KySimpleList, RemoveTakesOnlyTheFirstMatch) {
    KySimpleList list;
    for (uintptr_t v : {5, 7, 5, 9})
        list.pushBack(v);
    list.remove(5);
    EXPECT_EQ(forward(list), (Values{7, 5, 9}));
    list.remove(42);
    EXPECT_EQ(list.size(), 3u);
    // Takes the tail twice: 7, 5, 9 becomes 7, 5 and then 7. The backward walk shows that end
    // follows the new tail.
    list.remove(9);
    list.remove(5);
    EXPECT_EQ(forward(list), (Values{7}));
    EXPECT_EQ(backward(list), (Values{7}));
}

TEST(KySimpleList, IteratorStepsOnAfterItsNodeIsDeleted) {
    KySimpleList list;
    for (uintptr_t v : {1, 2, 3, 4})
        list.pushBack(v);
    Values seen;
    // At 2 and 4 the body deletes the node the iterator stands on, and ++it must still find the
    // next one. With 4 that node is the last, so the step has to arrive at end.
    for (KySimpleList::Iterator it = list.begin(); it != list.end(); ++it) {
        seen.push_back(*it);
        if (*it % 2 == 0)
            list.remove(*it);
    }
    EXPECT_EQ(seen, (Values{1, 2, 3, 4}));
    EXPECT_EQ(forward(list), (Values{1, 3}));
}

TEST(KySimpleList, ClearedListAcceptsNewNodes) {
    KySimpleList list;
    for (uintptr_t v = 0; v < 100; ++v)
        list.pushFront(v);
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(list.begin() == list.end());
    int dummy = 0;
    list.pushBack(reinterpret_cast<uintptr_t>(&dummy));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(*list.begin(), reinterpret_cast<uintptr_t>(&dummy));
}

TEST(KySimpleList, IteratorsCompareByNode) {
    KySimpleList list;
    list.pushBack(8);
    list.pushBack(8);
    KySimpleList::Iterator first = list.begin();
    KySimpleList::Iterator second = first;
    ++second;
    EXPECT_TRUE(first != second);
    // Both nodes hold 8, so equal values with unequal iterators show that position is compared,
    // not content.
    EXPECT_EQ(*first, *second);
    --second;
    EXPECT_TRUE(first == second);
    KySimpleList::Iterator end = list.end();
    // Stepping on from end must stay at end.
    ++end;
    EXPECT_TRUE(end == list.end());
}

TEST(KySimpleList, PushLeavesListUnchangedWhenMemoryRunsOut) {
    KySimpleList list;
    list.pushBack(1);
    {
        kytest::RefuseNthNothrowAllocation failure(1);
        EXPECT_EQ(list.pushBack(2), 0);
        // Proves that an allocation really was refused, so the 0 from pushBack has the intended
        // cause.
        EXPECT_TRUE(failure.triggered());
    }
    EXPECT_EQ(forward(list), (Values{1}));
    EXPECT_EQ(backward(list), (Values{1}));
}
