#pragma once

namespace Orbanex {

// The common layer's process-wide mutexes around fork(): those of the thread registry, the
// call-site table, the statistics timers and the list of object pools. pthread_atfork handlers
// take them all before the fork and release them after it, in the parent and in the child, so
// that the child finds none held by a thread it does not have and what each guards whole; the
// child's handler also marks every thread registered by the parent's other threads as ended, and
// counts again the blocks each pool holds (AtomicFreeList::size()).
//
// Lock order: each of these mutexes is held for one operation on its own structure and never
// while calling out, so each is innermost wherever it is taken. The handlers take them after
// every lock of the layers above: a layer registers its own handlers only after install(), and
// the system runs the prepare handlers in the reverse order of their registration (the parent's
// and the child's in that order).
class ForkLocks {
  public:
    // Registers the handlers, once per process: any thread, any number of times. Throws
    // std::bad_alloc when the system has no memory to register them (the next call tries again).
    // Not under a lock that a fork handler takes.
    static void install();
};

}  // namespace Orbanex
