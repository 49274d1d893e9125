#pragma once

#include <limits>

#include "api/APITypes.h"

namespace ZURAV {

// The wait for the login answer. It ends when the login makes no progress for the time-out
// period: the configuration, the last sequence ids and the answer are progress; ping answers
// and other traffic are not, so a server that only answers pings is given up after one period.
// As a backstop it ends LIMIT_PERIODS periods after the request whatever arrives, long enough
// for a large configuration over a slow link (60 s with the default period of 5 s). With a
// period of 0 (heartbeats off) it never ends.
//
// Both the cap on the loop's wait and the check live here, so that one never goes without the
// other: a wait capped at a deadline that is never checked would spin, and a deadline checked
// only after a wait that ignores it would be late by that wait.
//
// Times are nanoseconds of the monotonic clock (any clock that never goes back). The loop's
// thread alone.
class LoginDeadline {
  public:
    static constexpr Timestamp_t LIMIT_PERIODS = 12;

    enum class Expiry { NONE, NO_PROGRESS, LIMIT };

    // A login request sent at now; period 0: no deadline.
    void start(Timestamp_t now, Timestamp_t period) {
        _period = period;
        _progressAt = now;
        _limitAt = now + LIMIT_PERIODS * period;
    }
    // The login is over (answered or given up).
    void stop() { _period = 0; }
    bool active() const { return _period != 0; }

    // The login made progress at now.
    void progress(Timestamp_t now) {
        if (now > _progressAt) _progressAt = now;
    }

    // The milliseconds a wait of timeoutMillis (negative: no limit) may last at now so that it
    // ends by the deadline: timeoutMillis, or less; 0 once the deadline has passed.
    int capWait(int timeoutMillis, Timestamp_t now) const {
        if (!active()) return timeoutMillis;
        const Timestamp_t at = deadline();
        if (now >= at) return 0;
        const Timestamp_t left = (at - now + ONE_MSEC - 1) / ONE_MSEC;  // rounded up
        if (timeoutMillis >= 0 && left >= static_cast<Timestamp_t>(timeoutMillis))
            return timeoutMillis;
        return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                      : static_cast<int>(left);
    }

    // Whether the wait has ended at now, and by which rule.
    Expiry expired(Timestamp_t now) const {
        if (!active()) return Expiry::NONE;
        if (now >= _limitAt) return Expiry::LIMIT;
        if (now >= _progressAt + _period) return Expiry::NO_PROGRESS;
        return Expiry::NONE;
    }

    Timestamp_t period() const { return _period; }

  private:
    static constexpr Timestamp_t ONE_MSEC = 1000000;

    Timestamp_t deadline() const {
        const Timestamp_t noProgress = _progressAt + _period;
        return noProgress < _limitAt ? noProgress : _limitAt;
    }

    Timestamp_t _period = 0;
    Timestamp_t _progressAt = 0;
    Timestamp_t _limitAt = 0;
};

}  // namespace ZURAV
