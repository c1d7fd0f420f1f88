#include "tstrings.h"

#include <gtest/gtest.h>

TEST(TstringsSmoke, Builds) { EXPECT_EQ("a:b", join({"a", "b"}, ':')); }
