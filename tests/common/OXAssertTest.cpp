/*
 * Checks that a failing OX_ASSERT or OX_ASSERT_MSG kills the process with the file, line,
 * condition text and any message on stderr, and that a holding condition continues silently.
 */
#include <gtest/gtest.h>

#include "common/OXAssert.h"

namespace {

bool holds(int value) { return value > 0; }

TEST(OXAssertDeathTest, AFailedAssertionNamesItsConditionAndWhatToDo) {
    EXPECT_DEATH(OX_ASSERT(holds(0)),
                 "OXAssertTest\\.cpp:[0-9]+: .*: Assertion `holds\\(0\\)' failed\\.\n");
    EXPECT_DEATH(OX_ASSERT_MSG(holds(0), "call start() first"),
                 "OXAssertTest\\.cpp:[0-9]+: .*: Assertion `holds\\(0\\)' failed: call start\\(\\) "
                 "first\n");
}

TEST(OXAssert, AHoldingConditionDoesNothing) {
    OX_ASSERT(holds(1));
    OX_ASSERT_MSG(holds(1), "never printed");
}

}  // namespace
