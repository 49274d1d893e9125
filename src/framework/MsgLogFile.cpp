/*
 * Reads back a binary record log by mapping it read-only, and writes it through msgWrite.
 * MsgLogFile::open builds the object, map() opens, checks and maps the file, and decode() checks
 * that a record lies whole in the mapping before a MsgControl reads its body through a FastCodec.
 * MsgIterator borrows the file and holds a pointer into the mapping plus a copy of the current
 * header. operator++ steps by the cached header's record size, while seekpos and seeklast scan
 * byte by byte for headers that pass a time window taken from offset 0 and a protocol id lookup.
 * close() must not run while an iterator is in use.
 */
#include "framework/MsgLogFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "common/OXAssert.h"
#include "framework/CodecError.h"
#include "framework/FastCodec.h"
#include "framework/MsgControl.h"
#include "framework/MsgProtocol.h"

namespace Tarvik {

// headerAt copies raw file bytes into MsgHead with memcpy, so its fields come out right only when
// the host byte order matches the file's little-endian layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "record headers are copied from the file as they lie");

namespace {

// begin() and end() of an empty file: not null, so that an open empty file differs from a closed
// one, and never dereferenced.
char emptyFile[1];

constexpr int64_t NANOS_PER_SEC = 1000000000LL;
// The plausibility window around the first record's time stamp.
constexpr int64_t WINDOW_BEFORE = 3600LL * NANOS_PER_SEC;
// 601200 s is 167 hours, so records written up to a week after the first still count as plausible.
constexpr int64_t WINDOW_AFTER = 601200LL * NANOS_PER_SEC;
// Candidate offsets a search looks at.
constexpr uint64_t SEARCH_SPAN = 65536;

// Bytes a record whose length field is n occupies, its header included.
constexpr uint64_t recordSize(uint16_t n) { return static_cast<uint64_t>(n) + 2; }

}  // namespace

// --- MsgLogFile --------------------------------------------------------------------------------

MsgLogFile::MsgLogFile(const char* filename, MsgProtocol* proto)
    : _mmap(nullptr),
      _mmfd(-1),
      _mmsize(0),
      _begin(nullptr),
      _end(nullptr),
      _filename(filename),
      _protocol(nullptr) {
    // The protocol is kept only on success, so a file that failed to open has a null protocol,
    // just as after close().
    if (map(filename)) _protocol = proto;
}

MsgLogFile::~MsgLogFile() { close(); }

MsgLogFile* MsgLogFile::open(const char* filename, MsgProtocol* proto) {
    // Both pointers must be non-null: a null filename would be passed to ::open, and a null proto
    // would leave plausible() and decode() without a protocol.
    OX_ASSERT(filename != 0 && proto != 0);
    MsgLogFile* file = new MsgLogFile(filename, proto);
    if (!file->is_open()) {
        // The errno set by map() is saved across delete, because the destructor and the
        // deallocation may overwrite it before the caller reads the reason.
        const int error = errno;
        delete file;
        errno = error;
        return nullptr;
    }
    return file;
}

bool MsgLogFile::map(const char* filename) {
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    // Only a regular file is records: a directory opens for reading too, and its size is not
    // one of bytes to map.
    struct stat st;
    // The first failing check wins: an fstat error, then a directory as EISDIR, then any other
    // non-regular file as EINVAL.
    const int error = ::fstat(fd, &st) != 0  ? errno
                      : S_ISDIR(st.st_mode)  ? EISDIR
                      : !S_ISREG(st.st_mode) ? EINVAL
                                             : 0;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return false;
    }
    const off_t size = st.st_size;
    // mmap refuses a zero length, so an empty file keeps only its descriptor: is_open() is true
    // and begin() == end() == emptyFile.
    if (size == 0) {
        _mmfd = fd;
        _begin = _end = emptyFile;
        return true;
    }
    void* addr = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        const int mapError = errno;
        ::close(fd);
        errno = mapError;
        return false;
    }
    _mmap = addr;
    _mmfd = fd;
    _mmsize = static_cast<size_t>(size);
    _begin = static_cast<char*>(addr);
    _end = _begin + _mmsize;
    return true;
}

// Every field goes back to the closed state, so a second call, such as the destructor after an
// explicit close(), releases nothing twice.
void MsgLogFile::close() {
    if (_mmap != nullptr) ::munmap(_mmap, _mmsize);
    if (_mmfd != -1) ::close(_mmfd);
    _mmap = nullptr;
    _mmfd = -1;
    _mmsize = 0;
    _begin = nullptr;
    _end = nullptr;
    _protocol = nullptr;
}

MsgControl* MsgLogFile::decode(char* block, size_t maxsize, const MsgHead& hdr,
                               char* encoded) const {
    OX_ASSERT(block != 0 && maxsize > 0);
    OX_ASSERT(encoded != 0);
    OX_ASSERT(is_open());
    OX_ASSERT(_begin <= encoded && encoded < _end);

    // The 64-bit count of bytes from encoded to the end of the mapping. Example: a length of 30
    // needs 32 bytes, so 31 bytes left fails.
    const uint64_t left = static_cast<uint64_t>(_end - encoded);
    if (hdr.length < MsgHead::LENGTH_OVERHEAD || recordSize(hdr.length) > left) {
        throw DecodeError("MsgLogFile: record of length " + std::to_string(hdr.length) +
                          " at offset " + std::to_string(encoded - _begin) +
                          " does not lie whole inside '" + _filename + "'");
    }
    // The whole length field is compared with the block size, so a block must be at least as large
    // as the encoded length.
    if (hdr.length > maxsize) {
        throw DecodeError("MsgLogFile: record of length " + std::to_string(hdr.length) +
                          " does not fit a block of " + std::to_string(maxsize) + " bytes");
    }
    // An empty body is no message.
    if (hdr.length == MsgHead::LENGTH_OVERHEAD) return nullptr;

    // An id unknown to the protocol throws here, before any body byte is read.
    MsgControl* control =
        MsgControl::initialize("MsgLogFile::decode", block, maxsize, nullptr, _protocol, hdr.id);
    // The codec's range is exactly the body. With a length of 30 it covers record bytes 12 to 31,
    // so a read past the body fails instead of reaching the next record.
    FastCodec codec(encoded + MsgHead::SIZE, encoded + recordSize(hdr.length));
    control->read(codec);
    // A body with bytes left over was not one message of this type.
    if (codec.remaining() != 0) {
        throw DecodeError("MsgLogFile: record at offset " + std::to_string(encoded - _begin) +
                          " has " + std::to_string(codec.remaining()) +
                          " bytes left over after its message");
    }
    return control;
}

// --- MsgIterator -------------------------------------------------------------------------------

MsgIterator::MsgIterator(MsgLogFile* file) : _file(file), _cur(nullptr), _hdr() {
    OX_ASSERT(_file != 0);
    OX_ASSERT(_file->end());
    positionAt(0);
}

MsgIterator::~MsgIterator() = default;

uint64_t MsgIterator::fileSize() const {
    return static_cast<uint64_t>(_file->end() - _file->begin());
}

void MsgIterator::headerAt(uint64_t off, MsgHead& hdr) const {
    std::memcpy(&hdr, _file->begin() + off, MsgHead::SIZE);
}

bool MsgIterator::wholeRecordAt(uint64_t off, MsgHead& hdr) const {
    const uint64_t size = fileSize();
    // off > size is tested first so that size - off cannot wrap around as an unsigned value.
    if (off > size || size - off < MsgHead::SIZE) return false;
    headerAt(off, hdr);
    // The length must exceed the overhead, so a header with an empty body counts as a record that
    // is not whole.
    return hdr.length > MsgHead::LENGTH_OVERHEAD && recordSize(hdr.length) <= size - off;
}

void MsgIterator::positionAt(uint64_t off) {
    MsgHead hdr;
    if (wholeRecordAt(off, hdr)) {
        _cur = _file->begin() + off;
        _hdr = hdr;
    } else {
        _cur = nullptr;
    }
}

// A done iterator reports 0, so it compares equal to one standing at offset 0.
int64_t MsgIterator::tell() const { return _cur == nullptr ? 0 : _cur - _file->begin(); }

int MsgIterator::compare(const MsgIterator& other) const {
    const int64_t a = tell();
    const int64_t b = other.tell();
    return a < b ? -1 : a > b ? 1 : 0;
}

void MsgIterator::seek(int64_t pos) {
    _cur = nullptr;
    const uint64_t size = fileSize();
    const uint64_t off = static_cast<uint64_t>(pos);
    // seek checks only that the header fits. Its length field is not validated, so decode() does
    // the bounds checks later.
    if (pos < 0 || off > size || size - off < MsgHead::SIZE) return;
    headerAt(off, _hdr);
    _cur = _file->begin() + off;
}

MsgIterator& MsgIterator::operator++() {
    if (_cur == nullptr) return *this;
    // The next offset is this record's offset plus its size: at 0 with a length of 30, the walk
    // moves to 32.
    positionAt(static_cast<uint64_t>(tell()) + recordSize(_hdr.length));
    return *this;
}

void MsgIterator::getReasonableTimestampBounds(int64_t& lo, int64_t& hi) const {
    MsgHead first;
    headerAt(0, first);
    const int64_t t0 = first.nsecs;
    // Saturated, since t0 comes from the file.
    lo = t0 < INT64_MIN + WINDOW_BEFORE ? INT64_MIN : t0 - WINDOW_BEFORE;
    hi = t0 > INT64_MAX - WINDOW_AFTER ? INT64_MAX : t0 + WINDOW_AFTER;
}

bool MsgIterator::plausible(const MsgHead& hdr, int64_t lo, int64_t hi) const {
    return lo <= hdr.nsecs && hdr.nsecs < hi && _file->protocol()->getDescriptor(hdr.id) != 0;
}

void MsgIterator::seekpos(int64_t pos) {
    _cur = nullptr;
    const uint64_t size = fileSize();
    if (pos < 0 || static_cast<uint64_t>(pos) > size || size < MsgHead::SIZE) return;
    int64_t lo, hi;
    getReasonableTimestampBounds(lo, hi);
    const uint64_t start = static_cast<uint64_t>(pos);
    // p stays below size - 12, so the file's last header position is never a candidate. For size
    // 100 and start 0 the limit is 88.
    const uint64_t limit =
        start + SEARCH_SPAN < size - MsgHead::SIZE ? start + SEARCH_SPAN : size - MsgHead::SIZE;
    for (uint64_t p = start; p < limit; ++p) {
        MsgHead hdr;
        if (!wholeRecordAt(p, hdr) || !plausible(hdr, lo, hi)) continue;
        MsgHead next;
        const uint64_t following = p + recordSize(hdr.length);
        // wholeRecordAt already keeps following within the file. The second header must also fit
        // whole before it can be read.
        if (size - following < MsgHead::SIZE) continue;
        headerAt(following, next);
        if (!plausible(next, lo, hi)) continue;
        _cur = _file->begin() + p;
        _hdr = hdr;
        return;
    }
}

void MsgIterator::seeklast() {
    _cur = nullptr;
    const uint64_t size = fileSize();
    if (size < MsgHead::SIZE) return;
    int64_t lo, hi;
    getReasonableTimestampBounds(lo, hi);
    const uint64_t floor = size > SEARCH_SPAN ? size - SEARCH_SPAN : 0;
    // The downward scan tests the floor before stopping there. When the file is at most 65536
    // bytes the floor is 0, which ends the loop before p can wrap.
    for (uint64_t p = size - MsgHead::SIZE;; --p) {
        MsgHead hdr;
        if (wholeRecordAt(p, hdr) && plausible(hdr, lo, hi)) {
            _cur = _file->begin() + p;
            _hdr = hdr;
            return;
        }
        if (p == floor) return;
    }
}

MsgControl* MsgIterator::decode(char* block, size_t maxsize) {
    OX_ASSERT(_cur != 0);
    return _file->decode(block, maxsize, _hdr, _cur);
}

// --- msgWrite ----------------------------------------------------------------------------------

void msgWrite(char* block, std::ostream& os) {
    MsgControl* control = MsgControl::get(block);
    // A longer body is refused by the codec, before anything is written.
    char record[MsgHead::SIZE + MsgHead::MAX_BODY];
    FastCodec body(record + MsgHead::SIZE, record + sizeof record);
    control->write(body);

    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    MsgHead hdr;
    // The length field counts the body plus the overhead, matching recordSize's two extra bytes on
    // reading.
    hdr.length = static_cast<uint16_t>(body.size() + MsgHead::LENGTH_OVERHEAD);
    hdr.id = control->getId();
    hdr.nsecs = static_cast<int64_t>(now.tv_sec) * NANOS_PER_SEC + now.tv_nsec;
    // The header is written into the front of the same buffer after the body is encoded, so a
    // single os.write emits the whole record.
    FastCodec head(record, record + MsgHead::SIZE);
    hdr.write(head);
    os.write(record, static_cast<std::streamsize>(recordSize(hdr.length)));
}

}  // namespace Tarvik
