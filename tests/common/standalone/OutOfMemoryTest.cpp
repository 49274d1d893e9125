// The common layer's shut-down on a thread that finds no memory: the global operator new is
// replaced so that a chosen thread's allocations fail; a process of its own, so that nothing has
// used the layer's registries before.

#include <gtest/gtest.h>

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
