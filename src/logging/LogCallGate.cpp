#include "logging/LogCallGate.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/intrusive/set.hpp>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <type_traits>

#include "common/AtomicFreeList.h"
#include "logging/Log.h"

namespace Orbanex {

namespace {

// The system's expedited membarrier: one call makes every running thread of the process pass a
// full barrier. Registered once, before the first slot is handed out, so that a slot's expedited
// flag and heavy() agree.
class AsymmetricBarrier {
  public:
    static bool enable() {
        static const bool registered =
            ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        return registered;
    }
    // waitIdle(), between the detaching (before the call) and reading the slots.
    static void heavy() {
        if (enable() && ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
            // Registered but refused: the calls that skipped their barrier cannot be waited for
            // safely, so the one safe answer left is to stop.
            std::abort();
        }
    }
};

// Every slot ever made, the free ones and the key whose destructor gives a thread's slot back.
// Constant-initialised static storage, trivially destructible: a log call never allocates it
// (and so never fails for want of memory to make it), and it stays usable after static
// destruction, when threads may still end and give their slots back.
struct Registry {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    CallGate::Slot* all = nullptr;
    CallGate::Slot* free = nullptr;
    pthread_key_t key = 0;
    bool keyMade = false;
    bool keyTried = false;
};
static_assert(std::is_trivially_destructible<Registry>::value, "never destroyed");

OX_CONSTINIT Registry gRegistry;

Registry& registry() { return gRegistry; }

}  // namespace

CallGate::Slot CallGate::_late{true};
std::atomic<void (*)()> CallGate::_passedHook{nullptr};
std::atomic<void (*)()> CallGate::_waitingHook{nullptr};

CallGate::Slot* CallGate::takeSlot() {
    Registry& r = registry();
    const PthreadMutexLock lock(r.mutex);
    if (!r.keyTried) {
        r.keyTried = true;
        r.keyMade = ::pthread_key_create(&r.key, &CallGate::giveBack) == 0;
    }
    // Without the key a slot could not be given back: every call takes the late slot.
    if (!r.keyMade) return &_late;
    Slot* slot = r.free;
    if (slot != nullptr) {
        r.free = slot->nextFree;
    } else {
        slot = new (std::nothrow) Slot(false);
        // This call goes through the late slot; the next one tries again.
        if (slot == nullptr) return &_late;
        slot->expedited = AsymmetricBarrier::enable();
        slot->next = r.all;
        r.all = slot;
    }
    if (::pthread_setspecific(r.key, slot) != 0) {
        slot->nextFree = r.free;
        r.free = slot;
        return &_late;
    }
    _threadSlot = slot;
    return slot;
}

void CallGate::giveBack(void* p) {
    Slot* const slot = static_cast<Slot*>(p);
    _threadSlot = &_late;
    Registry& r = registry();
    const PthreadMutexLock lock(r.mutex);
    slot->nextFree = r.free;
    r.free = slot;
}

void CallGate::waitIdle() {
    AsymmetricBarrier::heavy();
    void (*const waiting)() = _waitingHook.load(std::memory_order_relaxed);
    const auto waitFor = [waiting](const Slot& slot) {
        if (slot.depth.load(std::memory_order_seq_cst) == 0) return;
        if (waiting != nullptr) waiting();
        while (slot.depth.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    };
    Registry& r = registry();
    const PthreadMutexLock lock(r.mutex);
    waitFor(_late);
    for (const Slot* slot = r.all; slot != nullptr; slot = slot->next) waitFor(*slot);
}

void CallGate::lockForFork() { ::pthread_mutex_lock(&registry().mutex); }

void CallGate::unlockAfterFork() { ::pthread_mutex_unlock(&registry().mutex); }

void CallGate::afterForkInChild() {
    const Slot* const own = _threadSlot;
    for (Slot* slot = registry().all; slot != nullptr; slot = slot->next) {
        if (slot != own) slot->depth.store(0, std::memory_order_relaxed);
    }
    _late.depth.store(_lateDepth, std::memory_order_relaxed);
}

void CallGate::setTestHooks(void (*passed)(), void (*waiting)()) {
    _passedHook.store(passed, std::memory_order_relaxed);
    _waitingHook.store(waiting, std::memory_order_relaxed);
}

// --- RetiredLoggers ---------------------------------------------------------------------------

// A member, so that it may name the logger's hook.
struct RetiredLoggers::Tree {
    struct ByName {
        bool operator()(const Logger& a, const Logger& b) const {
            return a.getName() < b.getName();
        }
        bool operator()(const std::string& name, const Logger& b) const {
            return name < b.getName();
        }
        bool operator()(const Logger& a, const std::string& name) const {
            return a.getName() < name;
        }
    };
    typedef boost::intrusive::multiset<
        Logger,
        boost::intrusive::member_hook<Logger, boost::intrusive::set_member_hook<>,
                                      &Logger::_retiredHook>,
        boost::intrusive::compare<ByName>>
        Type;
};

namespace {

typedef RetiredLoggers::Tree::Type RetiredTree;

// Static storage, trivially destructible: never allocated, and usable until the process ends.
// The tree is built in it on first use (building one allocates nothing) and never destroyed.
struct Retired {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool built = false;
    alignas(RetiredTree) unsigned char tree[sizeof(RetiredTree)] = {};
};
static_assert(std::is_trivially_destructible<Retired>::value, "never destroyed");

OX_CONSTINIT Retired gRetired;

// Under the lock.
RetiredTree& retired() noexcept {
    if (!gRetired.built) {
        new (gRetired.tree) RetiredTree();
        gRetired.built = true;
    }
    return *std::launder(reinterpret_cast<RetiredTree*>(gRetired.tree));
}

}  // namespace

void RetiredLoggers::lockForFork() { ::pthread_mutex_lock(&gRetired.mutex); }

void RetiredLoggers::unlockAfterFork() { ::pthread_mutex_unlock(&gRetired.mutex); }

Logger* RetiredLoggers::take(const std::string& name) {
    const PthreadMutexLock lock(gRetired.mutex);
    RetiredTree& tree = retired();
    const auto found = tree.find(name, Tree::ByName());
    if (found == tree.end()) return nullptr;
    Logger* const logger = &*found;
    tree.erase(found);
    return logger;
}

void RetiredLoggers::keep(Logger* logger) noexcept {
    const PthreadMutexLock lock(gRetired.mutex);
    retired().insert(*logger);
}

Logger* RetiredLoggers::named(const char* name) {
    const std::string key(name);
    const PthreadMutexLock lock(gRetired.mutex);
    RetiredTree& tree = retired();
    const auto found = tree.find(key, Tree::ByName());
    if (found != tree.end()) return &*found;
    Logger* const logger = new Logger(nullptr, key, LogLevel::LOGDEBUG);
    tree.insert(*logger);
    return logger;
}

}  // namespace Orbanex
