#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/APIAll.h"
#include "support/client/TestServer.h"

namespace test_support {

// The one behaviour of zurav-demo-server, given to a TestServer: a stand-in for the service's
// API server, for trying the library and its examples.
//
//   - every login is accepted (any user, any password) with one feed (id FEED_ID) of FX markets
//     carrying market data and order flow, and the feed's last sequence id as it is then;
//   - a market-data subscription gets a subscription event, and then a two-sided quote of the
//     market at every quote(), the prices walking at random from a fixed seed (the same walk
//     every run), until it is unsubscribed;
//   - an order is received and accepted (never filled); one without an amount (NA, NDA, NMA) or
//     for an unknown feed or market is rejected; a modification is received and accepted
//     again; a cancellation of a live order is confirmed, of any other is rejected; a cancel-all
//     cancels the feed's live orders;
//   - a user lock or unlock is confirmed.
// Replay requests, snapshot requests, market combinations and test requests get no answer.
// Every report carries the feed's next sequence id, counted from 1.
//
// It says one line per request (pings and the unanswered ones aside) and per report sent (quotes
// aside), prices and amounts with the digits they were sent with. It quotes only the connection
// taken last, and only that connection's own subscriptions.
//
// Threads: the responders and the login's sequence ids run on the server thread, which alone
// owns the orders and the sequence ids; quote(), forgetQuotes() and connectionTaken() may run
// on any other thread, and share the subscriptions with the responders under a mutex. `say` is
// called from both.
class DemoExchange {
  public:
    static constexpr ZURAV::FeedID_t FEED_ID = 1;

    struct Market {
        ZURAV::MarketID_t id = 0;
        std::string name;
        int decimals = 5;    // of a price
        ZURAV::OXFloat mid;  // where the quotes walk from
    };
    using Say = std::function<void(const std::string& line)>;

    // The markets of a comma-separated list of names, with market ids 1, 2, ... in that order:
    // a name holding JPY quotes with 3 decimal places, any other with 5. Throws
    // std::invalid_argument when the list names none.
    static std::vector<Market> markets(const std::string& list);

    DemoExchange(std::vector<Market> markets, std::string feedName, std::string exchangeName,
                 Say say);
    DemoExchange(const DemoExchange&) = delete;
    DemoExchange& operator=(const DemoExchange&) = delete;

    // Makes server behave as described above: its default behaviour and its responders. The
    // exchange must outlive the server.
    void serve(TestServer& server);

    // The configuration that every login gets.
    ZURAV::ConfigMessage config() const;

    // ---- any thread but the server's ----

    // A quote of every subscribed market of the connection taken last, each given to send.
    void quote(const std::function<void(const ZURAV::MktDataMessage&)>& send);
    // Forgets the subscriptions: the connection they came on is gone.
    void forgetQuotes();
    // Quotes go to the connection with this index (the last one taken) from now on.
    void connectionTaken(size_t index);

  private:
    struct Order {
        std::string clOrdID;
        ZURAV::MarketID_t marketID = 0;
        ZURAV::Side::Type side = ZURAV::Side::BID;
        ZURAV::OXFloat amount;
        ZURAV::OXFloat price;
    };

    const Market* market(ZURAV::MarketID_t id) const;
    std::string marketName(ZURAV::MarketID_t id) const;

    // ---- the server thread ----
    std::vector<ZURAV::LastSequenceIDMessage> lastSequenceIDs() const;
    void subscribe(const ZURAV::SubscribeMessage& request, Reply& reply);
    void unsubscribe(const ZURAV::UnsubscribeMessage& request, Reply& reply);
    void unsubscribeAll(Reply& reply);
    void submit(const ZURAV::SubmitOrderMessage& request, Reply& reply);
    void modify(const ZURAV::ModifyOrderMessage& request, Reply& reply);
    void cancel(const ZURAV::CancelOrderMessage& request, Reply& reply);
    void cancelAll(const ZURAV::CancelAllOrderMessage& request, Reply& reply);
    void lockUser(const ZURAV::LockUserMessage& request, Reply& reply);
    ZURAV::SequenceID_t nextSequenceID() { return ++_sequenceID; }
    void reject(const ZURAV::SubmitOrder& order, ZURAV::RejectReason::Type reason,
                const std::string& why, Reply& reply);
    void accept(ZURAV::OrderID_t orderID, const Order& order, Reply& reply);
    void canceled(ZURAV::OrderID_t orderID, const Order& order, const std::string& cxlID,
                  Reply& reply);
    void cancelRejected(ZURAV::OrderID_t orderID, const std::string& clOrdID,
                        const std::string& cxlID, Reply& reply);

    // Caller holds _mutex.
    ZURAV::MktDataMessage nextQuote(ZURAV::MarketID_t id);

    std::vector<Market> _markets;  // the mids are guarded by _mutex
    const std::string _feedName;
    const std::string _exchangeName;
    const Say _say;

    // The server thread's alone.
    std::map<ZURAV::OrderID_t, Order> _orders;
    ZURAV::SequenceID_t _sequenceID = 0;
    int _exchangeOrders = 0;

    std::mutex _mutex;  // guards what follows
    size_t _quotedConnection = 0;
    size_t _latestConnection = 0;
    std::set<ZURAV::MarketID_t> _quoted;
    std::mt19937 _random{20240601};
};

}  // namespace test_support
