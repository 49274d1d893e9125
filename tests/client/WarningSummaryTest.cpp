#include <gtest/gtest.h>

#include <sstream>

#include "FakeClock.h"
#include "client/WarningSummary.h"

namespace {

using ZURAV::FakeClock;
using ZURAV::WarningSummary;

constexpr ZURAV::Timestamp_t PERIOD = 1000;

TEST(WarningSummary, TheFirstIsLoggedThenACountAtMostOnceAPeriod) {
    WarningSummary summary(FakeClock::frozen(0), PERIOD);
    struct Step {
        ZURAV::Timestamp_t at;
        bool log;
        uint64_t skipped;
    };
    const Step steps[] = {
        {5000, true, 0},   // the first
        {5000, false, 0},  // the same moment: counted
        {5999, false, 0},  // still within the period
        {6000, true, 2},   // a period after the last line: logged with the two between
        {6001, false, 0}, {9000, true, 1},  // a long pause: the next one is logged at once
        {9001, false, 0}, {8000, true, 1},  // a clock that went back does not silence it
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        FakeClock::set(s.at);
        const WarningSummary::Report r = summary.occur();
        EXPECT_EQ(r.log, s.log);
        EXPECT_EQ(r.skipped, s.skipped);
    }
}

TEST(WarningSummary, FlushHandsOverTheCountAndCountsAsALine) {
    WarningSummary summary(FakeClock::frozen(100), PERIOD);
    EXPECT_EQ(summary.flush(), 0u);  // nothing yet
    EXPECT_TRUE(summary.occur().log);
    EXPECT_FALSE(summary.occur().log);
    EXPECT_FALSE(summary.occur().log);

    FakeClock::set(600);
    EXPECT_EQ(summary.flush(), 2u);
    EXPECT_EQ(summary.flush(), 0u);  // told once

    // The closing line was logged at 600: the next line waits a period from then.
    FakeClock::set(1200);
    EXPECT_FALSE(summary.occur().log);
    FakeClock::set(1600);
    const WarningSummary::Report r = summary.occur();
    EXPECT_TRUE(r.log);
    EXPECT_EQ(r.skipped, 1u);
}

// What a caller that reports open counts again and again (every login) takes: nothing until
// the last line is a period old, so it too logs at most a line a period.
TEST(WarningSummary, ADueFlushWaitsAPeriodFromTheLastLine) {
    WarningSummary summary(FakeClock::frozen(100), PERIOD);
    EXPECT_EQ(summary.flushDue(), 0u);
    EXPECT_TRUE(summary.occur().log);
    EXPECT_FALSE(summary.occur().log);
    FakeClock::set(1099);
    EXPECT_EQ(summary.flushDue(), 0u);  // counted, but the line at 100 is too recent
    FakeClock::set(1100);
    EXPECT_EQ(summary.flushDue(), 1u);
    EXPECT_FALSE(summary.occur().log);  // the count's line was logged at 1100
    EXPECT_EQ(summary.flushDue(), 0u);
    FakeClock::set(50);  // a clock that went back does not hold the count up
    EXPECT_EQ(summary.flushDue(), 1u);
}

TEST(WarningSummary, AReportAddsTheCountToTheWarningsText) {
    const struct {
        uint64_t skipped;
        const char* text;
    } cases[] = {{0, "Warning."},
                 {1, "Warning. (1 more since the last report)"},
                 {12345, "Warning. (12345 more since the last report)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skipped);
        WarningSummary::Report r;
        r.log = true;
        r.skipped = c.skipped;
        std::ostringstream os;
        os << "Warning." << r;
        EXPECT_EQ(os.str(), c.text);
    }
}

}  // namespace
