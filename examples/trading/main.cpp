// A trading client: initialises the library, logs into a temporary folder, logs in, subscribes
// to the market data of one market and to the order flow of its feed, then, driven by what
// arrives, submits an order, modifies it and cancels it, printing every quote and report as it
// comes; then it stops and closes the session.
//
//   zurav-example-trading HOST PORT [MARKET [HOST2 PORT2]]
//
// MARKET is EUR/USD by default; HOST2 PORT2 is a second server to fail over to.
//
// It exits with 0 when the server has confirmed the cancellation of the order it submitted and
// modified, and run() has returned OK; otherwise with 1, saying on standard error what it did
// not get to do and why: no login, no such market, a request or an order refused, or no
// progress for 15 s (no quote while it waits for quotes, no report of its order while it waits
// for one, no new login after a lost connection).
//
// Everything after connect() happens on the thread that calls run(): the handler's callbacks
// make the requests, and the last one stops the loop. A second thread only watches the
// progress and stops the loop when there is none. After a lost connection run() logs in again
// (to the second server when the first is gone) and the handler subscribes again; an order in
// flight when the connection was lost is not followed up, so the watchdog ends the run (see
// zurav-example-production for an application that keeps going).
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "api/APIAll.h"
#include "client/AbstractOXHandler.h"
#include "client/OXClient.h"
#include "client/OXInit.h"

using namespace ZURAV;

namespace {

const char* const USAGE =
    "usage: zurav-example-trading HOST PORT [MARKET [HOST2 PORT2]]\n"
    "Logs in to the server at HOST PORT (and fails over to HOST2 PORT2 when given), subscribes\n"
    "to the quotes of MARKET (EUR/USD by default) and to the order flow of its feed, then\n"
    "submits an order, modifies it and cancels it. The library's logs go to a new folder\n"
    "under TMPDIR (/tmp when it is not set), which the first line names. Exits with 1, saying\n"
    "why on standard error, when it ends before the order is cancelled (also after 15 s\n"
    "without progress).\n";

// Says what is wrong with the command line, then the usage, on standard error; the usage status.
int usageError(const std::string& reason) {
    std::cerr << "zurav-example-trading: " << reason << '\n' << USAGE;
    return 2;
}

void say(const std::string& line) { std::cout << "client  " << line << std::endl; }

// The port that text names (1 to 65535), or 0 when it names none.
int portOf(const char* text) {
    long port = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || port > 65535) return 0;
        port = port * 10 + (*c - '0');
    }
    return port <= 65535 ? static_cast<int>(port) : 0;
}

// An amount without the trailing zeros of its nine decimal places.
std::string amount(const OXFloat& x) {
    std::string s = x.toString();
    const size_t point = s.find('.');
    if (point == std::string::npos) return s;
    const size_t last = s.find_last_not_of('0');
    return s.substr(0, last == point ? point : last + 1);
}

// A price with as many decimal places as the market's smallest increment has.
std::string price(const OXFloat& x, const OXFloat& tick) {
    int places = 9;
    for (int64_t raw = tick.toInt(); places > 0 && raw != 0 && raw % 10 == 0; raw /= 10) --places;
    const std::string s = x.toString();
    const size_t point = s.find('.');
    return point == std::string::npos ? s : s.substr(0, point + (places > 0 ? places + 1 : 0));
}

std::string result(APIResult::Type r) {
    const char* name = APIResult::toString(r);
    return name != nullptr ? name : std::to_string(static_cast<int>(r));
}

// Stops the client when the run makes no progress for `limit`: a server that never quotes, or
// never answers an order, must not keep the example waiting, nor must one that quotes on while
// the order waits for its report. progress() is called on the thread of run(); stop() may be
// called from any thread.
class Watchdog {
  public:
    typedef std::chrono::steady_clock Clock;

    Watchdog(OXClient& client, std::chrono::seconds limit)
        : _limit(limit), _last(Clock::now()), _thread([this, &client] {
              std::unique_lock<std::mutex> lock(_mutex);
              while (!_done) {
                  const Clock::time_point deadline = _last + _limit;
                  if (Clock::now() < deadline) {
                      _changed.wait_until(lock, deadline);
                      continue;
                  }
                  _fired = true;
                  lock.unlock();
                  say("no progress for " + std::to_string(_limit.count()) + " s: stopping");
                  client.stop();
                  return;
              }
          }) {}
    ~Watchdog() { finish(); }

    // The run moved on: the limit counts from now.
    void progress() {
        std::lock_guard<std::mutex> lock(_mutex);
        _last = Clock::now();
    }
    // Ends the watch once run() has returned; whether the watchdog stopped the run.
    bool finish() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _changed.notify_all();
        if (_thread.joinable()) _thread.join();
        return _fired;
    }

  private:
    const std::chrono::seconds _limit;
    std::mutex _mutex;
    std::condition_variable _changed;
    Clock::time_point _last;  // the last progress
    bool _done = false;
    bool _fired = false;
    std::thread _thread;  // last: starts once the rest exists
};

// The application's handler. AbstractOXHandler gives every callback an empty body; this one
// overrides those it wants. Callbacks run on the thread inside run(), one at a time, and may
// make requests on the client. The records they get are valid during the call only.
class Trader : public AbstractOXHandler {
  public:
    Trader(const APIFeed& feed, const APIMarket& market, Watchdog& watchdog)
        : _feedID(feed.feedID),
          _marketID(market.marketID),
          _market(market.name),
          _tick(market.minIncrement),
          _watchdog(watchdog) {}

    // Whether the order was submitted, modified and cancelled.
    bool done() const { return _step == CANCELED; }
    // What it did not get to do, once run() has returned without done().
    std::string shortfall() const {
        if (!_failure.empty()) return _failure;
        switch (_step) {
            case WATCHING:
                return _quotes == 0
                           ? "no order submitted: no quote of " + _market + " came"
                           : "no order submitted: one quote of " + _market + " came, not two";
            case SUBMITTED:
                return "order demo-1 not modified or cancelled: it was not confirmed on the "
                       "exchange";
            case MODIFIED:
                return "order demo-1 not cancelled: its modification as demo-1b was not "
                       "confirmed";
            case CANCELING:
                return "order demo-1b not cancelled: the cancellation was not confirmed";
            case CANCELED:
                break;
        }
        return "";
    }

    // A new connection has no subscriptions: subscribe when run() starts, and again after every
    // reconnection inside run() (the quotes come back after a fail-over).
    void onStart(OXClient& client) override {
        say("run started: subscribing to " + _market + " and to the order flow of feed " +
            std::to_string(_feedID));
        subscribe(client);
    }
    void onConnect(OXClient& client) override {
        say("connected again: subscribing again");
        _watchdog.progress();
        subscribe(client);
    }

    void onSubscriptionEvent(const SubscriptionEvent& e, OXClient&) override {
        say("subscription " +
            std::string(e.sub.apiType == APIType::MARKETDATA ? "market data" : "order flow") +
            ": " + SubscriptionStatus::toString(e.status));
    }

    void onMarketData(const MarketView& view, OXClient& client) override {
        std::string line = "quote " + _market;
        for (const MDEntry& e : view.mdEntryList) {
            line += e.side == Side::BID ? "  bid " : "  ofr ";
            line += price(e.price, _tick) + " x " + amount(e.amount);
            if (e.side == Side::BID) _bestBid = e.price;
        }
        say(line);
        ++_quotes;
        // Quotes are progress only while the next step waits for them.
        if (_step == WATCHING || _step == CANCELED) _watchdog.progress();

        if (_step == WATCHING && _quotes == 2) {
            // A bid 10 ticks under the market: it rests, and is never filled.
            const OXFloat limit = _bestBid - _tick * 10;
            say("submitting order demo-1: buy 1000000 " + _market + " at " + price(limit, _tick));
            const std::pair<APIResult::Type, OrderID_t> r =
                client.submitOrder("demo-1", _feedID, _marketID, Side::BID, OXFloat("1000000"),
                                   limit, OrderType::LIMIT, TimeInForce::GTC);
            say("  submitOrder: " + result(r.first) + ", order id " + std::to_string(r.second));
            _price = limit;
            _step = SUBMITTED;
            if (r.first != APIResult::OK)
                fail(client, "no order submitted: submitOrder returned " + result(r.first));
        } else if (_step == CANCELED && ++_quotesAfterCancel == 2) {
            say("done: unsubscribing and stopping");
            client.unsubscribeMD(_feedID, _marketID);
            client.stop();
        }
    }

    void onOrderReceived(const OrderReceived& o, OXClient&) override {
        _watchdog.progress();
        say("order received   " + o.clOrdID + " (order id " + std::to_string(o.orderID) + ") " +
            amount(o.amount) + " at " + price(o.price, _tick) + ", sequence id " +
            std::to_string(o.sequenceID));
    }

    void onOrderSubmitted(const OrderSubmitted& o, OXClient& client) override {
        say("order submitted  " + o.clOrdID + " on the exchange as " + o.exOrdID + ", " +
            OrderStatus::toString(o.ordStatus));
        _watchdog.progress();
        if (_step == SUBMITTED) {
            // Twice the amount, one tick higher; from now on the order is demo-1b.
            _price = _price + _tick;
            say("modifying demo-1 as demo-1b: 2000000 at " + price(_price, _tick));
            const std::pair<APIResult::Type, OrderID_t> r =
                client.modifyOrder("demo-1", "demo-1b", OXFloat("2000000"), _price);
            say("  modifyOrder: " + result(r.first));
            _step = MODIFIED;
            if (r.first != APIResult::OK)
                fail(client, "order demo-1 not modified: modifyOrder returned " + result(r.first));
        } else if (_step == MODIFIED) {
            say("canceling demo-1b");
            const APIResult::Type r = client.cancelOrder("cancel-1", "demo-1b");
            say("  cancelOrder: " + result(r));
            _step = CANCELING;
            if (r != APIResult::OK)
                fail(client, "order demo-1b not cancelled: cancelOrder returned " + result(r));
        }
    }

    void onOrderCanceled(const OrderCanceled& o, OXClient&) override {
        say("order canceled   " + o.clOrdID + " by request " + o.cxlID);
        _watchdog.progress();
        if (_step == CANCELING) _step = CANCELED;
    }
    void onOrderRejected(const OrderRejected& o, OXClient& client) override {
        say("order rejected   " + o.clOrdID + ": " + RejectReason::toString(o.reason));
        fail(client, "order " + o.clOrdID + " not carried through: rejected, " +
                         RejectReason::toString(o.reason));
    }
    void onOrderCancelRejected(const OrderCancelRejected& o, OXClient& client) override {
        say("cancel rejected  " + o.clOrdID + ": " + CancelRejectReason::toString(o.reason));
        fail(client, "order " + o.clOrdID + " not cancelled: the cancellation was rejected, " +
                         CancelRejectReason::toString(o.reason));
    }
    void onOrderDone(const OrderDone& o, OXClient&) override { say("order done " + o.clOrdID); }
    void onTradeCapture(const TradeCapture& t, OXClient&) override {
        say("trade " + t.clOrdID + " " + amount(t.amount) + " at " + price(t.price, _tick));
    }

    void onDisconnect(OXClient&) override { say("connection lost; reconnecting"); }
    void onStop(OXClient&) override { say("run stopped"); }

  private:
    // The demonstration cannot go on: says why once, and stops the run.
    void fail(OXClient& client, const std::string& why) {
        if (_failure.empty()) _failure = why;
        client.stop();
    }

    void subscribe(OXClient& client) {
        say("  subscribeMD: " + result(client.subscribeMD(_feedID, _marketID)));
        say("  subscribeOF: " + result(client.subscribeOF(_feedID)));
    }

    enum Step { WATCHING, SUBMITTED, MODIFIED, CANCELING, CANCELED };

    const FeedID_t _feedID;
    const MarketID_t _marketID;
    const std::string _market;
    const OXFloat _tick;
    Watchdog& _watchdog;
    Step _step = WATCHING;
    std::string _failure;  // why the run was stopped before the end, when it was
    int _quotes = 0;
    int _quotesAfterCancel = 0;
    OXFloat _bestBid;
    OXFloat _price;
};

}  // namespace

int main(int argc, char** argv) {
    // The arguments are read before anything is made: a usage error leaves nothing behind.
    const char* option = nullptr;  // the first option other than --help: none is known
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << USAGE;
            return 0;
        }
        if (argv[i][0] == '-' && option == nullptr) option = argv[i];
    }
    if (option != nullptr) return usageError(std::string("unknown option '") + option + "'");
    if (argc < 3) return usageError(argc == 1 ? "missing HOST and PORT" : "missing PORT");
    if (argc == 5) return usageError("missing PORT2");
    if (argc > 6) return usageError(std::string("unexpected argument '") + argv[6] + "'");
    const char* const host = argv[1];
    const int port = portOf(argv[2]);
    const char* const marketName = argc > 3 ? argv[3] : "EUR/USD";
    const char* const host2 = argc == 6 ? argv[4] : nullptr;
    const int port2 = argc == 6 ? portOf(argv[5]) : 0;
    const char* const badPort = port == 0 ? argv[2] : argc == 6 && port2 == 0 ? argv[5] : nullptr;
    if (badPort != nullptr) return usageError(std::string("'") + badPort + "' is not a port");

    // Once per process, on the thread that will also finalise the library.
    OXInit::initialize();

    // The library's text and binary logs go to a folder of their own, under TMPDIR.
    const char* const tmp = getenv("TMPDIR");
    std::string logDir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zurav-example-XXXXXX";
    if (mkdtemp(logDir.data()) == nullptr ||
        OXClient::setlog(logDir.c_str(), true) != APIResult::OK) {
        std::cerr << "zurav-example-trading: cannot log into " << logDir << std::endl;
        OXInit::finalize();
        return 1;
    }
    say(std::string("logging into ") + logDir);

    OXClient* client = host2 != nullptr ? new OXClient("trader", "secret", host, port, host2, port2)
                                        : new OXClient("trader", "secret", host, port);
    std::string failure;  // what it did not get to do, and why; empty when it did everything
    const APIResult::Type login = client->connect();
    say(std::string("connect to ") + host + ":" + std::to_string(port) + ": " + result(login));
    if (login == APIResult::OK) {
        // The configuration arrived with the login: find the market by name.
        int n = 0;
        const APIFeed* feeds = client->getFeeds(n);
        const APIFeed* feed = nullptr;
        const APIMarket* market = nullptr;
        for (int i = 0; i < n && market == nullptr; ++i) {
            say("feed " + feeds[i].name + " (id " + std::to_string(feeds[i].feedID) + ") on " +
                feeds[i].exchangeName + ", " + std::to_string(feeds[i].marketList.size()) +
                " markets");
            market = client->getMarketByName(feeds[i], marketName);
            feed = &feeds[i];
        }
        if (market == nullptr) {
            say(std::string("no market ") + marketName);
            failure =
                std::string("no order submitted: the server configures no market ") + marketName;
        } else {
            Watchdog watchdog(*client, std::chrono::seconds(15));
            Trader trader(*feed, *market, watchdog);
            const APIResult::Type end = client->run(&trader);
            const bool stalled = watchdog.finish();
            say("run returned " + result(end));
            if (!trader.done()) {
                failure = trader.shortfall() + (stalled ? " (no progress for 15 s)" : "") +
                          "; run() returned " + result(end);
            } else if (end != APIResult::OK) {
                failure = "the order was cancelled, but then run() returned " + result(end);
            }
        }
        // A goodbye to the server; the connection is closed.
        say("close: " + result(client->close()));
    } else {
        failure = "no order submitted: connect() returned " + result(login);
    }
    client->release();
    OXInit::finalize();
    if (failure.empty()) return 0;
    std::cerr << "zurav-example-trading: " << failure << std::endl;
    return 1;
}
