#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <utility>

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
#include "common/TimeUtil.h"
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
    // A login's password masked, as in the logs: standard error often ends up in a file.
    std::cerr << "Handler not implemented for: " << *forLog(sm) << report << std::endl;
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
        {take(w.feedNotKept), Level::WARN, "Sequence id of a feed not kept"},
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
    while (_workLeft > 0) {
        --_workLeft;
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
    const FeedSequenceIDMap::const_iterator it = _feedSeqIDMap.find(feedID);
    return it == _feedSeqIDMap.end() ? -2 : it->second;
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
    const auto apply = [replace, sequenceID](SequenceID_t& kept) {
        if (replace || kept < sequenceID) kept = sequenceID;
    };
    {
        boost::lock_guard<boost::mutex> lock(_seqlock);
        const FeedSequenceIDMap::iterator it = _feedSeqIDMap.find(feedID);
        if (it != _feedSeqIDMap.end()) {
            apply(it->second);
            return;
        }
    }
    // A feed not kept yet: asked of the configuration outside the sequence lock, which is never
    // held with the configuration lock.
    const bool configured = getFeedByID(feedID) != nullptr;
    {
        boost::lock_guard<boost::mutex> lock(_seqlock);
        const FeedSequenceIDMap::iterator it = _feedSeqIDMap.find(feedID);
        if (it != _feedSeqIDMap.end()) {
            apply(it->second);
            return;
        }
        if (configured || _otherFeeds < MAX_OTHER_FEEDS) {
            _feedSeqIDMap.emplace(feedID, sequenceID);
            if (!configured) ++_otherFeeds;
            return;
        }
    }
    OX_LOG_SUMMARISED(WARN, _warnings.feedNotKept,
                      "Sequence id of feed " << feedID
                                             << " not kept: the feed is not configured and "
                                             << MAX_OTHER_FEEDS << " such feeds are kept already.");
}

void ClientImp::boundKeptFeeds() {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    while (_feedSeqIDMap.size() > MAX_OTHER_FEEDS)
        _feedSeqIDMap.erase(std::prev(_feedSeqIDMap.end()));
    _otherFeeds = _feedSeqIDMap.size();
}

void ClientImp::handle(const ShpOXMessage&, const LastSequenceIDMessage& msg) {
    setLastSequenceID(msg.feedID, msg.sequenceID);
}

void ClientImp::setOrigFeedSequenceID(SequenceID_t sequenceID) {
    boost::lock_guard<boost::mutex> lock(_seqlock);
    _lastOrigFeedSequenceID = sequenceID;
}

}  // namespace ZURAV
