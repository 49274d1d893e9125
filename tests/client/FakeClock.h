#pragma once

#include <atomic>

#include "api/APITypes.h"
#include "client/WarningSummary.h"
#include "common/TimeUtil.h"

namespace ZURAV {

// The clock a test gives the warning summaries, or the session's loop (its deadlines, time-outs
// and ping period), instead of the monotonic one. Their seams take a plain function, so the
// clock is one for the process: a test starts it with frozen() or ticking(), which forget
// whatever an earlier test left, and hands the function they return to the session. Any thread
// may read it and move it.
//
// Frozen, it stands where the test puts it (no period ever passes: every warning after the first
// of its kind is counted, not logged) until the test moves it. Ticking, each reading moves it on
// by its step first (a second: every warning is a period after the last one, none is counted).
class FakeClock {
  public:
    static constexpr Timestamp_t SECOND = Orbanex::TimeUtil::ONE_SEC;

    // Stands at `at` from now on.
    static WarningSummary::Clock frozen(Timestamp_t at = SECOND) {
        _step = 0;
        _now = at;
        return &now;
    }
    // Moves on by `step` at each reading, from `from`.
    static WarningSummary::Clock ticking(Timestamp_t step = SECOND, Timestamp_t from = 0) {
        _step = step;
        _now = from;
        return &now;
    }
    static void set(Timestamp_t at) { _now = at; }
    static void advance(Timestamp_t by) { _now += by; }

    // The reading: a WarningSummary::Clock.
    static Timestamp_t now() {
        const Timestamp_t step = _step;
        return _now.fetch_add(step) + step;
    }

  private:
    static inline std::atomic<Timestamp_t> _now{0};
    static inline std::atomic<Timestamp_t> _step{0};
};

}  // namespace ZURAV
