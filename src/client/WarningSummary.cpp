#include "client/WarningSummary.h"

namespace ZURAV {

WarningSummary::Report WarningSummary::occur() {
    const Timestamp_t now = _clock();
    Report report;
    // A clock that went back is taken as a period gone by: it must not silence the warning.
    if (_logged && now >= _lastLine && now - _lastLine < _period) {
        ++_skipped;
        return report;
    }
    report.log = true;
    report.skipped = _skipped;
    _skipped = 0;
    _logged = true;
    _lastLine = now;
    return report;
}

uint64_t WarningSummary::flush() {
    const uint64_t skipped = _skipped;
    if (skipped != 0) {
        _skipped = 0;
        _lastLine = _clock();
    }
    return skipped;
}

uint64_t WarningSummary::flushDue() {
    const Timestamp_t now = _clock();
    if (_logged && now >= _lastLine && now - _lastLine < _period) return 0;
    return flush();
}

}  // namespace ZURAV
