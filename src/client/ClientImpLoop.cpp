#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "api/ImHereMessage.h"
#include "api/MsgFactory.h"
#include "api/RuThereMessage.h"
#include "client/ClientImp.h"
#include "common/TimeUtil.h"
#include "framework/MsgHead.h"
#include "logging/Log.h"

OX_LOG_DECLARE_LOGGER("API")

namespace ZURAV {

using Orbanex::TimeUtil;
using Tarvik::MsgHead;

namespace {

// The wait of one pass in milliseconds: a period rounded up, so that a short one never turns
// into a loop that does not wait at all.
int periodMillis(Timestamp_t nanos) {
    const Timestamp_t millis = (nanos + TimeUtil::ONE_MSEC - 1) / TimeUtil::ONE_MSEC;
    return millis > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                    : static_cast<int>(millis);
}

}  // namespace

void ClientImp::dispatch(bool loop) {
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    setDispatchThread(std::this_thread::get_id());
    // The input is flipped for the whole call, so that a pass that dispatches part of what was
    // read moves nothing; it is compacted once, when the call ends, however it ends.
    struct InputWindow {
        ClientImp& client;
        explicit InputWindow(ClientImp& c) : client(c) { client.openInput(); }
        ~InputWindow() {
            // Work left for the next loop call: an application that calls processEvents() when
            // get()'s descriptors are ready must find them ready, though the server may send
            // nothing more, and one that waits edge-triggered must get a new edge. The pipe is
            // emptied first: on some kernels a write to a pipe that holds bytes, or is full,
            // wakes no edge-triggered waiter; into an empty one it always does.
            if (client.workLeft()) {
                client.emptyWakeups();
                client.notifySelector();
            }
            client.closeInput();
        }
    } window(*this);
    try {
        loopPasses(loop);
    } catch (...) {
        OX_LOG_ERROR("Exception in dispatch");
        recordFailure(APIResult::EXCEPTION_THROWN);
        setDispatchThread(std::thread::id());
        throw;
    }
    setDispatchThread(std::thread::id());
}

void ClientImp::loopPasses(bool loop) {
    Timestamp_t lastRecv = _clock();
    for (;;) {
        bool writing;
        {
            boost::lock_guard<boost::mutex> lock(_sendlock);
            writing = _outbuffer.position() != 0;
        }
        // Work read and not dispatched yet is dispatched before anything more is read, so the
        // buffer never fills with it and an end of stream comes after it. While it waits, or
        // messages of the session's own wait for the handler, the pass does not wait either.
        const bool backlog = inputBacklog();
        const bool pending = backlog || (loopHandler() != nullptr && hasDeferred());
        bool stopping = isStopRequested();
        const Timestamp_t sleepTime = _sleepTime;
        int timeout = stopping || !loop || pending ? 0
                      : sleepTime > 0              ? periodMillis(sleepTime)
                                                   : -1;
        // A login's wait ends at its deadline: judged here, before the pass would wait, and the
        // wait cut to it.
        if (!loginWaitFits(timeout, backlog)) return;
        const PassBudget::Pass work(_budget);
        // What this thread logged may wait in its log buffer until its next log call: handed
        // over once a pass, it reaches the files while the loop waits or works through a
        // backlog.
        Orbanex::LogManager::handOverEntries();

        // poll, not select: no bound on the descriptor numbers. A negative descriptor is not
        // watched.
        pollfd fds[3] = {{_rpipe, POLLIN, 0},
                         {backlog ? -1 : _rsock, POLLIN, 0},
                         {writing ? _wsock : -1, POLLOUT, 0}};
        int n = 0;
        // With input waiting and no output, there is nothing to look at: the stop request and
        // the queue of local messages are flags, read each pass; the wake-ups that stand for
        // them wait in the pipe for the next pass that polls. Messages of the session's own
        // waiting only make the poll look without waiting.
        if (!backlog || writing) {
            do {
                n = ::poll(fds, 3, timeout);
            } while (n < 0 && errno == EINTR);
            if (!stopping) stopping = isStopRequested();
        }
        // Bytes that arrived while the pass did not look at the connection made their edge
        // then, for a loop call that did not read them: a later call that ends the backlog
        // leaves a wake-up for them. A look that finds nothing clears it.
        if (backlog) {
            _unreadMayWait = true;
        } else if (n >= 0 && fds[1].fd >= 0 && fds[1].revents == 0) {
            _unreadMayWait = false;
        }
        const Timestamp_t now = _clock();

        if (n < 0) {
            const int error = errno;
            recordFailure(APIResult::SOCKERR_READING);
            OX_LOG_WARN("Error on calling select(): " << systemError(error));
            return;
        }
        if (loginAnswered()) return;
        if (n == 0 && !pending && (!loop || stopping)) {
            // An application's own loop calls processEvents() at least once a period: on a
            // quiet session (nothing ready) the ping that is due goes out all the same, or the
            // server would have nothing to answer and the application nothing to hear.
            if (!loop && !stopping && _useHeartbeat && pingDue(now)) sendPing(now, TimeUtil::now());
            return;
        }
        // Silence is judged by the bytes read, whatever woke the loop: wake-ups from requests,
        // or a writable connection, must not keep a dead server alive. A connection with bytes
        // ready now, or read and waiting, is not silent; processEvents() and a pending stop
        // never time out. The rule holds during a login too; a login that hears only ping
        // answers is the login's own rule to end (LoginDeadline).
        const Timestamp_t timeoutTime = _timeoutTime;
        if (loop && !stopping && !backlog && fds[1].revents == 0 && timeoutTime > 0 &&
            now - lastRecv > timeoutTime) {
            // Judged on what is ready now, not on what poll() saw: had this thread stalled since
            // then, the bytes that arrived meanwhile (answers to its pings) are read instead.
            if (!connectionReady()) {
                OX_LOG_CRITICAL("Timeout on heartbeats, stopping dispatch.");
                recordFailure(APIResult::TIMEOUT);
                return;
            }
            fds[1].revents = POLLIN;
        }
        // The last ping is the session's, so a ping goes out once a period however often the
        // application calls processEvents(). A wait that ended with nothing ready is a period
        // that ended quiet; a look without waiting is none.
        if (_useHeartbeat && !stopping && ((n == 0 && timeout != 0) || pingDue(now)))
            sendPing(now, TimeUtil::now());
        if (fds[0].revents != 0 && !drainWakeups()) {
            setConnected(false);
            closeSockets();
            return;
        }
        bool handledInput = false;
        if (fds[1].revents != 0) {
            const ReadOutcome outcome = readConnection();
            if (outcome == ReadOutcome::ENDED) return;
            handledInput = outcome == ReadOutcome::DATA;
        }
        // Frames come first in a pass, but while messages of the session's own wait, up to
        // half of the pass is kept for them: a server sending without pause cannot hold them
        // up for good, nor can they hold up the frames.
        if (_batchRest.msg || _inbuffer.hasRemaining()) {
            const size_t queued = loopHandler() != nullptr ? _deferredCount.load() : 0;
            const PassBudget::Reserve own(_budget, std::min(queued, MAX_CALLBACKS_PER_PASS / 2));
            if (decodeMessages() != 0) handledInput = true;
        }
        dispatchDeferred();
        if (fds[2].revents != 0) {
            boost::lock_guard<boost::mutex> lock(_sendlock);
            flushOutBuffer();
        }
        // Frames dispatched count as heard: a server that sent much is not silent while the
        // client works through it.
        if (handledInput) lastRecv = _clock();
        // An accepted login ends the login loop with this pass, not after the next wait, which
        // with heartbeats off would last until the server next sends something.
        if (loginAnswered()) return;
        // processEvents() makes one pass a call: the application's loop gets control back
        // however fast the server sends; what is left waits, get()'s descriptors ready.
        if (!loop) return;
        // A stop made during this pass (a callback's, another thread's, a protocol error's) is
        // looked at before anything more is read. The session's own stop (a failed write, say)
        // lets the work already read be dispatched first; the application's does not: it waits
        // for its next loop call. Messages of the session's own wait for the next loop call in
        // either case: a callback answering each rejection with a request refused again would
        // otherwise hold the stop off for ever.
        if (!stopping) stopping = isStopRequested();
        if (stopping && (!inputBacklog() || applicationStopRequested())) return;
    }
}

bool ClientImp::loginWaitFits(int& timeout, bool backlog) {
    if (!_login.active()) return true;
    // Judged once what was read is dispatched: an answer already read is always taken, however
    // long the frames before it took. A server cannot hold the judgement off, since nothing
    // more is read while a backlog waits.
    if (backlog) return true;
    const Timestamp_t now = _clock();
    Timestamp_t at = now;
    const bool putOff = _login.takePutOff(at);
    const LoginDeadline::Expiry expiry = _login.expired(at);
    if (expiry == LoginDeadline::Expiry::NONE) {
        if (timeout != 0) timeout = _login.capWait(timeout, now);
        return true;
    }
    // Nor is a lack of progress judged while bytes wait in the connection: they may be progress
    // that arrived while this thread was held up. The pass reads them without waiting first.
    if (expiry == LoginDeadline::Expiry::NO_PROGRESS && !putOff && connectionReady()) {
        _login.putOff(now);
        timeout = 0;
        return true;
    }
    const Timestamp_t period = _login.period();
    if (expiry == LoginDeadline::Expiry::NO_PROGRESS) {
        OX_LOG_CRITICAL("Timeout waiting for the login answer: no progress for "
                        << period / TimeUtil::ONE_MSEC << " ms, stopping dispatch.");
    } else {
        OX_LOG_CRITICAL("Timeout waiting for the login answer: "
                        << LoginDeadline::LIMIT_PERIODS * period / TimeUtil::ONE_MSEC
                        << " ms since the request, stopping dispatch.");
    }
    recordFailure(APIResult::TIMEOUT);
    return false;
}

void ClientImp::setDispatchThread(std::thread::id id) {
    boost::lock_guard<boost::mutex> lock(_runlock);
    _dispatchThreadID = id;
}

bool ClientImp::drainWakeups() {
    if (emptyWakeups()) return true;
    // The session holds both ends, so this cannot be an orderly end: never a success.
    OX_LOG_ERROR(
        "Error reading from notification pipe: " << systemError(errno != 0 ? errno : EPIPE));
    recordFailure(APIResult::SOCKERR_READING);
    return false;
}

bool ClientImp::emptyWakeups() {
    // A read shorter than asked for has taken everything, so one read is the rule; nothing to
    // read (EAGAIN) is no failure.
    char bytes[512];
    for (;;) {
        const ssize_t n = ::read(_rpipe, bytes, sizeof bytes);
        if (n == static_cast<ssize_t>(sizeof bytes)) continue;
        if (n > 0) return true;
        if (n == 0) {
            errno = 0;
            return false;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

ClientImp::ReadOutcome ClientImp::readConnection() {
    // Flipped again however the read ends; only an incomplete frame is moved, since the loop
    // reads only once every complete one has been dispatched.
    _inbuffer.compact();
    struct Flip {
        Orbanex::Buffer& buffer;
        ~Flip() { buffer.flip(); }
    } flip{_inbuffer};
    if (_inbuffer.remaining() == 0) {
        recordFailure(APIResult::BUFFER_FULL);
        return ReadOutcome::ENDED;
    }
    ssize_t n;
    do {
        n = ::read(_rsock, _inbuffer.current(), _inbuffer.remaining());
    } while (n < 0 && errno == EINTR);
    // A read that fills the buffer may leave bytes in the connection, which makes no new edge
    // for them: the loop call leaves a wake-up behind for them.
    _unreadMayWait = n > 0 && static_cast<size_t>(n) == _inbuffer.remaining();
    if (n == 0) {
        reportPartialFrame();
        OX_LOG_SUMMARISED(INFO, _warnings.endOfStream, "Socket closed (EOF).");
        recordFailure(APIResult::SOCKERR_CLOSED);
        setConnected(false);
        closeSockets();
        return ReadOutcome::ENDED;
    }
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return ReadOutcome::NOTHING;
        reportPartialFrame();
        OX_LOG_SUMMARISED(ERROR, _warnings.readFailed,
                          "Error reading from socket: '" << systemError(error) << "'");
        recordFailure(APIResult::SOCKERR_READING);
        setConnected(false);
        closeSockets();
        return ReadOutcome::ENDED;
    }
    _inbuffer.advancePosition(static_cast<size_t>(n));
    return ReadOutcome::DATA;
}

bool ClientImp::inputBacklog() const {
    if (_batchRest.msg) return true;
    if (_inbuffer.remaining() < MsgHead::SIZE) return false;
    const size_t length = frameLength(_inbuffer.current());
    return length + 2 <= _inbuffer.remaining() || !acceptedLength(length);
}

void ClientImp::dispatchDeferred() {
    // One message at a time out of the queue under the lock, its handling outside it: a
    // callback that waits for a lock of the application's own must never hold up a thread that
    // queues a rejection while holding that lock. Each counts against the pass's work, what
    // callbacks queue meanwhile included (a callback that answers a rejection with a request
    // refused again makes one more each time); the rest waits, in order, for the next pass, as
    // after an exception. Without a handler (the login loop of connect()) nothing is taken: the
    // messages are promised to the application's callbacks, and the first loop that has them
    // gets them.
    if (loopHandler() == nullptr) return;
    while (_budget.has() && hasDeferred()) {
        ShpOXMessage msg;
        {
            boost::lock_guard<boost::recursive_mutex> lock(_deferredlock);
            if (_deferred.empty()) return;
            msg = _deferred.front();
            _deferred.pop_front();
            _deferredCount.store(_deferred.size(), std::memory_order_release);
        }
        _budget.take(1);
        dispatchMessage(msg, msg.get(), msg->getMsgType());
    }
}

bool ClientImp::workLeft() {
    if (inputBacklog() || (loopHandler() != nullptr && hasDeferred())) return true;
    if (!_unreadMayWait) return false;
    // Bytes that came after the last read, or that it left, are announced by no new edge: one
    // look tells whether any wait.
    _unreadMayWait = connectionReady();
    return _unreadMayWait;
}

bool ClientImp::connectionReady() const {
    // An end of stream or an error counts: a read finds it.
    pollfd connection = {_rsock, POLLIN, 0};
    return _rsock >= 0 && ::poll(&connection, 1, 0) > 0;
}

bool ClientImp::pingDue(Timestamp_t now) const {
    return _lastPing == 0 || now - _lastPing > _sleepTime;
}

void ClientImp::sendPing(Timestamp_t now, Timestamp_t sentAt) {
    _lastPing = now;
    const ShpOXMessage sm = MsgFactory::createMessage(RuThereMessage::ID);
    RuThereMessage& ping = sm->getRef<RuThereMessage>();
    _lastSentSeqNo = nextPingNumber(_lastSentSeqNo);
    ping.dpdSeqNo = _lastSentSeqNo;
    ping.timeApiClient = sentAt;
    if (send(sm) != APIResult::OK) return;  // not framed: no answer can be due
    if (_pingsSent.size() >= MAX_PING_TIMES) _pingsSent.pop_front();
    _pingsSent.push_back(SentPing{ping.dpdSeqNo, ping.timeApiClient});
}

SequenceID_t ClientImp::nextPingNumber(SequenceID_t n) {
    // Both sides wrap alike, and a number the server made up cannot overflow the increment.
    return n >= std::numeric_limits<SequenceID_t>::max() - 1 ? 0 : n + 1;
}

APIResult::Type ClientImp::stop() {
    boost::lock_guard<boost::mutex> lock(_runlock);
    if (_handler == nullptr) return APIResult::NOT_RUNNING;
    _applicationStop = true;
    notifySelector();
    return APIResult::OK;
}

void ClientImp::callHandler(const ShpOXMessage& msg) {
    WarningSummary::Report report;
    {
        boost::lock_guard<boost::recursive_mutex> lock(_deferredlock);
        if (_deferred.size() < MAX_DEFERRED) {
            _deferred.push_back(msg);
            _deferredCount.store(_deferred.size(), std::memory_order_release);
            report.log = false;
        } else {
            report = _warnings.notKept.occur();
            if (!report.log) return;
        }
    }
    if (!report.log) {
        notifySelector();
        return;
    }
    OX_LOG_WARN("A rejection of a refused request is not delivered: "
                << MAX_DEFERRED << " wait for the loop already." << report);
}

void ClientImp::handle(const ShpOXMessage&, const ImHereMessage& msg) {
    // Only an answer to a ping this session sent, once, counts for the round trip: the echoed
    // times are the server's to make up, and one answering no ping (a send time of 0, say)
    // would put decades into the average.
    const auto sent = std::find_if(_pingsSent.begin(), _pingsSent.end(), [&msg](const SentPing& p) {
        return p.number == msg.dpdSeqNo && p.sent == msg.timeApiClient;
    });
    if (sent != _pingsSent.end()) {
        if (_pingTimeQueue.size() >= MAX_PING_TIMES) _pingTimeQueue.pop_front();
        PingTime ping;
        ping.sent = sent->sent;
        ping.atServer = msg.timeApiServer;
        ping.received = TimeUtil::now();
        _pingTimeQueue.push_back(ping);
        _pingsSent.erase(sent);
    }

    const SequenceID_t expected = nextPingNumber(_lastReceivedSeqNo);
    _lastReceivedSeqNo = expected;
    if (msg.dpdSeqNo != expected) {
        // Every login aligns the expected number with its own first ping, so a gap here is a
        // real one, the first after a reconnection included.
        if (_logHeartbeatSeqMismatch) {
            // Summarised: a server sending such answers without end must not grow the log so.
            const WarningSummary::Report report = _warnings.pingNumber.occur();
            if (report.log) {
                OX_LOG_WARN("Sequence number mismatch.  Expected("
                            << expected << ") - Received(" << msg.dpdSeqNo << ")" << report);
            }
        } else {
            _logHeartbeatSeqMismatch = true;
        }
        _lastReceivedSeqNo = msg.dpdSeqNo;
    }
}

Timestamp_t ClientImp::getAveragePingTime() const {
    boost::lock_guard<boost::recursive_mutex> lock(_recvlock);
    if (_pingTimeQueue.empty()) return 0;
    // The echoed send times come from the server: summed as integers, made-up ones could
    // overflow.
    long double sum = 0;
    for (const PingTime& p : _pingTimeQueue) {
        sum += static_cast<long double>(p.received) - static_cast<long double>(p.sent);
    }
    const long double mean = sum / static_cast<long double>(_pingTimeQueue.size());
    if (mean >= static_cast<long double>(std::numeric_limits<Timestamp_t>::max())) {
        return std::numeric_limits<Timestamp_t>::max();
    }
    if (mean <= static_cast<long double>(std::numeric_limits<Timestamp_t>::min())) {
        return std::numeric_limits<Timestamp_t>::min();
    }
    return static_cast<Timestamp_t>(mean);
}

}  // namespace ZURAV
