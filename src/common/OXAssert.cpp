/*
 * Reports a failed OX_ASSERT: both overloads end in one writer that prints the location, the
 * condition and, when given, the reader's text on standard error, then aborts.
 */
#include "common/OXAssert.h"

#include <cstdio>
#include <cstdlib>

namespace Orbanex {

void assertFailed(const char* condition, const char* file, int line,
                  const char* function) noexcept {
    assertFailed(condition, nullptr, file, line, function);
}

void assertFailed(const char* condition, const char* what, const char* file, int line,
                  const char* function) noexcept {
    // stdio rather than iostreams: this may run during static initialisation or teardown.
    if (what == nullptr) {
        std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function,
                     condition);
    } else {
        std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed: %s\n", file, line, function,
                     condition, what);
    }
    // abort does not flush stdio streams, so the line is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace Orbanex
