#include <algorithm>

#include "api/BatchesCompletedMessage.h"
#include "api/ClientDisconnectMessage.h"
#include "api/MsgFactory.h"
#include "client/ClientImp.h"
#include "client/OXHandler.h"
#include "logging/Log.h"

OX_LOG_DECLARE_LOGGER("API")

namespace ZURAV {

// Whatever way run() or processEvents() ends (a result, or an exception from any callback,
// onStop included), the handler is removed and join() woken: otherwise the client would report
// itself running for ever and a join() would never return. Made with the receive lock held.
class ClientImp::RunExit {
  public:
    RunExit(ClientImp& client, bool loop) : _client(client), _loop(loop) {}
    ~RunExit() {
        {
            boost::lock_guard<boost::mutex> lock(_client._runlock);
            _client._handler = nullptr;
            _client._runThreadID = std::thread::id();
            // Pending still, as any stop, until the next run or connection attempt.
            if (_client._applicationStop) _client._stopRequested = true;
            _client._applicationStop = false;
        }
        if (_loop && _client._clearSubscriptionsOnStop) _client.clearStickySubscriptions();
        _client._condexit.notify_all();
    }
    RunExit(const RunExit&) = delete;
    RunExit& operator=(const RunExit&) = delete;

  private:
    ClientImp& _client;
    const bool _loop;
};

APIResult::Type ClientImp::run(OXHandler* handler) {
    if (handler == nullptr) return APIResult::INVALID_PARAMETER;
    return run(handler, true);
}

APIResult::Type ClientImp::processEvents(OXHandler* handler) {
    if (handler == nullptr) return APIResult::INVALID_PARAMETER;
    return run(handler, false);
}

APIResult::Type ClientImp::run(OXHandler* handler, bool loop) {
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    if (!isConnected()) return APIResult::NOT_CONNECTED;
    {
        boost::lock_guard<boost::mutex> lock(_runlock);
        // processEvents() too: from a callback of run() it would take over run()'s handler and
        // remove it on its return, leaving run() without one.
        if (_handler != nullptr) return APIResult::IS_RUNNING;
        // close() decided, under this lock, that no loop was active: the connection is going.
        if (_closing) return APIResult::NOT_CONNECTED;
        // The input lost its frame boundaries, or the output was dropped mid-stream: reading
        // or writing more would deliver or send garbage. Only close() is left.
        const APIResult::Type status = _exitStatus;
        if (status == APIResult::PROTOCOL_ERROR || status == APIResult::BUFFER_FULL) return status;
        _handler = handler;
        _runThreadID = std::this_thread::get_id();
        _stopRequested = false;
        _applicationStop = false;
        // This call reports what happens in it, never what ended an earlier one (a callback's
        // exception, say, whose EXCEPTION_THROWN would make a later stop or protocol error look
        // like a lost connection).
        _exitStatus = APIResult::OK;
    }
    RunExit exit(*this, loop);

    if (loop) {
        handler->onStart(*_parent);
        resendStickySubscriptions(true);
    }
    for (;;) {
        // A stop pending here (from onStart, or a failure of a request) ends the loop after one
        // pass that does not wait; the result decides what follows.
        dispatch(loop);
        const APIResult::Type status = _exitStatus;
        if (status == APIResult::OK || status == APIResult::BUFFER_FULL ||
            status == APIResult::PROTOCOL_ERROR || !loop) {
            break;
        }
        // A stop the application asked for ends run() even when the connection was lost in the
        // same pass: it wants no new connection.
        if (applicationStopRequested()) break;
        if (!reconnect(handler)) break;
    }
    if (loop) handler->onStop(*_parent);
    return _exitStatus;
}

bool ClientImp::reconnect(OXHandler* handler) {
    // Only descriptor pairs configured: the lost one is closed and no other can be dialled.
    // run() ends with the loss, as when a pass finds no server, but with no pass to frame.
    if (!canRedial()) {
        setConnected(false);
        closeSockets();
        return false;
    }
    {
        boost::lock_guard<boost::mutex> lock(_runlock);
        _stopRequested = false;
    }
    handler->onDisconnect(*_parent);
    setConnected(false);
    closeSockets();
    if (_clearSubscriptionsOnStop) {
        clearStickySubscriptions();
    } else {
        markStickySubscriptionsUnsent();
    }
    // Ends with NOT_CONNECTED when the application's stop comes before the login is accepted,
    // onDisconnect and the TCP connection included.
    {
        // For this pass alone, however it ends.
        struct Redialling {
            bool& on;
            explicit Redialling(bool& flag) : on(flag) { on = true; }
            ~Redialling() { on = false; }
        } redialling(_redialling);
        _exitStatus = connect(false);
    }
    if (_exitStatus != APIResult::OK) return false;
    handler->onConnect(*_parent);
    // The remembered subscriptions stay unsent rather than marked sent by refused sends.
    if (applicationStopRequested()) return false;
    resendStickySubscriptions(false);
    return true;
}

boolean ClientImp::applicationStopRequested() const {
    boost::lock_guard<boost::mutex> lock(_runlock);
    return _applicationStop;
}

APIResult::Type ClientImp::join() {
    {
        boost::lock_guard<boost::mutex> lock(_runlock);
        const std::thread::id self = std::this_thread::get_id();
        if (self == _dispatchThreadID || self == _runThreadID) return APIResult::NOT_IMPLEMENTED;
    }
    boost::unique_lock<boost::recursive_mutex> recv(_recvlock);
    while (isRunning()) _condexit.wait(recv);
    return APIResult::OK;
}

APIResult::Type ClientImp::close() {
    const ShpOXMessage sm = MsgFactory::createMessage(ClientDisconnectMessage::ID);
    ClientDisconnectMessage& bye = sm->getRef<ClientDisconnectMessage>();
    bye.sessionID = 0;
    bye.timeDisconnected = 0;
    APIResult::Type framed;
    {
        // The goodbye is framed under the same hold of the send lock as the decision, so no
        // request can be framed after it: one that waits for the lock finds _closing.
        boost::lock_guard<boost::mutex> send(_sendlock);
        {
            // Decided and claimed at once: a loop either is active now (IS_RUNNING) or, finding
            // _closing, never starts on this connection. Checking without claiming and then
            // waiting for the receive lock would wait for a whole run() started in between.
            boost::lock_guard<boost::mutex> run(_runlock);
            if (_handler != nullptr) return APIResult::IS_RUNNING;
            if (_closing || !isConnected()) return APIResult::NOT_CONNECTED;
            _closing = true;
        }
        // It goes even with a stop pending, and never for want of the margin: requests leave
        // room for it. Framed, it may still wait in the output buffer. After output was dropped
        // nothing is written and framed is the failure that dropped it.
        framed = frame(sm);
    }
    // Held now only by calls that let it go without waiting for a loop: a run() or
    // processEvents() on its way to NOT_CONNECTED, get(), getAveragePingTime(), join(). They
    // wait while the output is delivered; requests find _closing and return at once.
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    countUndelivered();
    const APIResult::Type result = deliverAndClose(framed);
    reportUndelivered();
    // Counts of repeated warnings still open are logged now: no later warning may come to.
    reportOpenCounts();
    {
        boost::lock_guard<boost::mutex> send(_sendlock);
        boost::lock_guard<boost::mutex> run(_runlock);
        setConnected(false);
        _closing = false;
    }
    return result;
}

void ClientImp::DroppedInput::take(const char* bytes, size_t n) {
    if (!_framed) {
        _rest += n;
        return;
    }
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    while (n > 0) {
        if (_frameSize == 0) {
            // The frame's length field: its first two bytes.
            _length[_rest++] = *at++;
            --n;
            if (_rest < 2) continue;
            const size_t length = frameLength(reinterpret_cast<const char*>(_length));
            if (!acceptedLength(length)) {
                // Not a frame of the protocol: the boundaries are lost from here on.
                _framed = false;
                _rest += n;
                return;
            }
            _frameSize = length + 2;
        }
        const size_t taken = std::min(n, _frameSize - _rest);
        _rest += taken;
        at += taken;
        n -= taken;
        if (_rest == _frameSize) {
            ++_frames;
            _rest = 0;
            _frameSize = 0;
        }
    }
}

void ClientImp::countUndelivered() {
    // Between loop calls the input holds its bytes from _inputStart, at a frame boundary; after
    // a protocol error the boundaries are lost and the input was dropped.
    _dropped = DroppedInput(_exitStatus != APIResult::PROTOCOL_ERROR);
    _dropped.take(_inbuffer.buffer() + _inputStart, _inbuffer.position() - _inputStart);
}

void ClientImp::reportUndelivered() {
    // Whole frames and the rest of a frame cut short are what a loop would have delivered; they
    // go with the connection, like what close() reads while closing, and their sequence ids
    // were not counted, so the gap check and a replay find the reports among them.
    size_t batchIDs = 0;
    if (_batchRest.msg) {
        batchIDs = _batchRest.msg->getRef<BatchesCompletedMessage>().batchesCompleted.size() -
                   _batchRest.next;
    }
    if (_dropped.frames() == 0 && _dropped.rest() == 0 && batchIDs == 0) return;
    // Summarised: a server could make every connection of an application's loop end so.
    const WarningSummary::Report report = _warnings.closingDrop.occur();
    if (!report.log) return;
    if (_dropped.framed()) {
        OX_LOG_WARN("Closing with input read from the server and not delivered, dropped: "
                    << _dropped.frames() << " frames, " << _dropped.rest()
                    << " bytes of an incomplete frame, " << batchIDs
                    << " completed batches of a frame under way." << report);
    } else {
        OX_LOG_WARN("Closing with input read from the server and not delivered, dropped: "
                    << _dropped.frames() << " frames, then " << _dropped.rest()
                    << " bytes that are no frames of the protocol, " << batchIDs
                    << " completed batches of a frame under way." << report);
    }
}

void ClientImp::reportPartialFrame() {
    // Read only once every whole frame was dispatched: what the buffer holds is part of one.
    const size_t held = _inbuffer.position();
    if (held == 0) return;
    OX_LOG_SUMMARISED(
        WARN, _warnings.partialFrame,
        "Connection ended inside a frame: " << held << " bytes of an incomplete frame dropped.");
}

}  // namespace ZURAV
