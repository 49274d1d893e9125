#pragma once

#include <pthread.h>

namespace Orbanex {

// Holds a pthread mutex for its scope. The library's process-wide mutexes are plain pthread ones,
// initialised statically and never destroyed, so they work from a process's first call to its
// last and can be taken around fork(); locked and unlocked by one thread, neither call fails.
class PthreadMutexLock {
  public:
    explicit PthreadMutexLock(pthread_mutex_t& mutex) : _mutex(mutex) {
        ::pthread_mutex_lock(&_mutex);
    }
    ~PthreadMutexLock() { ::pthread_mutex_unlock(&_mutex); }
    PthreadMutexLock(const PthreadMutexLock&) = delete;
    PthreadMutexLock& operator=(const PthreadMutexLock&) = delete;

  private:
    pthread_mutex_t& _mutex;
};

}  // namespace Orbanex
