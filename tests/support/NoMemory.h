#pragma once

// Allocation failure on a chosen thread: the global operators new and delete are replaced, and
// every allocation of a thread whose nomemory::tls_failing is set fails (nothrow forms return
// null, the others throw std::bad_alloc); or one allocation of a thread, the one that
// nomemory::FailingOnce names. The C library's calloc fails too on a thread whose tls_failing is
// set (the C library takes the memory of its own records with it, such as the registration of a
// thread_local object's destructor), but under ThreadSanitizer. Defines the operators and calloc,
// so it belongs in exactly one source of a test executable of its own (tests/<layer>/standalone/).

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace nomemory {

// Set on a thread: every allocation of that thread fails.
inline thread_local bool tls_failing = false;
// Set on a thread: that many of its allocations succeed, the next one fails, and the later ones
// succeed again. Negative: none is counted.
inline thread_local long tls_failIn = -1;

inline bool fails() {
    if (tls_failing) return true;
    if (tls_failIn < 0) return false;
    return tls_failIn-- == 0;
}

inline void* allocate(size_t size) { return fails() ? nullptr : std::malloc(size != 0 ? size : 1); }
inline void* allocate(size_t size, std::align_val_t align) {
    if (fails()) return nullptr;
    const size_t a = static_cast<size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
template <typename... Align>
void* allocateOrThrow(size_t size, Align... align) {
    void* p = allocate(size, align...);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Sets the calling thread failing for the guard's lifetime.
class Failing {
  public:
    Failing() { tls_failing = true; }
    ~Failing() { tls_failing = false; }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

// For the guard's lifetime, the calling thread's allocation after the next n fails, once.
class FailingOnce {
  public:
    explicit FailingOnce(long n) { tls_failIn = n; }
    ~FailingOnce() { tls_failIn = -1; }
    FailingOnce(const FailingOnce&) = delete;
    FailingOnce& operator=(const FailingOnce&) = delete;

    // Whether the failing allocation has come.
    bool came() const { return tls_failIn < 0; }
};

}  // namespace nomemory

// Not under ThreadSanitizer, whose runtime calls calloc while it starts a thread, before that
// thread can run instrumented code: there the C library's calloc never fails.
#if !defined(__SANITIZE_THREAD__)
extern "C" void* calloc(size_t count, size_t size) noexcept {
    if (nomemory::tls_failing) {
        errno = ENOMEM;
        return nullptr;
    }
    typedef void* (*Calloc)(size_t, size_t);
    static const Calloc next = reinterpret_cast<Calloc>(::dlsym(RTLD_NEXT, "calloc"));
    return next(count, size);
}
#endif

void* operator new(size_t size) { return nomemory::allocateOrThrow(size); }
void* operator new[](size_t size) { return nomemory::allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return nomemory::allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return nomemory::allocate(size);
}
void* operator new(size_t size, std::align_val_t a) { return nomemory::allocateOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return nomemory::allocateOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return nomemory::allocate(size, a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return nomemory::allocate(size, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
