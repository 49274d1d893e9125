/*
 * Plays a small FX exchange for a TestServer. serve() installs an accepting login carrying
 * config() and the live sequence id, then registers one responder per request type. The responders
 * run on the server thread, log through _say and send their reports through Reply. Order reports
 * take ascending ids from nextSequenceID(), and orders stay in _orders until cancelled.
 * Market-data subscriptions of one connection are kept in _quoted under _mutex, and quote(),
 * called from another thread, turns each into a two-sided snapshot through nextQuote().
 */
#include "support/client/DemoExchange.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace test_support {

using namespace ZURAV;

namespace {

// Feed flag bits: the feed carries market data, order flow.
const FeedFlags_t MARKET_DATA = 2;
// config() ors both flags into the one feed, so the feed's flags there are 6.
const FeedFlags_t TRADING = 4;

// Wall-clock nanoseconds since the epoch, used for every timestamp put into a report.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ten to the power n by repeated multiplication; n of zero or less gives 1. With n = 5 it gives
// 100000, so 1.0 / pow10(5) is the 0.00001 tick of a five-decimal market.
double pow10(int n) {
    double x = 1;
    while (n-- > 0) x *= 10;
    return x;
}

// A price or an amount with the digits it was sent with: every decimal up to the last one that
// is not zero (1.084855, 1.08485, 1000000), or the name of a sentinel.
std::string text(const OXFloat& x) {
    const std::string s = x.toString();
    const size_t point = s.find('.');
    // A string without a point, an integer or a sentinel's name, is returned whole.
    if (point == std::string::npos) return s;
    // When every decimal is zero the last character that is not '0' is the point itself, and the
    // point is dropped too: "1000000.000" gives "1000000", while "1.084850" cuts after the 5 at
    // index 6 to give "1.08485".
    const size_t last = s.find_last_not_of('0');
    return s.substr(0, last == point ? point : last + 1);
}

// Any side other than BID and OFR is logged as "?".
const char* sideName(Side::Type side) {
    return side == Side::BID ? "BID" : side == Side::OFR ? "OFR" : "?";
}

}  // namespace

std::vector<DemoExchange::Market> DemoExchange::markets(const std::string& list) {
    std::vector<Market> markets;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        // Empty names are skipped, so "EUR/USD,,USD/JPY" gives two markets.
        if (name.empty()) continue;
        Market m;
        // Ids follow the count of markets already kept, not the position in the list: in the
        // example above USD/JPY gets id 2.
        m.id = static_cast<MarketID_t>(markets.size() + 1);
        m.name = name;
        // Any name containing JPY, not only USD/JPY, gets 3 decimals.
        const bool yen = name.find("JPY") != std::string::npos;
        m.decimals = yen ? 3 : 5;
        // A name outside the four listed pairs starts its walk at 1.0.
        double mid = 1.0;
        if (name == "EUR/USD") mid = 1.085;
        if (name == "GBP/USD") mid = 1.27;
        if (name == "USD/JPY") mid = 151.2;
        if (name == "USD/CHF") mid = 0.884;
        // The mid is held with the market's own decimals, so USD/JPY starts from 151.2 with 3
        // places.
        m.mid = OXFloat(mid, m.decimals);
        markets.push_back(m);
    }
    // A list of only commas, such as ",", also ends here.
    if (markets.empty()) throw std::invalid_argument("--markets names no market");
    return markets;
}

DemoExchange::DemoExchange(std::vector<Market> markets, std::string feedName,
                           std::string exchangeName, Say say)
    : _markets(std::move(markets)),
      _feedName(std::move(feedName)),
      _exchangeName(std::move(exchangeName)),
      _say(std::move(say)) {}

void DemoExchange::serve(TestServer& server) {
    // Every connection that finds no queued behaviour in the server's script gets this one:
    // accepted, with the exchange's single config.
    Behaviour behaviour = Behaviour::accept();
    behaviour.configs.push_back(config());
    // The ids of the moment: a client compares them with the last one it processed, so a fixed
    // value would show it a gap that is not there.
    behaviour.currentLastSequenceIDs = [this] { return lastSequenceIDs(); };
    // setDefault replaces any earlier default; a later setDefault on the same server would undo
    // this one.
    server.setDefault(behaviour);

    // Each responder captures this, so the exchange must stay alive while the server may still
    // call any of them.
    server.respond<SubscribeMessage>(
        [this](const SubscribeMessage& m, Reply& r) { subscribe(m, r); });
    server.respond<UnsubscribeMessage>(
        [this](const UnsubscribeMessage& m, Reply& r) { unsubscribe(m, r); });
    server.respond<UnsubscribeAllMessage>(
        [this](const UnsubscribeAllMessage&, Reply& r) { unsubscribeAll(r); });
    server.respond<SubmitOrderMessage>(
        [this](const SubmitOrderMessage& m, Reply& r) { submit(m, r); });
    server.respond<ModifyOrderMessage>(
        [this](const ModifyOrderMessage& m, Reply& r) { modify(m, r); });
    server.respond<CancelOrderMessage>(
        [this](const CancelOrderMessage& m, Reply& r) { cancel(m, r); });
    server.respond<CancelAllOrderMessage>(
        [this](const CancelAllOrderMessage& m, Reply& r) { cancelAll(m, r); });
    server.respond<LockUserMessage>([this](const LockUserMessage& m, Reply& r) { lockUser(m, r); });
}

// Builds the one feed with id FEED_ID holding every market in list order, the same for every
// login.
ConfigMessage DemoExchange::config() const {
    ConfigMessage config;
    APIFeed feed;
    feed.name = _feedName;
    feed.exchangeName = _exchangeName;
    feed.feedID = FEED_ID;
    feed.flags = MARKET_DATA | TRADING;
    for (const Market& m : _markets) {
        APIMarket market;
        market.marketID = m.id;
        market.name = m.name;
        market.feedID = FEED_ID;
        // The minimum increment is one unit in the last decimal place and the big one is ten:
        // 0.00001 and 0.0001 for five decimals, 0.001 and 0.01 for a JPY pair.
        market.minIncrement = OXFloat(1.0 / pow10(m.decimals), m.decimals);
        market.bigIncrement = OXFloat(10.0 / pow10(m.decimals), m.decimals);
        market.instrumentType = InstrumentType::SPOT;
        market.settlementDate = StandardTenor::SP;
        feed.marketList.push_back(market);
    }
    config.feedsList.push_back(feed);
    return config;
}

const DemoExchange::Market* DemoExchange::market(MarketID_t id) const {
    for (const Market& m : _markets)
        if (m.id == id) return &m;
    return nullptr;
}

std::string DemoExchange::marketName(MarketID_t id) const {
    const Market* m = market(id);
    return m != nullptr ? m->name : "market " + std::to_string(id);
}

// ---- the server thread ----

std::vector<LastSequenceIDMessage> DemoExchange::lastSequenceIDs() const {
    // Reads _sequenceID at the moment of the login, on the server thread, which alone changes it.
    // A client logging in after three reports sees 3 and expects 4 next.
    LastSequenceIDMessage last;
    last.feedID = FEED_ID;
    last.origFeedID = FEED_ID;
    last.sequenceID = _sequenceID;
    return {last};
}

void DemoExchange::subscribe(const SubscribeMessage& request, Reply& reply) {
    const Subscription& sub = request.sub;
    const bool md = sub.apiType == APIType::MARKETDATA;
    _say("< subscribe " + std::string(md ? "market data " + marketName(sub.marketID)
                                         : "order flow of feed " + std::to_string(sub.feedID)));
    // An order-flow subscription needs only the right feed; a market-data one also needs a
    // configured market id.
    bool ok = sub.feedID == FEED_ID && (!md || market(sub.marketID) != nullptr);
    if (ok && md) {
        std::lock_guard<std::mutex> lock(_mutex);
        // A subscription from a newer connection drops those of the older one, so _quoted holds
        // the markets of at most one connection.
        if (reply.connection() != _quotedConnection) _quoted.clear();
        _quotedConnection = reply.connection();
        _quoted.insert(sub.marketID);
    }
    // The event goes out whether or not the subscription was taken, as ENABLED or ERROR, echoing
    // the subscription, the client's id and stickiness.
    SubscriptionEventMessage event;
    event.contents.sub = sub;
    event.contents.clSubID = request.clSubID;
    event.contents.status = ok ? SubscriptionStatus::ENABLED : SubscriptionStatus::ERROR;
    event.contents.reason = ok ? "" : "unknown feed or market";
    event.contents.sticky = request.sticky;
    event.sessionID = reply.sessionID();
    event.timestamp = now();
    reply.send(event);
    _say(std::string("> subscription ") + (ok ? "enabled" : "refused"));
}

// Sends no answer at all.
void DemoExchange::unsubscribe(const UnsubscribeMessage& request, Reply& reply) {
    const Subscription& sub = request.sub;
    _say("< unsubscribe " + (sub.apiType == APIType::MARKETDATA
                                 ? "market data " + marketName(sub.marketID)
                                 : "order flow of feed " + std::to_string(sub.feedID)));
    // A request from a connection other than the one whose subscriptions are held changes nothing.
    std::lock_guard<std::mutex> lock(_mutex);
    if (reply.connection() == _quotedConnection) _quoted.erase(request.sub.marketID);
}

// Like unsubscribe: no answer, and it acts only on the held connection's subscriptions.
void DemoExchange::unsubscribeAll(Reply& reply) {
    _say("< unsubscribe all");
    std::lock_guard<std::mutex> lock(_mutex);
    if (reply.connection() == _quotedConnection) _quoted.clear();
}

// Checks the feed, then the market, then the amount; the first failure sends one OrderRejected and
// stores nothing.
void DemoExchange::submit(const SubmitOrderMessage& request, Reply& reply) {
    const SubmitOrder& o = request.contents;
    _say("< submit " + o.clOrdID + ": " + sideName(o.side) + " " + text(o.amount) + " " +
         marketName(o.marketID) + " at " + text(o.price) + ", order id " +
         std::to_string(o.orderID));
    if (o.feedID != FEED_ID) {
        reject(o, RejectReason::INVALID_FEED, "unknown feed", reply);
        return;
    }
    if (market(o.marketID) == nullptr) {
        reject(o, RejectReason::INVALID_MARKET, "unknown market", reply);
        return;
    }
    // An order without an amount is no order: a real server refuses it rather than have it rest.
    if (!OXFloat::isValid(o.amount)) {
        reject(o, RejectReason::INCORRECT_QUANTITY, "no amount", reply);
        return;
    }
    Order order;
    order.clOrdID = o.clOrdID;
    order.marketID = o.marketID;
    order.side = o.side;
    order.amount = o.amount;
    order.price = o.price;
    // Kept under the client's order id, so a submit reusing a live id replaces the earlier order.
    _orders[o.orderID] = order;
    accept(o.orderID, order, reply);
}

// Answers an unknown order id as a cancel reject, with the new client id in the cxlID field.
void DemoExchange::modify(const ModifyOrderMessage& request, Reply& reply) {
    const ModifyOrder& m = request.contents;
    _say("< modify " + m.clOrdID + " as " + m.clNewID + ": " + text(m.amount) + " at " +
         text(m.price));
    const auto it = _orders.find(m.orderID);
    if (it == _orders.end()) {
        cancelRejected(m.orderID, m.clOrdID, m.clNewID, reply);
        return;
    }
    // An empty new id keeps the old client id, under which the order is then reported.
    if (!m.clNewID.empty()) it->second.clOrdID = m.clNewID;
    it->second.amount = m.amount;
    it->second.price = m.price;
    // The changed order is reported again as received and submitted, taking two more sequence ids
    // and a fresh exchange order id.
    accept(m.orderID, it->second, reply);
}

void DemoExchange::cancel(const CancelOrderMessage& request, Reply& reply) {
    const CancelOrder& c = request.contents;
    _say("< cancel " + c.clOrdID + " (order id " + std::to_string(c.orderID) + "), request " +
         c.cxlID);
    const auto it = _orders.find(c.orderID);
    if (it == _orders.end()) {
        cancelRejected(c.orderID, c.clOrdID, c.cxlID, reply);
        return;
    }
    // The report is sent before the erase because canceled() reads the stored order through the
    // iterator.
    canceled(it->first, it->second, c.cxlID, reply);
    _orders.erase(it);
}

void DemoExchange::cancelAll(const CancelAllOrderMessage& request, Reply& reply) {
    _say("< cancel all of feed " + std::to_string(request.contents.feedID));
    // A cancel-all for another feed gets no answer and cancels nothing.
    if (request.contents.feedID != FEED_ID) return;
    // One OrderCanceled per live order, in ascending order id since _orders is a map, all carrying
    // the one request's cxlID.
    for (const auto& live : _orders)
        canceled(live.first, live.second, request.contents.cxlID, reply);
    _orders.clear();
}

// Answers SUCCESS to a lock and an unlock alike, keeping no state; the response takes no sequence
// id.
void DemoExchange::lockUser(const LockUserMessage& request, Reply& reply) {
    const LockUser& l = request.contents;
    _say(std::string("< ") + (l.locked ? "lock" : "unlock") + " user " + l.username + ", request " +
         l.clRequestID);
    LockResponseMessage response;
    response.contents.clRequestID = l.clRequestID;
    response.contents.status = LockStatus::SUCCESS;
    reply.send(response);
    _say("> lock response " + l.clRequestID + ": success");
}

// Takes the next sequence id, so a rejected submit still advances the feed's count that the next
// login reports.
void DemoExchange::reject(const SubmitOrder& order, RejectReason::Type reason,
                          const std::string& why, Reply& reply) {
    OrderRejectedMessage rejected;
    OrderRejected& r = rejected.contents;
    r.sequenceID = nextSequenceID();
    r.orderID = order.orderID;
    r.clOrdID = order.clOrdID;
    r.timeApiServer = now();
    r.feedID = order.feedID;
    r.marketID = order.marketID;
    r.reason = reason;
    reply.send(rejected);
    _say("> rejected " + order.clOrdID + ": " + why);
}

// Sends two reports, each taking its own sequence id: if nothing was reported before, received
// gets 1, submitted gets 2, and the exchange id is X1.
void DemoExchange::accept(OrderID_t orderID, const Order& order, Reply& reply) {
    OrderReceivedMessage received;
    OrderReceived& r = received.contents;
    r.sequenceID = nextSequenceID();
    r.orderID = orderID;
    r.clOrdID = order.clOrdID;
    r.timeApiServer = now();
    r.feedID = FEED_ID;
    r.marketID = order.marketID;
    r.side = order.side;
    r.amount = order.amount;
    r.price = order.price;
    // Reported as a good-till-cancelled limit order whatever the request asked for.
    r.ordType = OrderType::LIMIT;
    r.timeInForce = TimeInForce::GTC;
    reply.send(received);

    // Accepted with the full amount; no fill ever follows.
    OrderSubmittedMessage submitted;
    OrderSubmitted& s = submitted.contents;
    s.sequenceID = nextSequenceID();
    s.orderID = orderID;
    s.clOrdID = order.clOrdID;
    // Exchange order ids count up across every accept, modifications included: a submit then a
    // modify give X1 and X2.
    s.exOrdID = "X" + std::to_string(++_exchangeOrders);
    s.amount = order.amount;
    s.ordStatus = OrderStatus::ACCEPTED;
    s.timeExchange = s.timeHandler = s.timeApiServer = now();
    s.feedID = FEED_ID;
    s.marketID = order.marketID;
    reply.send(submitted);
    _say("> received and accepted " + order.clOrdID + " as " + s.exOrdID);
}

// Builds the confirmation from the stored order, so it reports the last accepted client id, amount
// and price.
void DemoExchange::canceled(OrderID_t orderID, const Order& order, const std::string& cxlID,
                            Reply& reply) {
    OrderCanceledMessage msg;
    OrderCanceled& c = msg.contents;
    c.sequenceID = nextSequenceID();
    c.orderID = orderID;
    c.clOrdID = order.clOrdID;
    c.cxlID = cxlID;
    c.timeExchange = c.timeHandler = c.timeApiServer = now();
    c.feedID = FEED_ID;
    c.marketID = order.marketID;
    c.side = order.side;
    c.amount = order.amount;
    c.price = order.price;
    // The only reason this exchange ever gives, since nothing else ends an order.
    c.reason = CancelReason::CANCEL_REQUESTED;
    reply.send(msg);
    _say("> canceled " + order.clOrdID);
}

// Used for a cancel and for a modify of an order id not in _orders; it names no market.
void DemoExchange::cancelRejected(OrderID_t orderID, const std::string& clOrdID,
                                  const std::string& cxlID, Reply& reply) {
    OrderCancelRejectedMessage msg;
    OrderCancelRejected& r = msg.contents;
    r.sequenceID = nextSequenceID();
    r.orderID = orderID;
    r.clOrdID = clOrdID;
    r.cxlID = cxlID;
    r.timeApiServer = now();
    r.feedID = FEED_ID;
    r.reason = CancelRejectReason::UNKNOWN_ORDER;
    reply.send(msg);
    _say("> cancel of " + clOrdID + " rejected: unknown order");
}

// ---- any thread ----

void DemoExchange::quote(const std::function<void(const MktDataMessage&)>& send) {
    // Builds the quotes under the lock but calls send only after releasing it, so a slow send
    // never holds up the responders waiting for _mutex.
    std::vector<MktDataMessage> quotes;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Quotes only while the held subscriptions are the newest connection's. After
        // connectionTaken() names a newer one, nothing goes out until that connection subscribes.
        if (_quotedConnection == _latestConnection) {
            for (MarketID_t id : _quoted) quotes.push_back(nextQuote(id));
        }
    }
    // An empty _quoted sends nothing, while each subscribed market sends one message per call.
    for (const MktDataMessage& q : quotes) send(q);
}

// Afterwards quote() sends nothing until a market-data subscription arrives.
void DemoExchange::forgetQuotes() {
    std::lock_guard<std::mutex> lock(_mutex);
    _quoted.clear();
}

// Does not touch _quoted; quote() compares this index with the connection the subscriptions came
// on.
void DemoExchange::connectionTaken(size_t index) {
    std::lock_guard<std::mutex> lock(_mutex);
    _latestConnection = index;
}

// Moves the mid by a random whole number of ticks from -3 to 3, then quotes one tick either side.
// With mid 1.08500 and step +2 the mid becomes 1.08502, bid 1.08501, offer 1.08503.
MktDataMessage DemoExchange::nextQuote(MarketID_t id) {
    // Expects a configured id, which holds because subscribe() only stores known markets.
    Market& m = *std::find_if(_markets.begin(), _markets.end(),
                              [id](const Market& x) { return x.id == id; });
    const double tick = 1.0 / pow10(m.decimals);
    // The walk is written back into _markets, so each quote moves on from the last one and a fixed
    // generator seed repeats the same walk.
    std::uniform_int_distribution<int> step(-3, 3);
    m.mid = OXFloat(m.mid.toDouble() + step(_random) * tick, m.decimals);
    MktDataMessage msg;
    MarketView& v = msg.mvd;
    v.fmID.marketID = id;
    v.fmID.feedID = FEED_ID;
    v.timeExchange = v.timeArrival = v.timeHandler = v.timeApiServer = now();
    // Each message is a full two-level picture, one BID and one OFR entry, rather than a change to
    // an earlier one.
    v.isSnapshot = true;
    for (Side::Type side : {Side::BID, Side::OFR}) {
        MDEntry e;
        e.price = OXFloat(m.mid.toDouble() + (side == Side::BID ? -tick : tick), m.decimals);
        e.amount = OXFloat(static_cast<int64_t>(1000000) * 1000000000);
        e.minAmount = OXFloat::ZERO;
        e.updateAction = MDUpdateAction::NEW;
        e.element = MDElement::LEVEL;
        e.side = side;
        e.source = 1;  // market data
        e.numberOfOrders = 1;
        v.mdEntryList.push_back(e);
    }
    return msg;
}

}  // namespace test_support
