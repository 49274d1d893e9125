#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "api/BatchesCompletedMessage.h"
#include "api/DateRolloverMessage.h"
#include "api/DropCopyMessage.h"
#include "api/EventReportMessage.h"
#include "api/HeartbeatMessage.h"
#include "api/LastSequenceIDMessage.h"
#include "api/LockResponseMessage.h"
#include "api/MktDataMessage.h"
#include "api/OrderCancelRejectedMessage.h"
#include "api/OrderCanceledMessage.h"
#include "api/OrderDoneMessage.h"
#include "api/OrderReceivedMessage.h"
#include "api/OrderRejectedMessage.h"
#include "api/OrderSubmittedMessage.h"
#include "api/ReplayDoneMessage.h"
#include "api/RiskResponseMessage.h"
#include "api/SubscriptionEventMessage.h"
#include "api/TradeCaptureMessage.h"
#include "api/TradeLimitDataMessage.h"
#include "client/ClientImp.h"
#include "client/OXHandler.h"
#include "common/FastOStream.h"
#include "common/OXAssert.h"
#include "common/TimeUtil.h"
#include "framework/TextCodec.h"
#include "framework/TextWriter.h"
#include "logging/Log.h"

OX_LOG_DECLARE_LOGGER("API")

namespace ZURAV {

namespace {

// The record of a message as the session changes it. Every message reaching a handler was made
// by the decoder or by the session and is not const; the generated dispatcher only hands it on
// as const.
template <class T>
T& inPlace(const T& record) {
    return const_cast<T&>(record);
}

// The heartbeat's bit set names at most this many feeds.
constexpr size_t FEED_BITS = 32;

// The line that reports a message the session does not handle: its type, at most
// REPORTED_TEXT characters of its text and the summary's count fit in REPORTED_LINE.
constexpr size_t REPORTED_TEXT = 300;
constexpr size_t REPORTED_LINE = 512;
// A text is rendered up to this many characters before its whitespace is folded.
constexpr size_t RENDERED_TEXT = 1024;
const char CUT_MARK[] = "...";

// Writes "<", msg's class name without its namespace (when the run-time can tell it) and " ".
void writeOpening(Tarvik::TextCodec<Orbanex::FastOStream>& codec, const OXMessage& msg) {
    codec.write_data("<");
    int status = -1;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(msg).name(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !name) return;
    const char* const last = std::strrchr(name.get(), ':');
    codec.write_data(last == nullptr ? name.get() : last + 1);
    codec.write_data(" ");
}

// msg's text on one line into out, at most limit characters (more than the cut mark): the whole
// text when it fits, otherwise its start and the mark. The text is rendered into a buffer of
// fixed size, which cuts it short, so a message of any size costs no more than the buffer.
//
// Bytes 0x21 to 0x7E are written as they are but the backslash, written "\\"; a run of spaces
// and control bytes below 0x20 (a string's newlines included) becomes one space; every other
// byte (DEL and 0x80 to 0xFF) becomes the escape "\xNN" in lower-case hexadecimal. A server's text
// therefore stays on its line and sends the terminal no control of any kind: no C1 control
// (0x9B starts a command as ESC [ does), in UTF-8 or not, and no direction override. The limit
// counts the escapes' characters; the text is cut between escapes, never inside one.
size_t oneLineText(const OXMessage& msg, char* out, size_t limit) {
    const size_t mark = std::strlen(CUT_MARK);
    OX_ASSERT(limit > mark);
    char rendered[RENDERED_TEXT];
    Orbanex::FastOStream stream(rendered, rendered + sizeof rendered);
    Tarvik::TextCodec<Orbanex::FastOStream> codec(stream);
    writeOpening(codec, msg);
    Tarvik::TextWriter<Orbanex::FastOStream> writer(codec, false, 0);  // compact: one line
    msg.dump(static_cast<void*>(&writer));
    codec.write_data(">");
    bool cut = stream.free() == 0;

    static const char HEX[] = "0123456789abcdef";
    size_t n = 0;
    size_t keep = 0;  // the end of the last whole piece that leaves room for the mark
    bool blank = false;
    for (size_t i = 0; i < stream.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rendered[i]);
        const bool space = c <= ' ';
        if (space && blank) continue;
        blank = space;
        char piece[4];
        size_t size = 1;
        if (space) {
            piece[0] = ' ';
        } else if (c == '\\') {
            piece[0] = piece[1] = '\\';
            size = 2;
        } else if (c >= 0x7F) {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = HEX[c >> 4];
            piece[3] = HEX[c & 0xF];
            size = 4;
        } else {
            piece[0] = static_cast<char>(c);
        }
        if (size > limit - n) {
            cut = true;
            break;
        }
        std::memcpy(out + n, piece, size);
        n += size;
        if (n <= limit - mark) keep = n;
    }
    if (!cut) return n;
    std::memcpy(out + keep, CUT_MARK, mark);
    return keep + mark;
}

}  // namespace

void ClientImp::handleDefault(const ShpOXMessage& sm) {
    // Summarised for each type: a server sending such messages without end must not fill the
    // file that standard error often ends up in.
    const MsgType_t type = sm->getMsgType();
    std::map<MsgType_t, WarningSummary>::iterator it = _warnings.unhandled.find(type);
    if (it == _warnings.unhandled.end()) {
        it = _warnings.unhandled.emplace(type, WarningSummary(_warnings.clock)).first;
    }
    const WarningSummary::Report report = it->second.occur();
    if (!report.log) return;
    // One line of bounded length, not the message's whole text, which a server can make tens of
    // kilobytes (or thousands of lines) long. A login's password masked, as in the logs.
    char text[REPORTED_TEXT];
    const size_t shown = oneLineText(*forLog(sm), text, sizeof text);
    // One write, so that the line is not broken by another thread's output.
    char line[REPORTED_LINE];
    Orbanex::FastOStream out(line, line + sizeof line);
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", static_cast<unsigned>(type));
    out << "Handler not implemented for: " << id << ' ';
    out.write(text, shown);
    out << report << '\n';
    std::cerr.write(line, static_cast<std::streamsize>(out.size()));
    std::cerr.flush();
}

void ClientImp::reportOpenCounts() { reportRepeatedWarnings(!_warnings.openCounts.occur().log); }

void ClientImp::reportRepeatedWarnings(bool dueOnly) {
    RepeatedWarnings& w = _warnings;
    const auto take = [dueOnly](WarningSummary& s) { return dueOnly ? s.flushDue() : s.flush(); };
    uint64_t writes;
    uint64_t notFound;
    {
        boost::lock_guard<boost::mutex> lock(_sendlock);
        writes = take(w.writeFailed);
        notFound = take(w.orderNotFound);
    }
    uint64_t notKept;
    {
        boost::lock_guard<boost::recursive_mutex> lock(_deferredlock);
        notKept = take(w.notKept);
    }
    // Each kind's closing line at the level of its own lines.
    enum class Level { INFO, WARN, ERROR };
    const struct {
        uint64_t count;
        Level level;
        const char* what;
    } kinds[] = {
        {take(w.pingNumber), Level::WARN, "Sequence number mismatch"},
        {take(w.loginAnswer), Level::WARN, "Login answer while logged in; ignored"},
        {take(w.feedNotKept), Level::WARN, "Sequence id of a feed forgotten"},
        {take(w.endOfStream), Level::INFO, "Socket closed (EOF)"},
        {take(w.readFailed), Level::ERROR, "Error reading from socket"},
        {writes, Level::ERROR, "Error writing to socket"},
        {take(w.resolveFailed), Level::ERROR, "Could not get IP address"},
        {take(w.socketFailed), Level::ERROR, "Error creating socket"},
        {take(w.connectFailed), Level::ERROR, "Error connecting"},
        {take(w.resubscribed), Level::INFO, "Sticky resubscribe after a reconnection"},
        {take(w.badLength), Level::ERROR, "Invalid message length"},
        {take(w.undecodable), Level::ERROR, "Could not decode message"},
        {take(w.partialFrame), Level::WARN, "Connection ended inside a frame"},
        {take(w.closingDrop), Level::WARN, "Closing with input not delivered"},
        {notFound, Level::WARN, "Order not found"},
        {notKept, Level::WARN, "A rejection of a refused request is not delivered"},
    };
    for (const auto& k : kinds) {
        if (k.count == 0) continue;
        if (k.level == Level::INFO) {
            OX_LOG_INFO(k.what << ": " << k.count << " more since the last report.");
        } else if (k.level == Level::WARN) {
            OX_LOG_WARN(k.what << ": " << k.count << " more since the last report.");
        } else {
            OX_LOG_ERROR(k.what << ": " << k.count << " more since the last report.");
        }
    }
    for (std::pair<const MsgType_t, WarningSummary>& unhandled : w.unhandled) {
        if (const uint64_t n = take(unhandled.second)) {
            char type[16];
            std::snprintf(type, sizeof type, "0x%04X", static_cast<unsigned>(unhandled.first));
            std::cerr << "Handler not implemented for: " << n << " more of type " << type
                      << " since the last report." << std::endl;
        }
    }
}

void ClientImp::handle(const ShpOXMessage&, const SubscriptionEventMessage& msg) {
    if (OXHandler* h = loopHandler()) h->onSubscriptionEvent(msg.contents, *_parent);
}

void ClientImp::handle(const ShpOXMessage& sm, const BatchesCompletedMessage& msg) {
    if (loopHandler() == nullptr || msg.batchesCompleted.empty()) return;
    // One callback per id, up to tens of thousands in a frame: they count against the pass's
    // work, and those the pass has no room for wait in _batchRest for the next one.
    _batchRest.msg = sm;
    _batchRest.next = 0;
    deliverBatchRest();
}

void ClientImp::deliverBatchRest() {
    // Held here, so the ids stay valid once _batchRest is emptied before the last callback.
    const ShpOXMessage msg = _batchRest.msg;
    const std::vector<int>& ids = msg->getRef<BatchesCompletedMessage>().batchesCompleted;
    while (_budget.has()) {
        _budget.take(1);
        // Moved on before the callback: one that throws has had its id, and the rest wait.
        const int id = ids[_batchRest.next++];
        const bool last = _batchRest.next == ids.size();
        if (last) _batchRest = BatchRest();
        onBatchComplete(id);
        if (last) return;
    }
}

void ClientImp::onBatchComplete(int batchDefID) {
    if (OXHandler* h = loopHandler()) h->onBatchComplete(batchDefID, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const EventReportMessage& msg) {
    if (OXHandler* h = loopHandler()) h->onEventReport(msg.contents, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const ReplayDoneMessage& msg) {
    if (OXHandler* h = loopHandler()) h->onReplayDone(msg.contents, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const DateRolloverMessage& msg) {
    if (OXHandler* h = loopHandler()) h->onDateRollover(msg.contents, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const MktDataMessage& msg) {
    MarketView& view = inPlace(msg.mvd);
    view.timeApiClient = Orbanex::TimeUtil::now();
    if (OXHandler* h = loopHandler()) h->onMarketData(view, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const HeartbeatMessage& msg) {
    OXHandler* const h = loopHandler();
    if (h == nullptr) return;
    Heartbeat heartbeat = msg.contents;
    if (heartbeat.activeFeeds.empty()) {
        // Bit i stands for the i-th configured feed in ascending order of id. Only the first
        // FEED_BITS ids are read: a heartbeat costs the same whatever the configuration's size.
        FeedID_t feeds[FEED_BITS];
        size_t n = 0;
        {
            boost::lock_guard<boost::mutex> lock(_cfglock);
            for (FeedIDMap::const_iterator it = _feedIDMap.begin();
                 it != _feedIDMap.end() && n < FEED_BITS; ++it) {
                feeds[n++] = it->first;
            }
        }
        const uint32_t bits = static_cast<uint32_t>(msg.feedSeqID);
        for (size_t i = 0; i < n; ++i) {
            if ((bits >> i) & 1u) heartbeat.activeFeeds.push_back(feeds[i]);
        }
    }
    h->onHeartbeat(heartbeat, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderReceivedMessage& msg) {
    OrderReceived& r = inPlace(msg.contents);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderReceived(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderSubmittedMessage& msg) {
    OrderSubmitted& r = inPlace(msg.contents);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderSubmitted(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderRejectedMessage& msg) {
    OrderRejected& r = inPlace(msg.contents);
    // A rejection of the session's own making names the client order id of the refused request,
    // which may be that of a live order: releasing it would free the id of that order.
    if (!isLocalRejection(msg)) releaseOrder(r.orderID, r.clOrdID);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderRejected(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderCanceledMessage& msg) {
    OrderCanceled& r = inPlace(msg.contents);
    releaseOrder(r.orderID, r.clOrdID);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderCanceled(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderDoneMessage& msg) {
    OrderDone& r = inPlace(msg.contents);
    releaseOrder(r.orderID, r.clOrdID);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderDone(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const OrderCancelRejectedMessage& msg) {
    OrderCancelRejected& r = inPlace(msg.contents);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onOrderCancelRejected(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const TradeCaptureMessage& msg) {
    TradeCapture& r = inPlace(msg.contents);
    r.timeApiClient = Orbanex::TimeUtil::now();
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onTradeCapture(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const DropCopyMessage& msg) {
    DropCopy& r = inPlace(msg.contents);
    r.timeApiClient = Orbanex::TimeUtil::now();
    setOrigFeedSequenceID(msg.origFeedSequenceID);
    updateLastSequenceID(r.feedID, r.sequenceID);
    if (OXHandler* h = loopHandler()) h->onDropCopy(r, *_parent);
}

void ClientImp::handle(const ShpOXMessage&, const TradeLimitDataMessage&) {}

void ClientImp::handle(const ShpOXMessage& sm, const RiskResponseMessage&) { handleDefault(sm); }

void ClientImp::handle(const ShpOXMessage& sm, const LockResponseMessage&) { handleDefault(sm); }

void ClientImp::releaseOrder(OrderID_t orderID, const std::string& clOrdID) {
    boost::lock_guard<boost::mutex> lock(_sendlock);
    // Before the first accepted login there is no set of live ids to take the id from.
    if (_orderIDs) _orderIDs->remove(orderID);
    _clOrdIDs.erase(clOrdID);
}

// The sequence ids are written by the loop and read by the application's threads: the map would
// be read while it rebalances without the sequence lock.
SequenceID_t ClientImp::getSequenceID(FeedID_t feedID) {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    return _sequenceIDs.get(feedID);
}

SequenceID_t ClientImp::getOrigFeedSequenceID() const {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    return _lastOrigFeedSequenceID;
}

void ClientImp::updateLastSequenceID(FeedID_t feedID, SequenceID_t sequenceID) {
    keepSequenceID(feedID, sequenceID, false);
}

void ClientImp::setLastSequenceID(FeedID_t feedID, SequenceID_t sequenceID) {
    keepSequenceID(feedID, sequenceID, true);
}

void ClientImp::keepSequenceID(FeedID_t feedID, SequenceID_t sequenceID, bool replace) {
    KeptSequenceIDs::Forgotten forgotten;
    {
        boost::lock_guard<boost::mutex> lock(_seqlock);
        forgotten = _sequenceIDs.keep(feedID, sequenceID, replace);
    }
    // Every report passes here, and forgets nothing as a rule.
    if (forgotten.count != 0) reportForgotten(forgotten);
}

void ClientImp::nameFeeds(const std::vector<APIFeed>& feeds) {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    for (const APIFeed& feed : feeds) _sequenceIDs.configured(feed.feedID);
}

void ClientImp::startSequenceLogin() {
    KeptSequenceIDs::Forgotten forgotten;
    {
        boost::lock_guard<boost::mutex> lock(_seqlock);
        forgotten = _sequenceIDs.loginStarted();
    }
    reportForgotten(forgotten);
}

void ClientImp::endSequenceLogin() {
    KeptSequenceIDs::Forgotten forgotten;
    {
        boost::lock_guard<boost::mutex> lock(_seqlock);
        forgotten = _sequenceIDs.loginEnded();
    }
    reportForgotten(forgotten);
}

void ClientImp::reportForgotten(const KeptSequenceIDs::Forgotten& forgotten) {
    const char* const such =
        forgotten.bound == MAX_LOGIN_FEEDS ? " such feeds named during a login" : " such feeds";
    if (forgotten.count == 1) {
        OX_LOG_SUMMARISED(WARN, _warnings.feedNotKept,
                          "Sequence id of feed "
                              << forgotten.first << " forgotten: the feed is not configured and "
                              << forgotten.bound << such << ", the latest, are kept at most.");
    } else if (forgotten.count > 1) {
        OX_LOG_SUMMARISED(WARN, _warnings.feedNotKept,
                          "Sequence ids of " << forgotten.count << " feeds forgotten, the first of "
                                             << forgotten.first << ": they are not configured and "
                                             << forgotten.bound << such
                                             << ", the latest, are kept at most.");
    }
}

void ClientImp::handle(const ShpOXMessage&, const LastSequenceIDMessage& msg) {
    setLastSequenceID(msg.feedID, msg.sequenceID);
}

void ClientImp::setOrigFeedSequenceID(SequenceID_t sequenceID) {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    _lastOrigFeedSequenceID = sequenceID;
}

}  // namespace ZURAV
