#include "common/CallSites.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "common/ForkLocks.h"
#include "common/PthreadMutexLock.h"
#include "common/TableFormatter.h"

namespace Orbanex {

namespace {

// Hashes the text, but keys compare by pointer: equal texts at two addresses are two sites.
struct LocationHash {
    size_t operator()(const char* s) const {
        size_t h = 0;
        if (s == nullptr) return h;  // a null location is a site too, never read through
        for (; *s != '\0'; ++s) h = 5 * h + static_cast<unsigned char>(*s);
        return h;
    }
};

// Set once the tracker exists: finalize() has nothing to empty before, and must not build it.
std::atomic<bool> gBuilt{false};
// Guards the table; taken around fork() (ForkLocks). Constant-initialised and never destroyed.
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;

struct Tracker {
    Tracker() {
        ForkLocks::install();
        map.reserve(100);
        gBuilt.store(true, std::memory_order_release);
    }

    std::unordered_map<const char*, std::unique_ptr<CallSite>, LocationHash> map;
};

// Built on first use, so that sites may be registered from any unit's static initialisers, and
// at the latest by initialize(), where a failure to allocate it reaches the caller.
Tracker& tracker() {
    static Tracker t;
    return t;
}

}  // namespace

void CallSiteTracker::initialize() { tracker(); }

const CallSite& CallSiteTracker::registerSite(const char* location) {
    Tracker& t = tracker();
    const PthreadMutexLock lock(gMutex);
    std::unique_ptr<CallSite>& site = t.map[location];
    if (!site) site.reset(new CallSite(location));
    ++site->calls;
    return *site;
}

void CallSiteTracker::dump(TableFormatter& fmtr) {
    Tracker& t = tracker();
    const PthreadMutexLock lock(gMutex);
    fmtr.setHeader(0, "location");
    fmtr.setHeader(1, "count");
    size_t row = 0;
    for (const auto& entry : t.map) {
        const char* location = entry.second->location;
        fmtr.setCell(row, 0, location != nullptr ? std::string(location) : std::string());
        fmtr.setCell(row, 1, entry.second->calls);
        ++row;
    }
}

void CallSiteTracker::finalize() {
    // Emptying the table frees and allocates nothing new; building it would.
    if (!gBuilt.load(std::memory_order_acquire)) return;
    Tracker& t = tracker();
    const PthreadMutexLock lock(gMutex);
    t.map.clear();
}

void CallSiteTracker::lockForFork() { ::pthread_mutex_lock(&gMutex); }

void CallSiteTracker::unlockAfterFork() { ::pthread_mutex_unlock(&gMutex); }

}  // namespace Orbanex
