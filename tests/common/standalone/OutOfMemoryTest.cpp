// The common layer's shut-down on a thread that finds no memory: the global operator new is
// replaced so that a chosen thread's allocations fail; a process of its own, so that nothing has
// used the layer's registries before.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <new>
#include <string>
#include <thread>

#include "common/CommonInit.h"
#include "common/ThreadRegistry.h"
#include "support/NoMemory.h"

// The call-site tracker, which nothing of the layer uses between start-up and shut-down, is
// among what finalize() stops.
TEST(CommonInit, FinalizeCompletesWithoutMemory) {
    Orbanex::CommonInit::initialize();
    Orbanex::ThreadRegistry::registerThread("ZURAV");
    bool threw = false;
    {
        const nomemory::Failing failing;
        try {
            Orbanex::CommonInit::finalize();
        } catch (...) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
}

// A thread that registers its name while every allocation of its own fails, the C library's
// included: the registration fails as any allocation of the layer does, and the thread lives on;
// once memory returns it registers, and its record is marked ended when it ends.
TEST(ThreadRegistry, AThreadWithoutMemoryIsRefusedItsNameAndLivesOn) {
    bool threw = false;
    std::string starved;
    std::string fed;
    pthread_t tid{};
    uint64_t serial = 0;
    std::thread([&] {
        {
            const nomemory::Failing failing;
            try {
                Orbanex::ThreadRegistry::registerThread("starved");
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        starved = Orbanex::ThreadRegistry::getName(::pthread_self());
        Orbanex::ThreadRegistry::registerThread("fed");
        fed = Orbanex::ThreadRegistry::getName(::pthread_self());
        tid = ::pthread_self();
        serial = Orbanex::ThreadRegistry::threadSerial();
    }).join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(starved, "N/A");
    EXPECT_EQ(fed, "fed");
    EXPECT_EQ(Orbanex::ThreadRegistry::getName(tid, serial), "fed");
    EXPECT_EQ(Orbanex::ThreadRegistry::getName(tid), "N/A") << "the ended thread keeps its name";
}
