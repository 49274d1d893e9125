#include "common/ForkLocks.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "common/AtomicFreeList.h"
#include "common/CallSites.h"
#include "common/PthreadMutexLock.h"
#include "common/Stats.h"
#include "common/ThreadRegistry.h"

namespace Orbanex {

namespace {

std::atomic<bool> gInstalled{false};
// Serialises the registration only; no fork handler takes it.
pthread_mutex_t gInstallMutex = PTHREAD_MUTEX_INITIALIZER;

void prepare() {
    ThreadRegistry::lockForFork();
    CallSiteTracker::lockForFork();
    StatsMgr::lockForFork();
    detail::lockPoolsForFork();
}

void unlock() {
    detail::unlockPoolsAfterFork();
    StatsMgr::unlockAfterFork();
    CallSiteTracker::unlockAfterFork();
    ThreadRegistry::unlockAfterFork();
}

void inChild() {
    ThreadRegistry::afterForkInChild();
    detail::recountPoolsInChild();
    unlock();
}

// At load, before the process can fork; where it fails, the first user of a registry tries again.
const bool gInstalledAtLoad = [] {
    try {
        ForkLocks::install();
    } catch (const std::bad_alloc&) {
    }
    return true;
}();

}  // namespace

void ForkLocks::install() {
    if (gInstalled.load(std::memory_order_acquire)) return;
    const PthreadMutexLock lock(gInstallMutex);
    if (gInstalled.load(std::memory_order_relaxed)) return;
    if (::pthread_atfork(&prepare, &unlock, &inChild) != 0) throw std::bad_alloc();
    gInstalled.store(true, std::memory_order_release);
}

}  // namespace Orbanex
