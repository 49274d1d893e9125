#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "common/CacheLine.h"
#include "common/OXAssert.h"
#include "common/TagPtr.h"

// Constant initialisation of a pool object is part of its contract (see AtomicFreeList below);
// the compiler checks it where it can.
#if defined(__clang__)
#define OX_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define OX_CONSTINIT __constinit
#else
#define OX_CONSTINIT
#endif

namespace Orbanex {

namespace detail {
// Builds the free-list's over-threshold report and hands it to the callback.
void reportLiveObjects(void (*callback)(const char*), const char* poolTypeName, size_t live,
                       size_t threshold);

// A thread's hazard pointer: the block whose link the thread may be reading inside
// AtomicFreeList::allocate(). One per thread for every pool (a thread is inside one allocate() at
// a time), found through a trivially destructible thread_local pointer. Slots are never freed, so
// a scan may read any of them at any time; a thread takes one at its first allocate() and gives it
// back when it ends (after its thread_local destructors), and an ended thread's slot is reused.
//
// The shared slot stands for the calls that have no slot of their own: a thread whose slot could
// not be made, a thread that gave its slot back (a pool used from its last thread-specific
// destructors), an allocate() that interrupts another on the same thread (a signal handler). Such
// calls are counted instead of named, and while any is counted a scan treats every block as
// possibly read.
//
// Nothing here takes a lock or waits. A forked child inherits the slots and the counted calls of
// its parent's other threads, which it does not have: at the fork it clears them (a pthread_atfork
// handler), so its pools keep no block for them and its threads reuse the slots.
struct alignas(64) HazardSlot {
    constexpr explicit HazardSlot(bool isShared)
        : hazard(nullptr), taken(false), shared(isShared) {}

    // The calling thread's slot, or the shared one. Never fails and never throws.
    static HazardSlot* mine() {
        HazardSlot* const slot = _mine;
        return slot != nullptr ? slot : claim();
    }
    // The shared slot, or this thread already inside allocate().
    bool busy() const { return shared || hazard.load(std::memory_order_relaxed) != nullptr; }
    // Names p (seq_cst, a full barrier), so that a scan that follows p's removal from the stack
    // sees the name, or the caller's next read of the head sees p gone.
    void protect(const void* p) { hazard.store(p, std::memory_order_seq_cst); }
    void clear() { hazard.store(nullptr, std::memory_order_release); }

    std::atomic<const void*> hazard;
    std::atomic<bool> taken;                 // held by a living thread
    const bool shared;                       // the shared slot
    std::atomic<HazardSlot*> next{nullptr};  // the list of every slot made

    // The pthread_atfork child handler (see above).
    static void afterForkInChild();

  private:
    static HazardSlot* claim();
    // The destructor of the thread-specific value that holds the slot of an ending thread.
    static void giveBack(void* slot);
    static inline thread_local HazardSlot* _mine = nullptr;
};

// The calls counted on the shared slot (see HazardSlot), seq_cst as the scans' loads are.
void enterShared();
void leaveShared();

// Every pool that has taken a block from the heap, so that a forked child can count again what each
// one holds (AtomicFreeList::size()). A pool is listed at its first block and unlisted by its
// destructor, under the list's mutex, which is held for that alone and taken around fork()
// (ForkLocks) after every other lock.
struct PoolLink {
    constexpr explicit PoolLink(void (*recountFn)(PoolLink&)) : recount(recountFn) {}

    void (*const recount)(PoolLink&);  // counts the pool's cached blocks into its size
    void* pool = nullptr;              // the pool, once listed
    PoolLink* prev = nullptr;
    PoolLink* next = nullptr;
    std::atomic<bool> listed{false};
};

// Lists pool (no effect once listed); throws std::bad_alloc when the fork handlers that use the
// list cannot be registered.
void listPool(PoolLink& link, void* pool);
void unlistPool(PoolLink& link) noexcept;
// The fork handlers' steps (ForkLocks): the list's mutex around fork(); in the child, before the
// release, every listed pool counted again.
void lockPoolsForFork();
void unlockPoolsAfterFork();
void recountPoolsInChild();

// Whether some allocate() may still read the link of block p. Only for a block that has left the
// stack (popped, or on a chain swapped away) before the call.
bool isHazard(const void* p);

// The hazards as they stand after a chain was swapped away: clear() asks it about each block of
// the chain. Holds up to CAPACITY of them, and asks the slots again when there are more.
class HazardSnapshot {
  public:
    HazardSnapshot();
    bool covers(const void* p) const;

  private:
    static constexpr size_t CAPACITY = 64;
    const void* _seen[CAPACITY];
    size_t _count;
    bool _everything;  // a call counted on the shared slot
    bool _overflow;    // more hazards than CAPACITY
};
}  // namespace detail

// A lock-free cache of raw memory for objects of type T: a stack of freed blocks whose head is a
// TagPtr replaced by one 16-byte compare-and-swap. allocate() pops a cached block or takes a new
// one from the heap; deallocate() pushes a block back, or frees it when the cache already holds
// maxsize blocks (0: no cap).
//
// Threads: allocate(), deallocate(), preAllocate() and clear() may run on any number of threads
// at once; nothing waits except by retrying a failed compare-and-swap, in a forked child too. The
// destructor must not overlap any other operation on the same pool. setErrorThreshold() is meant
// for start-up, before the pool is shared; setMaxSize() may run at any time.
//
// Static initialisation: the constructor is constexpr for preallocateNodes 0, so a pool at
// namespace scope is constant-initialised and usable from any other unit's static initialisers,
// whatever their order.
//
// Memory layout: each block is a Node, a 16-byte link followed by the object's storage, both
// aligned for T (at least 16 bytes; an over-aligned T gets its own alignment from the heap). The
// link lives outside the object so that a thread that read a stale head may still load a block's
// link (atomically) while another thread already uses the object: the stale value only makes its
// compare-and-swap fail.
//
// Freed memory is never read: allocate() names the head in its thread's hazard slot and checks
// that it is still the head before it reads the head's link, and a block goes back to the heap
// (by the cap or by clear()) only when no slot names it; a named block stays cached instead. So
// the cap and clear() are approximate while other threads allocate, and exact when none does.
template <typename T, typename Alloc = std::allocator<T>>
class AtomicFreeList {
  public:
    typedef void (*ErrorCb)(const char*);

    constexpr AtomicFreeList(size_t preallocateNodes, size_t maxsize)
        : _errorThreshold(0),
          _errorCallback(nullptr),
          _totalloc(0),
          _totdealloc(0),
          _pool(),
          _size(0u),
          _maxsize(static_cast<uint32_t>(maxsize)),
          _link(&AtomicFreeList::recountListed) {
        if (preallocateNodes != 0) preAllocate(preallocateNodes);
    }

    ~AtomicFreeList() {
        clear();
        detail::unlistPool(_link);
    }

    AtomicFreeList(const AtomicFreeList&) = delete;
    AtomicFreeList& operator=(const AtomicFreeList&) = delete;

    // Memory for one T, not constructed. Throws std::bad_alloc when the heap has none.
    T* allocate() {
        detail::HazardSlot* const slot = detail::HazardSlot::mine();
        if (slot->busy()) return allocateCounted();
        TagPtr<Node> head = _pool.data.load();
        while (!head.isnull()) {
            slot->protect(head.get());
            const TagPtr<Node> now = _pool.data.load();
            if (now != head) {
                head = now;
                continue;
            }
            Node* next = head.get()->next.load(std::memory_order_relaxed);
            if (_pool.data.cas(head, next)) {
                slot->clear();
                return popped(head.get(), next);
            }
            head = _pool.data.load();
        }
        slot->clear();
        return basic_allocate();
    }

    // Takes back the memory of a T that was destroyed; p must come from this pool's allocate().
    void deallocate(T* p) {
        if (p == nullptr) return;
        const uint32_t cap = _maxsize.load(std::memory_order_relaxed);
        if (cap != 0 && _size.data.load(std::memory_order_relaxed) >= cap &&
            !detail::isHazard(Node::of(p))) {
            freeNode(Node::of(p));
            return;
        }
        basic_deallocate(p);
    }

    // Puts n newly allocated blocks in the cache (beyond the cap they go back to the heap).
    void preAllocate(size_t n) {
        for (size_t i = 0; i < n; ++i) deallocate(basic_allocate());
    }

    // Returns every cached block to the heap: the whole stack is swapped away at once and freed,
    // but for a block that an allocate() running meanwhile may still read, which stays cached.
    // Waits for nothing.
    void clear() {
        TagPtr<Node> head = _pool.data.load();
        while (!_pool.data.cas(head, nullptr)) head = _pool.data.load();
        if (head.isnull()) return;
        const detail::HazardSnapshot hazards;
        for (Node* n = head.get(); n != nullptr;) {
            Node* next = n->next.load(std::memory_order_relaxed);
            if (hazards.covers(n)) {
                push(n);
            } else {
                freeNode(n);
                _size.data.fetch_sub(1, std::memory_order_relaxed);
            }
            n = next;
        }
    }

    void setMaxSize(size_t maxsize) {
        _maxsize.store(static_cast<uint32_t>(maxsize), std::memory_order_relaxed);
    }

    // Above threshold live objects (0: never), every tenth of the threshold reached is reported to
    // callback. A threshold without a callback is a broken invariant once it is exceeded.
    void setErrorThreshold(size_t threshold, ErrorCb callback) {
        _errorThreshold = threshold;
        _errorCallback = callback;
    }

    // The blocks cached. Exact while no other thread allocates or deallocates; in a forked child,
    // whose parent's threads may have been in the middle of either, it is counted again at the
    // fork, so it never counts a block that a thread the child does not have was moving.
    size_t size() const { return _size.data.load(std::memory_order_relaxed); }
    size_t maxsize() const { return _maxsize.load(std::memory_order_relaxed); }
    size_t totalloc() const { return _totalloc.load(std::memory_order_relaxed); }
    size_t totdealloc() const { return _totdealloc.load(std::memory_order_relaxed); }
    // Blocks handed out and not given back to the heap (cached ones included).
    size_t live() const {
        return static_cast<uint32_t>(_totalloc.load(std::memory_order_relaxed) -
                                     _totdealloc.load(std::memory_order_relaxed));
    }

  private:
    // A block is aligned for T, and never less than the 16 bytes the heap gives. (Spelled out
    // here: Node is only defined once T is complete.)
    struct alignas(alignof(T) > 16 ? alignof(T) : 16) Node {
        std::atomic<Node*> next;
        alignas(alignof(T) > 16 ? alignof(T) : 16) unsigned char storage[sizeof(T)];

        T* object() { return reinterpret_cast<T*>(storage); }
        static Node* of(T* p) {
            return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(p) -
                                           offsetof(Node, storage));
        }
    };

    // allocate() without a hazard slot of its own: counted on the shared slot, which keeps every
    // block from the heap while it runs.
    T* allocateCounted() {
        detail::enterShared();
        for (TagPtr<Node> head = _pool.data.load(); !head.isnull(); head = _pool.data.load()) {
            Node* next = head.get()->next.load(std::memory_order_relaxed);
            if (_pool.data.cas(head, next)) {
                detail::leaveShared();
                return popped(head.get(), next);
            }
        }
        detail::leaveShared();
        return basic_allocate();
    }

    T* popped(Node* n, Node* next) {
        prefetch(next);
        _size.data.fetch_sub(1, std::memory_order_relaxed);
        return n->object();
    }

    // Starts loading the next block to be handed out, for writing: a block comes back from
    // the thread that last freed it, so its first lines are in that thread's cache, and the
    // next allocate() would otherwise wait for them (the link first, then the object's first
    // fields). A hint only: it never faults, whatever becomes of the block meanwhile.
    static void prefetch(const Node* n) {
        if (n == nullptr) return;
        constexpr size_t LINES = sizeof(Node) < 3 * 64 ? (sizeof(Node) + 63) / 64 : 3;
        for (size_t i = 0; i < LINES; ++i) {
            __builtin_prefetch(reinterpret_cast<const char*>(n) + i * 64, 1);
        }
    }

    typedef typename std::allocator_traits<Alloc>::template rebind_alloc<Node> NodeAlloc;
    typedef std::allocator_traits<NodeAlloc> NodeTraits;

    // A new block from the heap, counted once the heap has given it. The checks sit in a member
    // function so that the pool may be declared while T is still incomplete (T deriving from
    // AtomicallyPooled<T>).
    T* basic_allocate() {
        static_assert(std::is_standard_layout<Node>::value, "Node::of needs offsetof");
        if (!_link.listed.load(std::memory_order_acquire)) detail::listPool(_link, this);
        NodeAlloc alloc;
        Node* n = NodeTraits::allocate(alloc, 1);
        ::new (static_cast<void*>(n)) Node;
        const uint32_t total = _totalloc.fetch_add(1, std::memory_order_relaxed) + 1;
        if (_errorThreshold != 0 &&
            _errorThreshold <
                static_cast<uint32_t>(total - _totdealloc.load(std::memory_order_relaxed))) {
            try {
                checkSize();
            } catch (...) {
                freeNode(n);
                throw;
            }
        }
        return n->object();
    }

    void basic_deallocate(T* p) {
        // Counted before the push, so that a concurrent pop never takes the count below zero.
        _size.data.fetch_add(1, std::memory_order_relaxed);
        push(Node::of(p));
    }

    void push(Node* n) {
        TagPtr<Node> head = _pool.data.load();
        for (;;) {
            n->next.store(head.get(), std::memory_order_relaxed);
            if (_pool.data.cas(head, n)) return;
            head = _pool.data.load();
        }
    }

    void freeNode(Node* n) {
        _totdealloc.fetch_add(1, std::memory_order_relaxed);
        n->~Node();
        NodeAlloc alloc;
        NodeTraits::deallocate(alloc, n, 1);
    }

    // In a forked child's handler, the child's only thread: walks the stack, which no thread
    // changes meanwhile.
    static void recountListed(detail::PoolLink& link) {
        AtomicFreeList& self = *static_cast<AtomicFreeList*>(link.pool);
        unsigned int n = 0;
        for (Node* p = self._pool.data.load().get(); p != nullptr;
             p = p->next.load(std::memory_order_relaxed)) {
            ++n;
        }
        self._size.data.store(n, std::memory_order_relaxed);
    }

    void checkSize() const {
        const size_t threshold = _errorThreshold;
        const size_t livenow = live();
        if (threshold == 0 || livenow <= threshold) return;
        if (threshold / 10 != 0 && livenow % (threshold / 10) != 0) return;
        OX_ASSERT(_errorCallback);
        detail::reportLiveObjects(_errorCallback, typeid(this).name(), livenow, threshold);
    }

    size_t _errorThreshold;
    ErrorCb _errorCallback;
    std::atomic<uint32_t> _totalloc;
    std::atomic<uint32_t> _totdealloc;
    CacheLine<TagPtr<Node>> _pool;
    CacheLine<std::atomic<unsigned int>> _size;
    std::atomic<uint32_t> _maxsize;
    detail::PoolLink _link;
};

}  // namespace Orbanex
