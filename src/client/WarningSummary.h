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
    // flush() once the last line logged is a period old or older (or the clock went back), 0
    // before: a caller that reports open counts again and again (at every login) still logs
    // at most one line a period.
    uint64_t flushDue();

  private:
    Clock _clock;
    Timestamp_t _period;
    bool _logged = false;       // a line has been logged
    Timestamp_t _lastLine = 0;  // when the last line was logged
    uint64_t _skipped = 0;      // counted since then
};

// Logs `text` at LEVEL (CRITICAL, ERROR, WARN, INFO) through the unit's logger when `summary`
// says so, followed by the count of the occurrences left out before it. For units that include
// "logging/Log.h" and declare their logger.
#define OX_LOG_SUMMARISED(LEVEL, summary, text)                               \
    do {                                                                      \
        const ::ZURAV::WarningSummary::Report ox_report_ = (summary).occur(); \
        if (ox_report_.log) OX_LOG_##LEVEL(text << ox_report_);               \
    } while (0)

// After a warning's text: " (N more since the last report)" when occurrences were counted and
// not logged before this one, nothing otherwise.
template <class Stream>
Stream& operator<<(Stream& os, const WarningSummary::Report& r) {
    if (r.skipped != 0) os << " (" << r.skipped << " more since the last report)";
    return os;
}

}  // namespace ZURAV
