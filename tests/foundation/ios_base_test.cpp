#include "foundation/ios_base.h"

#include <gtest/gtest.h>

using LW_HTTP::ios_base;

namespace {

struct StateWord : ios_base {};

} // namespace

TEST(ios_base, FlagsAndModesHaveTheirFixedValues) {
    EXPECT_EQ(ios_base::eofbit, 1u);
    EXPECT_EQ(ios_base::failbit, 2u);
    EXPECT_EQ(ios_base::badbit, 4u);
    const ios_base::openmode modes[] = {ios_base::in,  ios_base::out,   ios_base::ate,
                                        ios_base::app, ios_base::trunc, ios_base::binary};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(modes[i], 1u << i);
}

TEST(ios_base, EachAccessorReportsItsOwnBitOnly) {
    StateWord word;
    EXPECT_EQ(word.getState(), 0u);
    for (ios_base::iostate value = 0; value < 8; ++value) {
        word.setState(value);
        EXPECT_EQ(word.getState(), value);
        EXPECT_EQ(word.eof(), (value & 1) != 0) << value;
        EXPECT_EQ(word.fail(), (value & 2) != 0) << value;
        EXPECT_EQ(word.bad(), (value & 4) != 0) << value;
    }
    word.setState(ios_base::badbit);
    EXPECT_FALSE(word.fail());
}
