#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "client/LoginDeadline.h"

namespace ZURAV {

// Failures name the rule.
void PrintTo(LoginDeadline::Expiry e, std::ostream* os) {
    *os << (e == LoginDeadline::Expiry::NONE          ? "NONE"
            : e == LoginDeadline::Expiry::NO_PROGRESS ? "NO_PROGRESS"
                                                      : "LIMIT");
}

}  // namespace ZURAV

namespace {

using ZURAV::LoginDeadline;
using ZURAV::Timestamp_t;
typedef LoginDeadline::Expiry Expiry;

constexpr Timestamp_t MS = 1000000;
constexpr Timestamp_t PERIOD = 5000 * MS;
constexpr Timestamp_t START = 1000000 * MS;  // an arbitrary reading of the monotonic clock

// What arrives during a login: progress, or a ping answer (heard, no progress).
struct Arrival {
    Timestamp_t at;
    bool progress;
};
Arrival progress(Timestamp_t at) { return {at, true}; }
Arrival pingAnswer(Timestamp_t at) { return {at, false}; }

// The login's wait runs from its request at START with the default period. Each row is what
// arrives at the given times after START, then when the wait is judged. A lack of progress ends
// it only once something but progress has arrived: silence is the loop's to judge.
TEST(LoginDeadline, TheWaitEndsAfterAPeriodOfPingAnswersWithoutProgressOrAtTheBackstop) {
    const struct {
        const char* what;
        std::vector<Arrival> arrivals;
        Timestamp_t at;
        Expiry expected;
    } rows[] = {
        {"ping answers, within the period", {pingAnswer(MS)}, PERIOD - 1, Expiry::NONE},
        {"ping answers for the period",
         {pingAnswer(MS), pingAnswer(2 * MS)},
         PERIOD,
         Expiry::NO_PROGRESS},
        {"nothing at all for the period", {}, 2 * PERIOD, Expiry::NONE},
        {"progress, then nothing for the period", {progress(MS)}, 2 * PERIOD, Expiry::NONE},
        {"a ping answer, then progress just before the period",
         {pingAnswer(MS), progress(PERIOD - MS)},
         2 * PERIOD - 2 * MS,
         Expiry::NONE},
        {"progress, then ping answers for a period",
         {progress(PERIOD - MS), pingAnswer(PERIOD)},
         2 * PERIOD - MS,
         Expiry::NO_PROGRESS},
        {"a ping answer, then progress: no ping answer since",
         {pingAnswer(MS), progress(2 * MS)},
         3 * PERIOD,
         Expiry::NONE},
        {"a large configuration over a slow link",
         {pingAnswer(MS), progress(4000 * MS), pingAnswer(4001 * MS), progress(8000 * MS),
          pingAnswer(8001 * MS), progress(12000 * MS), pingAnswer(12001 * MS), progress(16000 * MS),
          pingAnswer(16001 * MS)},
         20000 * MS,
         Expiry::NONE},
        {"progress every 4 s, until the backstop",
         {progress(4000 * MS), progress(8000 * MS), progress(12000 * MS), progress(16000 * MS),
          progress(20000 * MS), progress(24000 * MS), progress(28000 * MS), progress(32000 * MS),
          progress(36000 * MS), progress(40000 * MS), progress(44000 * MS), progress(48000 * MS),
          progress(52000 * MS), progress(56000 * MS)},
         LoginDeadline::LIMIT_PERIODS * PERIOD,
         Expiry::LIMIT},
        {"a progress reading older than the last",
         {progress(3000 * MS), progress(1000 * MS), pingAnswer(4000 * MS)},
         7999 * MS,
         Expiry::NONE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LoginDeadline login;
        login.start(START, PERIOD);
        EXPECT_TRUE(login.active());
        for (const Arrival& a : row.arrivals) {
            if (a.progress) {
                login.progress(START + a.at);
            } else {
                login.heard();
            }
        }
        EXPECT_EQ(login.expired(START + row.at), row.expected);
    }
}

// A judgement put off (to read what waits in the connection first) is made once, as at its own
// time: what arrived meanwhile counts only if it is progress.
TEST(LoginDeadline, AJudgementPutOffIsMadeOnceAsAtItsOwnTime) {
    LoginDeadline login;
    login.start(START, PERIOD);
    Timestamp_t at = 0;
    EXPECT_FALSE(login.takePutOff(at));
    login.putOff(START + PERIOD);
    EXPECT_TRUE(login.takePutOff(at));
    EXPECT_EQ(at, START + PERIOD);
    EXPECT_FALSE(login.takePutOff(at));  // once
    login.putOff(START + PERIOD);
    login.start(START + PERIOD, PERIOD);  // a new login forgets it
    EXPECT_FALSE(login.takePutOff(at));
}

// The loop's wait never passes the deadline: it is cut to what is left, and to nothing once the
// deadline has passed, so that the check comes in time and never after a wait that ignored it.
TEST(LoginDeadline, AWaitIsCutToTheDeadline) {
    LoginDeadline login;
    EXPECT_EQ(login.capWait(400, START), 400);  // no login under way
    EXPECT_EQ(login.capWait(-1, START), -1);
    login.start(START, PERIOD);
    // Until something but progress arrives, only the backstop cuts the wait.
    EXPECT_EQ(login.capWait(-1, START), 60000);
    login.heard();
    EXPECT_EQ(login.capWait(400, START), 400);
    EXPECT_EQ(login.capWait(-1, START), 5000);
    EXPECT_EQ(login.capWait(400, START + PERIOD - 100 * MS), 100);
    EXPECT_EQ(login.capWait(400, START + PERIOD - 100 * MS + 1), 100);  // rounded up
    EXPECT_EQ(login.capWait(400, START + PERIOD), 0);
    login.progress(START + PERIOD - MS);
    login.heard();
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
