#include "driver/bt_assert.h"

#include <gtest/gtest.h>

namespace {

// The sanitizer builds keep the checks, and so does the optimised build that
// tools/test configures with BLOCKTALLY_ASSERTS=ON (there beside qlfc's
// assembly): tests and fuzz targets there stop at the first broken
// invariant of the hot code.
TEST(BtAssert, IsAliveExactlyWhereTheBuildAsksForIt)
{
    EXPECT_EQ(kBtAssertsOn, BT_EXPECT_ASSERTS != 0);
}

TEST(BtAssert, AFailedCheckAbortsNamingItsConditionOrIsNotEvaluated)
{
    int evaluated = 0;
    auto check = [&](int v) {
        BT_ASSERT(++evaluated > 0 && v < 64);
    };
    check(3);
    if (kBtAssertsOn) {
        EXPECT_EQ(evaluated, 1);
        EXPECT_DEATH(check(64), "BT_ASSERT\\(\\+\\+evaluated > 0 && v < 64\\) failed");
    }
    else {
        check(64);
        EXPECT_EQ(evaluated, 0);
    }
}

}  // namespace
