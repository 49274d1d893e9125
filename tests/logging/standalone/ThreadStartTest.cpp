// A logger thread that cannot be started: pthread_create is interposed, so that a chosen call
// refuses as the system does when it has no room for another thread; a process of its own, since
// the interposition is process-wide.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/thread/exceptions.hpp>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "../LoggingTestUtil.h"
#include "common/TableFormatter.h"
#include "logging/Log.h"
#include "logging/LoggingInit.h"
#include "logging/MessagingInit.h"

namespace {

// Armed: the next pthread_create runs the hook, then refuses with EAGAIN.
std::atomic<bool> gRefuseNext{false};
std::function<void()> gOnRefusal;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (gRefuseNext.exchange(false)) {
        if (gOnRefusal) gOnRefusal();
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace {

// Entries and requests waiting for a logger thread.
int queued(Orbanex::LogManager& manager) {
    Orbanex::TableFormatter table;
    manager.impl().dump(table);
    return std::stoi(table.cells().at(0).at(0));
}

class ThreadStartThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        Orbanex::MessagingInit::initialize();
        Orbanex::LoggingInit::initialize();
    }
    void TearDown() override {
        gOnRefusal = nullptr;
        Orbanex::LoggingInit::finalize();
        Orbanex::MessagingInit::finalize();
    }
    bool configure() {
        return manager().configure(dir.path(), "ZURAV", 1048576, 0, false, false, 1048576, false,
                                   true, false, 128, 1000000, "");
    }
    static Orbanex::LogManager& manager() { return *Orbanex::LogManager::instance(); }

    logtest::FixedClock clock;
    logtest::TempDir dir;
};

// A flush of another thread that reaches the queue while a restart starts its new thread, which
// cannot be started, returns; and so do the flushes of the thread started later.
TEST_F(ThreadStartThreads, AFlushWaitingThroughARestartThatStartsNoThreadReturns) {
    ASSERT_TRUE(configure());
    std::mutex mutex;
    std::condition_variable cond;
    bool go = false;
    std::thread flusher([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return go; });
        }
        manager().flushAndWait();
    });
    // Inside the restart, where its old thread has stopped: the flush request is queued, for a
    // thread that will not come.
    gOnRefusal = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        cond.notify_all();
        while (queued(manager()) == 0) std::this_thread::yield();
    };
    gRefuseNext = true;
    EXPECT_THROW(configure(), boost::thread_resource_error);
    EXPECT_FALSE(manager().impl().isRunning());
    logtest::returnsInTime("a flush waiting through the failed restart", [&] { flusher.join(); });

    ASSERT_TRUE(configure());
    logtest::returnsInTime("a flush after the next start", [] { manager().flushAndWait(); });
}

}  // namespace
