#include "common/ThreadRegistry.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <system_error>

#include "common/ForkLocks.h"
#include "common/PthreadMutexLock.h"
#include "common/TableFormatter.h"
#include "common/TimeUtil.h"
#include "common/Util.h"

namespace Orbanex {

namespace {

struct Registry {
    MapThreadInfo registry;
    TaskTopicMap topicRegistry;
};

// Guards the registry and the key below; taken around fork() (ForkLocks). Constant-initialised and
// never destroyed, as is the registry once built, so that a thread may end and mark its records at
// any time, after static destruction too.
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
Registry* gRegistry = nullptr;  // under gMutex: null until the first record is made
// The thread-specific key whose destructor marks the records of an ending thread; a registered
// thread's value is the key's own address (any value but null). Made by initialize() or the first
// registration, and kept for good: threads still running hold values of it.
pthread_key_t gEndKey;
bool gEndKeyMade = false;  // under gMutex
std::terminate_handler gPreviousTerminate = nullptr;

// Under gMutex: the registry, built when null (ForkLocks::install() has been called first, outside
// the lock: the registry exists only with the fork handlers in place).
Registry& built() {
    if (gRegistry == nullptr) gRegistry = new Registry;
    return *gRegistry;
}

// Under gMutex: makes the key unless it exists. Throws std::bad_alloc without memory for it, and
// std::system_error when the process has no key left.
void makeEndKey();

ShpThreadInfo& findOrCreate(Registry& r, const std::string& name) {
    ShpThreadInfo& info = r.registry[name];
    if (!info) {
        info.reset(new ThreadInfo);
        info->name = name;
    }
    return info;
}

thread_local uint64_t tls_serial = 0;
std::atomic<uint64_t> gLastSerial{0};

// The name of the first record that matches, or "N/A".
template <class Matches>
const std::string& nameOf(Matches matches) {
    static const std::string NOT_AVAILABLE("N/A");
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return NOT_AVAILABLE;
    for (const auto& entry : gRegistry->registry) {
        if (matches(*entry.second)) return entry.second->name;
    }
    return NOT_AVAILABLE;
}

// Every byte 0xFF marks "no sample yet": the counters read -1 and hasSample is false.
void clearSample(rusage& ru) { std::memset(&ru, 0xFF, sizeof ru); }

bool hasSample(const rusage& ru) { return ru.ru_utime.tv_usec >= 0; }

// The kernel's id of the calling thread.
pid_t currentLwp() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Seconds, a point and the microseconds in six digits; "-1" before the first sample.
std::string cpuTime(const rusage& ru, const timeval& tv) {
    if (!hasSample(ru)) return "-1";
    char buf[32];
    int len = Util::ltoa(static_cast<long>(tv.tv_sec), buf, 10);
    buf[len++] = '.';
    len += Util::ltoa_fixed(static_cast<long>(tv.tv_usec), buf + len, 6, 10, '0');
    return std::string(buf, static_cast<size_t>(len));
}

[[noreturn]] void terminateHandler() {
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception&) {
        } catch (...) {
        }
    }
    ::sleep(1);
    std::abort();
}

// The key's destructor, run when a registered thread ends (after its thread_local destructors,
// while its serial number is still readable). It allocates nothing.
void endOfThread(void*) {
    const uint64_t ended = ThreadRegistry::threadSerial();
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return;
    for (auto& entry : gRegistry->registry) {
        if (entry.second->serial == ended) entry.second->ended = true;
    }
}

void makeEndKey() {
    if (gEndKeyMade) return;
    const int error = ::pthread_key_create(&gEndKey, &endOfThread);
    if (error == ENOMEM) throw std::bad_alloc();
    if (error != 0) {
        throw std::system_error(error, std::system_category(), "ThreadRegistry: no thread key");
    }
    gEndKeyMade = true;
}

}  // namespace

ThreadInfo::ThreadInfo() : lwp(0), tid(0), serial(0), ended(false), active(false) {
    clearSample(ru);
}

void ThreadRegistry::initialize() {
    ForkLocks::install();
    const PthreadMutexLock lock(gMutex);
    makeEndKey();
}

void ThreadRegistry::finalize() {
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return;
    gRegistry->registry.clear();
    gRegistry->topicRegistry.clear();
}

void ThreadRegistry::registerThread(const std::string& name) {
    const uint64_t serial = threadSerial();
    ForkLocks::install();
    const PthreadMutexLock lock(gMutex);
    makeEndKey();
    // The thread's first registration arms the key. Nothing is allocated for it per thread (but for
    // a process with more keys than the system keeps inline, whose failure is reported here).
    if (::pthread_getspecific(gEndKey) == nullptr) {
        if (::pthread_setspecific(gEndKey, &gEndKey) != 0) throw std::bad_alloc();
    }
    ThreadInfo& info = *findOrCreate(built(), name);
    info.lwp = currentLwp();
    info.tid = ::pthread_self();
    info.serial = serial;
    info.ended = false;
    info.active = true;
    clearSample(info.ru);
    info.lastUpdate = "NA";
}

void ThreadRegistry::unregisterThread(const std::string& name) {
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return;
    auto it = gRegistry->registry.find(name);
    if (it != gRegistry->registry.end()) it->second->active = false;
}

void ThreadRegistry::registerTask(const std::string& threadname, const std::string& taskname) {
    ForkLocks::install();
    const PthreadMutexLock lock(gMutex);
    findOrCreate(built(), threadname)->tasks.push_back(taskname);
}

void ThreadRegistry::unregisterTask(const std::string& threadname, const std::string& taskname) {
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return;
    auto it = gRegistry->registry.find(threadname);
    if (it == gRegistry->registry.end()) return;
    ThreadInfo::TaskList& tasks = it->second->tasks;
    auto task = std::find(tasks.begin(), tasks.end(), taskname);
    if (task != tasks.end()) tasks.erase(task);
}

ThreadInfo::TaskList ThreadRegistry::getTasks(const std::string& threadname) {
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return ThreadInfo::TaskList();
    auto it = gRegistry->registry.find(threadname);
    return it == gRegistry->registry.end() ? ThreadInfo::TaskList() : it->second->tasks;
}

void ThreadRegistry::registerQueue(const std::string& topic, const std::string& taskname) {
    ForkLocks::install();
    const PthreadMutexLock lock(gMutex);
    built().topicRegistry.insert(TaskTopicMap::value_type(taskname, topic));
}

const std::string& ThreadRegistry::getName(pthread_t tid) {
    return nameOf([tid](const ThreadInfo& info) {
        return !info.ended && info.serial != 0 && ::pthread_equal(info.tid, tid);
    });
}

const std::string& ThreadRegistry::getName(pthread_t tid, uint64_t serial) {
    return nameOf([tid, serial](const ThreadInfo& info) {
        return serial != 0 && info.serial == serial && ::pthread_equal(info.tid, tid);
    });
}

uint64_t ThreadRegistry::threadSerial() {
    if (tls_serial == 0) tls_serial = gLastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    return tls_serial;
}

int ThreadRegistry::setAffinity(const cpu_set_t& cpus) {
    return ::sched_setaffinity(currentLwp(), sizeof(cpu_set_t), &cpus);
}

int ThreadRegistry::setPriority(int prio) { return ::setpriority(PRIO_PROCESS, 0, -prio); }

std::string ThreadRegistry::dumpDebug(TableFormatter& fmtr) {
    const char* const headers[] = {"name",  "lwp",    "tid",    "core",  "updateTime", "utime",
                                   "stime", "minflt", "majflt", "nvcsw", "nivcsw"};
    for (size_t i = 0; i < std::size(headers); ++i) fmtr.setHeader(i, headers[i]);
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return "Threads";
    size_t row = 0;
    for (const auto& entry : gRegistry->registry) {
        const ThreadInfo& info = *entry.second;
        fmtr.setCell(row, 0, info.displayName.empty() ? info.name : info.displayName);
        fmtr.setCell(row, 1, static_cast<int>(info.lwp));
        fmtr.setCell(row, 2, static_cast<unsigned int>(info.tid));
        fmtr.setCell(row, 4, info.lastUpdate);
        fmtr.setCell(row, 5, cpuTime(info.ru, info.ru.ru_utime));
        fmtr.setCell(row, 6, cpuTime(info.ru, info.ru.ru_stime));
        fmtr.setCell(row, 7, static_cast<long>(info.ru.ru_minflt));
        fmtr.setCell(row, 8, static_cast<long>(info.ru.ru_majflt));
        fmtr.setCell(row, 9, static_cast<long>(info.ru.ru_nvcsw));
        fmtr.setCell(row, 10, static_cast<long>(info.ru.ru_nivcsw));
        ++row;
    }
    return "Threads";
}

void ThreadRegistry::lockForFork() { ::pthread_mutex_lock(&gMutex); }

void ThreadRegistry::unlockAfterFork() { ::pthread_mutex_unlock(&gMutex); }

void ThreadRegistry::afterForkInChild() {
    if (gRegistry == nullptr) return;
    // The calling thread is the child's only one: every other thread's records name a thread the
    // child does not have, whose ids its own threads may get.
    const uint64_t own = tls_serial;
    for (auto& entry : gRegistry->registry) {
        ThreadInfo& info = *entry.second;
        if (info.serial != 0 && info.serial != own) info.ended = true;
    }
}

void ThreadRegistry::installTerminationHandler() {
    gPreviousTerminate = std::set_terminate(terminateHandler);
}

void ThreadRegistry::updateThreadStats(const std::string& name) {
    rusage ru;
    if (::getrusage(RUSAGE_THREAD, &ru) != 0) return;
    char stamp[32];
    TimeUtil::formatString(TimeUtil::now(), stamp, sizeof stamp, true, false, ':', '.', ',', true);
    const PthreadMutexLock lock(gMutex);
    if (gRegistry == nullptr) return;
    auto it = gRegistry->registry.find(name);
    if (it == gRegistry->registry.end()) return;
    it->second->ru = ru;
    it->second->lastUpdate = stamp;
}

}  // namespace Orbanex
