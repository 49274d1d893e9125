// Logging in a child forked without exec, while the parent's threads log: a process of its own,
// since forking with threads running is process-wide business.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../LoggingTestUtil.h"
#include "catalogue/OXProtocol.h"
#include "common/ThreadRegistry.h"
#include "logging/BinaryLog.h"
#include "logging/Log.h"
#include "logging/LoggingInit.h"
#include "logging/MessagingInit.h"
#include "support/ForkedChild.h"

OX_LOG_DECLARE_LOGGER("API")

#if defined(__SANITIZE_ADDRESS__)
#define FORKTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FORKTEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FORKTEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FORKTEST_TSAN 1
#endif
#endif

namespace {

// AddressSanitizer, as this toolchain has it, takes none of its allocator's locks around fork():
// a child forked while another thread allocates can hang in its first allocation. Under it the
// parent's threads stop before the fork, and its logger thread is idle; elsewhere they log on.
void quietForTheSanitizer(logtest::LoggingThreads& threads) {
#if defined(FORKTEST_ASAN)
    threads.stop();
    Orbanex::LogManager::instance()->flushAndWait();
#else
    static_cast<void>(threads);
#endif
}

// Threads that come and go, each of n loops starting the next once the last has ended: each
// registers a name, logs once and waits until the logger thread has written it. The logger thread
// holds the thread registry's lock while it looks up each new thread's name, the threads hold it
// to register and to end; and one more thread notifies an event handlers' list without a pause.
class ComingAndGoing {
  public:
    explicit ComingAndGoing(int n) {
        for (int t = 0; t < n; ++t) {
            _loops.emplace_back([this, t] {
                for (int i = 0; !_stop.load(); ++i) {
                    std::thread([t, i] {
                        Orbanex::ThreadRegistry::registerThread("passing " + std::to_string(t) +
                                                                "." + std::to_string(i % 64));
                        OX_LOG_INFO("passing");
                        Orbanex::LogManager::instance()->flushAndWait();
                    }).join();
                    _passed.fetch_add(1);
                }
            });
        }
        _loops.emplace_back([this] {
            while (!_stop.load()) _handlers.notify(Orbanex::LogEventHandler::LOG_ROLLED);
        });
    }
    ~ComingAndGoing() { stop(); }
    ComingAndGoing(const ComingAndGoing&) = delete;
    ComingAndGoing& operator=(const ComingAndGoing&) = delete;

    // Returns once n more threads have come and gone.
    void waitPassed(int n) {
        const int until = _passed.load() + n;
        while (_passed.load() < until) std::this_thread::yield();
    }
    void stop() {
        _stop = true;
        for (auto& loop : _loops) {
            if (loop.joinable()) loop.join();
        }
    }

  private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _passed{0};
    Orbanex::LogEventHandlers _handlers;
    std::vector<std::thread> _loops;
};

class ForkedChildThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        Orbanex::MessagingInit::initialize();
        Orbanex::LoggingInit::initialize();
        manager().registerHandler(handler);
        // The text and binary logs; no system log, which is the same for parent and child.
        ASSERT_TRUE(manager().configure(dir.path(), "ZURAV", 1048576, 0, false, true, 1048576,
                                        false, true, false, 128, 1000000, ""));
        kept = manager().getLog("API", Orbanex::LogLevel::LOGDEBUG);
    }
    void TearDown() override {
        if (Orbanex::LogManager::instance() != nullptr) Orbanex::LoggingInit::finalize();
        Orbanex::MessagingInit::finalize();
    }
    static Orbanex::LogManager& manager() { return *Orbanex::LogManager::instance(); }

    // Stops the parent's logging: its files hold every line its threads made but none of the
    // child's, and its binary file ends with one closing record.
    void expectParentsFilesWhole(logtest::LoggingThreads& threads) {
        const size_t calls = threads.stop();
        Orbanex::LoggingInit::finalize();
        EXPECT_EQ(logtest::countTextLines(dir, "} parent") +
                      (Orbanex::LogManager::entriesDropped() - droppedBefore),
                  calls);
        EXPECT_EQ(logtest::countTextLines(dir, "child"), 0u);
        size_t closing = 0;
        for (const std::string& name : dir.files(".dat")) {
            if (name.find("/ZURAV.") == std::string::npos) continue;
            const auto records = logtest::readRecords(name);
            for (const auto& r : records) closing += r.id == Orbanex::ProtocolDefinitionMessage::ID;
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().id, Orbanex::ProtocolDefinitionMessage::ID);
        }
        EXPECT_EQ(closing, 2u) << "the opening and the closing record, both the parent's";
        EXPECT_EQ(handler.count(Orbanex::LogEventHandler::LOG_ENTRY_LOST), 0);
    }

    logtest::FixedClock clock;
    logtest::TempDir dir;
    logtest::CountingHandler handler;
    Orbanex::Logger* kept = nullptr;
    uint64_t droppedBefore = Orbanex::LogManager::entriesDropped();
};

// The child has no logger thread: what it logs is dropped and counted, nothing of it is kept, and
// finalize() and a new start return.
TEST_F(ForkedChildThreads, AChildDropsAndCountsWhatItLogsAndFinalizes) {
    constexpr int STATEMENTS = 20000;
    logtest::LoggingThreads threads(kept, 4, "parent");
    threads.waitCalls(1000);
    quietForTheSanitizer(threads);
    Orbanex::Logger* const logger = kept;
    const int status = forked::inChild([logger] {
        const auto& pool = Orbanex::LogEntry::getAtomicPool();
        const size_t outstanding = pool.live() - pool.size();
        const uint64_t dropped = Orbanex::LogManager::entriesDropped();
        if (logger->isEnabled()) return 1;
        for (int i = 0; i < STATEMENTS; ++i) {
            logger->log(Orbanex::LogLevel::LOGINFO, "f.cpp", 1, "f", "child");
            OX_LOG_ERROR("child");
        }
        if (Orbanex::LogManager::entriesDropped() - dropped != 2 * STATEMENTS) return 2;
        if (pool.live() - pool.size() != outstanding) return 3;
        Orbanex::LogManager::instance()->flushAndWait();
        Orbanex::LoggingInit::finalize();
        if (Orbanex::LogManager::instance() != nullptr) return 4;
        Orbanex::LoggingInit::initialize();
        Orbanex::LoggingInit::finalize();
        return 0;
    });
    EXPECT_EQ(status, 0);
    expectParentsFilesWhole(threads);
}

// A configuration in the child starts the child's own logger thread, on files of its own.
TEST_F(ForkedChildThreads, AChildThatConfiguresLogsThroughItsOwnThreadToItsOwnFiles) {
#if defined(FORKTEST_TSAN)
    // ThreadSanitizer cannot follow a thread started in a child forked from a process with
    // threads: the new thread gets the id of one of the parent's, which it takes for a duplicate.
    GTEST_SKIP() << "no thread can be started in a forked child under ThreadSanitizer";
#endif
    logtest::LoggingThreads threads(kept, 4, "parent");
    threads.waitCalls(1000);
    quietForTheSanitizer(threads);
    const std::string where = dir.path();
    Orbanex::Logger* const logger = kept;
    const int status = forked::inChild([&where, logger] {
        Orbanex::LogManager& m = *Orbanex::LogManager::instance();
        if (!m.configure(where, "CHILD", 1048576, 0, false, true, 1048576, false, true, false, 128,
                         1000000, "")) {
            return 1;
        }
        for (int i = 0; i < 100; ++i) {
            logger->log(Orbanex::LogLevel::LOGINFO, "f.cpp", 1, "f", "kept in the child");
            OX_LOG_INFO("child " << i);
        }
        m.flushAndWait();
        Orbanex::LoggingInit::finalize();
        return 0;
    });
    ASSERT_EQ(status, 0);
    // Named CHILD.*, they sort before the parent's ZURAV.*.
    ASSERT_EQ(dir.files(".txt").size(), 2u);
    ASSERT_NE(dir.files(".txt")[0].find("/CHILD."), std::string::npos);
    const std::string childText = logtest::readFile(dir.files(".txt")[0]);
    EXPECT_EQ(logtest::lines(childText).size(), 200u);
    EXPECT_EQ(childText.find("} parent"), std::string::npos);
    // The child's binary file is whole too: opening records, 200 entries, the closing record.
    const auto records = logtest::readRecords(dir.files(".dat")[0]);
    ASSERT_EQ(records.size(), 203u);
    EXPECT_EQ(records.back().id, Orbanex::ProtocolDefinitionMessage::ID);
    // Only the child's files hold its lines: the parent's are checked without them.
    for (const std::string& name : dir.files(".txt")) {
        if (name.find("/CHILD.") != std::string::npos) boost::filesystem::remove(name);
    }
    expectParentsFilesWhole(threads);
}

// Forks while other threads start, register, log and end: no child waits for a lock held by a
// thread it does not have, whether it finalizes at once or first configures, logs and flushes.
TEST_F(ForkedChildThreads, NoChildHangsWhileOtherThreadsComeAndGo) {
#if defined(FORKTEST_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator is not taken around fork(): a child forked while "
                    "another thread starts can hang in its first allocation";
#endif
    constexpr int FORKS = 30;
    // Names that the logger thread's lookups go through, under the registry's lock.
    for (int i = 0; i < 10000; ++i) {
        Orbanex::ThreadRegistry::registerTask("t" + std::to_string(i), "");
    }
    const std::string where = dir.path();
    const struct {
        const char* name;
        bool configures;
    } cases[] = {{"finalizes", false}, {"configures, logs and flushes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(FORKTEST_TSAN)
        // As in AChildThatConfiguresLogsThroughItsOwnThreadToItsOwnFiles.
        if (c.configures) continue;
#endif
        ComingAndGoing threads(4);
        const auto child = [&where, configures = c.configures] {
            Orbanex::ThreadRegistry::registerThread("child");
            if (Orbanex::ThreadRegistry::getName(::pthread_self()) != "child") return 1;
            Orbanex::LogEventHandlers().notify(Orbanex::LogEventHandler::LOG_ROLLED);
            Orbanex::LogManager& m = *Orbanex::LogManager::instance();
            if (configures) {
                if (!m.configure(where, "CHILD", 1048576, 0, false, false, 1048576, false, true,
                                 false, 128, 1000000, "")) {
                    return 2;
                }
                OX_LOG_INFO("child");
                m.flushAndWait();
            }
            Orbanex::LoggingInit::finalize();
            Orbanex::ThreadRegistry::unregisterThread("child");
            return 0;
        };
        int hung = 0;
        int failed = 0;
        for (int i = 0; i < FORKS && hung < 3; ++i) {
            threads.waitPassed(1);
            const int status = forked::inChild(child);
            hung += status == forked::HUNG;
            failed += status != forked::HUNG && status != 0;
        }
        EXPECT_EQ(hung, 0);
        EXPECT_EQ(failed, 0);
    }
}

}  // namespace
