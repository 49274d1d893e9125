/*
 * Writes the binary message log, framing catalogue messages into records and appending each to a
 * file that is opened, rolled, padded and reopened as records arrive. write() takes a ready-made
 * record. It reopens a missing file at most once a second, rolls before the size limit, pads up to
 * a sync boundary, then hands the bytes to writeNoRoll(), which sends them through the replaceable
 * gWrite function via writeWhole(). A write error closes the descriptor and stamps
 * _lastOpenAttempt, and reportFailure() logs only the first failure until a file opens again. The
 * events LOG_ROLLED and LOG_ENTRY_LOST go to a LogEventHandlers list that guards itself with one
 * process-wide mutex.
 */
#include "logging/BinaryLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "catalogue/OXProtocol.h"
#include "common/PthreadMutexLock.h"
#include "common/TimeUtil.h"
#include "framework/CodecError.h"
#include "framework/FastCodec.h"
#include "framework/MsgControl.h"
#include "framework/MsgHead.h"
#include "logging/Log.h"
#include "logging/MessagingLogUtils.h"

OX_LOG_DECLARE_LOGGER("BinaryLog")

namespace Orbanex {

namespace {
// Files of one base name a process may open within one second before giving up.
constexpr int MAX_NAME_SUFFIX = 1000;

// A plain function, so that it fits the atomic pointer and setWriteFunction(nullptr) can put it
// back.
ssize_t systemWrite(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

// writeNoRoll() loads this once per record, so a swap takes effect from the next record and never
// in the middle of one.
std::atomic<BinaryLog::WriteFunction> gWrite{&systemWrite};

// The mutex of every LogEventHandlers (see there). Constant-initialised and never destroyed.
pthread_mutex_t gHandlersMutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

LogEventHandler::~LogEventHandler() = default;

LogEventHandlers::LogEventHandlers() : _list(std::make_shared<const List>()) {}

// Copy-on-write: a snapshot held by notify() keeps the old list alive and unchanged while it
// iterates. Duplicates are not checked, so a handler added twice hears each event twice.
void LogEventHandlers::add(LogEventHandler& handler) {
    const PthreadMutexLock lock(gHandlersMutex);
    auto grown = std::make_shared<List>(*_list);
    grown->push_back(&handler);
    _list = std::move(grown);
}

void LogEventHandlers::notify(int event) const {
    std::shared_ptr<const List> snapshot;
    {
        const PthreadMutexLock lock(gHandlersMutex);
        snapshot = _list;
    }
    // Outside the lock, so a handler may call add() without deadlocking.
    for (LogEventHandler* h : *snapshot) h->onLogEvent(event);
}

size_t LogEventHandlers::size() const {
    const PthreadMutexLock lock(gHandlersMutex);
    return _list->size();
}

// Leaves the mutex held across fork(); unlockAfterFork() must follow in both parent and child.
void LogEventHandlers::lockForFork() { ::pthread_mutex_lock(&gHandlersMutex); }

void LogEventHandlers::unlockAfterFork() { ::pthread_mutex_unlock(&gHandlersMutex); }

std::string BinaryLog::getLogFilename(const std::string& basename, const std::string& ext) {
    char when[32];
    TimeUtil::formatString(TimeUtil::now(), when, sizeof when, true, false, '\0', '.', '\0', true);
    return basename + "." + when + ext;
}

// O_EXCL makes an existing name fail with EEXIST instead of being reused. Each EEXIST moves on to
// the next suffix ("stem.dat", then "stem-1.dat", ...), and any other result returns at once.
// After 1000 collisions the result is -1, errno is EEXIST, and filename is "stem-999.dat".
int BinaryLog::createLogFile(const std::string& basename, const std::string& ext, mode_t mode,
                             std::string& filename) {
    const std::string stem = getLogFilename(basename, "");
    for (int n = 0; n < MAX_NAME_SUFFIX; ++n) {
        filename = n == 0 ? stem + ext : stem + "-" + std::to_string(n) + ext;
        const int fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd != -1 || errno != EEXIST) return fd;
    }
    return -1;
}

BinaryLog::WriteFunction BinaryLog::setWriteFunction(WriteFunction fn) {
    // The previous function is returned so a test can restore it.
    return gWrite.exchange(fn != nullptr ? fn : &systemWrite);
}

// _enable starts false, so write() does nothing until configure(). The 1048576-byte limit stands
// until configure() replaces it.
BinaryLog::BinaryLog()
    : _maxFileSize(1048576),
      _currFileSize(0),
      _syncSize(0),
      _minPadSize(MIN_PAD_SIZE),
      _rollover(true),
      _enable(false),
      _preamble(false),
      _fd(-1),
      _lastOpenAttempt(0),
      _failureReported(false),
      _maxWriteTime(0),
      _record(new char[MAX_RECORD_SIZE]),
      _padRecord(new char[MAX_PAD_RECORD_SIZE]) {}

BinaryLog::~BinaryLog() { closeFile(); }

bool BinaryLog::configure(const std::string& basename, size_t maxFileSize, size_t syncSize,
                          bool rollover, bool enable, bool preamble) {
    // Writes the closing record of any previous file and disables the log, so a refused sync size
    // leaves it disabled.
    close();
    // A pad record cannot be shorter than its header, and its padding must fit a message block.
    if (syncSize != 0 && (syncSize < MIN_PAD_SIZE || syncSize > MAX_SYNC_SIZE)) {
        std::cerr << "Error: binary log sync size " << syncSize << " is outside " << MIN_PAD_SIZE
                  << " to " << MAX_SYNC_SIZE << "." << std::endl;
        return false;
    }
    _basename = basename;
    _rollover = rollover;
    _preamble = preamble;
    // KiB to bytes: 1024 gives 1048576.
    _maxFileSize = maxFileSize * 1024;
    _syncSize = syncSize;
    _enable = enable;
    _failureReported = false;
    // Without a file the log stays enabled: a later record opens one (see reopen()).
    return openFile();
}

void BinaryLog::close() {
    closeFile();
    _enable = false;
}

void BinaryLog::abandon() {
    if (_fd != -1) ::close(_fd);
    _fd = -1;
    _currFileSize = 0;
    _enable = false;
}

// A record dropped for want of a file, or lost to an exception from roll() or padding, is reported
// to the handlers.
void BinaryLog::write(const char* data, size_t size) {
    if (!_enable) return;
    bool written = false;
    try {
        if (_fd == -1) reopen();
        // The limit counts as reached when equal: at limit 1048576 with 1048500 bytes written, a
        // 76-byte record rolls first. Rolling comes before padding because a new file starts at
        // offset 0, where padFor() never pads.
        if (_fd != -1 && _rollover && _currFileSize + size >= _maxFileSize) roll();
        padFor(size);
        written = writeNoRoll(data, size);
    } catch (const std::exception&) {
        std::cerr << "Failed to write to the log file " << std::endl;
    }
    if (!written) _handlers.notify(LogEventHandler::LOG_ENTRY_LOST);
}

void BinaryLog::reopen() {
    const Timestamp_t now = TimeUtil::now();
    // A clock set back counts as time passed: the log never waits for it to catch up.
    if (now >= _lastOpenAttempt && now - _lastOpenAttempt < TimeUtil::ONE_SEC) return;
    // Only a successful open is announced.
    if (openFile()) _handlers.notify(LogEventHandler::LOG_ROLLED);
}

size_t BinaryLog::frameMessage(const ShpMessage& msg, Timestamp_t nsecs, char* buffer,
                               size_t maxsize) {
    const size_t limit = maxsize < MAX_RECORD_SIZE ? maxsize : MAX_RECORD_SIZE;
    if (limit <= Tarvik::MsgHead::SIZE)
        throw Tarvik::EncodeError("BinaryLog: no room for a record");
    // The body is encoded first, after the header's room, because the header's length depends on
    // the body's size; the header then fills the first bytes.
    Tarvik::FastCodec body(buffer + Tarvik::MsgHead::SIZE, buffer + limit);
    msg->getControl()->write(body);
    Tarvik::MsgHead head;
    // For example, a 20-byte body gives length 30 (the header's layout says 10 + body) and a
    // 32-byte record.
    head.length = static_cast<uint16_t>(body.size() + Tarvik::MsgHead::LENGTH_OVERHEAD);
    head.id = msg->getMsgType();
    head.nsecs = nsecs;
    Tarvik::FastCodec out(buffer, buffer + Tarvik::MsgHead::SIZE);
    head.write(out);
    return Tarvik::MsgHead::SIZE + body.size();
}

// No file check here: writeNoRoll() returns false without a descriptor, and that result is
// ignored.
void BinaryLog::writeMessage(const ShpMessage& msg) {
    const size_t size = frameMessage(msg, TimeUtil::now(), _record.get(), MAX_RECORD_SIZE);
    padFor(size);
    writeNoRoll(_record.get(), size);
}

// Example with syncSize 1024 and size 1000, so room is 24. A 20-byte record needs 20 + 14 > 24 and
// gets a pad first. A 10-byte record fits and leaves exactly 14 bytes, room for a pad. At size
// 1015 (room 9 < 14) the pad runs on to 2048.
void BinaryLog::padFor(size_t size) {
    if (_fd == -1 || _syncSize == 0) return;
    // Bytes to the next boundary; a whole interval on a boundary, where a record starts an
    // interval whatever its size.
    const size_t room = _syncSize - _currFileSize % _syncSize;
    if (room != _syncSize && (room < _minPadSize || size + _minPadSize > room)) pad();
}

void BinaryLog::pad() {
    if (_syncSize == 0 || _fd == -1) return;
    // The next multiple of _syncSize strictly above the current size.
    size_t boundary = _currFileSize - _currFileSize % _syncSize + _syncSize;
    if (boundary - _currFileSize < _minPadSize) boundary += _syncSize;
    // The pad record is _minPadSize plus count bytes, so it ends exactly on the boundary. At 1000
    // of 1024: count 10 and a 24-byte pad. At 1015: 2048 - 1015 - 14 = 1019, a 1033-byte pad.
    const size_t count = boundary - _currFileSize - _minPadSize;
    ShpMessage msg = Message::createMessage(CALLSITE, PadMessage::ID);
    const std::string padding(count, 'x');
    static_cast<PadMessage*>(msg->getPayload())->padding.assign(padding.data(), count);
    // A buffer of its own: the record that the pad goes before may be waiting in _record.
    const size_t size = frameMessage(msg, TimeUtil::now(), _padRecord.get(), MAX_PAD_RECORD_SIZE);
    writeNoRoll(_padRecord.get(), size);
}

// Example: a 100-byte record whose first write takes 60 bytes and whose second fails with ENOSPC
// is cut back to keep, and ENOSPC is returned. A write returning 0 yields EIO.
int BinaryLog::writeWhole(WriteFunction fn, int fd, const char* data, size_t size, size_t keep,
                          const std::string& filename) {
    size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = fn(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // No progress counts as an error, so the loop cannot spin.
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    // Some of the bytes reached the file: cut them back, so the file ends where it ended.
    if (error != 0 && done != 0 && ::ftruncate(fd, static_cast<off_t>(keep)) != 0) {
        std::cerr << "Failed to cut back a partial write of '" << filename << "'" << std::endl;
    }
    return error;
}

bool BinaryLog::writeNoRoll(const char* data, size_t size) {
    if (_fd == -1) return false;
    const Timestamp_t start = TimeUtil::now();
    // The elapsed time covers the whole record, including partial writes and retries;
    // MaxWriteTime() reports the longest.
    const int error = writeWhole(gWrite.load(), _fd, data, size, _currFileSize, _filename);
    const Timestamp_t elapsed = TimeUtil::now() - start;
    if (elapsed > _maxWriteTime) _maxWriteTime = elapsed;
    if (error == 0) {
        _currFileSize += size;
        return true;
    }
    ::close(_fd);
    _fd = -1;
    // The next attempt to open a file comes a second from now, not with the next record.
    _lastOpenAttempt = TimeUtil::now();
    const std::string text = error == ENOSPC ? "File system is full. Could not write log file '" +
                                                   _filename + "'. Closing."
                                             : "Error writing to log file: '" + _filename + "'.";
    if (reportFailure(error == ENOSPC, text)) std::cerr << text << std::endl;
    return false;
}

// The flag is cleared when a file opens and when configure() runs, so each outage gets one report.
bool BinaryLog::reportFailure(bool critical, const std::string& text) {
    if (_failureReported) return false;
    _failureReported = true;
    if (critical) {
        OX_LOG_CRITICAL(text);
    } else {
        OX_LOG_ERROR(text);
    }
    return true;
}

bool BinaryLog::openFile() {
    // Each file counts its own size and sync boundaries from its start.
    _currFileSize = 0;
    // Stamped whether or not the open succeeds, so reopen() waits a second after a failed attempt
    // too.
    _lastOpenAttempt = TimeUtil::now();
    _fd = createLogFile(_basename, ".dat", 0744, _filename);
    if (_fd == -1) {
        const std::string text = "Error: Failed to open log file '" + _filename +
                                 "': " + std::system_category().message(errno);
        if (reportFailure(true, text)) std::cerr << text << "\n" << std::endl;
        return false;
    }
    if (_preamble) {
        try {
            // A write failure inside the preamble closes _fd without throwing, which the check
            // below catches.
            writePreamble();
        } catch (const std::exception& e) {
            // Without the catalogue there are no records to write: no file either.
            std::cerr << "Error: Failed to start log file '" << _filename << "': " << e.what()
                      << std::endl;
            if (_fd != -1) ::close(_fd);
            _fd = -1;
        }
        // A preamble that could not be written (the write closed the file) leaves no file.
        if (_fd == -1) {
            ::unlink(_filename.c_str());
            _currFileSize = 0;
            return false;
        }
    }
    _failureReported = false;
    return true;
}

void BinaryLog::writePreamble() {
    // The version record carries the sync interval.
    writeMessage(getVersionMessage(static_cast<int>(_syncSize)));
    writeMessage(getProtocolDefinitionMessage());
}

void BinaryLog::writePostscript() {
    // The closing record: an empty ProtocolDefinitionMessage, padded but never rolled.
    writeMessage(Message::createMessage(CALLSITE, ProtocolDefinitionMessage::ID));
}

// A failed postscript write closes _fd itself, hence the second check before close.
void BinaryLog::closeFile() {
    if (_fd == -1) return;
    try {
        writePostscript();
    } catch (const std::exception&) {
        std::cerr << "Failed to write to the log file " << std::endl;
    }
    flush();
    if (_fd != -1) ::close(_fd);
    _fd = -1;
    _currFileSize = 0;
}

// LOG_ROLLED is sent even when the open failed; later records are then dropped until reopen()
// succeeds.
void BinaryLog::roll() {
    closeFile();
    openFile();
    _handlers.notify(LogEventHandler::LOG_ROLLED);
}

// Closes without a closing record, then deletes the current file; returns the result of ::remove,
// 0 or -1.
int BinaryLog::remove() {
    if (_fd != -1) {
        ::close(_fd);
        _fd = -1;
    }
    return remove(_filename);
}

int BinaryLog::remove(const std::string& name) { return ::remove(name.c_str()); }

}  // namespace Orbanex
