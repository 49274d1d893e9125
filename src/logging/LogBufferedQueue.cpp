#include "logging/LogBufferedQueue.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace Orbanex {

LogEntry ENTRY_FLUSH;
LogEntry ENTRY_ROLL;
LogEntry ENTRY_STOP;
LogEntry ENTRY_BADALLOC;
LogEntry ENTRY_SYNC;

const boost::posix_time::time_duration LogBufferedQueue::TIMEOUT_NOW =
    boost::posix_time::microseconds(1);
const boost::posix_time::time_duration LogBufferedQueue::TIMEOUT_NEVER =
    boost::posix_time::microseconds(0);

namespace {
// The locked stage's first capacity: the most entries it holds without growing.
constexpr size_t FIFO_INITIAL_SLOTS = 1024;

std::atomic<uint64_t> gDropped{0};
}  // namespace

uint64_t LogBufferedQueue::dropped() { return gDropped.load(std::memory_order_relaxed); }

void LogBufferedQueue::countDropped(uint64_t n) {
    gDropped.fetch_add(n, std::memory_order_relaxed);
}

LogBufferedQueue::Fifo::Fifo() : _slots(FIFO_INITIAL_SLOTS), _head(0), _count(0) {}

bool LogBufferedQueue::Fifo::reserve(size_t count) noexcept {
    if (count <= _slots.size()) return true;
    size_t size = _slots.size() * 2;
    while (size < count) size *= 2;
    std::vector<LogEntry*> slots;
    try {
        slots.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < _count; ++i) slots[i] = _slots[(_head + i) & (_slots.size() - 1)];
    _slots.swap(slots);
    _head = 0;
    return true;
}

LogBufferedQueue::LogBufferedQueue(int maxBufferedEntries, Timestamp_t flushTimeout)
    : _maxBufferedEntries(1),
      _flushTimeout(flushTimeout),
      _ownerThread(pthread_self()),
      _lockedSize(0),
      _takenSize(0),
      _open(true),
      _consumerWaits(false) {
    configure(maxBufferedEntries, flushTimeout);
}

LogBufferedQueue::~LogBufferedQueue() {
    // Entries nobody will write still hold pooled memory (and messages): give them back.
    close(true);
}

void LogBufferedQueue::configure(int maxBufferedEntries, Timestamp_t flushTimeout) {
    if (maxBufferedEntries < 0) throw std::length_error("vector::reserve");
    const size_t count = maxBufferedEntries == 0 ? 1 : static_cast<size_t>(maxBufferedEntries);
    // The buffer is the owner's: another thread must not move it under the owner's feet. It grows
    // before any setting changes, so that a failure leaves them as they were.
    if (isOwnerThread()) _writeBuffer.reserve(count);
    _maxBufferedEntries.store(count, std::memory_order_relaxed);
    _flushTimeout.store(flushTimeout, std::memory_order_relaxed);
}

bool LogBufferedQueue::isOwnerThread() const {
    return pthread_equal(pthread_self(), _ownerThread) != 0;
}

LogBufferedQueue::Pushed LogBufferedQueue::push(LogEntry* entry) noexcept {
    if (!isOwnerThread()) return pushLocked(entry, false);
    if (!isOpen()) {
        // Closed by another thread while entries of this one were buffered.
        dropBuffer();
        return Pushed::NO_TAKER;
    }
    try {
        _writeBuffer.push_back(entry);
    } catch (const std::bad_alloc&) {
        // Only a buffer that could not be handed over grows past its reserve.
        return Pushed::NO_MEMORY;
    }
    const bool full = _writeBuffer.size() >= _maxBufferedEntries.load(std::memory_order_relaxed);
    const bool urgent = entry->level == LogLevel::LOGCRITICAL ||
                        entry->level == LogLevel::LOGERROR || entry->level == LogLevel::LOGWARN;
    // Unsigned arithmetic: the difference of two arbitrary time stamps must not overflow.
    const Timestamp_t age =
        static_cast<Timestamp_t>(static_cast<uint64_t>(entry->timestamp) -
                                 static_cast<uint64_t>(_writeBuffer.front()->timestamp));
    if (full || urgent || age > _flushTimeout.load(std::memory_order_relaxed)) handOver();
    return Pushed::QUEUED;
}

LogBufferedQueue::Pushed LogBufferedQueue::pushRequest(LogEntry* entry) noexcept {
    return pushLocked(entry, isOwnerThread());
}

LogBufferedQueue::Pushed LogBufferedQueue::pushLocked(LogEntry* entry, bool behindBuffer) noexcept {
    bool wake;
    {
        boost::unique_lock<boost::mutex> lock(_readMutex);
        if (!_open.load(std::memory_order_relaxed)) {
            lock.unlock();
            if (behindBuffer) dropBuffer();
            return Pushed::NO_TAKER;
        }
        if (behindBuffer && !handOverLocked()) return Pushed::NO_MEMORY;
        if (!_readQueue.push(entry)) return Pushed::NO_MEMORY;
        _lockedSize.store(static_cast<int>(_readQueue.size()), std::memory_order_relaxed);
        wake = takeWaiter();
    }
    if (wake) _itemAvailable.notify_one();
    return Pushed::QUEUED;
}

bool LogBufferedQueue::flush() {
    if (!isOwnerThread() || _writeBuffer.empty()) return true;
    return handOver();
}

bool LogBufferedQueue::takeOverBuffer() { return handOver(); }

bool LogBufferedQueue::handOver() {
    bool wake;
    bool all;
    {
        boost::unique_lock<boost::mutex> lock(_readMutex);
        if (_writeBuffer.empty()) return true;
        if (!_open.load(std::memory_order_relaxed)) {
            // The buffer is the owner's (or, once the owner is done, the caller's): it is dropped
            // outside the lock, which a message let go may need.
            lock.unlock();
            dropBuffer();
            return true;
        }
        const size_t before = _readQueue.size();
        all = handOverLocked();
        if (_readQueue.size() == before) return all;
        wake = takeWaiter();
    }
    if (wake) _itemAvailable.notify_one();
    return all;
}

bool LogBufferedQueue::handOverLocked() noexcept {
    const size_t n = _writeBuffer.size();
    if (n == 0) return true;
    // Room for the whole buffer if memory allows, else for what fits: the entries moved leave
    // the buffer, the others stay in it, so that none is ever queued twice.
    _readQueue.reserve(_readQueue.size() + n);
    const size_t moved = std::min(n, _readQueue.room());
    for (size_t i = 0; i < moved; ++i) _readQueue.push(_writeBuffer[i]);
    _writeBuffer.erase(_writeBuffer.begin(), _writeBuffer.begin() + static_cast<ptrdiff_t>(moved));
    _lockedSize.store(static_cast<int>(_readQueue.size()), std::memory_order_relaxed);
    return moved == n;
}

void LogBufferedQueue::dropBuffer() noexcept {
    if (_writeBuffer.empty()) return;
    uint64_t n = 0;
    for (LogEntry* e : _writeBuffer) {
        n += !isSentinel(e);
        release(e);
    }
    countDropped(n);
    _writeBuffer.clear();
}

void LogBufferedQueue::open() {
    boost::unique_lock<boost::mutex> lock(_readMutex);
    _open.store(true, std::memory_order_relaxed);
}

void LogBufferedQueue::close(bool ownerDone) {
    {
        boost::unique_lock<boost::mutex> lock(_readMutex);
        _open.store(false, std::memory_order_relaxed);
    }
    // Closed, the locked stage is this thread's: no producer adds to it and no consumer runs.
    // Entries are let go outside the lock, which a message let go may need.
    uint64_t n = 0;
    for (Fifo* stage : {&_taken, &_readQueue}) {
        while (!stage->empty()) {
            n += !isSentinel(stage->front());
            release(stage->front());
            stage->pop();
        }
    }
    _takenSize.store(0, std::memory_order_relaxed);
    _lockedSize.store(0, std::memory_order_relaxed);
    countDropped(n);
    if (ownerDone || isOwnerThread()) dropBuffer();
}

void LogBufferedQueue::lockForFork() { _readMutex.lock(); }

void LogBufferedQueue::unlockAfterFork() { _readMutex.unlock(); }

void LogBufferedQueue::afterForkInChild() {
    _open.store(false, std::memory_order_relaxed);
    _readQueue.forget();
    _taken.forget();
    _lockedSize.store(0, std::memory_order_relaxed);
    _takenSize.store(0, std::memory_order_relaxed);
    _consumerWaits = false;
    // Storage reused, not destroyed: the old buffer (or condition) may be caught in the middle of
    // a step of the parent's owner (or of a waiter or notifier), and destroying a condition waits
    // for its waiters. What the old ones hold is left as it is.
    new (&_writeBuffer) std::vector<LogEntry*>();
    new (&_itemAvailable) boost::condition_variable_any();
    _ownerThread = pthread_self();
}

bool LogBufferedQueue::takeWaiter() {
    const bool waiting = _consumerWaits;
    _consumerWaits = false;
    return waiting;
}

bool LogBufferedQueue::tryPop(LogEntry*& entry) { return popImpl(entry, TIMEOUT_NOW); }

bool LogBufferedQueue::waitPop(LogEntry*& entry, Timestamp_t timeout) {
    const boost::posix_time::time_duration d = boost::posix_time::microseconds(timeout / 1000);
    return popImpl(entry, d);
}

bool LogBufferedQueue::waitPop(LogEntry*& entry) { return popImpl(entry, TIMEOUT_NEVER); }

LogEntry* LogBufferedQueue::waitPop() {
    LogEntry* entry = nullptr;
    popImpl(entry, TIMEOUT_NEVER);
    return entry;
}

bool LogBufferedQueue::popImpl(LogEntry*& entry, const boost::posix_time::time_duration& timeout) {
    if (_taken.empty()) {
        boost::unique_lock<boost::mutex> lock(_readMutex);
        if (_readQueue.empty()) {
            if (&timeout == &TIMEOUT_NOW) return false;
            if (&timeout == &TIMEOUT_NEVER) {
                while (_readQueue.empty()) {
                    _consumerWaits = true;
                    _itemAvailable.wait(lock);
                }
            } else {
                const boost::system_time deadline = boost::get_system_time() + timeout;
                _consumerWaits = true;
                _itemAvailable.timed_wait(lock, deadline);
            }
            _consumerWaits = false;
            if (_readQueue.empty()) return false;
        }
        // Everything at once; the pushers keep the empty ring's room.
        _readQueue.swap(_taken);
        _takenSize.store(static_cast<int>(_taken.size()), std::memory_order_relaxed);
        _lockedSize.store(0, std::memory_order_relaxed);
    }
    entry = _taken.front();
    _taken.pop();
    _takenSize.store(static_cast<int>(_taken.size()), std::memory_order_relaxed);
    return true;
}

LogEntry* LogBufferedQueue::acquire() {
    try {
        return new LogEntry;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void LogBufferedQueue::release(LogEntry* entry) {
    if (entry == nullptr || isSentinel(entry)) return;
    entry->shpMsg.reset();
    delete entry;
}

}  // namespace Orbanex
