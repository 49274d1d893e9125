#include <gtest/gtest.h>

#include <vector>

#include "client/LoginDeadline.h"

namespace {

using ZURAV::LoginDeadline;
using ZURAV::Timestamp_t;
typedef LoginDeadline::Expiry Expiry;

constexpr Timestamp_t MS = 1000000;
constexpr Timestamp_t PERIOD = 5000 * MS;
constexpr Timestamp_t START = 1000000 * MS;  // an arbitrary reading of the monotonic clock

// The login's wait runs from its request at START with the default period. Each row is a
// progress made at the given times after START, then when the wait is judged.
TEST(LoginDeadline, TheWaitEndsAfterAPeriodWithoutProgressOrAtTheBackstop) {
    const struct {
        const char* what;
        std::vector<Timestamp_t> progress;
        Timestamp_t at;
        Expiry expected;
    } rows[] = {
        {"no progress, within the period", {}, PERIOD - 1, Expiry::NONE},
        {"no progress for the period", {}, PERIOD, Expiry::NO_PROGRESS},
        {"progress just before the period", {PERIOD - MS}, 2 * PERIOD - 2 * MS, Expiry::NONE},
        {"progress, then a period without", {PERIOD - MS}, 2 * PERIOD - MS, Expiry::NO_PROGRESS},
        {"a large configuration over a slow link",
         {4000 * MS, 8000 * MS, 12000 * MS, 16000 * MS},
         20000 * MS,
         Expiry::NONE},
        {"progress every 4 s, until the backstop",
         {4000 * MS, 8000 * MS, 12000 * MS, 16000 * MS, 20000 * MS, 24000 * MS, 28000 * MS,
          32000 * MS, 36000 * MS, 40000 * MS, 44000 * MS, 48000 * MS, 52000 * MS, 56000 * MS},
         LoginDeadline::LIMIT_PERIODS * PERIOD,
         Expiry::LIMIT},
        {"a progress reading older than the last", {3000 * MS, 1000 * MS}, 7999 * MS, Expiry::NONE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LoginDeadline login;
        login.start(START, PERIOD);
        EXPECT_TRUE(login.active());
        for (Timestamp_t t : row.progress) login.progress(START + t);
        EXPECT_EQ(login.expired(START + row.at), row.expected);
    }
}

// The loop's wait never passes the deadline: it is cut to what is left, and to nothing once the
// deadline has passed, so that the check comes in time and never after a wait that ignored it.
TEST(LoginDeadline, AWaitIsCutToTheDeadline) {
    LoginDeadline login;
    EXPECT_EQ(login.capWait(400, START), 400);  // no login under way
    EXPECT_EQ(login.capWait(-1, START), -1);
    login.start(START, PERIOD);
    EXPECT_EQ(login.capWait(400, START), 400);
    EXPECT_EQ(login.capWait(-1, START), 5000);
    EXPECT_EQ(login.capWait(400, START + PERIOD - 100 * MS), 100);
    EXPECT_EQ(login.capWait(400, START + PERIOD - 100 * MS + 1), 100);  // rounded up
    EXPECT_EQ(login.capWait(400, START + PERIOD), 0);
    login.progress(START + PERIOD - MS);
    EXPECT_EQ(login.capWait(-1, START + PERIOD), 5000 - 1);
    // The backstop caps the wait too.
    for (Timestamp_t t = PERIOD; t < LoginDeadline::LIMIT_PERIODS * PERIOD; t += PERIOD / 2)
        login.progress(START + t);
    EXPECT_EQ(login.capWait(-1, START + LoginDeadline::LIMIT_PERIODS * PERIOD - 10 * MS), 10);
}

// With heartbeats off the login waits without a limit; a login over has no deadline.
TEST(LoginDeadline, WithoutAPeriodOrOnceStoppedNothingExpires) {
    LoginDeadline login;
    login.start(START, 0);
    EXPECT_FALSE(login.active());
    EXPECT_EQ(login.expired(START + 1000 * PERIOD), Expiry::NONE);
    login.start(START, PERIOD);
    login.stop();
    EXPECT_EQ(login.expired(START + 1000 * PERIOD), Expiry::NONE);
    EXPECT_EQ(login.capWait(-1, START), -1);
}

}  // namespace
