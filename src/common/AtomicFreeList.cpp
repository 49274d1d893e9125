#include "common/AtomicFreeList.h"

#include <pthread.h>

#include <sstream>
#include <string>

#include "common/ForkLocks.h"
#include "common/PthreadMutexLock.h"

namespace Orbanex {
namespace detail {

void reportLiveObjects(void (*callback)(const char*), const char* poolTypeName, size_t live,
                       size_t threshold) {
    std::ostringstream os;
    os << "Error in free-list " << poolTypeName << ": nb. of live objects exceeds thresdhold ("
       << live << " > " << threshold << ")";
    const std::string text = os.str();
    callback(text.c_str());
}

namespace {

// Constant-initialised and trivially destructible: usable from any static initialiser or
// destructor, and by threads that end after static destruction.
OX_CONSTINIT HazardSlot gShared(true);
// Every slot made, newest first; never shrinks.
std::atomic<HazardSlot*> gSlots{nullptr};
// Calls counted on the shared slot.
std::atomic<unsigned int> gSharedCalls{0};

struct Key {
    pthread_key_t key;
    bool made;
};

// The listed pools (PoolLink), newest first.
pthread_mutex_t gPoolsMutex = PTHREAD_MUTEX_INITIALIZER;
PoolLink* gPools = nullptr;

// Registered at load, before the process can fork.
const bool gForkHandlerSet = ::pthread_atfork(nullptr, nullptr, &HazardSlot::afterForkInChild) == 0;

}  // namespace

// Thread-specific destructors run after the thread's thread_local destructors, so a pool used
// from those still has the slot. The thread's later calls go to the shared slot.
void HazardSlot::giveBack(void* p) {
    HazardSlot* const slot = static_cast<HazardSlot*>(p);
    _mine = &gShared;
    slot->hazard.store(nullptr, std::memory_order_relaxed);
    slot->taken.store(false, std::memory_order_release);
}

HazardSlot* HazardSlot::claim() {
    static const Key key = [] {
        Key k{};
        k.made = ::pthread_key_create(&k.key, &HazardSlot::giveBack) == 0;
        return k;
    }();
    // Without the key a slot could not be given back when the thread ends.
    if (!key.made) return &gShared;
    HazardSlot* slot = nullptr;
    for (HazardSlot* s = gSlots.load(std::memory_order_acquire); s != nullptr;
         s = s->next.load(std::memory_order_relaxed)) {
        if (!s->taken.load(std::memory_order_relaxed) &&
            !s->taken.exchange(true, std::memory_order_acquire)) {
            slot = s;
            break;
        }
    }
    if (slot == nullptr) {
        slot = new (std::nothrow) HazardSlot(false);
        // This call is counted on the shared slot; the next one tries again.
        if (slot == nullptr) return &gShared;
        slot->taken.store(true, std::memory_order_relaxed);
        HazardSlot* first = gSlots.load(std::memory_order_relaxed);
        do {
            slot->next.store(first, std::memory_order_relaxed);
        } while (!gSlots.compare_exchange_weak(first, slot, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    }
    if (::pthread_setspecific(key.key, slot) != 0) {
        slot->taken.store(false, std::memory_order_release);
        return &gShared;
    }
    _mine = slot;
    return slot;
}

// The calling thread is the child's only one, and it is not inside allocate() (fork() is not
// among what a signal handler may call): every slot but its own names a block that no thread reads
// any more, and every counted call belongs to a thread that will never leave it. Clearing them
// lets clear() and the cap free those blocks, and gives the slots to the child's threads.
void HazardSlot::afterForkInChild() {
    const HazardSlot* const own = _mine;
    for (HazardSlot* s = gSlots.load(std::memory_order_relaxed); s != nullptr;
         s = s->next.load(std::memory_order_relaxed)) {
        if (s == own) continue;
        s->hazard.store(nullptr, std::memory_order_relaxed);
        s->taken.store(false, std::memory_order_relaxed);
    }
    gSharedCalls.store(0, std::memory_order_relaxed);
}

void listPool(PoolLink& link, void* pool) {
    ForkLocks::install();
    const PthreadMutexLock lock(gPoolsMutex);
    if (link.listed.load(std::memory_order_relaxed)) return;
    link.pool = pool;
    link.prev = nullptr;
    link.next = gPools;
    if (gPools != nullptr) gPools->prev = &link;
    gPools = &link;
    link.listed.store(true, std::memory_order_release);
}

void unlistPool(PoolLink& link) noexcept {
    if (!link.listed.load(std::memory_order_acquire)) return;
    const PthreadMutexLock lock(gPoolsMutex);
    if (link.prev != nullptr) {
        link.prev->next = link.next;
    } else {
        gPools = link.next;
    }
    if (link.next != nullptr) link.next->prev = link.prev;
    link.listed.store(false, std::memory_order_relaxed);
}

void lockPoolsForFork() { ::pthread_mutex_lock(&gPoolsMutex); }

void unlockPoolsAfterFork() { ::pthread_mutex_unlock(&gPoolsMutex); }

void recountPoolsInChild() {
    for (PoolLink* link = gPools; link != nullptr; link = link->next) link->recount(*link);
}

void enterShared() { gSharedCalls.fetch_add(1, std::memory_order_seq_cst); }

void leaveShared() { gSharedCalls.fetch_sub(1, std::memory_order_release); }

// Every load here is seq_cst, as are the block's removal from the stack (a compare-and-swap of
// the head) and the stores of protect() and enterShared(): in their single order, a slot read
// after the removal shows a name that allocate() stored before it read the block as the head.
bool isHazard(const void* p) {
    if (gSharedCalls.load(std::memory_order_seq_cst) != 0) return true;
    for (const HazardSlot* s = gSlots.load(std::memory_order_acquire); s != nullptr;
         s = s->next.load(std::memory_order_relaxed)) {
        if (s->hazard.load(std::memory_order_seq_cst) == p) return true;
    }
    return false;
}

HazardSnapshot::HazardSnapshot() : _seen(), _count(0), _everything(false), _overflow(false) {
    if (gSharedCalls.load(std::memory_order_seq_cst) != 0) {
        _everything = true;
        return;
    }
    for (const HazardSlot* s = gSlots.load(std::memory_order_acquire); s != nullptr;
         s = s->next.load(std::memory_order_relaxed)) {
        const void* const p = s->hazard.load(std::memory_order_seq_cst);
        if (p == nullptr) continue;
        if (_count == CAPACITY) {
            _overflow = true;
            return;
        }
        _seen[_count++] = p;
    }
}

bool HazardSnapshot::covers(const void* p) const {
    if (_everything) return true;
    // Too many to keep: the slots are asked again. p left the stack before the snapshot, so a
    // slot that names it now either did then or will find it gone from the head.
    if (_overflow) return isHazard(p);
    for (size_t i = 0; i < _count; ++i) {
        if (_seen[i] == p) return true;
    }
    return false;
}

}  // namespace detail
}  // namespace Orbanex
