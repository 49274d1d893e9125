#pragma once

// How long a test waits for something that must happen: a frame to arrive, a callback to be
// made, a call on another thread to return. Only a fault runs a wait out, so the bound costs
// nothing when all is well; it is sized for the slowest run there is (a sanitizer on two cores
// of a busy machine, where a step of milliseconds can take seconds), so that a slow machine
// never reads as a fault.

#include <chrono>

namespace test_support {

constexpr std::chrono::milliseconds BACKSTOP = std::chrono::seconds(60);
// The same for calls that take milliseconds as an int (poll, epoll_wait, readable).
constexpr int BACKSTOP_MS = static_cast<int>(BACKSTOP.count());

}  // namespace test_support
