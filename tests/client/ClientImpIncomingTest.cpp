#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "ConsoleLog.h"
#include "FakeClock.h"
#include "HandlerFixtures.h"
#include "RunFixtures.h"
#include "api/ClientConnectMessage.h"
#include "api/ConfigMessage.h"
#include "api/ConnectResponseMessage.h"
#include "api/ImHereMessage.h"
#include "api/LockResponseMessage.h"
#include "api/MsgFactory.h"
#include "api/ProtoInit.h"
#include "api/RiskResponseMessage.h"
#include "api/SubmitOrderMessage.h"
#include "client/ClientImp.h"
#include "common/TimeUtil.h"
#include "support/ApiSamples.h"

namespace {

using namespace ZURAV;

// Standard error as text for the life of the object.
class CaptureStderr {
  public:
    CaptureStderr() : _old(std::cerr.rdbuf(_text.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(_old); }
    std::string text() const { return _text.str(); }

  private:
    std::ostringstream _text;
    std::streambuf* _old;
};

// The start of the line that reports a message of type id that the session does not handle.
std::string unhandledHead(MsgType_t id) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(id));
    return "Handler not implemented for: " + std::string(hex) + " ";
}
// The whole line, the message's text being text.
std::string unhandledLine(MsgType_t id, const std::string& text) {
    return unhandledHead(id) + text + "\n";
}
// The texts of a default RiskResponseMessage and of lockResponse().
const char* const RISK_TEXT =
    "<RiskResponseMessage (contents=(clRequestID=\"\" limitStatus=[] usageStatus=[]) "
    "numRemainingMessages=0)>";
const char* const LOCK_TEXT =
    "<LockResponseMessage (contents=(clRequestID=\"lock-1\" status= reason=\"locked by the "
    "desk\"))>";
LockResponseMessage lockResponse() {
    LockResponseMessage lock;
    lock.contents.clRequestID = "lock-1";
    lock.contents.reason = "locked by\n  the\tdesk";
    return lock;
}

class ClientImpIncoming : public testing::Test {
  protected:
    void SetUp() override {
        ProtoInit::initialize();
        // A period later at every reading: every report is written, none summarised.
        ClientImpInspector::setWarningClock(client, FakeClock::ticking(WarningSummary::PERIOD));
    }

    // What dispatching msg writes to standard error.
    std::string reportOf(const ShpOXMessage& msg) {
        const CaptureStderr err;
        client.dispatchMessage(msg, msg.get(), msg->getMsgType());
        return err.text();
    }

    ClientImp client{nullptr, "user", "password", "localhost", 1, nullptr, 0};
};

// Whether line holds nothing but printable ASCII before its one newline, at its end.
bool printableLine(const std::string& line) {
    if (line.empty() || line.find('\n') != line.size() - 1) return false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The type, then the text on one line: the compact layout, a string's newlines and runs of
// whitespace folded to one space, a backslash and every byte from 0x7F up escaped.
TEST_F(ClientImpIncoming, AMessageTheSessionDoesNotHandleIsReportedOnStandardError) {
    LockResponseMessage bytes;
    bytes.contents.clRequestID = "lock-2";
    // DEL, a C1 control (CSI), the same in UTF-8, a right-to-left override in UTF-8, 0xFF.
    bytes.contents.reason =
        "a\x7f"
        "b\x9b"
        "31m\xc2\x9b"
        "2J\xe2\x80\xae"
        "c\\d\xff";
    const struct {
        const char* what;
        ShpOXMessage msg;
        std::string text;
    } rows[] = {
        {"default record", MsgFactory::createMessage(RiskResponseMessage::ID), RISK_TEXT},
        {"whitespace", ShpOXMessage(new LockResponseMessage(lockResponse())), LOCK_TEXT},
        {"bytes from 0x7F up", ShpOXMessage(new LockResponseMessage(bytes)),
         "<LockResponseMessage (contents=(clRequestID=\"lock-2\" status= "
         "reason=\"a\\x7fb\\x9b31m\\xc2\\x9b2J\\xe2\\x80\\xaec\\\\d\\xff\"))>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string line = reportOf(row.msg);
        EXPECT_EQ(line, unhandledLine(row.msg->getMsgType(), row.text));
        EXPECT_TRUE(printableLine(line)) << line;
    }
}

// Standard error often ends up in a file: a message of any size makes one line of at most
// 300 characters of its text, cut with a mark, and never inside an escape.
TEST_F(ClientImpIncoming, ALargeMessageIsReportedOnOneLineOfBoundedLength) {
    const size_t shown = 300;
    const std::string mark = "...";
    LockResponseMessage lock;
    lock.contents.clRequestID = "lock-1";
    std::string folded;
    for (int i = 0; i < 3000; ++i) {
        lock.contents.reason += "word\n      ";  // 33 KB
        folded += "word ";
    }
    RiskResponseMessage risk;
    risk.contents.limitStatus.resize(6000);
    // A backslash, then C1 controls: the mark put 297 characters in would split an escape.
    LockResponseMessage escaped;
    escaped.contents.clRequestID = "lock-1";
    escaped.contents.reason = "\\" + std::string(3000, '\x9b');
    std::string escapes =
        "<LockResponseMessage (contents=(clRequestID=\"lock-1\" status= reason=\"\\\\";
    while (escapes.size() + 4 <= shown - mark.size()) escapes += "\\x9b";
    const struct {
        const char* what;
        ShpOXMessage msg;
        std::string start;  // what the line starts with
        size_t text;        // the characters of the text, the mark's included
    } rows[] = {
        {"a long string", ShpOXMessage(new LockResponseMessage(lock)),
         unhandledHead(LockResponseMessage::ID) +
             ("<LockResponseMessage (contents=(clRequestID=\"lock-1\" status= reason=\"" + folded)
                 .substr(0, shown - mark.size()) +
             "...\n",
         shown},
        {"a long list", ShpOXMessage(new RiskResponseMessage(risk)),
         unhandledHead(RiskResponseMessage::ID) +
             "<RiskResponseMessage (contents=(clRequestID=\"\" limitStatus=[(",
         shown},
        {"a long string of escapes", ShpOXMessage(new LockResponseMessage(escaped)),
         unhandledHead(LockResponseMessage::ID) + escapes + "...\n", escapes.size() + mark.size()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string line = reportOf(row.msg);
        EXPECT_EQ(line.compare(0, row.start.size(), row.start), 0) << line;
        EXPECT_EQ(line.size(), unhandledHead(row.msg->getMsgType()).size() + row.text + 1);
        EXPECT_EQ(line.substr(line.size() - 4), "...\n");
        EXPECT_TRUE(printableLine(line)) << line;
    }
}

// Standard error often ends up in a file: a login reported there shows no password.
TEST_F(ClientImpIncoming, AReportedLoginShowsItsUserButNotItsPassword) {
    const boost::shared_ptr<ClientConnectMessage> login =
        boost::make_shared<ClientConnectMessage>();
    login->user = "login-user";
    login->password = "login-password";
    const std::string text = reportOf(login);
    EXPECT_NE(text.find("login-user"), std::string::npos) << text;
    EXPECT_NE(text.find(ClientImp::PASSWORD_MASK), std::string::npos) << text;
    EXPECT_EQ(text.find("login-password"), std::string::npos) << text;
    EXPECT_EQ(login->password, "login-password");  // the message itself is left as it is
}

TEST_F(ClientImpIncoming, AConfigurationIsHandledWithoutAReport) {
    EXPECT_EQ(reportOf(MsgFactory::createMessage(ConfigMessage::ID)), "");
}

TEST_F(ClientImpIncoming, SequenceIdsOnlyRiseExceptWhenTheServerSetsThem) {
    EXPECT_EQ(client.getSequenceID(5), -2);
    client.updateLastSequenceID(5, 10);
    EXPECT_EQ(client.getSequenceID(5), 10);
    client.updateLastSequenceID(5, 7);
    EXPECT_EQ(client.getSequenceID(5), 10);
    client.setLastSequenceID(5, 3);
    EXPECT_EQ(client.getSequenceID(5), 3);
    // A locally made rejection's -1 creates an entry for an unknown feed only.
    client.updateLastSequenceID(6, -1);
    client.updateLastSequenceID(5, -1);
    EXPECT_EQ(client.getSequenceID(6), -1);
    EXPECT_EQ(client.getSequenceID(5), 3);

    EXPECT_EQ(client.getOrigFeedSequenceID(), 0);
    client.setOrigFeedSequenceID(44);
    EXPECT_EQ(client.getOrigFeedSequenceID(), 44);
}

// The loop writes the sequence ids while the application's threads read them.
TEST(ClientImpIncomingThreads, SequenceIdsAreReadSafelyWhileTheLoopWritesThem) {
    ClientImp client(nullptr, "user", "password", "localhost", 1, nullptr, 0);
    const SequenceID_t last = 20000;
    std::thread loop([&client, last] {
        for (SequenceID_t s = 1; s <= last; ++s) {
            client.updateLastSequenceID(s % 50, s);  // new feeds rebalance the map
            client.setOrigFeedSequenceID(s);
        }
    });
    const FeedID_t watched = 49;  // its last value is 19999
    SequenceID_t seen = -2;
    while (seen < last - 1) {
        const SequenceID_t now = client.getSequenceID(watched);
        EXPECT_GE(now, seen);
        seen = now;
        EXPECT_GE(client.getOrigFeedSequenceID(), 0);
    }
    loop.join();
    EXPECT_EQ(client.getSequenceID(0), last);
    EXPECT_EQ(client.getOrigFeedSequenceID(), last);
}

}  // namespace

namespace {

using namespace ZURAV;
typedef ClientImpInspector In;

// The session's handling of what the server sends, with the application's handler installed as
// run() installs it.
class ClientImpHandler : public SessionOverSocketPair {
  protected:
    void SetUp() override {
        SessionOverSocketPair::SetUp();
        install();
    }
};

TEST_F(ClientImpHandler, EveryMessageForTheApplicationReachesItsCallback) {
    struct Case {
        const char* callback;
        std::function<void()> deliver;
        // The record's client time stamp as the callback saw it; null for records without one.
        std::function<Timestamp_t()> stamp;
    };
    RecordingHandler& h = handler;
    Heartbeat beat;
    beat.activeFeeds = {3};
    HeartbeatMessage heartbeat;
    heartbeat.contents = beat;
    BatchesCompletedMessage batches;
    batches.batchesCompleted = {4};
    const Case cases[] = {
        {"onSubscriptionEvent", [&] { deliver(SubscriptionEventMessage()); }, nullptr},
        {"onEventReport", [&] { deliver(EventReportMessage()); }, nullptr},
        {"onReplayDone", [&] { deliver(ReplayDoneMessage()); }, nullptr},
        {"onDateRollover", [&] { deliver(DateRolloverMessage()); }, nullptr},
        {"onHeartbeat", [&] { deliver(heartbeat); }, nullptr},
        {"onBatchComplete", [&] { deliver(batches); }, nullptr},
        {"onMarketData", [&] { deliver(MktDataMessage()); },
         [&] { return h.marketData.back().timeApiClient; }},
        {"onOrderReceived", [&] { deliver(OrderReceivedMessage()); },
         [&] { return h.received.back().timeApiClient; }},
        {"onOrderSubmitted", [&] { deliver(OrderSubmittedMessage()); },
         [&] { return h.submitted.back().timeApiClient; }},
        {"onOrderRejected", [&] { deliver(OrderRejectedMessage()); },
         [&] { return h.rejected.back().timeApiClient; }},
        {"onOrderCanceled", [&] { deliver(OrderCanceledMessage()); },
         [&] { return h.canceled.back().timeApiClient; }},
        {"onOrderDone", [&] { deliver(OrderDoneMessage()); },
         [&] { return h.done.back().timeApiClient; }},
        {"onOrderCancelRejected", [&] { deliver(OrderCancelRejectedMessage()); },
         [&] { return h.cancelRejected.back().timeApiClient; }},
        {"onTradeCapture", [&] { deliver(TradeCaptureMessage()); },
         [&] { return h.trades.back().timeApiClient; }},
        {"onDropCopy", [&] { deliver(DropCopyMessage()); },
         [&] { return h.dropCopies.back().timeApiClient; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        h.calls.clear();
        h.clients.clear();
        const Timestamp_t before = Orbanex::TimeUtil::now();
        c.deliver();
        EXPECT_EQ(h.calls, std::vector<std::string>{c.callback});
        EXPECT_EQ(h.clients, std::vector<OXClient*>{&client});
        if (c.stamp && h.calls == std::vector<std::string>{c.callback}) {
            EXPECT_GE(c.stamp(), before);
            EXPECT_LE(c.stamp(), Orbanex::TimeUtil::now());
        }
    }
}

TEST_F(ClientImpHandler, TypesWithoutACallbackReachNoCallback) {
    struct Case {
        MsgType_t id;
        bool reported;  // on standard error
    };
    const Case cases[] = {
        {RiskResponseMessage::ID, true},
        {LockResponseMessage::ID, true},
        {SubmitOrderMessage::ID, true},
        {TradeLimitDataMessage::ID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ShpOXMessage msg = MsgFactory::createMessage(c.id);
        const CaptureStderr err;
        session.dispatchMessage(msg, msg.get(), c.id);
        if (c.reported) {
            EXPECT_EQ(err.text().rfind(unhandledHead(c.id) + "<", 0), 0u) << err.text();
        } else {
            EXPECT_EQ(err.text(), "");
        }
    }
    EXPECT_TRUE(handler.calls.empty());
}

// The feed's last sequence id is raised before the callback, which sees it through the client.
TEST_F(ClientImpHandler, SequenceIdsRiseBeforeTheCallbackAndOnlyRise) {
    std::vector<SequenceID_t> seen;
    handler.inside = [&] { seen.push_back(client.getSequenceID(5)); };
    EXPECT_EQ(client.getSequenceID(5), -2);
    OrderReceivedMessage received;
    received.contents.feedID = 5;
    received.contents.sequenceID = 10;
    deliver(received);
    OrderDoneMessage done;
    done.contents.feedID = 5;
    done.contents.sequenceID = 7;
    deliver(done);
    TradeCaptureMessage trade;
    trade.contents.feedID = 5;
    trade.contents.sequenceID = 11;
    deliver(trade);
    EXPECT_EQ(seen, (std::vector<SequenceID_t>{10, 10, 11}));
    EXPECT_EQ(client.getSequenceID(5), 11);
}

// A server naming a new feed id in every report: each report is delivered and its feed's
// sequence id kept, but besides the feeds a configuration named only the latest MAX_OTHER_FEEDS
// others keep theirs, one warning (summarised) telling of those forgotten. A feed configured
// once keeps its id through logins whose configurations no longer name it.
TEST_F(ClientImpHandler, FeedsOutsideTheConfigurationKeepSequenceIdsUpToABound) {
    In::setWarningClock(session, FakeClock::frozen());
    const ConsoleLog log;
    const size_t bound = ClientImp::MAX_OTHER_FEEDS;
    const size_t named = bound + 500;
    const auto other = [](size_t i) { return static_cast<FeedID_t>(1000 + i); };
    for (size_t i = 0; i < named; ++i) {
        OrderReceivedMessage report;
        report.contents.feedID = other(i);
        report.contents.sequenceID = static_cast<SequenceID_t>(i + 1);
        deliver(report);
    }
    LastSequenceIDMessage last;  // the server's statement counts as well
    last.feedID = other(named);
    last.sequenceID = 1;
    deliver(last);
    EXPECT_EQ(handler.received.size(), named);
    const size_t oldest = named + 1 - bound;  // the oldest other kept
    EXPECT_EQ(client.getSequenceID(other(0)), -2);
    EXPECT_EQ(client.getSequenceID(other(oldest - 1)), -2);
    EXPECT_EQ(client.getSequenceID(other(oldest)), static_cast<SequenceID_t>(oldest + 1));
    EXPECT_EQ(client.getSequenceID(other(named)), 1);
    // A configured feed is kept, and forgets no other.
    OrderReceivedMessage configured;
    configured.contents.feedID = 9;
    configured.contents.sequenceID = 70;
    deliver(configured);
    EXPECT_EQ(client.getSequenceID(9), 70);
    EXPECT_EQ(client.getSequenceID(other(oldest)), static_cast<SequenceID_t>(oldest + 1));
    EXPECT_EQ(log.count("Sequence id of feed"), 1u) << log.text();

    // Logins as connect() makes them, during() coming between their attempt and their end.
    const auto login = [this](const std::function<void()>& during) {
        session.clearConfiguration();
        session.startSequenceLogin();
        during();
        session.endSequenceLogin();
    };
    login([] {});
    login([] {});  // two that stored no configuration
    EXPECT_EQ(client.getSequenceID(9), 70);
    session.setLastSequenceID(2, 40);
    session.setLastSequenceID(3, 30);
    EXPECT_EQ(client.getSequenceID(2), 40);
    EXPECT_EQ(client.getSequenceID(3), 30);
    EXPECT_EQ(client.getSequenceID(other(oldest)), static_cast<SequenceID_t>(oldest + 1));
    session.setLastSequenceID(7777, 1);  // a new other: the oldest goes
    EXPECT_EQ(client.getSequenceID(7777), 1);
    EXPECT_EQ(client.getSequenceID(other(oldest)), -2);

    // A login configures feed 3 alone: 2 and 9 were configured before, and keep their ids.
    ConfigMessage only3;
    APIFeed feed3;
    feed3.feedID = 3;
    only3.feedsList.push_back(feed3);
    login([&] { deliver(only3); });
    login([] {});
    EXPECT_EQ(client.getSequenceID(3), 30);
    EXPECT_EQ(client.getSequenceID(2), 40);
    EXPECT_EQ(client.getSequenceID(9), 70);
    EXPECT_EQ(client.getSequenceID(other(oldest + 1)), static_cast<SequenceID_t>(oldest + 2));
    EXPECT_EQ(client.getSequenceID(7777), 1);
}

TEST_F(ClientImpHandler, ADropCopysOriginalSequenceIdIsKnownInsideItsCallback) {
    EXPECT_EQ(client.getOrigFeedSequenceID(), 0);
    SequenceID_t inside = 0;
    handler.inside = [&] { inside = client.getOrigFeedSequenceID(); };
    DropCopyMessage copy;
    copy.origFeedSequenceID = 812;
    copy.contents.feedID = 9;
    copy.contents.sequenceID = 40;
    deliver(copy);
    EXPECT_EQ(inside, 812);
    EXPECT_EQ(client.getSequenceID(9), 40);
}

TEST_F(ClientImpHandler, AHeartbeatNamesTheActiveFeedsByTheirPlaceInAscendingOrder) {
    session.clearConfiguration();
    ConfigMessage config;
    for (FeedID_t id : {12, 3, 7}) {
        APIFeed feed;
        feed.feedID = id;
        config.feedsList.push_back(feed);
    }
    deliver(config);
    struct Case {
        FeedSeqID_t bits;
        std::vector<int> given;  // activeFeeds as sent
        std::vector<int> passed;
    };
    const Case cases[] = {
        {5, {}, {3, 12}},
        {7, {}, {3, 7, 12}},
        {static_cast<FeedSeqID_t>(0x80000008u), {}, {}},  // places beyond the three feeds
        {0, {}, {}},
        {5, {44, 45}, {44, 45}},  // given feeds pass unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        HeartbeatMessage msg;
        msg.feedSeqID = c.bits;
        msg.contents.timeApiServer = 99;
        msg.contents.activeFeeds = c.given;
        deliver(msg);
        EXPECT_FALSE(handler.heartbeats.empty());
        if (handler.heartbeats.empty()) continue;
        EXPECT_EQ(handler.heartbeats.back().activeFeeds, c.passed);
        EXPECT_EQ(handler.heartbeats.back().timeApiServer, 99);
    }
    EXPECT_EQ(handler.heartbeats.size(), 5u);
}

TEST_F(ClientImpHandler, EachCompletedBatchIsItsOwnCallback) {
    BatchesCompletedMessage msg;
    msg.batchesCompleted = {4, 9, 4};
    deliver(msg);
    EXPECT_EQ(handler.batches, (std::vector<int>{4, 9, 4}));
    deliver(BatchesCompletedMessage());
    EXPECT_EQ(handler.batches.size(), 3u);
}

// A finished order's ids are let go before the application hears of it, so a cancel it makes
// from the callback is already refused locally.
TEST_F(ClientImpHandler, AFinishedOrdersIdsAreReleasedBeforeItsCallback) {
    logIn(3);
    struct Case {
        const char* clOrdID;
        std::function<void(OrderID_t, const char*)> finish;
    };
    const Case cases[] = {
        {"canceled",
         [&](OrderID_t id, const char* cl) {
             OrderCanceledMessage m;
             m.contents.orderID = id;
             m.contents.clOrdID = cl;
             deliver(m);
         }},
        {"done",
         [&](OrderID_t id, const char* cl) {
             OrderDoneMessage m;
             m.contents.orderID = id;
             m.contents.clOrdID = cl;
             deliver(m);
         }},
        {"rejected",
         [&](OrderID_t id, const char* cl) {
             OrderRejectedMessage m;
             m.contents.orderID = id;
             m.contents.clOrdID = cl;
             deliver(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clOrdID);
        const std::pair<APIResult::Type, OrderID_t> entered =
            client.submitOrder(c.clOrdID, 3, 10, Side::BID, OXFloat(int64_t(1)),
                               OXFloat(int64_t(1)), OrderType::MARKET, TimeInForce::GTC);
        EXPECT_EQ(entered.first, APIResult::OK);
        if (entered.first != APIResult::OK) continue;
        bool releasedInside = false;
        APIResult::Type cancel = APIResult::OK;
        handler.inside = [&] {
            releasedInside =
                !In::isLive(session, entered.second) && In::clOrdIDs(session).count(c.clOrdID) == 0;
            cancel = client.cancelOrder("X", c.clOrdID);
        };
        c.finish(entered.second, c.clOrdID);
        EXPECT_TRUE(releasedInside);
        EXPECT_EQ(cancel, APIResult::INVALID_ORDERID);
        EXPECT_EQ(client.cancelOrder("X", entered.second), APIResult::INVALID_ORDERID);
    }
    // A report naming ids the session does not know releases nothing and is passed on.
    ASSERT_EQ(client
                  .submitOrder("kept", 3, 10, Side::BID, OXFloat(int64_t(1)), OXFloat(int64_t(1)),
                               OrderType::MARKET, TimeInForce::GTC)
                  .first,
              APIResult::OK);
    handler.inside = nullptr;
    cases[1].finish(12345, "unknown");
    EXPECT_EQ(In::clOrdIDs(session).size(), 1u);
    EXPECT_EQ(handler.done.size(), 2u);
}

// Without a handler (inside connect()) the state is kept up and nothing is called.
TEST_F(ClientImpHandler, WithoutAHandlerOnlyTheStateIsKept) {
    In::setHandler(session, nullptr);
    OrderReceivedMessage received;
    received.contents.feedID = 5;
    received.contents.sequenceID = 10;
    deliver(received);
    DropCopyMessage copy;
    copy.origFeedSequenceID = 7;
    deliver(copy);
    HeartbeatMessage heartbeat;
    heartbeat.feedSeqID = 1;
    deliver(heartbeat);
    BatchesCompletedMessage batches;
    batches.batchesCompleted = {1};
    deliver(batches);
    EXPECT_EQ(client.getSequenceID(5), 10);
    EXPECT_EQ(client.getOrigFeedSequenceID(), 7);
    EXPECT_TRUE(handler.calls.empty());
}

// ---- against the test server ----

typedef SessionAgainstServer ClientImpIncomingServerThreads;

TEST_F(ClientImpIncomingServerThreads, EveryUnsolicitedMessageReachesItsCallbackInOrder) {
    logIn();
    HeartbeatMessage heartbeat;
    heartbeat.feedSeqID = 5;  // places 0 and 2 of the feeds 2, 3, 5, 9
    BatchesCompletedMessage batches;
    batches.batchesCompleted = {4, 9};
    DropCopyMessage copy;
    copy.origFeedSequenceID = 33;
    RiskResponseMessage risk;
    const LockResponseMessage lock = lockResponse();
    const auto empty = [](MsgType_t id) { return MsgFactory::createMessage(id); };
    const std::vector<std::pair<ShpOXMessage, std::vector<std::string>>> sends = {
        {empty(SubscriptionEventMessage::ID), {"onSubscriptionEvent"}},
        {empty(MktDataMessage::ID), {"onMarketData"}},
        {empty(EventReportMessage::ID), {"onEventReport"}},
        {empty(DateRolloverMessage::ID), {"onDateRollover"}},
        {ShpOXMessage(new HeartbeatMessage(heartbeat)), {"onHeartbeat"}},
        {ShpOXMessage(new BatchesCompletedMessage(batches)),
         {"onBatchComplete", "onBatchComplete"}},
        {ShpOXMessage(new RiskResponseMessage(risk)), {}},
        {empty(OrderReceivedMessage::ID), {"onOrderReceived"}},
        {empty(OrderRejectedMessage::ID), {"onOrderRejected"}},
        {empty(OrderSubmittedMessage::ID), {"onOrderSubmitted"}},
        {empty(TradeLimitDataMessage::ID), {}},
        {empty(OrderCanceledMessage::ID), {"onOrderCanceled"}},
        {empty(OrderCancelRejectedMessage::ID), {"onOrderCancelRejected"}},
        {ShpOXMessage(new LockResponseMessage(lock)), {}},
        {empty(TradeCaptureMessage::ID), {"onTradeCapture"}},
        {empty(OrderDoneMessage::ID), {"onOrderDone"}},
        {ShpOXMessage(new DropCopyMessage(copy)), {"onDropCopy"}},
        {empty(ReplayDoneMessage::ID), {"onReplayDone"}},
    };
    std::vector<std::string> expected;
    for (const auto& s : sends) {
        server.send(*s.first);
        expected.insert(expected.end(), s.second.begin(), s.second.end());
    }

    std::string reports;
    {
        const CaptureStderr err;
        ASSERT_TRUE(pumpUntilCalls(expected.size()));
        reports = err.text();
    }
    EXPECT_EQ(handler.calls, expected);
    for (OXClient* c : handler.clients) EXPECT_EQ(c, &client);
    EXPECT_EQ(handler.heartbeats[0].activeFeeds, (std::vector<int>{2, 5}));
    EXPECT_EQ(handler.batches, (std::vector<int>{4, 9}));
    EXPECT_EQ(client.getOrigFeedSequenceID(), 33);

    // The two types without a callback are reported, the trade limits are not.
    EXPECT_EQ(reports, unhandledLine(RiskResponseMessage::ID, RISK_TEXT) +
                           unhandledLine(LockResponseMessage::ID, LOCK_TEXT));
}

// During connect() no handler is installed: what arrives with the login is kept up (sequence
// ids) without a callback.
TEST_F(ClientImpIncomingServerThreads, AHeartbeatDuringConnectMakesNoCallback) {
    server.queue(test_support::Behaviour::silent());
    std::thread answer([this] {
        if (!server.waitForMessages(ClientConnectMessage::ID)) return;
        server.send(testConfiguration());
        HeartbeatMessage heartbeat;
        heartbeat.feedSeqID = 1;
        server.send(heartbeat);
        OrderReceivedMessage received;
        received.contents.feedID = 3;
        received.contents.sequenceID = 600;
        server.send(received);
        ConnectResponseMessage accepted;
        accepted.connectionResponse = ConnectionResponse::SUCCESS;
        accepted.sessionID = 12;
        server.send(accepted);
    });
    const APIResult::Type connected = client.connect();
    answer.join();
    ASSERT_EQ(connected, APIResult::OK);
    EXPECT_EQ(client.getSequenceID(3), 600);

    ClientImpInspector::setHandler(session, &handler);
    HeartbeatMessage later;
    later.feedSeqID = 2;
    server.send(later);
    ASSERT_TRUE(pumpUntilCalls(1));
    EXPECT_EQ(handler.calls, std::vector<std::string>{"onHeartbeat"});
    EXPECT_EQ(handler.heartbeats[0].activeFeeds, std::vector<int>{3});
}

// A configuration of feed alone, and a statement of its last sequence id.
ConfigMessage configurationOf(FeedID_t feed) {
    ConfigMessage config;
    APIFeed f;
    f.feedID = feed;
    f.flags = ClientImp::TRADING_FLAG;
    config.feedsList.push_back(f);
    return config;
}
using apitest::lastSequenceID;

// A login may state a feed's sequence id before the configuration names the feed, before or
// after many other feeds, the configuration in one message or two: the feed keeps it, and no
// feed the login named is forgotten before the login is over.
TEST_F(ClientImpIncomingServerThreads, AFeedStatedBeforeItsConfigurationKeepsItsSequenceId) {
    const FeedID_t feed = 5000;
    const FeedID_t another = 6000;
    std::string others;
    for (FeedID_t other = 1; other <= static_cast<FeedID_t>(ClientImp::MAX_OTHER_FEEDS); ++other)
        others += server.frame(lastSequenceID(other, 7));
    const std::string stated = server.frame(lastSequenceID(feed, 42));
    const std::string configured = server.frame(configurationOf(feed));
    const struct {
        const char* name;
        std::string frames;  // before the answer
    } rows[] = {
        {"after the others", others + stated + configured},
        {"before the others", stated + others + configured},
        {"before the others, configured in two messages",
         stated + others + server.frame(configurationOf(another)) + configured},
    };
    size_t connections = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.queue(test_support::Behaviour::silent());
        OXClient fresh("trader", "secret", "127.0.0.1", server.port());
        const size_t taken = ++connections;
        std::thread answer([&] {
            if (!server.waitForConnections(taken)) return;
            if (!server.waitForMessages(ClientConnectMessage::ID)) return;
            ConnectResponseMessage accepted;
            accepted.connectionResponse = ConnectionResponse::SUCCESS;
            accepted.sessionID = 12;
            server.sendRaw(row.frames + server.frame(accepted));
        });
        const APIResult::Type connected = fresh.connect();
        answer.join();
        EXPECT_EQ(connected, APIResult::OK);
        EXPECT_EQ(fresh.getSequenceID(feed), 42);
        EXPECT_EQ(fresh.getSequenceID(1), 7);  // the oldest other named
        fresh.close();
    }
}

// A reconnection inside run() whose login does not state a configured feed's sequence id again
// keeps the one the feed had, however many other feeds were named: onConnect finds it there for
// the gap check.
TEST_F(ClientImpIncomingServerThreads, AReconnectionKeepsAConfiguredFeedsSequenceId) {
    const FeedID_t feed = 5000;
    test_support::Behaviour first;
    first.configs.push_back(configurationOf(feed));
    first.lastSequenceIDs.push_back(lastSequenceID(feed, 42));
    test_support::Behaviour again;
    again.configs.push_back(configurationOf(feed));
    server.queue(first);
    server.setDefault(again);
    ASSERT_EQ(client.connect(), APIResult::OK);
    std::string reports;
    for (FeedID_t other = 1; other <= static_cast<FeedID_t>(ClientImp::MAX_OTHER_FEEDS); ++other) {
        OrderReceivedMessage report;
        report.contents.feedID = other;
        report.contents.sequenceID = 7;
        reports += server.frame(report);
    }
    reports += server.frame(MktDataMessage());  // the end of the reports
    server.sendRaw(reports);

    LifecycleHandler lifecycle;
    SequenceID_t inOnConnect = 0;
    lifecycle.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onMarketData") server.closeConnection();
        if (name == "onConnect") {
            inOnConnect = c.getSequenceID(feed);
            c.stop();
        }
    };
    EXPECT_EQ(client.run(&lifecycle), APIResult::OK);
    EXPECT_EQ(lifecycle.names(), (std::vector<std::string>{"onStart", "onMarketData",
                                                           "onDisconnect", "onConnect", "onStop"}));
    EXPECT_EQ(inOnConnect, 42);
    EXPECT_EQ(client.getSequenceID(feed), 42);
    EXPECT_EQ(client.getSequenceID(1), 7);
    EXPECT_EQ(server.record().size(), 2u);
}

// A feed configured once keeps its sequence id for the client's life: run()'s reconnections
// whose login configures another feed, while reports name more other feeds than are kept, and
// then a login that configures it again without stating it, find it in onConnect.
TEST_F(ClientImpIncomingServerThreads, AFeedConfiguredOnceKeepsItsSequenceIdThroughOtherLogins) {
    const FeedID_t feed = 5000;
    const size_t reported = ClientImp::MAX_OTHER_FEEDS + 76;
    const std::string sessionEnd = server.frame(MktDataMessage());
    test_support::Behaviour first;
    first.configs.push_back(configurationOf(feed));
    first.lastSequenceIDs.push_back(lastSequenceID(feed, 42));
    first.afterLogin.push_back(sessionEnd);
    test_support::Behaviour second;
    second.configs.push_back(configurationOf(6000));
    for (FeedID_t other = 1; other <= static_cast<FeedID_t>(reported); ++other) {
        OrderReceivedMessage report;
        report.contents.feedID = other;
        report.contents.sequenceID = 7;
        second.afterLogin.push_back(server.frame(report));
    }
    second.afterLogin.push_back(sessionEnd);
    second.loginInOneWrite = true;
    test_support::Behaviour third;
    third.configs.push_back(configurationOf(feed));
    server.queue(first);
    server.queue(second);
    server.setDefault(third);
    ASSERT_EQ(client.connect(), APIResult::OK);

    LifecycleHandler lifecycle;
    std::vector<SequenceID_t> inOnConnect;
    lifecycle.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onMarketData") server.closeConnection();
        if (name == "onConnect") {
            inOnConnect.push_back(c.getSequenceID(feed));
            if (inOnConnect.size() == 2) c.stop();
        }
    };
    EXPECT_EQ(client.run(&lifecycle), APIResult::OK);
    EXPECT_EQ(inOnConnect, (std::vector<SequenceID_t>{42, 42}));
    EXPECT_EQ(server.record().size(), 3u);
    EXPECT_EQ(client.getSequenceID(76), -2);  // the others stay bounded
    EXPECT_EQ(client.getSequenceID(77), 7);
}

// What the lines naming a kind of warning tell: how many there are, and how many occurrences
// they account for. A line logged for an occurrence counts one, plus those counted before it
// ("(N more since the last report)"); a closing line counts those it names (": N more ...").
std::pair<size_t, uint64_t> summarised(const std::string& text, const std::string& kind) {
    const std::regex counted(R"(\((\d+) more since the last report\))");
    const std::regex closing(R"(: (\d+) more )");
    size_t lines = 0;
    uint64_t occurrences = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(kind) == std::string::npos) continue;
        ++lines;
        std::smatch m;
        if (std::regex_search(line, m, closing)) {
            occurrences += std::stoull(m[1]);
            continue;
        }
        ++occurrences;
        if (std::regex_search(line, m, counted)) occurrences += std::stoull(m[1]);
    }
    return std::make_pair(lines, occurrences);
}

// A server that sends, as fast as it can, frames that each draw a warning must not grow the
// log (or standard error) with them: the first is logged, then a count at most once a second,
// and what is still counted when the connection ends is told by close() (which tells every
// open count once a period). No second passes during a flood here: its first line and the
// count told by close() are all it logs.
TEST_F(ClientImpIncomingServerThreads, AFloodOfFramesThatEachDrawAWarningIsSummarised) {
    ClientImpInspector::setWarningClock(session, FakeClock::frozen());
    test_support::Behaviour accept;
    accept.configs.push_back(testConfiguration());
    accept.answerPings = false;  // no answer but the flood's
    server.setDefault(accept);
    constexpr int FRAMES = 3000;
    const struct {
        const char* what;
        std::function<ShpOXMessage(int)> make;  // frame k of the flood
        const char* kind;                       // the text of its warning
    } floods[] = {
        {"ping answers to no ping, out of order",
         [](int k) {
             ImHereMessage* answer = new ImHereMessage();
             answer->dpdSeqNo = 1000000 + 2 * k;
             answer->timeApiClient = 0;
             answer->timeApiServer = 1;
             return ShpOXMessage(answer);
         },
         "Sequence number mismatch"},
        {"login answers while logged in",
         [](int) {
             ConnectResponseMessage* answer = new ConnectResponseMessage();
             answer->connectionResponse = ConnectionResponse::SUCCESS;
             answer->sessionID = 99;
             return ShpOXMessage(answer);
         },
         "Login answer while logged in; ignored"},
        {"messages the session does not handle",
         [](int) { return ShpOXMessage(new RiskResponseMessage()); },
         "Handler not implemented for:"},
    };
    // One flood; an ASSERT ends only its row.
    const auto check = [&](const auto& flood) {
        const ConsoleLog log;
        ASSERT_EQ(client.connect(), APIResult::OK);
        ClientImpInspector::setHandler(session, &handler);
        std::string bytes;
        for (int k = 0; k < FRAMES; ++k) bytes += server.frame(*flood.make(k));
        bytes += server.frame(SubscriptionEventMessage());  // the end of the flood
        const size_t calls = handler.calls.size();
        server.sendRaw(bytes);
        ASSERT_TRUE(pumpUntilCalls(calls + 1));
        ClientImpInspector::setHandler(session, nullptr);
        FakeClock::advance(2 * FakeClock::SECOND);  // the last close() was a period ago
        EXPECT_EQ(client.close(), APIResult::OK);
        // close() told the count left; a new login tells no more.
        ASSERT_EQ(client.connect(), APIResult::OK);
        EXPECT_EQ(client.close(), APIResult::OK);

        const std::pair<size_t, uint64_t> told = summarised(log.text(), flood.kind);
        EXPECT_EQ(told.second, static_cast<uint64_t>(FRAMES)) << log.text();
        EXPECT_EQ(told.first, 2u) << log.text();
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.what);
        check(flood);
    }
    // None of the answers named a ping sent, so none counts for the round trip.
    EXPECT_EQ(client.getAveragePingTime(), 0);
}

}  // namespace
