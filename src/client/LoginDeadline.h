#pragma once

#include <limits>

#include "api/APITypes.h"

namespace ZURAV {

// The wait for the login answer, beside the loop's silence rule. Every frame the server sends is
// progress but a ping answer. The wait ends when ping answers arrive and nothing else does for
// the time-out period: a server that only answers pings is given up after one period. A server
// that sends nothing at all is left to the silence rule, which ends the loop with its own line
// at the end of the first quiet period more than the time-out after the last read. As a
// backstop the wait ends LIMIT_PERIODS periods after the request whatever arrives, long enough
// for a large configuration or a replay over a slow link (60 s with the default period of 5 s).
// With a period of 0 (heartbeats off) it never ends.
//
// Both the cap on the loop's wait and the check live here, so that one never goes without the
// other: a wait capped at a deadline that is never checked would spin, and a deadline checked
// only after a wait that ignored it would be late. A judgement that finds the wait over while
// bytes wait in the connection is put off once, until they are read: it is then made as at its
// own time, so what they bring counts only if it is progress, and a server that never stops
// sending ping answers cannot put it off again and again.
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
        _heardSinceProgress = false;
        _putOff = false;
    }
    // The login is over (answered or given up).
    void stop() { _period = 0; }
    bool active() const { return _period != 0; }

    // The login made progress at now.
    void progress(Timestamp_t now) {
        if (now > _progressAt) _progressAt = now;
        _heardSinceProgress = false;
    }
    // Something that is no progress (a ping answer) arrived.
    void heard() { _heardSinceProgress = true; }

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
        if (_heardSinceProgress && now >= _progressAt + _period) return Expiry::NO_PROGRESS;
        return Expiry::NONE;
    }

    // Puts the judgement made at now off until what the connection holds has been read.
    void putOff(Timestamp_t now) {
        _putOffAt = now;
        _putOff = true;
    }
    // A judgement put off is due: true, with its time in at, once.
    bool takePutOff(Timestamp_t& at) {
        if (!_putOff) return false;
        _putOff = false;
        at = _putOffAt;
        return true;
    }

    Timestamp_t period() const { return _period; }

  private:
    static constexpr Timestamp_t ONE_MSEC = 1000000;

    Timestamp_t deadline() const {
        if (!_heardSinceProgress) return _limitAt;
        const Timestamp_t noProgress = _progressAt + _period;
        return noProgress < _limitAt ? noProgress : _limitAt;
    }

    Timestamp_t _period = 0;
    Timestamp_t _progressAt = 0;
    Timestamp_t _limitAt = 0;
    // Frames arrived since the last progress, none of them progress: only then does the lack
    // of progress end the wait; silence is the loop's to judge.
    bool _heardSinceProgress = false;
    bool _putOff = false;
    Timestamp_t _putOffAt = 0;
};

}  // namespace ZURAV
