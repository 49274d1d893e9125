#pragma once

#include <cstdint>

#include "api/APITypes.h"
#include "common/TimeUtil.h"
#include "common/Timer.h"

namespace ZURAV {

// Keeps a warning that repeats from flooding the log: the first occurrence is logged, later
// ones are counted, and the next occurrence at least a period after the last line logged is
// logged again with the count of those in between. So whatever rate the occurrences come at,
// one kind of warning makes at most about one line a period, and no occurrence goes uncounted.
//
// The owner logs; this only decides and counts. Not thread-safe: one thread (or one lock)
// uses an instance. The clock is a seam: monotonic by default, a test's own clock otherwise.
class WarningSummary {
  public:
    typedef Timestamp_t (*Clock)();
    static constexpr Timestamp_t PERIOD = Orbanex::TimeUtil::ONE_SEC;

    // What to do with one occurrence.
    struct Report {
        bool log = false;      // log this occurrence
        uint64_t skipped = 0;  // occurrences counted, not logged, before this one
    };

    explicit WarningSummary(Clock clock = &Orbanex::Timer::now, Timestamp_t period = PERIOD)
        : _clock(clock), _period(period) {}

    // One more occurrence: to be logged when it is the first, or when the last line logged is
    // a period old or older; counted otherwise.
    Report occur();
    // The occurrences counted and not logged so far, for a closing line that says how many
    // there were. Forgets them; when there were any, that line counts as one logged now.
    uint64_t flush();

  private:
    Clock _clock;
    Timestamp_t _period;
    bool _logged = false;       // a line has been logged
    Timestamp_t _lastLine = 0;  // when the last line was logged
    uint64_t _skipped = 0;      // counted since then
};

// After a warning's text: " (N more since the last report)" when occurrences were counted and
// not logged before this one, nothing otherwise.
template <class Stream>
Stream& operator<<(Stream& os, const WarningSummary::Report& r) {
    if (r.skipped != 0) os << " (" << r.skipped << " more since the last report)";
    return os;
}

}  // namespace ZURAV
