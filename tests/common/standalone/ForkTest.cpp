// The common layer in a child forked while other threads use it: a process of its own, since
// forking with threads running is process-wide business.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/CallSites.h"
#include "common/CommonInit.h"
#include "common/Stats.h"
#include "common/ThreadRegistry.h"
#include "support/ForkedChild.h"

using Orbanex::CallSiteTracker;
using Orbanex::StatsMgr;
using Orbanex::ThreadRegistry;

namespace {

// Threads that each run a step without a pause until stopped. Once every thread has made a step it
// has allocated all it allocates: a child forked from then on never finds the heap's lock held (a
// sanitizer's allocator is not taken around fork()).
class Busy {
  public:
    explicit Busy(const std::vector<std::function<void()>>& steps) {
        for (const auto& step : steps) {
            _threads.emplace_back([this, step] {
                step();
                _running.fetch_add(1);
                while (!_stop.load(std::memory_order_relaxed)) step();
            });
        }
        while (_running.load() < static_cast<int>(_threads.size())) std::this_thread::yield();
    }
    ~Busy() {
        _stop = true;
        for (auto& t : _threads) t.join();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    pthread_t id(size_t i) { return _threads.at(i).native_handle(); }

  private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _running{0};
    std::vector<std::thread> _threads;
};

class ForkThreads : public ::testing::Test {
  protected:
    void SetUp() override { Orbanex::CommonInit::initialize(); }
    void TearDown() override { Orbanex::CommonInit::finalize(); }
};

// Each of the layer's registries is in use by a thread of its own at every fork, one step after
// the other, none of which allocates once it runs (a name, a site and a timer already made): the
// child registers its own thread and uses the call-site table and the timers, and never waits.
TEST_F(ForkThreads, NoChildWaitsForALockOfTheLayer) {
    constexpr int FORKS = 50;
    Busy busy({
        [] {
            ThreadRegistry::registerThread("busy");
            ThreadRegistry::getName(::pthread_self());
        },
        [] { CallSiteTracker::registerSite("ForkTest.cpp:1"); },
        [] { StatsMgr::instance()->getTimer("busy"); },
    });
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < FORKS && hung < 3; ++i) {
        const int status = forked::inChild([registered = busy.id(0)] {
            // The thread that registered "busy" is not the child's: its name is gone with it.
            if (ThreadRegistry::getName(registered) != "N/A") return 1;
            ThreadRegistry::registerThread("child");
            if (ThreadRegistry::getName(::pthread_self()) != "child") return 2;
            if (CallSiteTracker::registerSite("ForkTest.cpp:2").calls != 1) return 3;
            StatsMgr::instance()->getTimer("child").add(1);
            Orbanex::CommonInit::finalize();
            return 0;
        });
        hung += status == forked::HUNG;
        failed += status != forked::HUNG && status != 0;
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
