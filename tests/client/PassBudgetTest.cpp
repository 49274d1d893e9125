#include <gtest/gtest.h>

#include <cstddef>

#include "client/PassBudget.h"

namespace {

using ZURAV::PassBudget;

constexpr size_t UNITS = PassBudget::UNITS;

// A handler's work inside a frame's charge.
void frame(PassBudget& budget, size_t work) {
    const PassBudget::Frame charge(budget);
    budget.take(work);
}

TEST(PassBudget, OutsideAPassNothingIsCountedAndEverythingMayBeDone) {
    PassBudget budget;
    EXPECT_FALSE(budget.bounded());
    for (int i = 0; i < 1000; ++i) frame(budget, 3);
    EXPECT_TRUE(budget.has());
    {
        const PassBudget::Pass pass(budget);
        EXPECT_TRUE(budget.bounded());
    }
    EXPECT_FALSE(budget.bounded());  // unbounded again once the pass ends
    EXPECT_TRUE(budget.has());
}

// A frame costs the work its handling takes, at least one unit: a plain message one, a batch
// completion one per id, a configuration one per feed and market; never more than is left.
TEST(PassBudget, AFrameCostsTheWorkItsHandlingTakesAndAtLeastOneUnit) {
    const struct {
        const char* what;
        size_t before;  // left when the frame begins
        size_t work;    // units its handling takes
        size_t after;
    } rows[] = {
        {"a frame making no callback", UNITS, 0, UNITS - 1},
        {"a frame making one callback", UNITS, 1, UNITS - 1},
        {"a batch completion of 10 ids", UNITS, 10, UNITS - 10},
        {"a configuration of 3 feeds and 400 markets", UNITS, 403, 0},
        {"the last unit of the pass", 1, 0, 0},
        {"a configuration stored whole at the end of a pass", 2, 50, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PassBudget budget;
        const PassBudget::Pass pass(budget);
        budget.take(UNITS - row.before);
        frame(budget, row.work);
        EXPECT_EQ(budget.left(), row.after);
        EXPECT_EQ(budget.has(), row.after != 0);
    }
}

// Units kept back for one kind of work are out of reach of the others until the reserve ends;
// those it kept return, whatever the others spent meanwhile.
TEST(PassBudget, AReserveKeepsItsUnitsForTheRestOfThePass) {
    PassBudget budget;
    const PassBudget::Pass pass(budget);
    {
        const PassBudget::Reserve own(budget, UNITS / 2);
        EXPECT_EQ(budget.left(), UNITS / 2);
        for (size_t i = 0; i < UNITS; ++i) frame(budget, 1);  // more frames than it may take
        EXPECT_FALSE(budget.has());
    }
    EXPECT_EQ(budget.left(), UNITS / 2);
    {
        const PassBudget::Reserve more(budget, UNITS);  // more than is left: what is left
        EXPECT_FALSE(budget.has());
    }
    EXPECT_EQ(budget.left(), UNITS / 2);
}

}  // namespace
