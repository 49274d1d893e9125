/*
 * Tests how the client enters orders: submitting, modifying and cancelling orders, and cancelling
 * all of them. The tests go through the fixture's `client` facade and read the private state of
 * `session` through ClientImpInspector. The first group runs over a socket pair: `sent()` and
 * `only<>()` read the frames a call put out. Refusals the client makes itself are queued, and
 * reach the installed handler only when `runDeferred()` stands in for the loop. The second group
 * runs against a threaded test server that records each frame it receives and answers with
 * scripted reports, which `pumpUntilCalls` delivers to the handler. Most tests log in first; some
 * check what happens before any login.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleLog.h"
#include "FakeClock.h"
#include "HandlerFixtures.h"
#include "common/TimeUtil.h"

namespace {

using namespace ZURAV;
typedef ClientImpInspector In;

// Order ids of a login start at its session id shifted left by 40, and each accepted order adds
// one. For session 3 the first id is 3 × 2^40 = 3298534883328, and the next is that plus 1.
const OrderID_t S3 = OrderID_t(3) << 40;  // the first order id of session 3
// These values are only passed through and compared with `==`; the tests check that they come back
// unchanged, not what they mean.
const OXFloat AMOUNT(int64_t(1000000) * 1000000000);
const OXFloat PRICE(int64_t(1234500000));
const OXFloat STOP(int64_t(1200000000));
const OXFloat SHOW(int64_t(500000) * 1000000000);

// Adds a shorthand for a plain bid, market, good-till-cancel order, on feed 3 and market 10 unless
// other values are given. The tests use feed 77 and market 30 as ids the session's configuration
// does not know.
class ClientImpOrders : public SessionOverSocketPair {
  protected:
    std::pair<APIResult::Type, OrderID_t> order(const char* clOrdID, FeedID_t feed = 3,
                                                MarketID_t market = 10) {
        return client.submitOrder(clOrdID, feed, market, Side::BID, AMOUNT, PRICE,
                                  OrderType::MARKET, TimeInForce::GTC);
    }
};

TEST_F(ClientImpOrders, ANewOrderGoesOutWithItsOwnIdAndIsRecorded) {
    logIn(3);
    // Reading the clock before and after the call brackets the time stamp the client writes, so
    // timeApiClient is shown to be taken during the call.
    const Timestamp_t before = Orbanex::TimeUtil::now();
    // The order type 2 and time in force 3 are given as raw values and checked as raw values
    // below, to show that they pass through unchanged.
    const std::pair<APIResult::Type, OrderID_t> first = client.submitOrder(
        "A", 3, 10, Side::OFR, AMOUNT, PRICE, STOP, SHOW, static_cast<OrderType::Type>(2),
        static_cast<TimeInForce::Type>(3), "quote-7");
    const Timestamp_t after = Orbanex::TimeUtil::now();
    EXPECT_EQ(first, std::make_pair(APIResult::OK, S3));

    const SubmitOrderMessage msg = only<SubmitOrderMessage>();
    EXPECT_EQ(msg.userID, 0);
    EXPECT_EQ(msg.quoteID, "quote-7");
    EXPECT_EQ(msg.onBehalfOfCompID, "");
    EXPECT_EQ(msg.modelID, "");
    const SubmitOrder& o = msg.contents;
    EXPECT_EQ(o.orderID, S3);
    EXPECT_EQ(o.clOrdID, "A");
    EXPECT_GE(o.timeApiClient, before);
    EXPECT_LE(o.timeApiClient, after);
    // The client leaves the server's and handler's time stamps at zero.
    EXPECT_EQ(o.timeApiServer, 0);
    EXPECT_EQ(o.timeHandler, 0);
    EXPECT_EQ(o.feedID, 3);
    EXPECT_EQ(o.marketID, 10);
    EXPECT_EQ(o.side, Side::OFR);
    EXPECT_TRUE(o.amount == AMOUNT);
    EXPECT_TRUE(o.price == PRICE);
    EXPECT_EQ(o.ordType, 2);
    EXPECT_EQ(o.timeInForce, 3);
    EXPECT_TRUE(o.stopPrice == STOP);
    EXPECT_TRUE(o.maxShow == SHOW);

    // A second order takes the next id. Both client order ids are then recorded against their
    // order ids, and both orders count as live.
    EXPECT_EQ(order("B"), std::make_pair(APIResult::OK, S3 + 1));
    EXPECT_EQ(only<SubmitOrderMessage>().contents.orderID, S3 + 1);
    EXPECT_EQ(In::clOrdIDs(session), (std::map<std::string, OrderID_t>{{"A", S3}, {"B", S3 + 1}}));
    EXPECT_TRUE(In::isLive(session, S3));
    EXPECT_TRUE(In::isLive(session, S3 + 1));
}

// The facade's overloads fill in what they do not take; parameters win over a quote id.
TEST_F(ClientImpOrders, TheQuoteIdCarriesTheParametersOrTheGivenText) {
    logIn();
    const Parameters none;
    const Parameters two = {KeyValue("a", "1"), KeyValue("b", "2")};
    // Each case submits through a different overload. `defaults` is true only for the overload
    // that takes no stop price or shown amount, which the facade fills with NA.
    struct Case {
        const char* name;
        std::function<std::pair<APIResult::Type, OrderID_t>(const char*)> submit;
        std::string quoteID;
        bool defaults;  // stop price and shown amount left to the facade
    };
    const Case cases[] = {
        {"no quote",
         [&](const char* id) {
             return client.submitOrder(id, 3, 10, Side::BID, AMOUNT, PRICE, OrderType::MARKET,
                                       TimeInForce::GTC);
         },
         "", true},
        {"quote id",
         [&](const char* id) {
             return client.submitOrder(id, 3, 10, Side::BID, AMOUNT, PRICE, STOP, SHOW,
                                       OrderType::MARKET, TimeInForce::GTC, "Q");
         },
         "Q", false},
        {"stop price, no quote",
         [&](const char* id) {
             return client.submitOrder(id, 3, 10, Side::BID, AMOUNT, PRICE, STOP, SHOW,
                                       OrderType::MARKET, TimeInForce::GTC);
         },
         "", false},
        {"two parameters",
         [&](const char* id) {
             return client.submitOrder(id, 3, 10, Side::BID, AMOUNT, PRICE, STOP, SHOW,
                                       OrderType::MARKET, TimeInForce::GTC, &two);
         },
         "{\"a\":\"1\",\"b\":\"2\"}", false},
        {"no parameters",
         [&](const char* id) {
             return client.submitOrder(id, 3, 10, Side::BID, AMOUNT, PRICE, STOP, SHOW,
                                       OrderType::MARKET, TimeInForce::GTC, &none);
         },
         "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new client order id ("order0", "order1", …), because a reused one would
        // be refused as a duplicate before anything is sent.
        const std::string id = "order" + std::to_string(n++);
        EXPECT_EQ(c.submit(id.c_str()).first, APIResult::OK);
        const SubmitOrderMessage msg = only<SubmitOrderMessage>();
        EXPECT_EQ(msg.quoteID, c.quoteID);
        EXPECT_EQ(msg.contents.stopPrice == OXFloat::NA, c.defaults);
        EXPECT_EQ(msg.contents.maxShow == OXFloat::NA, c.defaults);
    }

    // Both given: the parameters go, the quote id does not.
    EXPECT_EQ(session
                  .submitOrder("both", 3, 10, Side::BID, AMOUNT, PRICE, STOP, SHOW,
                               OrderType::MARKET, TimeInForce::GTC, &two, "Q")
                  .first,
              APIResult::OK);
    EXPECT_EQ(only<SubmitOrderMessage>().quoteID, "{\"a\":\"1\",\"b\":\"2\"}");
}

TEST_F(ClientImpOrders, RefusedOrdersSendNothingAndRecordNothing) {
    logIn();
    install();                            // without a handler the rejections would stay queued
    const OXFloat noNumber("1,000,000");  // text that is no one number: NA
    struct Case {
        const char* clOrdID;
        FeedID_t feed;
        MarketID_t market;
        OXFloat amount;
        APIResult::Type result;
        bool rejection;  // a rejection of the client's own making is queued
    };
    // The cases fix the order of the checks. The feed comes first, even before an empty id or a
    // missing amount. A missing or unreadable amount is refused before the client order id. An
    // empty or null client order id is refused as a duplicate, and only that refusal queues a
    // rejection.
    const Case cases[] = {
        {"A", 77, 10, AMOUNT, APIResult::INVALID_FEED, false},
        {"A", 3, 30, AMOUNT, APIResult::INVALID_MARKET, false},
        {"", 77, 10, AMOUNT, APIResult::INVALID_FEED, false},  // the feed is looked at first
        {"", 3, 10, AMOUNT, APIResult::DUPLICATE_CLIENT_ORDERID, true},
        {nullptr, 3, 10, AMOUNT, APIResult::DUPLICATE_CLIENT_ORDERID, true},
        // No order without an amount: refused before the client order id is looked at.
        {"A", 3, 10, OXFloat::NA, APIResult::INVALID_PARAMETER, false},
        {"A", 3, 10, OXFloat::NDA, APIResult::INVALID_PARAMETER, false},
        {"A", 3, 10, OXFloat::NMA, APIResult::INVALID_PARAMETER, false},
        {"A", 3, 10, noNumber, APIResult::INVALID_PARAMETER, false},
        {"", 3, 10, OXFloat::NA, APIResult::INVALID_PARAMETER, false},
        {"A", 77, 10, OXFloat::NA, APIResult::INVALID_FEED, false},
    };
    for (const Case& c : cases) {
        // The trace names the case by its inputs, writing "null" for a null client order id.
        SCOPED_TRACE(testing::Message() << (c.clOrdID ? c.clOrdID : "null") << ' ' << c.feed << ' '
                                        << c.market << ' ' << c.amount);
        EXPECT_EQ(client.submitOrder(c.clOrdID, c.feed, c.market, Side::BID, c.amount, PRICE,
                                     OrderType::MARKET, TimeInForce::GTC),
                  std::make_pair(c.result, OrderID_t(0)));
        // After every refusal nothing has been sent and nothing has been recorded, whichever check
        // refused it.
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(In::clOrdIDs(session).empty());
        EXPECT_EQ(In::deferredCount(session), c.rejection ? 1u : 0u);
        // Draining the queue after each case lets every case start from an empty queue, so that
        // the count of 1 or 0 belongs to that case alone.
        runDeferred();
    }
    // No id was used up.
    EXPECT_EQ(order("A"), std::make_pair(APIResult::OK, S3));
    // A price may be absent (a market order has none).
    EXPECT_EQ(client.submitOrder("B", 3, 10, Side::BID, AMOUNT, OXFloat::NA, OrderType::MARKET,
                                 TimeInForce::GTC),
              std::make_pair(APIResult::OK, S3 + 1));
}

// A modification carries the order's new amount: one without would leave the order without.
TEST_F(ClientImpOrders, AModificationWithoutAnAmountIsRefusedBeforeAnything) {
    logIn();
    install();
    ASSERT_EQ(order("A"), std::make_pair(APIResult::OK, S3));
    // Reading the frames drops the submission's frame, so the later check sees only what the
    // modifications sent.
    sent();
    // `log` gathers the log text from here on, so the order placed above is not part of what is
    // checked.
    const ConsoleLog log;
    for (const char* id : {"A", "unknown"}) {
        SCOPED_TRACE(id);
        // Both the known order A and an unknown one get INVALID_PARAMETER. The amount is checked
        // before the lookup that would warn about an unknown order.
        EXPECT_EQ(client.modifyOrder(id, "B", OXFloat::NA, PRICE),
                  std::make_pair(APIResult::INVALID_PARAMETER, OrderID_t(0)));
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(In::clOrdIDs(session), (std::map<std::string, OrderID_t>{{"A", S3}}));
    EXPECT_EQ(In::deferredCount(session), 0u);
    EXPECT_EQ(log.text(), "");  // not even the unknown order's warning
    // Its price may be absent.
    EXPECT_EQ(client.modifyOrder("A", nullptr, AMOUNT, OXFloat::NA),
              std::make_pair(APIResult::OK, S3));
}

TEST_F(ClientImpOrders, AReusedClientOrderIdIsRejectedLocallyAndTheLiveOrderKeepsIt) {
    logIn();
    install();
    ASSERT_EQ(order("A"), std::make_pair(APIResult::OK, S3));
    sent();

    const Timestamp_t before = Orbanex::TimeUtil::now();
    // Market 0 is given so that the rejection's market id shows it was built from this request.
    // The refusal comes back as order id 0, and nothing goes out.
    EXPECT_EQ(order("A", 3, 0), std::make_pair(APIResult::DUPLICATE_CLIENT_ORDERID, OrderID_t(0)));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(handler.calls.empty());  // delivered by the loop, after the call
    runDeferred();

    ASSERT_EQ(handler.rejected.size(), 1u);
    const OrderRejected& r = handler.rejected[0];
    // The local rejection has no sequence id or order id from a server, so both are -1.
    EXPECT_EQ(r.sequenceID, -1);
    EXPECT_EQ(r.orderID, -1);
    EXPECT_EQ(r.clOrdID, "A");
    EXPECT_EQ(r.modelID, "");
    EXPECT_EQ(r.timeExchange, 0);
    EXPECT_EQ(r.timeHandler, 0);
    EXPECT_EQ(r.timeApiServer, 0);
    EXPECT_GE(r.timeApiClient, before);
    // Feed 3 and market 0 are copied from the refused request.
    EXPECT_EQ(r.feedID, 3);
    EXPECT_EQ(r.marketID, 0);
    EXPECT_EQ(r.reason, RejectReason::DUPLICATE_ORDER);
    EXPECT_EQ(handler.clients[0], &client);
    EXPECT_EQ(client.getSequenceID(3), -1);  // a feed without a sequence id gets -1

    // The rejection released nothing: the live order is still known by its client order id.
    EXPECT_EQ(In::clOrdIDs(session).at("A"), S3);
    EXPECT_TRUE(In::isLive(session, S3));
    // A cancellation by A still resolves to S3, and reusing A is still refused, so the refusal
    // took nothing from the live order's record.
    EXPECT_EQ(client.cancelOrder("X", "A"), APIResult::OK);
    EXPECT_EQ(only<CancelOrderMessage>().contents.orderID, S3);
    EXPECT_EQ(order("A").first, APIResult::DUPLICATE_CLIENT_ORDERID);
}

TEST_F(ClientImpOrders, AModifiedOrderIsKnownByBothClientOrderIds) {
    logIn();
    ASSERT_EQ(order("A"), std::make_pair(APIResult::OK, S3));
    sent();
    const OXFloat amount(int64_t(7) * 1000000000);
    const OXFloat price(int64_t(1300000000));
    const Timestamp_t before = Orbanex::TimeUtil::now();
    // The modification returns the order id that A resolves to, not a new one.
    EXPECT_EQ(client.modifyOrder("A", "B", amount, price), std::make_pair(APIResult::OK, S3));

    const ModifyOrderMessage msg = only<ModifyOrderMessage>();
    EXPECT_EQ(msg.userID, 0);
    const ModifyOrder& m = msg.contents;
    EXPECT_EQ(m.orderID, S3);
    EXPECT_EQ(m.clOrdID, "A");
    EXPECT_EQ(m.clNewID, "B");
    EXPECT_GE(m.timeApiClient, before);
    EXPECT_EQ(m.timeApiServer, 0);
    EXPECT_EQ(m.timeHandler, 0);
    // The modification carries -1 for feed and market, while the cancellations below carry 0.
    // Side, type and time in force are expected to match the order A was entered with.
    EXPECT_EQ(m.feedID, -1);
    EXPECT_EQ(m.marketID, -1);
    EXPECT_EQ(m.side, Side::BID);
    EXPECT_TRUE(m.amount == amount);
    EXPECT_TRUE(m.price == price);
    EXPECT_EQ(m.ordType, OrderType::MARKET);
    EXPECT_EQ(m.timeInForce, TimeInForce::GTC);

    // A cancellation by either client order id resolves to S3. The frame carries the client order
    // id the request named, so each pass sees its own id.
    for (const char* id : {"A", "B"}) {
        SCOPED_TRACE(id);
        const Timestamp_t start = Orbanex::TimeUtil::now();
        EXPECT_EQ(client.cancelOrder("X1", id), APIResult::OK);
        const CancelOrderMessage cancel = only<CancelOrderMessage>();
        EXPECT_EQ(cancel.userID, 0);
        EXPECT_EQ(cancel.contents.orderID, S3);
        EXPECT_EQ(cancel.contents.cxlID, "X1");
        EXPECT_EQ(cancel.contents.clOrdID, id);
        EXPECT_EQ(cancel.contents.feedID, 0);
        EXPECT_EQ(cancel.contents.marketID, 0);
        EXPECT_GE(cancel.contents.timeApiClient, start);
        EXPECT_EQ(cancel.contents.timeApiServer, 0);
        EXPECT_EQ(cancel.contents.timeHandler, 0);
    }
    // By order id: no client order id goes with it.
    EXPECT_EQ(client.cancelOrder("X2", S3), APIResult::OK);
    EXPECT_EQ(only<CancelOrderMessage>().contents.clOrdID, "");

    // A null new id changes nothing in the record.
    EXPECT_EQ(client.modifyOrder("B", nullptr, amount, price), std::make_pair(APIResult::OK, S3));
    EXPECT_EQ(only<ModifyOrderMessage>().contents.clNewID, "");
    // Only A and B are recorded; a null new id adds no entry.
    EXPECT_EQ(In::clOrdIDs(session).size(), 2u);
}

TEST_F(ClientImpOrders, UnknownOrdersAreRefusedLocallyWithTheRequestsIds) {
    logIn();
    install();
    ASSERT_EQ(order("A").first, APIResult::OK);
    const OrderID_t finished = S3;
    // A done report for S3, delivered as if from the server, ends the order. Its client order id A
    // is forgotten with it, so A becomes unknown below.
    OrderDoneMessage doneMsg;
    doneMsg.contents.orderID = finished;
    doneMsg.contents.clOrdID = "A";
    deliver(doneMsg);
    sent();
    // Clearing the handler's calls drops the done report's callback, so the list below holds only
    // the four refusals, in the order they were made.
    handler.calls.clear();

    EXPECT_EQ(client.modifyOrder("nope", "new", AMOUNT, PRICE),
              std::make_pair(APIResult::INVALID_ORDERID, OrderID_t(0)));
    // The same modification with a null new id is refused in the same way; its rejection carries
    // an empty client order id.
    EXPECT_EQ(client.modifyOrder("nope", nullptr, AMOUNT, PRICE).first, APIResult::INVALID_ORDERID);
    EXPECT_EQ(client.cancelOrder("X1", "A"), APIResult::INVALID_ORDERID);  // done: forgotten
    EXPECT_EQ(client.cancelOrder("X2", finished), APIResult::INVALID_ORDERID);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(In::clOrdIDs(session).count("new"));
    runDeferred();

    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"onOrderRejected", "onOrderRejected",
                                        "onOrderCancelRejected", "onOrderCancelRejected"}));
    ASSERT_EQ(handler.rejected.size(), 2u);
    EXPECT_EQ(handler.rejected[0].clOrdID, "new");  // the new id, as the request named it
    EXPECT_EQ(handler.rejected[1].clOrdID, "");
    for (const OrderRejected& r : handler.rejected) {
        EXPECT_EQ(r.orderID, -1);
        EXPECT_EQ(r.sequenceID, -1);
        EXPECT_EQ(r.feedID, -1);
        EXPECT_EQ(r.marketID, -1);
        EXPECT_EQ(r.reason, RejectReason::UNKNOWN_ORDER);
    }
    ASSERT_EQ(handler.cancelRejected.size(), 2u);
    // A cancellation by client order id cannot name an order id (-1), but it echoes the id it
    // named. A cancellation by order id echoes that order id and has an empty client order id.
    const OrderCancelRejected& byId = handler.cancelRejected[0];
    EXPECT_EQ(byId.orderID, -1);
    EXPECT_EQ(byId.clOrdID, "A");
    EXPECT_EQ(byId.cxlID, "X1");
    const OrderCancelRejected& byOrder = handler.cancelRejected[1];
    EXPECT_EQ(byOrder.orderID, finished);
    EXPECT_EQ(byOrder.clOrdID, "");
    EXPECT_EQ(byOrder.cxlID, "X2");
    for (const OrderCancelRejected& r : handler.cancelRejected) {
        EXPECT_EQ(r.sequenceID, -1);
        EXPECT_EQ(r.exOrdID, "");
        EXPECT_EQ(r.modelID, "");
        EXPECT_EQ(r.timeExchange, 0);
        EXPECT_EQ(r.timeHandler, 0);
        EXPECT_EQ(r.timeApiServer, 0);
        EXPECT_GT(r.timeApiClient, 0);
        EXPECT_EQ(r.feedID, -1);
        EXPECT_EQ(r.marketID, -1);
        EXPECT_EQ(r.reason, CancelRejectReason::UNKNOWN_ORDER);
    }
}

TEST_F(ClientImpOrders, OnlyAnUnknownClientOrderIdIsLogged) {
    // With a clock that moves, each "not found" warning is written out. The cancellation by order
    // id 99 writes none, so there are two warnings in all.
    In::setWarningClock(session, FakeClock::ticking());
    logIn();
    const ConsoleLog log;
    client.modifyOrder("nope", "new", AMOUNT, PRICE);
    client.cancelOrder("X", "gone");
    client.cancelOrder("X", OrderID_t(99));
    EXPECT_EQ(log.count(":WARN:Order nope was not found.\n"), 1u);
    EXPECT_EQ(log.count(":WARN:Order gone was not found.\n"), 1u);
    EXPECT_EQ(log.count(":WARN:"), 2u);
}

// An application refusing requests again and again while no loop runs grows neither the log nor
// the memory without bound: the refusals' warning is summarised, and the rejections kept for
// the loop stop at MAX_DEFERRED, those beyond it counted and reported. Each call still returns
// its refusal.
TEST_F(ClientImpOrders, RefusalsWhileNoLoopRunsAreSummarisedAndTheirRejectionsBounded) {
    // With a frozen clock every warning falls in one period. After the first of a kind is written,
    // the later ones are only counted.
    In::setWarningClock(session, FakeClock::frozen());
    logIn();
    const ConsoleLog log;
    const size_t beyond = 4;
    EXPECT_EQ(client.modifyOrder("nope", "new", AMOUNT, PRICE).first, APIResult::INVALID_ORDERID);
    // One modification and then MAX_DEFERRED + 4 cancellations make MAX_DEFERRED + 5 rejections.
    // MAX_DEFERRED of them are kept. Of the 5 dropped, the first is written out as the warning
    // below, and the other 4 are counted.
    for (size_t i = 0; i < ClientImp::MAX_DEFERRED + beyond; ++i) {
        ASSERT_EQ(client.cancelOrder("X", "gone"), APIResult::INVALID_ORDERID) << i;
    }
    EXPECT_EQ(In::deferredCount(session), ClientImp::MAX_DEFERRED);
    EXPECT_EQ(log.count(":WARN:Order nope was not found.\n"), 1u);
    // Only the modification's "not found" warning is written. The MAX_DEFERRED + 4 warnings for
    // "gone" are counted for the summary at close.
    EXPECT_EQ(log.count(":WARN:Order "), 1u);
    EXPECT_EQ(log.count(":WARN:A rejection of a refused request is not delivered: 10000 wait for "
                        "the loop already.\n"),
              1u);
    // The counts come with close().
    EXPECT_EQ(client.close(), APIResult::OK);
    EXPECT_EQ(
        log.count(":WARN:Order not found: " + std::to_string(ClientImp::MAX_DEFERRED + beyond) +
                  " more since the last report.\n"),
        1u)
        << log.text();
    EXPECT_EQ(log.count(":WARN:A rejection of a refused request is not delivered: " +
                        std::to_string(beyond) + " more since the last report.\n"),
              1u)
        << log.text();
    // Those kept are delivered in order: the modification's first.
    install();
    runDeferred();
    ASSERT_EQ(handler.calls.size(), ClientImp::MAX_DEFERRED);
    EXPECT_EQ(handler.calls.front(), "onOrderRejected");
    EXPECT_EQ(handler.calls.back(), "onOrderCancelRejected");
}

// close() keeps the rejections for the next connection's loop; a client destroyed before one
// runs counts them.
TEST_F(ClientImpOrders, RejectionsNeverDeliveredAreCountedWhenTheClientIsDestroyed) {
    const size_t refused = 5000;
    const ConsoleLog log;
    {
        // A bare socket pair stands in for a connection, so no loop runs and the client is never
        // destroyed through the fixture.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The client's end is made non-blocking, so writing to a peer that never reads cannot
        // block the test.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
        // `peer` is declared before `alone`, so it is destroyed after it, and fds[1] stays open
        // for the client's whole life.
        const struct Peer {
            int fd;
            ~Peer() { ::close(fd); }
        } peer{fds[1]};
        OXClient alone("trader", "secret", "localhost", 1);
        ClientImp& imp = In::of(alone);
        In::adopt(imp, fds[0], fds[0]);
        In::acceptLogin(imp, 3);
        for (size_t i = 0; i < refused; ++i) {
            // Each cancellation of an unknown client order id is refused and queues a rejection;
            // 5000 stay under the bound, so all of them are kept.
            ASSERT_EQ(alone.cancelOrder("X", "gone"), APIResult::INVALID_ORDERID) << i;
        }
        EXPECT_EQ(alone.close(), APIResult::OK);
        // close() leaves the 5000 rejections queued for a later loop.
        EXPECT_EQ(In::deferredCount(imp), refused);
    }
    // Leaving the block destroys the client, which reports the 5000 rejections it drops in one
    // warning. No other line names the destruction.
    EXPECT_EQ(log.count(":WARN:Client destroyed with rejections of refused requests waiting for "
                        "a loop, dropped: " +
                        std::to_string(refused) + ".\n"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("Client destroyed"), 1u);
}

// Before the first accepted login there are no order ids: nothing is given, recorded or queued
// by the requests that need them.
TEST_F(ClientImpOrders, BeforeTheFirstLoginOrderEntryIsNotConnected) {
    // The connection flag alone is not enough: with no login accepted there are no order ids, so
    // requests that need one give NOT_CONNECTED.
    session.setConnected(true);  // even with the connection up
    EXPECT_EQ(order("A"), std::make_pair(APIResult::NOT_CONNECTED, OrderID_t(0)));
    // The feed is still checked first: an unknown feed gives INVALID_FEED even before a login.
    EXPECT_EQ(order("A", 77), std::make_pair(APIResult::INVALID_FEED, OrderID_t(0)));
    EXPECT_EQ(client.modifyOrder("A", "B", AMOUNT, PRICE),
              std::make_pair(APIResult::NOT_CONNECTED, OrderID_t(0)));
    EXPECT_EQ(client.cancelOrder("X", OrderID_t(5)), APIResult::NOT_CONNECTED);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(In::clOrdIDs(session).empty());
    EXPECT_EQ(In::deferredCount(session), 0u);

    // A report arriving now has no live set to leave, and is passed on.
    install();
    // A cancellation report for order 17 is still passed to the handler, and delivering it leaves
    // the session without order ids.
    OrderCanceledMessage canceled;
    canceled.contents.orderID = 17;
    canceled.contents.clOrdID = "A";
    deliver(canceled);
    EXPECT_EQ(handler.canceled.size(), 1u);
    EXPECT_FALSE(In::hasOrderIDs(session));
}

// A cancellation by client order id looks the id up without the order ids: an unknown one is
// refused locally, as after a login.
TEST_F(ClientImpOrders, BeforeTheFirstLoginACancelByAnUnknownClientOrderIdIsRefusedLocally) {
    install();
    const ConsoleLog log;
    // The lookup by client order id needs no login. An unknown id is warned about and queued as a
    // rejection, as it would be after a login.
    EXPECT_EQ(client.cancelOrder("X", "A"), APIResult::INVALID_ORDERID);
    EXPECT_EQ(log.count(":WARN:Order A was not found.\n"), 1u) << log.text();
    EXPECT_TRUE(sent().empty());
    runDeferred();
    EXPECT_EQ(handler.calls, std::vector<std::string>{"onOrderCancelRejected"});
    ASSERT_EQ(handler.cancelRejected.size(), 1u);
    const OrderCancelRejected& r = handler.cancelRejected[0];
    EXPECT_EQ(r.orderID, -1);
    EXPECT_EQ(r.clOrdID, "A");
    EXPECT_EQ(r.cxlID, "X");
    EXPECT_EQ(r.sequenceID, -1);
    EXPECT_EQ(r.reason, CancelRejectReason::UNKNOWN_ORDER);
    EXPECT_FALSE(In::hasOrderIDs(session));
}

TEST_F(ClientImpOrders, AFailedSendKeepsTheOrdersIds) {
    logIn();
    // With a stop requested the send fails, but the order id S3 has already been taken and
    // recorded. It comes back with IS_STOPPING, and A stays in use.
    In::requestStop(session);
    EXPECT_EQ(order("A"), std::make_pair(APIResult::IS_STOPPING, S3));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(In::isLive(session, S3));
    EXPECT_EQ(order("A").first, APIResult::DUPLICATE_CLIENT_ORDERID);
}

// Every login starts new order ids; client order ids of the earlier login stay recorded, and
// their order ids are unknown to the new login.
TEST_F(ClientImpOrders, ANewLoginStartsNewIdsAndKeepsTheClientOrderIds) {
    logIn(3);
    ASSERT_EQ(order("A"), std::make_pair(APIResult::OK, S3));
    // The login of session 4 starts at 4 × 2^40 = 4398046511104.
    logIn(4);
    EXPECT_EQ(order("B"), std::make_pair(APIResult::OK, OrderID_t(4) << 40));
    EXPECT_EQ(order("A").first, APIResult::DUPLICATE_CLIENT_ORDERID);
    sent();
    // A is still recorded, but its order id belongs to session 3 and is not live in this login, so
    // the cancellation is refused and nothing goes out.
    EXPECT_EQ(client.cancelOrder("X", "A"), APIResult::INVALID_ORDERID);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ClientImpOrders, CancelAllGoesToEveryFeedInAscendingOrder) {
    logIn();
    const Timestamp_t before = Orbanex::TimeUtil::now();
    EXPECT_EQ(client.cancelAll("all"), APIResult::OK);
    // A cancel-all without a feed sends one frame for each configured feed. Here the feeds are 2,
    // 3, 5 and 9, sent in ascending order.
    const std::vector<ShpOXMessage> frames = sent();
    std::vector<FeedID_t> feeds;
    for (const ShpOXMessage& f : frames) {
        ASSERT_EQ(f->getMsgType(), CancelAllOrderMessage::ID);
        const CancelAllOrderMessage& m = f->getRef<CancelAllOrderMessage>();
        feeds.push_back(m.contents.feedID);
        EXPECT_EQ(m.userID, 0);
        EXPECT_EQ(m.contents.cxlID, "all");
        EXPECT_FALSE(m.contents.monitoredOnly);
        EXPECT_GE(m.contents.timeApiClient, before);
        EXPECT_EQ(m.contents.timeApiServer, 0);
        EXPECT_EQ(m.contents.timeHandler, 0);
    }
    EXPECT_EQ(feeds, (std::vector<FeedID_t>{2, 3, 5, 9}));

    // One feed, not checked.
    EXPECT_EQ(client.cancelAll(77, "one"), APIResult::OK);
    EXPECT_EQ(only<CancelAllOrderMessage>().contents.feedID, 77);

    // The first failure ends it.
    In::requestStop(session);
    // With a stop requested, the first frame fails and its result is returned.
    EXPECT_EQ(client.cancelAll("late"), APIResult::IS_STOPPING);
}

TEST_F(ClientImpOrders, CancelAllWithoutFeedsSendsNothing) {
    logIn();
    // With no feeds configured there is nothing to send, and the result is still OK.
    session.clearConfiguration();
    EXPECT_EQ(client.cancelAll("all"), APIResult::OK);
    EXPECT_TRUE(sent().empty());
    // Not logged in (before the first login, or while run() logs in again): nothing was
    // cancelled, and the result says so.
    session.setConnected(false);
    // When not connected, the same call reports NOT_CONNECTED, so the result tells that nothing
    // was cancelled.
    EXPECT_EQ(client.cancelAll("all"), APIResult::NOT_CONNECTED);
    EXPECT_TRUE(sent().empty());
}

// ---- against the test server ----

using test_support::ReceivedFrame;
using test_support::Reply;
class ClientImpOrdersServerThreads : public SessionAgainstServer {
  protected:
    std::pair<APIResult::Type, OrderID_t> order(const char* clOrdID, FeedID_t feed = 3,
                                                MarketID_t market = 10) {
        return client.submitOrder(clOrdID, feed, market, Side::BID, AMOUNT, PRICE,
                                  OrderType::MARKET, TimeInForce::GTC);
    }
};

// One report of the order's progress: its ids, the given sequence id and a client time stamp
// that the client replaces.
template <class Report>
void sendReport(const SubmitOrder& o, SequenceID_t seq, Reply& reply) {
    Report report;
    report.contents.orderID = o.orderID;
    report.contents.clOrdID = o.clOrdID;
    report.contents.feedID = o.feedID;
    report.contents.sequenceID = seq;
    // The time stamp 1 lies before any real time, so a later check against `before` shows the
    // client replaced it.
    report.contents.timeApiClient = 1;
    reply.send(report);
}

// What a server answers an order with: received, submitted, a trade and done, with the feed's
// next sequence ids.
void fillOrder(const SubmitOrderMessage& order, Reply& reply) {
    // The sequence ids 501 to 504 follow the 500 that the login gave feed 3.
    sendReport<OrderReceivedMessage>(order.contents, 501, reply);
    sendReport<OrderSubmittedMessage>(order.contents, 502, reply);
    sendReport<TradeCaptureMessage>(order.contents, 503, reply);
    sendReport<OrderDoneMessage>(order.contents, 504, reply);
}

TEST_F(ClientImpOrdersServerThreads, AnOrdersReportsComeBackThroughTheHandlerInOrder) {
    server.respond<SubmitOrderMessage>(fillOrder);
    logIn();
    const OrderID_t first = OrderID_t(sessionID()) << 40;
    ASSERT_GT(sessionID(), 0);
    EXPECT_EQ(client.getSequenceID(3), 500);  // from the login

    std::vector<SequenceID_t> seen;
    // `inside` runs during each callback and records the feed's sequence id there. This shows the
    // id is raised before the handler sees each report.
    handler.inside = [&] { seen.push_back(client.getSequenceID(3)); };
    const Timestamp_t before = Orbanex::TimeUtil::now();
    EXPECT_EQ(client.submitOrder("A", 3, 10, Side::OFR, AMOUNT, PRICE, OrderType::MARKET,
                                 TimeInForce::GTC),
              std::make_pair(APIResult::OK, first));
    ASSERT_TRUE(server.waitForMessages(SubmitOrderMessage::ID));
    const test_support::TestServer::Record record = server.record();
    const SubmitOrderMessage* order =
        record.back().find(SubmitOrderMessage::ID)->as<SubmitOrderMessage>();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->contents.orderID, first);
    EXPECT_EQ(order->contents.clOrdID, "A");
    EXPECT_EQ(order->contents.feedID, 3);
    EXPECT_EQ(order->contents.marketID, 10);
    EXPECT_EQ(order->contents.side, Side::OFR);
    EXPECT_TRUE(order->contents.amount == AMOUNT);
    EXPECT_TRUE(order->contents.stopPrice == OXFloat::NA);
    EXPECT_GE(order->contents.timeApiClient, before);
    EXPECT_EQ(order->userID, 0);

    // The server's four reports are delivered as four handler calls.
    ASSERT_TRUE(pumpUntilCalls(4));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onOrderReceived", "onOrderSubmitted",
                                                       "onTradeCapture", "onOrderDone"}));
    EXPECT_EQ(seen, (std::vector<SequenceID_t>{501, 502, 503, 504}));
    EXPECT_EQ(handler.received[0].orderID, first);
    EXPECT_EQ(handler.done[0].orderID, first);
    EXPECT_GE(handler.received[0].timeApiClient, before);
    EXPECT_GE(handler.submitted[0].timeApiClient, before);
    EXPECT_GE(handler.trades[0].timeApiClient, before);
    EXPECT_GE(handler.done[0].timeApiClient, before);

    // Done: its ids are free, and the next order takes the next id.
    EXPECT_EQ(client.cancelOrder("X", "A"), APIResult::INVALID_ORDERID);
    EXPECT_EQ(client.submitOrder("A", 3, 10, Side::BID, AMOUNT, PRICE, OrderType::MARKET,
                                 TimeInForce::GTC),
              std::make_pair(APIResult::OK, first + 1));
}

TEST_F(ClientImpOrdersServerThreads, OrdersAreModifiedAndCanceledByEitherId) {
    // The server answers each cancellation with a cancelled report that carries the same order id
    // and client order id, on feed 3.
    server.respond<CancelOrderMessage>([](const CancelOrderMessage& cancel, Reply& reply) {
        OrderCanceledMessage canceled;
        canceled.contents.orderID = cancel.contents.orderID;
        canceled.contents.clOrdID = cancel.contents.clOrdID;
        canceled.contents.feedID = 3;
        canceled.contents.sequenceID = 600;
        reply.send(canceled);
    });
    logIn();
    const OrderID_t a = OrderID_t(sessionID()) << 40;
    ASSERT_EQ(order("A").second, a);
    ASSERT_EQ(order("C").second, a + 1);
    EXPECT_EQ(client.modifyOrder("A", "B", AMOUNT, PRICE), std::make_pair(APIResult::OK, a));
    EXPECT_EQ(client.cancelOrder("X1", "A"), APIResult::OK);
    EXPECT_EQ(client.cancelOrder("X2", "B"), APIResult::OK);
    // The cancellations by A and B both name order a, and the one by a + 1 names C's order. That
    // makes three reports, two of them for the same order.
    EXPECT_EQ(client.cancelOrder("X3", a + 1), APIResult::OK);

    ASSERT_TRUE(server.waitForMessages(CancelOrderMessage::ID, 3));
    const test_support::ConnectionRecord r = server.record().back();
    const ModifyOrderMessage* modify = r.find(ModifyOrderMessage::ID)->as<ModifyOrderMessage>();
    EXPECT_EQ(modify->contents.orderID, a);
    EXPECT_EQ(modify->contents.clOrdID, "A");
    EXPECT_EQ(modify->contents.clNewID, "B");
    const struct {
        const char* cxlID;
        OrderID_t orderID;
        const char* clOrdID;
    } cancels[] = {{"X1", a, "A"}, {"X2", a, "B"}, {"X3", a + 1, ""}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const CancelOrderMessage* c = r.find(CancelOrderMessage::ID, k)->as<CancelOrderMessage>();
        EXPECT_EQ(c->contents.cxlID, cancels[k].cxlID);
        EXPECT_EQ(c->contents.orderID, cancels[k].orderID);
        EXPECT_EQ(c->contents.clOrdID, cancels[k].clOrdID);
    }

    ASSERT_TRUE(pumpUntilCalls(3));
    EXPECT_EQ(handler.canceled.size(), 3u);
    // Once the reports are delivered, neither order is live, and A, B and C are all forgotten.
    EXPECT_FALSE(In::isLive(session, a));
    EXPECT_FALSE(In::isLive(session, a + 1));
    EXPECT_EQ(In::clOrdIDs(session).count("A") + In::clOrdIDs(session).count("B"), 0u);
    EXPECT_EQ(client.cancelOrder("X4", "C"), APIResult::INVALID_ORDERID);
}

TEST_F(ClientImpOrdersServerThreads, CancelAllReachesTheServerFeedByFeedInAscendingOrder) {
    logIn();
    EXPECT_EQ(client.cancelAll("all"), APIResult::OK);
    // The server receives the four frames feed by feed, in the same ascending order the client
    // sends them.
    ASSERT_TRUE(server.waitForMessages(CancelAllOrderMessage::ID, 4));
    const test_support::ConnectionRecord r = server.record().back();
    std::vector<FeedID_t> feeds;
    for (size_t k = 0; k < 4; ++k) {
        const CancelAllOrderMessage* m =
            r.find(CancelAllOrderMessage::ID, k)->as<CancelAllOrderMessage>();
        feeds.push_back(m->contents.feedID);
        EXPECT_FALSE(m->contents.monitoredOnly);
    }
    EXPECT_EQ(feeds, (std::vector<FeedID_t>{2, 3, 5, 9}));
}

TEST_F(ClientImpOrdersServerThreads, AReusedClientOrderIdNeverReachesTheServer) {
    logIn();
    const OrderID_t a = OrderID_t(sessionID()) << 40;
    ASSERT_EQ(order("A").second, a);
    EXPECT_EQ(order("A", 3, 0), std::make_pair(APIResult::DUPLICATE_CLIENT_ORDERID, OrderID_t(0)));
    // A later request passes the refused one on the wire, if it had gone.
    ASSERT_EQ(client.replay(3, 1, 2), APIResult::OK);
    ASSERT_TRUE(server.waitForMessages(ReplayMessage::ID));
    EXPECT_EQ(server.record().back().count(SubmitOrderMessage::ID), 1u);

    ASSERT_TRUE(pumpUntilCalls(1));
    ASSERT_EQ(handler.rejected.size(), 1u);
    const OrderRejected& r = handler.rejected[0];
    EXPECT_EQ(r.orderID, -1);
    EXPECT_EQ(r.sequenceID, -1);
    EXPECT_EQ(r.clOrdID, "A");
    EXPECT_EQ(r.feedID, 3);
    EXPECT_EQ(r.marketID, 0);
    EXPECT_EQ(r.reason, RejectReason::DUPLICATE_ORDER);
    // The rejection's sequence id of -1 leaves feed 3's sequence id at 500.
    EXPECT_EQ(client.getSequenceID(3), 500);  // -1 lowers nothing

    // The live order keeps A, and a cancellation by A reaches the server with order id a.
    EXPECT_EQ(client.cancelOrder("X", "A"), APIResult::OK);
    ASSERT_TRUE(server.waitForMessages(CancelOrderMessage::ID));
    EXPECT_EQ(server.record()
                  .back()
                  .find(CancelOrderMessage::ID)
                  ->as<CancelOrderMessage>()
                  ->contents.orderID,
              a);
}

}  // namespace
