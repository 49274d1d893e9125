// A client to copy for production. It
//
//   - trades two markets of one feed: subscribes to their quotes and to the feed's order flow,
//     rests one bid in each market ten ticks under the best bid once it has a quote, and prints
//     every report of its orders;
//   - keeps the session up without storming a server that breaks every session. run() logs in
//     again by itself, at once, after a lost connection (one pass over the servers, without
//     delay), as often as connections are lost. So the handler counts the sessions lost: a second
//     one within a minute of the one before stops run() (in onDisconnect, before the next
//     login), as does a failed pass. The outer loop in main() then waits (1 s, doubling up to
//     30 s; 1 s again after a session that stayed up a minute) and connects again, for as long
//     as it takes, unless the server refused the login itself (a wrong user or password: waiting
//     will not help). A failed connect() and a session that ends run() (PROTOCOL_ERROR, say) are
//     followed by the same waits;
//   - stops cleanly on SIGINT or SIGTERM, whenever it comes: before run(), during it, during a
//     reconnection or during a wait: run() returns, close() says goodbye to the server, the
//     library is finalised and the program exits with 0. Inside run() and in the wait it stops at
//     once; a signal that comes during the outer loop's connect() takes effect when connect()
//     returns, since nothing interrupts it: about 5 s for a server that is silent during the
//     login or only answers pings, but any other frame from the server is progress of the
//     login, so one that keeps sending frames without ever answering holds it up to the login's
//     backstop of 60 s (12 periods of the 5 s time-out): about 60 s per server at worst, about
//     2 minutes with two (see docs/connection.md). After a session, close() delivers what was
//     sent before it and the goodbye: next to no time with a server that keeps reading, up to
//     the session's time-out period (5 s) with one that does not. The worst case from the
//     signal to the exit is therefore the connect() above plus 5 s;
//   - leaves its resting orders at the server when it stops (docs/orders.md says how to cancel
//     them first).
//
//   zurav-example-production HOST PORT [HOST2 PORT2]
//
// The user and password come from ZURAV_USER ("trader" when not set) and ZURAV_PASSWORD, which
// must be set: without it the program says so and exits with its usage status, 2
// (zurav-demo-server takes any password); the log files go to ZURAV_LOG_DIR, by default a new
// folder under TMPDIR (/tmp when it is not set).
//
// Threads. The main thread runs the session: connect(), run() and, inside run(), every callback of
// the handler. A signal thread takes SIGINT and SIGTERM with sigwait(): the two signals are
// blocked in every thread (the mask is set before any thread starts, the library's logger thread
// included), so no signal handler ever runs at an arbitrary point of the program. On a signal the
// thread sets the stop flag, wakes the back-off wait and calls client.stop(), which any thread may
// call. stop() only reaches a loop that is running, and run() starts by clearing an earlier
// stop, so the handler also reads the flag when run() starts (onStart) and after each
// reconnection (onConnect) and calls stop() itself there; the outer loop reads it between its
// steps. Whatever the moment of the signal, one of them sees it. The back-off's record of the
// sessions belongs to the session's thread alone.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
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
    "usage: zurav-example-production HOST PORT [HOST2 PORT2]\n"
    "Trades two markets of the first feed at HOST PORT (or HOST2 PORT2 when the first does not\n"
    "answer), reconnecting with back-off, until SIGINT or SIGTERM. The user and password come\n"
    "from ZURAV_USER (\"trader\" when not set) and ZURAV_PASSWORD, which must be set; the logs\n"
    "go to ZURAV_LOG_DIR, by default a new folder under TMPDIR (/tmp when it is not set).\n";

// Says what is wrong with the command line, then the usage, on standard error; the usage status.
int usageError(const std::string& reason) {
    std::cerr << "zurav-example-production: " << reason << '\n' << USAGE;
    return 2;
}

// The port that text names (1 to 65535), or 0 when it names none.
int portOf(const char* text) {
    long port = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || port > 65535) return 0;
        port = port * 10 + (*c - '0');
    }
    return port <= 65535 ? static_cast<int>(port) : 0;
}

const char* const MARKETS[] = {"EUR/USD", "USD/JPY"};
const int NMARKETS = 2;

void say(const std::string& line) { std::cout << line << std::endl; }

std::string result(APIResult::Type r) {
    const char* name = APIResult::toString(r);
    return name != nullptr ? name : std::to_string(static_cast<int>(r));
}

std::string env(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// The stop request. request() runs on the signal thread; the flag is read by the session's thread
// (outer loop and callbacks) without a lock.
class StopFlag {
  public:
    bool requested() const { return _requested.load(); }

    void request() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _requested.store(true);
        }
        _changed.notify_all();
    }

    // Waits for the time given or until a stop is requested; whether a stop is requested.
    bool waitFor(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, time, [this] { return _requested.load(); });
    }

  private:
    std::atomic<bool> _requested{false};
    std::mutex _mutex;
    std::condition_variable _changed;
};

// Takes SIGINT and SIGTERM on a thread of its own, for as long as it lives. The signals must be
// blocked in every thread before this is made (see main).
class SignalThread {
  public:
    SignalThread(const sigset_t& signals, StopFlag& flag, OXClient& client)
        : _signals(signals), _thread([this, &flag, &client] {
              for (;;) {
                  int signal = 0;
                  if (sigwait(&_signals, &signal) != 0) continue;
                  if (_closing.load()) return;
                  say(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                      ": stopping");
                  flag.request();
                  // NOT_RUNNING outside run(): the flag is read there instead.
                  client.stop();
              }
          }) {}

    // Ends the thread: a signal sent to it alone, which it takes as the sign to go.
    ~SignalThread() {
        _closing.store(true);
        pthread_kill(_thread.native_handle(), SIGTERM);
        _thread.join();
    }

  private:
    const sigset_t _signals;
    std::atomic<bool> _closing{false};
    std::thread _thread;  // last: starts once the rest exists
};

// When to log in again. run() logs in again at once after a lost session, however often sessions
// are lost; this record of the sessions tells the handler when to stop run() instead, and the
// outer loop how long to wait before its next connect(). Session thread only.
class Backoff {
  public:
    using Clock = std::chrono::steady_clock;
    // run() logs in again at once after at most RECONNECTIONS sessions lost within WINDOW; the
    // next one lost within it stops run(). A session that stayed up for WINDOW starts the waits
    // again at FIRST_WAIT; each wait is twice the one before, up to LONGEST_WAIT.
    static constexpr size_t RECONNECTIONS = 1;
    static constexpr std::chrono::seconds WINDOW{60};
    static constexpr std::chrono::milliseconds FIRST_WAIT{1000};
    static constexpr std::chrono::milliseconds LONGEST_WAIT{30000};

    // A login was accepted, by connect() or by run()'s reconnection.
    void sessionStarts() {
        _started = Clock::now();
        _up = true;
    }

    // The session has ended, whichever way (a second call for the same session changes
    // nothing): whether sessions now end too often for run() to log in again at once.
    bool sessionEnds() {
        if (!_up) return false;
        _up = false;
        const Clock::time_point now = Clock::now();
        if (now - _started >= WINDOW) _wait = FIRST_WAIT;
        while (!_losses.empty() && now - _losses.front() >= WINDOW) _losses.pop_front();
        _losses.push_back(now);
        if (_losses.size() <= RECONNECTIONS) return false;
        _losses.pop_front();  // those left are the ones the next loss is judged with
        return true;
    }

    // The wait before the next connect(); the one after it is twice as long.
    std::chrono::milliseconds nextWait() {
        const std::chrono::milliseconds wait = _wait;
        _wait = std::min(_wait * 2, LONGEST_WAIT);
        return wait;
    }

  private:
    Clock::time_point _started;
    bool _up = false;
    std::deque<Clock::time_point> _losses;  // within WINDOW, at most RECONNECTIONS
    std::chrono::milliseconds _wait = FIRST_WAIT;
};

// One resting order and what its reports said last.
struct Order {
    std::string market;
    std::string state;
};

// The handler, for the life of the program (one client, many connections). Callbacks run on the
// session's thread, one at a time; the records they get are valid during the call only.
class Trader : public AbstractOXHandler {
  public:
    Trader(const StopFlag& stop, Backoff& backoff) : _stop(stop), _backoff(backoff) {}

    // Looks the feed and the markets up by name in the configuration of the current login; false
    // when one is missing. Ids are kept, not the pointers: those change with the configuration.
    bool configure(OXClient& client) {
        int n = 0;
        const APIFeed* feeds = client.getFeeds(n);
        for (int f = 0; f < n; ++f) {
            int found = 0;
            for (int m = 0; m < NMARKETS; ++m) {
                const APIMarket* market = client.getMarketByName(feeds[f], MARKETS[m]);
                if (market == nullptr) break;
                _markets[m].id = market->marketID;
                _markets[m].tick = market->minIncrement;
                ++found;
            }
            if (found == NMARKETS) {
                _feedID = feeds[f].feedID;
                return true;
            }
        }
        return false;
    }

    void onStart(OXClient& client) override { connectionStarts(client, "run started"); }
    void onConnect(OXClient& client) override {
        _backoff.sessionStarts();
        connectionStarts(client, "connected again");
    }
    void onDisconnect(OXClient& client) override {
        if (_backoff.sessionEnds()) {
            // run() ends without a new login: NOT_CONNECTED.
            say("connection lost again within a minute: stopping run() to wait");
            client.stop();
            return;
        }
        say("connection lost; logging in again");
    }
    void onStop(OXClient&) override { say("run stopped"); }

    void onSubscriptionEvent(const SubscriptionEvent& e, OXClient&) override {
        say(std::string("subscription ") +
            (e.sub.apiType == APIType::MARKETDATA ? name(e.sub.marketID) : "order flow") + ": " +
            SubscriptionStatus::toString(e.status));
    }

    void onMarketData(const MarketView& view, OXClient& client) override {
        const int m = index(view.fmID.marketID);
        if (m < 0) return;
        OXFloat bid = OXFloat::NA;
        for (const MDEntry& e : view.mdEntryList) {
            if (e.side == Side::BID) bid = e.price;
        }
        if (!OXFloat::isValid(bid) || _markets[m].ordered) return;
        // One order per market for the life of the program: a reconnection must not pile up
        // orders, and a client order id is never used twice (the client refuses it).
        _markets[m].ordered = true;
        const OXFloat price = bid - _markets[m].tick * 10;
        const std::string clOrdID = _prefix + "-" + std::to_string(++_orderCount);
        const std::pair<APIResult::Type, OrderID_t> r =
            client.submitOrder(clOrdID.c_str(), _feedID, _markets[m].id, Side::BID,
                               OXFloat("1000000"), price, OrderType::LIMIT, TimeInForce::GTC);
        say("submit " + clOrdID + ": buy 1000000 " + MARKETS[m] + " at " + price.toString() + ": " +
            result(r.first));
        if (r.first == APIResult::OK) _orders[clOrdID] = Order{MARKETS[m], "sent"};
    }

    void onOrderReceived(const OrderReceived& o, OXClient&) override {
        report(o.clOrdID, "received");
    }
    void onOrderSubmitted(const OrderSubmitted& o, OXClient&) override {
        report(o.clOrdID, std::string("on the exchange as ") + o.exOrdID + ", " +
                              OrderStatus::toString(o.ordStatus));
    }
    void onOrderRejected(const OrderRejected& o, OXClient&) override {
        report(o.clOrdID, std::string("rejected: ") + RejectReason::toString(o.reason));
    }
    void onOrderCanceled(const OrderCanceled& o, OXClient&) override {
        report(o.clOrdID, std::string("canceled: ") + CancelReason::toString(o.reason));
    }
    void onOrderCancelRejected(const OrderCancelRejected& o, OXClient&) override {
        report(o.clOrdID,
               std::string("cancel rejected: ") + CancelRejectReason::toString(o.reason));
    }
    void onOrderDone(const OrderDone& o, OXClient&) override { report(o.clOrdID, "done"); }
    void onTradeCapture(const TradeCapture& t, OXClient&) override {
        report(t.clOrdID, "traded " + t.amount.toString() + " at " + t.price.toString());
    }

    // The orders and their last reports.
    void summary() const {
        for (const auto& o : _orders)
            say("order " + o.first + " " + o.second.market + ": " + o.second.state);
    }

  private:
    struct Market {
        MarketID_t id = 0;
        OXFloat tick;
        bool ordered = false;
    };

    // Every connection starts without subscriptions, so they are made here for each one. A stop
    // that came while run() was starting or logging in again, and that run() may have cleared,
    // is made again here.
    void connectionStarts(OXClient& client, const char* what) {
        say(what);
        if (_stop.requested()) {
            client.stop();
            return;
        }
        if (!configure(client)) {
            say("the new configuration lacks the markets: stopping");
            client.stop();
            return;
        }
        for (int m = 0; m < NMARKETS; ++m) {
            say(std::string("subscribeMD ") + MARKETS[m] + ": " +
                result(client.subscribeMD(_feedID, _markets[m].id)));
        }
        say("subscribeOF: " + result(client.subscribeOF(_feedID)));
        // Orders entered before a reconnection may still rest at the service: their reports
        // come with the order flow, and what was missed meanwhile can be replayed
        // (docs/sequence-ids.md).
    }

    void report(const std::string& clOrdID, const std::string& what) {
        say("order " + clOrdID + ": " + what);
        auto it = _orders.find(clOrdID);
        if (it != _orders.end()) it->second.state = what;
    }

    int index(MarketID_t id) const {
        for (int m = 0; m < NMARKETS; ++m) {
            if (_markets[m].id == id) return m;
        }
        return -1;
    }
    std::string name(MarketID_t id) const {
        const int m = index(id);
        return m < 0 ? "market " + std::to_string(id) : MARKETS[m];
    }

    const StopFlag& _stop;
    Backoff& _backoff;
    // Client order ids of this process start with its start time, so that they differ from those
    // of an earlier run of the program that the service may still know.
    const std::string _prefix = "p" + std::to_string(std::time(nullptr));
    FeedID_t _feedID = 0;
    Market _markets[NMARKETS];
    int _orderCount = 0;
    std::map<std::string, Order> _orders;
};

// Results after which trying again later may succeed: the connection, not the login, failed.
bool worthRetrying(APIResult::Type r) {
    switch (r) {
        case APIResult::INVALID_USER:
        case APIResult::INVALID_PASSWORD:
        case APIResult::USER_LOCKED:
        case APIResult::INCOMPATIBLE_PROTOCOL:
            return false;
        default:
            return true;
    }
}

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
    if (argc == 4) return usageError("missing PORT2");
    if (argc > 5) return usageError(std::string("unexpected argument '") + argv[5] + "'");
    const int port1 = portOf(argv[2]);
    const int port2 = argc == 5 ? portOf(argv[4]) : 0;
    const char* const badPort = port1 == 0 ? argv[2] : argc == 5 && port2 == 0 ? argv[4] : nullptr;
    if (badPort != nullptr) return usageError(std::string("'") + badPort + "' is not a port");
    // A password is never made up: a client to copy must not log in with a default one.
    const std::string password = env("ZURAV_PASSWORD", "");
    if (password.empty()) {
        return usageError("ZURAV_PASSWORD is not set: the password comes from the environment");
    }

    // Before any thread starts, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    OXInit::initialize();
    std::string logDir = env("ZURAV_LOG_DIR", "");
    if (logDir.empty()) {
        std::string made = env("TMPDIR", "/tmp") + "/zurav-production-XXXXXX";
        if (mkdtemp(made.data()) != nullptr) logDir = made;
    }
    if (logDir.empty() || OXClient::setlog(logDir.c_str(), true) != APIResult::OK) {
        std::cerr << "zurav-example-production: cannot log into '" << logDir << "'" << std::endl;
        OXInit::finalize();
        return 1;
    }
    say("logging into " + logDir);

    const std::string user = env("ZURAV_USER", "trader");
    OXClient* client =
        argc == 5 ? new OXClient(user.c_str(), password.c_str(), argv[1], port1, argv[3], port2)
                  : new OXClient(user.c_str(), password.c_str(), argv[1], port1);
    int status = 0;
    {
        StopFlag stop;
        Backoff backoff;
        Trader trader(stop, backoff);
        SignalThread signalThread(signals, stop, *client);

        while (!stop.requested()) {
            const APIResult::Type login = client->connect();
            say("connect: " + result(login));
            APIResult::Type end = login;
            if (login == APIResult::OK) {
                backoff.sessionStarts();
                if (!trader.configure(*client)) {
                    say("the configuration lacks the markets");
                    client->close();
                    status = 1;
                    break;
                }
                // Until a stop, a lost connection that run() could not win back, or sessions
                // lost too often (the handler stops it). A stop made before this point is seen
                // in onStart.
                end = client->run(&trader);
                say("run: " + result(end));
                backoff.sessionEnds();  // when onDisconnect has not already counted it
                // After a stop, BUFFER_FULL or PROTOCOL_ERROR the connection is still open: say
                // goodbye and close it (NOT_CONNECTED when run() already lost it).
                client->close();
            }
            if (stop.requested()) break;
            if (!worthRetrying(end)) {
                say("the server refused the login: giving up");
                status = 1;
                break;
            }
            // Connection errors, sessions that keep breaking (and the rare end of run() without
            // a stop of ours): try again, later each time.
            const std::chrono::milliseconds wait = backoff.nextWait();
            say("connecting again in " + std::to_string(wait.count()) + " ms");
            if (stop.waitFor(wait)) break;
        }
        trader.summary();
    }
    client->release();
    OXInit::finalize();
    say("stopped");
    return status;
}
