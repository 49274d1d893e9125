// Log statements on threads that find no memory: the global operator new is replaced so that a
// chosen thread's allocations fail; a process of its own, so that its first log call is the
// process's first.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../LoggingTestUtil.h"
#include "logging/Log.h"
#include "logging/LoggingInit.h"
#include "logging/MessagingInit.h"
#include "support/NoMemory.h"

using nomemory::tls_failing;

OX_LOG_DECLARE_LOGGER("API")

namespace {

using Orbanex::LogEventHandler;

// Logging started with the text log and a system log that can hold the logger thread back.
class OutOfMemoryThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        Orbanex::MessagingInit::initialize();
        Orbanex::LoggingInit::initialize();
    }
    void TearDown() override {
        if (Orbanex::LogManager::instance() != nullptr) Orbanex::LoggingInit::finalize();
        Orbanex::MessagingInit::finalize();
    }
    // The text log in where; handler hears the events.
    static void configure(const logtest::TempDir& where, logtest::CountingHandler& handler) {
        Orbanex::LogManager& manager = *Orbanex::LogManager::instance();
        manager.registerHandler(handler);
        ASSERT_TRUE(manager.configure(where.path(), "ZURAV", 1048576, 0, false, false, 1048576,
                                      false, true, true, 128, 1000000000, ""));
    }
    // Stops logging; the text lines in dir that hold marker.
    static size_t finalizeAndCount(const logtest::TempDir& dir, const char* marker) {
        Orbanex::LoggingInit::finalize();
        // Every entry taken went back exactly once, and the pool let go of them all.
        EXPECT_EQ(Orbanex::LogEntry::getAtomicPool().live(), 0u);
        return logtest::countTextLines(dir, marker);
    }

    logtest::FixedClock clock;
    logtest::RecordingSysLog syslog;
};

// Runs first: the call gate has not been used by this process yet (the logger thread logs
// nothing of its own).
TEST_F(OutOfMemoryThreads, TheProcesssFirstLogCallNeedsNoMemoryToPassTheGate) {
    logtest::TempDir dir;
    logtest::CountingHandler handler;
    configure(dir, handler);
    Orbanex::LogEntry::preAllocate(1);
    Orbanex::Logger* const logger =
        Orbanex::LogManager::instance()->getLog("API", Orbanex::LogLevel::LOGDEBUG);
    bool threw = false;
    std::thread([&] {
        tls_failing = true;
        try {
            logger->log(Orbanex::LogLevel::LOGINFO, "f.cpp", 1, "f", "first");
        } catch (...) {
            threw = true;
        }
        tls_failing = false;
    }).join();
    EXPECT_FALSE(threw);
    EXPECT_EQ(finalizeAndCount(dir, "} first") + handler.count(LogEventHandler::LOG_ENTRY_LOST),
              1u);
}

// The consumer is held while the locked stage fills to its 1024 slots; then statements find no
// memory to grow it, for entries of other threads or for the initialising thread's hand-over
// (which finds 50 slots free). Entries come from the pool's cache, with more of them than fit;
// or, without a cache, statements on threads without memory find none for their entries.
TEST_F(OutOfMemoryThreads, NoStatementThrowsAndEachIsWrittenOrReportedLost) {
    struct Case {
        const char* name;
        int others;       // threads other than the initialising one
        int perOther;     // statements of each
        bool othersFail;  // their allocations fail
        int own;          // statements of the initialising thread, whose allocations fail
        size_t cached;    // entries in the pool's cache at the start
    };
    const Case cases[] = {
        {"other threads", 4, 600, true, 0, 1024 + 256},
        {"initialising thread", 1, 1024 - 50, false, 300, 1024 + 256},
        {"no cache", 4, 600, true, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (Orbanex::LogManager::instance() == nullptr) Orbanex::LoggingInit::initialize();
        logtest::TempDir dir;
        logtest::CountingHandler handler;
        Orbanex::LogEntry::preAllocate(c.cached);
        configure(dir, handler);
        syslog.hold();
        OX_LOG_WARN("held");
        syslog.waitHeld();

        std::atomic<int> threw{0};
        const auto statements = [&](int thread, int count, bool fail) {
            tls_failing = fail;
            for (int i = 0; i < count; ++i) {
                try {
                    OX_LOG_INFO("oom " << thread << '.' << i);
                } catch (...) {
                    threw.fetch_add(1);
                }
            }
            tls_failing = false;
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < c.others; ++t) {
            threads.emplace_back(statements, t, c.perOther, c.othersFail);
        }
        for (auto& th : threads) th.join();
        statements(-1, c.own, true);
        syslog.release();

        EXPECT_EQ(threw.load(), 0);
        const size_t written = finalizeAndCount(dir, "} oom ");
        EXPECT_EQ(written + handler.count(LogEventHandler::LOG_ENTRY_LOST),
                  static_cast<size_t>(c.others * c.perOther + c.own));
        EXPECT_GT(handler.count(LogEventHandler::LOG_ENTRY_LOST), 0);
    }
}

// A thread's first console line while every allocation of the thread fails, the C library's
// included: nothing fails, and the line is written, cut to a short text.
TEST_F(OutOfMemoryThreads, AConsoleLineOfAThreadWithoutMemoryIsWrittenShort) {
    Orbanex::gLogToConsole = true;
    Orbanex::gLogToConsoleLevel = Orbanex::LogLevel::LOGWARN;
    ::testing::internal::CaptureStderr();
    std::thread([] {
        const nomemory::Failing failing;
        OX_LOG_WARN("no memory for a console buffer");
    }).join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    Orbanex::gLogToConsole = false;
    EXPECT_NE(err.find(":WARN:no memory for a console buffer\n"), std::string::npos) << err;
}

// Runs fn on the initialising thread or on a thread of its own, with every allocation of that
// thread failing when fail is set.
void onThread(bool initialising, bool fail, const std::function<void()>& fn) {
    const auto run = [&fn, fail] {
        tls_failing = fail;
        fn();
        tls_failing = false;
    };
    if (initialising) {
        run();
    } else {
        std::thread(run).join();
    }
}

// finalize() needs no memory it cannot do without: on a thread whose allocations all fail it
// completes, and the statements before it are written or reported lost. The loggers it keeps for
// the next manager are more than ever before, so keeping them cannot reuse room from earlier.
TEST_F(OutOfMemoryThreads, FinalizeCompletesWithoutMemory) {
    constexpr int STATEMENTS = 100;
    int loggers = 0;
    for (const bool initialising : {true, false}) {
        SCOPED_TRACE(initialising ? "initialising thread" : "another thread");
        if (Orbanex::LogManager::instance() == nullptr) Orbanex::LoggingInit::initialize();
        logtest::TempDir dir;
        logtest::CountingHandler handler;
        configure(dir, handler);
        for (const int last = loggers + 64; loggers < last; ++loggers) {
            Orbanex::LogManager::instance()->getLog("L" + std::to_string(loggers),
                                                    Orbanex::LogLevel::LOGDEBUG);
        }
        for (int i = 0; i < STATEMENTS; ++i) OX_LOG_INFO("before finalize " << i);
        onThread(initialising, true, [] { Orbanex::LoggingInit::finalize(); });

        EXPECT_EQ(Orbanex::LogManager::instance(), nullptr);
        EXPECT_EQ(Orbanex::LogEntry::getAtomicPool().live(), 0u);
        EXPECT_EQ(logtest::countTextLines(dir, "} before finalize ") +
                      handler.count(LogEventHandler::LOG_ENTRY_LOST),
                  static_cast<size_t>(STATEMENTS));
    }
}

// With no logger thread to take it, a statement through a logger the application kept takes no
// entry, is dropped and counted at its call, and queues nothing; also on a thread without memory,
// where it is no loss. Nothing of it reaches the files of a later configuration.
TEST_F(OutOfMemoryThreads, WithoutALoggerThreadAStatementTakesNoEntryAndIsCountedDropped) {
    constexpr int STATEMENTS = 20000;
    enum class When { BEFORE_CONFIGURE, OUTPUTS_OFF, AFTER_FINALIZE };
    struct Case {
        const char* name;
        When when;
        bool initialising;  // else another thread
        bool fail;          // its allocations fail
    };
    const Case cases[] = {
        {"before configure, initialising", When::BEFORE_CONFIGURE, true, false},
        {"before configure, other without memory", When::BEFORE_CONFIGURE, false, true},
        {"outputs off, other", When::OUTPUTS_OFF, false, false},
        {"outputs off, initialising without memory", When::OUTPUTS_OFF, true, true},
        {"after finalize, other", When::AFTER_FINALIZE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (Orbanex::LogManager::instance() == nullptr) Orbanex::LoggingInit::initialize();
        logtest::TempDir dir;
        logtest::CountingHandler handler;
        Orbanex::LogManager& manager = *Orbanex::LogManager::instance();
        manager.registerHandler(handler);
        Orbanex::Logger* const kept = manager.getLog("API", Orbanex::LogLevel::LOGDEBUG);
        if (c.when == When::OUTPUTS_OFF) {
            ::testing::internal::CaptureStdout();
            manager.configure(dir.path(), "ZURAV", 1048576, 0, false, false, 1048576, false, false,
                              false, 128, 1000000000, "");
            ::testing::internal::GetCapturedStdout();
        }
        if (c.when == When::AFTER_FINALIZE) Orbanex::LoggingInit::finalize();
        const auto& pool = Orbanex::LogEntry::getAtomicPool();
        const size_t outstanding = pool.live() - pool.size();
        const uint64_t dropped = Orbanex::LogManager::entriesDropped();

        onThread(c.initialising, c.fail, [kept] {
            for (int i = 0; i < STATEMENTS; ++i) {
                kept->log(Orbanex::LogLevel::LOGINFO, "f.cpp", 1, "f", "no taker");
            }
        });
        EXPECT_EQ(Orbanex::LogManager::entriesDropped() - dropped,
                  static_cast<uint64_t>(STATEMENTS));
        EXPECT_EQ(pool.live() - pool.size(), outstanding) << "entries held by the queue";
        EXPECT_EQ(handler.count(LogEventHandler::LOG_ENTRY_LOST), 0);

        if (c.when == When::AFTER_FINALIZE) continue;
        configure(dir, handler);
        EXPECT_EQ(finalizeAndCount(dir, "} no taker"), 0u);
    }
}

// Flushes and waits, again and again, until stopped: some flush is on its way through whatever
// the manager does meanwhile.
class FlushingThread {
  public:
    explicit FlushingThread(Orbanex::LogManager& manager)
        : _thread([this, &manager] {
              while (!_stop.load()) manager.flushAndWait();
          }) {}
    ~FlushingThread() { stop(); }
    void stop() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }

  private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// A restart whose n-th allocation fails, for every n it makes, while other threads log through a
// kept logger and flush: whatever step fails, the manager is left as it ran or without a logger
// thread. The flush on its way returns, and so does a later one; every statement is written,
// dropped and counted, or reported lost; and the next configure starts afresh.
TEST_F(OutOfMemoryThreads, RestartFailingAtAnyAllocationLeavesNoFlushWaitingNorStatementUncounted) {
    constexpr int THREADS = 2;
    const auto start = [](const logtest::TempDir& where) {
        return Orbanex::LogManager::instance()->configure(where.path(), "ZURAV", 1048576, 0, false,
                                                          false, 1048576, false, true, false, 128,
                                                          1000000000, "");
    };
    int threw = 0;
    bool pastTheEnd = false;
    for (long n = 0; !pastTheEnd; ++n) {
        SCOPED_TRACE(n);
        if (Orbanex::LogManager::instance() == nullptr) Orbanex::LoggingInit::initialize();
        Orbanex::LogManager& manager = *Orbanex::LogManager::instance();
        logtest::TempDir dir;
        logtest::CountingHandler handler;
        manager.registerHandler(handler);
        ASSERT_TRUE(start(dir));
        Orbanex::Logger* const kept = manager.getLog("API", Orbanex::LogLevel::LOGDEBUG);
        const uint64_t droppedBefore = Orbanex::LogManager::entriesDropped();
        logtest::LoggingThreads threads(kept, THREADS, "kept");
        // Before the restart the manager knows their threads' names and has filled its ring of
        // 64 recent errors, so what it writes of theirs during the restart takes no memory: the
        // n-th allocation is the same step in every run.
        threads.waitStarted();
        threads.waitCalls(64);
        manager.flushAndWait();
        FlushingThread flushing(manager);
        {
            const nomemory::FailingOnce failing(n);
            try {
                start(dir);
            } catch (const std::bad_alloc&) {
                ++threw;
            }
            pastTheEnd = !failing.came();
        }
        EXPECT_EQ(kept->isEnabled(), manager.impl().isRunning());
        threads.waitCalls(THREADS * 10);
        logtest::returnsInTime("the flushes through the restart", [&] { flushing.stop(); });
        logtest::returnsInTime("a later flush", [&] { manager.flushAndWait(); });
        const size_t calls = threads.stop();

        ASSERT_TRUE(start(dir));
        kept->log(Orbanex::LogLevel::LOGINFO, "f.cpp", 1, "f", "started afresh");
        EXPECT_EQ(finalizeAndCount(dir, "} kept") + handler.count(LogEventHandler::LOG_ENTRY_LOST) +
                      (Orbanex::LogManager::entriesDropped() - droppedBefore),
                  calls);
        EXPECT_EQ(logtest::countTextLines(dir, "} started afresh"), 1u);
    }
    EXPECT_GT(threw, 0);
}

}  // namespace
