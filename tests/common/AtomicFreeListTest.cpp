#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "common/AtomicFreeList.h"
#include "common/AtomicallyPooled.h"
#include "common/OXAssert.h"
#include "support/ForkedChild.h"

using Orbanex::AtomicallyPooled;
using Orbanex::AtomicFreeList;

#if defined(__SANITIZE_THREAD__)
#define FREELIST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FREELIST_TSAN 1
#endif
#endif

namespace {

struct Obj {
    uint64_t owner;
    uint64_t serial;
    uint64_t check;
};

typedef AtomicFreeList<Obj> ObjPool;

std::vector<std::string> gReports;
void recordReport(const char* text) { gReports.emplace_back(text); }

}  // namespace

TEST(AtomicFreeList, FreedObjectIsCachedAndHandedOutAgain) {
    ObjPool pool(0, 0);
    Obj* a = pool.allocate();
    EXPECT_EQ(pool.totalloc(), 1u);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.live(), 1u);
    pool.deallocate(a);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.totalloc(), 1u);
    pool.deallocate(a);
}

struct alignas(64) CacheAligned : public AtomicallyPooled<CacheAligned> {
    char bytes[100];
};

TEST(AtomicFreeList, BlocksAreAlignedForAnOverAlignedType) {
    std::vector<CacheAligned*> objects;
    for (int i = 0; i < 8; ++i) objects.push_back(new CacheAligned);
    for (CacheAligned* p : objects) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        delete p;
    }
    // Cached blocks handed out again keep the alignment.
    CacheAligned* again = new CacheAligned;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
    delete again;
    CacheAligned::finalize();
}

TEST(AtomicFreeList, CapSendsSurplusBackToTheHeap) {
    struct Row {
        size_t maxsize;
        size_t freed;
        size_t cached;
        size_t totdealloc;
    };
    const Row rows[] = {
        {2, 3, 2, 1},  // the third goes to the heap
        {0, 3, 3, 0},  // 0: no cap
        {1, 1, 1, 0},
        {5, 3, 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("maxsize " + std::to_string(r.maxsize) + ", freed " + std::to_string(r.freed));
        ObjPool pool(0, r.maxsize);
        EXPECT_EQ(pool.maxsize(), r.maxsize);
        std::vector<Obj*> objs;
        for (size_t i = 0; i < r.freed; ++i) objs.push_back(pool.allocate());
        for (Obj* o : objs) pool.deallocate(o);
        EXPECT_EQ(pool.size(), r.cached);
        EXPECT_EQ(pool.totdealloc(), r.totdealloc);
        EXPECT_EQ(pool.live(), r.cached);
    }
}

TEST(AtomicFreeList, MaxSizeIsKeptIn32Bits) {
    ObjPool pool(0, 0);
    pool.setMaxSize(SIZE_MAX);
    EXPECT_EQ(pool.maxsize(), 4294967295u);
    pool.setMaxSize((size_t{1} << 32) + 3);
    EXPECT_EQ(pool.maxsize(), 3u);
}

TEST(AtomicFreeList, PreAllocateFillsTheCache) {
    ObjPool pool(0, 0);
    pool.preAllocate(64);
    EXPECT_EQ(pool.size(), 64u);
    EXPECT_EQ(pool.totalloc(), 64u);

    ObjPool built(64, 0);
    EXPECT_EQ(built.size(), 64u);
    EXPECT_EQ(built.totalloc(), 64u);

    ObjPool capped(0, 10);
    capped.preAllocate(64);
    EXPECT_EQ(capped.size(), 10u);
    EXPECT_EQ(capped.totalloc(), 64u);
    EXPECT_EQ(capped.totdealloc(), 54u);
}

TEST(AtomicFreeList, ClearReturnsEveryCachedObject) {
    ObjPool pool(5, 0);
    Obj* held = pool.allocate();
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.totdealloc(), 4u);
    EXPECT_EQ(pool.live(), 1u);
    // The pool keeps working after a clear.
    pool.deallocate(held);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.allocate(), held);
    pool.deallocate(held);
}

namespace {
// An allocator whose heap can be made to refuse.
bool gRefuse = false;
template <typename T>
struct RefusingAlloc {
    typedef T value_type;
    RefusingAlloc() = default;
    template <typename U>
    RefusingAlloc(const RefusingAlloc<U>&) {}
    T* allocate(size_t n) {
        if (gRefuse) throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
};
}  // namespace

TEST(AtomicFreeList, AnAllocationTheHeapRefusesIsNotCounted) {
    AtomicFreeList<Obj, RefusingAlloc<Obj>> pool(0, 0);
    Obj* held = pool.allocate();
    gRefuse = true;
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    EXPECT_THROW(pool.preAllocate(3), std::bad_alloc);
    gRefuse = false;
    EXPECT_EQ(pool.totalloc(), 1u);
    EXPECT_EQ(pool.live(), 1u);
    pool.deallocate(held);
    pool.clear();
    EXPECT_EQ(pool.live(), 0u);
}

TEST(AtomicFreeList, LiveObjectsAboveThresholdReportedEachTenth) {
    gReports.clear();
    ObjPool pool(0, 0);
    pool.setErrorThreshold(100, recordReport);
    std::vector<Obj*> objs;
    for (int i = 0; i < 101; ++i) objs.push_back(pool.allocate());
    EXPECT_TRUE(gReports.empty()) << "101 is not a multiple of 10";
    for (int i = 101; i < 110; ++i) objs.push_back(pool.allocate());
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0], std::string("Error in free-list ") + typeid(const ObjPool*).name() +
                               ": nb. of live objects exceeds thresdhold (110 > 100)");
    for (int i = 110; i < 120; ++i) objs.push_back(pool.allocate());
    EXPECT_EQ(gReports.size(), 2u);
    // Cached objects do not count as live: freeing and taking again reports nothing new.
    for (Obj* o : objs) pool.deallocate(o);
    for (Obj*& o : objs) o = pool.allocate();
    EXPECT_EQ(gReports.size(), 2u);
    for (Obj* o : objs) pool.deallocate(o);
}

TEST(AtomicFreeList, SmallThresholdReportsEveryObjectAboveIt) {
    gReports.clear();
    ObjPool pool(0, 0);
    pool.setErrorThreshold(5, recordReport);
    pool.preAllocate(7);
    EXPECT_EQ(gReports.size(), 2u);  // 6 and 7 live: threshold / 10 is 0
}

TEST(AtomicFreeListDeathTest, ThresholdWithoutCallbackStopsWhenExceeded) {
    EXPECT_DEATH(
        {
            ObjPool pool(0, 0);
            pool.setErrorThreshold(1, nullptr);
            pool.allocate();
            pool.allocate();
        },
        "Assertion `_errorCallback' failed");
}

// Threads take and return objects; each stamps what it holds and checks the stamp before giving
// it back, so an object handed to two threads at once shows up as a foreign stamp.
namespace {

void churn(ObjPool& pool, uint64_t id, int rounds, std::atomic<bool>& go,
           std::atomic<int>& foreign) {
    while (!go.load()) std::this_thread::yield();
    Obj* held[3] = {};
    for (int r = 0; r < rounds; ++r) {
        for (uint64_t k = 0; k < 3; ++k) {
            Obj* o = pool.allocate();
            o->owner = id;
            o->serial = static_cast<uint64_t>(r) * 3 + k;
            o->check = id ^ o->serial;
            held[k] = o;
        }
        for (uint64_t k = 0; k < 3; ++k) {
            Obj* o = held[2 - k];
            const uint64_t serial = static_cast<uint64_t>(r) * 3 + (2 - k);
            if (o->owner != id || o->serial != serial || o->check != (id ^ serial)) ++foreign;
            pool.deallocate(o);
        }
    }
}

void runChurn(ObjPool& pool, int threads, int rounds) {
    std::atomic<bool> go{false};
    std::atomic<int> foreign{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(churn, std::ref(pool), static_cast<uint64_t>(t + 1), rounds,
                             std::ref(go), std::ref(foreign));
    go = true;
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(foreign.load(), 0);
}

}  // namespace

TEST(AtomicFreeListThreads, ConcurrentTakersNeverShareAnObject) {
    ObjPool pool(0, 0);
    runChurn(pool, 4, 20000);
    // Everything came back: the cache holds every object ever allocated and none was freed.
    EXPECT_EQ(pool.totdealloc(), 0u);
    EXPECT_EQ(pool.size(), pool.totalloc());
    EXPECT_LE(pool.totalloc(), 4u * 3u);
    EXPECT_GE(pool.totalloc(), 3u);

    // The cache is intact: it hands out exactly size() distinct objects before allocating anew.
    std::set<Obj*> seen;
    const size_t cached = pool.size();
    for (size_t i = 0; i < cached; ++i) EXPECT_TRUE(seen.insert(pool.allocate()).second);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.totalloc(), cached);
    for (Obj* o : seen) pool.deallocate(o);
}

TEST(AtomicFreeListThreads, ConcurrentTakersWithACapFreeTheSurplus) {
    ObjPool pool(0, 2);
    runChurn(pool, 4, 20000);
    EXPECT_EQ(pool.live(), pool.size()) << "every object came back to the cache or the heap";
    EXPECT_GE(pool.totdealloc(), 1u);
    pool.clear();
    EXPECT_EQ(pool.live(), 0u);
    EXPECT_EQ(pool.size(), 0u);
}

// clear() while other threads take and return objects: it frees a block only once no allocate()
// that read the block as the head may still read its link (ASan and TSan see such a read).
TEST(AtomicFreeListThreads, ClearWhileOthersTakeAndReturnFreesNoBlockStillRead) {
    constexpr int THREADS = 4;
    ObjPool pool(0, 0);
    std::atomic<bool> go{false};
    std::atomic<int> foreign{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            churn(pool, static_cast<uint64_t>(t + 1), 20000, go, foreign);
            finished.fetch_add(1);
        });
    }
    go = true;
    while (finished.load() < THREADS) pool.clear();
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(foreign.load(), 0);
    pool.clear();
    EXPECT_EQ(pool.live(), 0u);
}

// Threads that take and return objects without a pause, from construction to destruction.
// hold() stops each of them in a signal handler, wherever it stands (inside allocate() or not);
// release() lets them go on.
class Churn {
  public:
    Churn(ObjPool& pool, int threads) {
        _rounds = std::vector<Rounds>(threads);
        for (int t = 0; t < threads; ++t) {
            _threads.emplace_back([this, &pool, &rounds = _rounds[t].n] {
                for (uint64_t n = 1; !_stop.load(std::memory_order_relaxed); ++n) {
                    pool.deallocate(pool.allocate());
                    if (n % 256 == 0) rounds.store(n, std::memory_order_relaxed);
                }
            });
        }
    }
    ~Churn() {
        release();
        _stop = true;
        for (std::thread& t : _threads) t.join();
        if (_handlerSet) ::sigaction(SIGUSR1, &_previous, nullptr);
    }

    // Returns once each thread made n more rounds.
    void waitRounds(uint64_t n) {
        for (Rounds& r : _rounds) {
            const uint64_t until = r.n.load() + n;
            while (r.n.load() < until) std::this_thread::yield();
        }
    }
    // True once every thread stands still; false when they did not by the deadline.
    bool hold(std::chrono::steady_clock::time_point deadline) {
        if (!_handlerSet) {
            struct sigaction action = {};
            action.sa_handler = &Churn::standStill;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGUSR1, &action, &_previous);
            _handlerSet = true;
        }
        _holding = true;
        for (std::thread& t : _threads) ::pthread_kill(t.native_handle(), SIGUSR1);
        while (_standing.load() < static_cast<int>(_threads.size())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    void release() {
        _holding = false;
        while (_standing.load() != 0) std::this_thread::yield();
    }

  private:
    static void standStill(int) {
        _standing.fetch_add(1);
        while (_holding.load()) sched_yield();
        _standing.fetch_sub(1);
    }

    static inline std::atomic<bool> _holding{false};
    static inline std::atomic<int> _standing{0};
    struct alignas(64) Rounds {
        std::atomic<uint64_t> n{0};
    };
    std::atomic<bool> _stop{false};
    std::vector<Rounds> _rounds;  // one line each, written by its thread
    std::vector<std::thread> _threads;
    bool _handlerSet = false;
    struct sigaction _previous = {};
};

// Threads whose allocations are all counted on the shared slot: each takes its hazard slot, ends,
// and from its thread-specific destructors (the second round, once the pool's own key has given
// the slot back) allocates until stopped.
class CountedChurn {
  public:
    CountedChurn(ObjPool& pool, int threads) : _pool(pool) {
        ::pthread_key_create(&_key, &CountedChurn::lastRounds);
        for (int t = 0; t < threads; ++t) {
            _threads.emplace_back([this] {
                _pool.deallocate(_pool.allocate());
                ::pthread_setspecific(_key, this);
            });
        }
        while (_running.load() < threads) std::this_thread::yield();
    }
    ~CountedChurn() {
        _stop = true;
        for (std::thread& t : _threads) t.join();
        ::pthread_key_delete(_key);
    }
    CountedChurn(const CountedChurn&) = delete;
    CountedChurn& operator=(const CountedChurn&) = delete;

  private:
    static void lastRounds(void* self) {
        CountedChurn& c = *static_cast<CountedChurn*>(self);
        static thread_local bool again = false;
        if (!again) {
            again = true;
            ::pthread_setspecific(c._key, self);
            return;
        }
        c._running.fetch_add(1);
        while (!c._stop.load(std::memory_order_relaxed)) c._pool.deallocate(c._pool.allocate());
    }

    ObjPool& _pool;
    pthread_key_t _key;
    std::atomic<int> _running{0};
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// A deadline that only a hang reaches.
constexpr std::chrono::seconds HANG{30};

// clear() waits for no allocate(): not for those that start after it took the stack, with eight
// threads allocating all the time, nor for those that stand still in a signal handler. (A block
// such a call may still read stays cached: ClearWhileOthersTakeAndReturnFreesNoBlockStillRead.)
TEST(AtomicFreeListThreads, ClearReturnsWhileEightThreadsAllocateOrStandStillInside) {
    constexpr int CLEARS = 50;
    ObjPool pool(0, 0);
    auto churn = std::make_unique<Churn>(pool, 8);
    std::mutex mutex;
    std::condition_variable cond;
    int cleared = 0;
    int wanted = CLEARS;
    const auto clearing = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (cleared < wanted) {
            lock.unlock();
            pool.deallocate(pool.allocate());
            pool.clear();
            lock.lock();
            ++cleared;
            cond.notify_all();
        }
    };
    const auto returned = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, HANG, [&] { return cleared == wanted; });
    };
    std::thread running(clearing);
    EXPECT_TRUE(returned()) << "clear() waited for allocations that started after it";
    running.join();

    // Enough cached blocks that no thread is inside the heap (whose locks clear() needs) when it
    // is stopped.
    pool.preAllocate(64);
    churn->waitRounds(1024);
    ASSERT_TRUE(churn->hold(std::chrono::steady_clock::now() + HANG));
    wanted = CLEARS + 1;
    std::thread held(clearing);
    EXPECT_TRUE(returned()) << "clear() waited for threads standing still";
    churn.reset();  // a clear() that still waits for them returns once they go on and stop
    held.join();
    pool.clear();
    EXPECT_EQ(pool.live(), 0u);
}

// A forked child inherits the pool as its parent's threads left it, some of them inside
// allocate(), naming a block or counted on the shared slot; they do not exist in the child, whose
// clear() neither waits for them nor keeps a block for them.
TEST(AtomicFreeListThreads, AForkedChildClearsWhileItsParentsThreadsAllocate) {
#if defined(FREELIST_TSAN)
    // ThreadSanitizer makes every 16-byte compare-and-swap (the pool's head) in its runtime,
    // under one spin lock of its own that it does not take around fork(): a child forked while
    // one of the parent's threads holds it spins for ever at its first compare-and-swap, in its
    // runtime, not in the pool. The release and AddressSanitizer runs keep the test.
    GTEST_SKIP() << "a child forked while threads make 16-byte compare-and-swaps hangs in "
                    "ThreadSanitizer's runtime";
#endif
    constexpr int CHILDREN = 40;
    ObjPool pool(0, 0);
    // The pool's key comes first, so that its destructor runs before CountedChurn's.
    pool.deallocate(pool.allocate());
    Churn churn(pool, 4);
    CountedChurn counted(pool, 4);
    for (int i = 0; i < CHILDREN; ++i) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            // A child that hangs is stopped, which the parent sees.
            ::alarm(static_cast<unsigned int>(HANG.count()));
            pool.preAllocate(4);
            pool.clear();
            // Nothing cached any more, and its size says so, whatever the parent's threads were
            // doing; the next block comes from the heap, and its size counts what comes back.
            // (The heap's counters may be off by what those threads were doing.)
            if (pool.size() != 0) ::_exit(3);
            const size_t fromHeap = pool.totalloc();
            Obj* const block = pool.allocate();
            if (pool.totalloc() != fromHeap + 1) ::_exit(2);
            pool.deallocate(block);
            ::_exit(pool.size() == 1 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << i << ": its clear() did not return";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "child " << i << ": 2, its clear() kept blocks; 3 or 4, its size is off";
    }
}

namespace {

// Storage for one block, for the pools of one thread that holds one block at a time: that thread
// never takes the heap's locks, which a sanitizer's allocator does not take around fork(), so a
// child forked meanwhile may use the heap.
alignas(64) unsigned char gLoneBlock[256];

template <typename T>
struct LoneBlock {
    typedef T value_type;
    LoneBlock() = default;
    template <typename U>
    LoneBlock(const LoneBlock<U>&) {}
    T* allocate(size_t n) {
        static_assert(sizeof(T) <= sizeof gLoneBlock && alignof(T) <= 64, "one block");
        OX_ASSERT(n == 1);
        return reinterpret_cast<T*>(gLoneBlock);
    }
    void deallocate(T*, size_t) {}
    template <typename U>
    bool operator==(const LoneBlock<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const LoneBlock<U>&) const {
        return false;
    }
};

// A thread that makes a pool, takes its first block (which lists the pool), gives it back and
// destroys the pool (which unlists it), without a pause until stopped: the list's mutex is held
// much of the time.
class PoolLister {
  public:
    PoolLister()
        : _thread([this] {
              for (;;) {
                  {
                      AtomicFreeList<Obj, LoneBlock<Obj>> pool(0, 0);
                      pool.deallocate(pool.allocate());
                  }
                  _rounds.fetch_add(1, std::memory_order_relaxed);
                  if (_stop.load(std::memory_order_relaxed)) return;
              }
          }) {
        // The thread's first round made its hazard slot; it allocates nothing from then on.
        while (_rounds.load() == 0) std::this_thread::yield();
    }
    ~PoolLister() {
        _stop = true;
        _thread.join();
    }
    PoolLister(const PoolLister&) = delete;
    PoolLister& operator=(const PoolLister&) = delete;

  private:
    std::atomic<bool> _stop{false};
    std::atomic<uint64_t> _rounds{0};
    std::thread _thread;
};

}  // namespace

// The list of pools is taken around fork(): a child forked while another thread lists or unlists
// a pool finds the list whole and its mutex free, and lists and unlists a pool of its own.
TEST(AtomicFreeListThreads, AChildForkedWhileAThreadListsPoolsListsItsOwn) {
#if defined(FREELIST_TSAN)
    // As above: the lister's pools make 16-byte compare-and-swaps, under ThreadSanitizer's spin
    // lock that a child's own compare-and-swap may then find held for ever.
    GTEST_SKIP() << "a child forked while threads make 16-byte compare-and-swaps hangs in "
                    "ThreadSanitizer's runtime";
#endif
    constexpr int FORKS = 100;
    const PoolLister lister;
    int hung = -1;  // the first child that hung
    int failed = 0;
    // A child that hangs costs forked::DEADLINE_MS: the first one ends the test.
    for (int i = 0; i < FORKS && hung < 0; ++i) {
        const int status = forked::inChild([] {
            ObjPool pool(0, 0);
            pool.deallocate(pool.allocate());
            return pool.size() == 1 ? 0 : 1;
        });
        if (status == forked::HUNG) hung = i;
        failed += status != forked::HUNG && status != 0;
    }
    EXPECT_EQ(hung, -1) << "child " << hung << " of " << FORKS
                        << " still waited for the list of pools after "
                        << forked::DEADLINE_MS / 1000 << " s";
    EXPECT_EQ(failed, 0);
}

// Pooled classes.
namespace {

struct Pooled : AtomicallyPooled<Pooled> {
    uint64_t a = 1;
    uint64_t b = 2;
};

struct LargerThanPooled : Pooled {
    char extra[64] = {};
};

struct Early : AtomicallyPooled<Early> {
    uint64_t value = 42;
};

// Created by this unit's static initialisation; the pool must already be usable then, and must
// not be reset by an initialiser that runs later.
Early* gEarly = new Early;

}  // namespace

TEST(AtomicallyPooled, NewAndDeleteGoThroughTheClassPool) {
    auto& pool = Pooled::getAtomicPool();
    EXPECT_EQ(pool.maxsize(), 4294967295u);
    const size_t before = pool.totalloc();
    Pooled* p = new Pooled;
    EXPECT_EQ(p->b, 2u);
    EXPECT_EQ(pool.totalloc(), before + 1);
    delete p;
    EXPECT_EQ(pool.size(), 1u);
    Pooled* q = new Pooled;
    EXPECT_EQ(q, p);
    EXPECT_EQ(pool.size(), 0u);
    delete q;

    Pooled::initialize(1);
    Pooled::preAllocate(3);
    EXPECT_EQ(pool.size(), 1u);
    Pooled::finalize();
    EXPECT_EQ(pool.size(), 0u);
    Pooled::initialize(SIZE_MAX);
}

TEST(AtomicallyPooled, UsableFromStaticInitialisers) {
    auto& pool = Early::getAtomicPool();
    EXPECT_EQ(pool.totalloc(), 1u);
    EXPECT_EQ(pool.live(), 1u);
    EXPECT_EQ(gEarly->value, 42u);
    delete gEarly;
    gEarly = nullptr;
    EXPECT_EQ(pool.size(), 1u);
}

TEST(AtomicallyPooledDeathTest, NewOfALargerDerivedClassAsserts) {
    EXPECT_DEATH(delete new LargerThanPooled, "Assertion `size <= sizeof\\(T\\)' failed");
}
