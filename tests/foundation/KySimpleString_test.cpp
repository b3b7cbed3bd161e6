#include "foundation/KySimpleString.h"

#include <gtest/gtest.h>

using LW_HTTP::KySimpleString;

TEST(KySimpleString, IsOnePointerWide) { EXPECT_EQ(sizeof(KySimpleString), sizeof(void*)); }
