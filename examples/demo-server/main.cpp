// zurav-demo-server: a small stand-in for the trading service's API server, on 127.0.0.1 only,
// for trying the library and its examples without a real service. It is the scriptable server of
// the client's tests, given the one behaviour of DemoExchange (tests/support/client):
//
//   - every login is accepted (any user, any password) with one feed of FX markets, carrying
//     market data and order flow, and the feed's last sequence id as it is at that moment;
//   - a market-data subscription gets a subscription event and then a two-sided quote of the
//     market every --quote-ms milliseconds, the prices walking at random from a fixed seed (the
//     same walk every run), until it is unsubscribed;
//   - an order is received and accepted (never filled), unless it has no amount (N/A, NDA, NMA)
//     or names an unknown feed or market: then it is rejected; a modification is received and
//     accepted again; a cancellation of a live order is confirmed, of any other is rejected; a
//     cancel-all cancels the feed's live orders;
//   - a user lock or unlock is confirmed;
//   - with --drop-after-login, every connection is ended as soon as its login is accepted (with
//     the configuration and no sequence id): a server that breaks every session.
//
// Replay requests, snapshot requests, market combinations (registering and unregistering) and
// test requests are ignored: nothing is sent back and nothing printed.
//
// It prints one line per request (pings and the ignored ones aside) and per report sent (quotes
// aside), prices and amounts with the digits they were sent with. It serves one client at a time: a
// new connection replaces the one it served, which stays open and has its requests answered but
// gets no more quotes. It runs until SIGINT or SIGTERM.
//
//   zurav-demo-server [--port N] [--feed NAME] [--exchange NAME] [--markets A,B,...]
//                     [--quote-ms N] [--drop-after-login]
//
// Anything else on the command line (an unknown option, a word that is no option's value), and
// a setting out of its range (--markets naming no market included), is a usage error: status 2,
// the reason, the usage and the options on standard error.
#include <signal.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/APIAll.h"
#include "client/OXInit.h"
#include "support/client/DemoExchange.h"
#include "support/client/TestServer.h"

namespace {

using test_support::Behaviour;
using test_support::DemoExchange;
using test_support::ReceivedFrame;
using test_support::TestServer;
using namespace ZURAV;

// One line on standard output, whole, from any thread.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cout << "server  " << line << std::endl;
}

// Prints the frames the server answers by itself (the login) and the end of connections, as
// the server's record shows them.
void watch(const TestServer& server, DemoExchange& exchange, const bool& stopping,
           std::mutex& mutex) {
    size_t connections = 0;
    std::vector<size_t> seen;  // frames looked at, per connection
    std::vector<bool> closed;
    bool last = false;
    for (;;) {
        std::vector<std::string> lines;
        server.waitFor(
            [&](const TestServer::Record& r) {
                for (size_t i = 0; i < r.size(); ++i) {
                    if (i >= connections) {
                        connections = i + 1;
                        seen.resize(connections, 0);
                        closed.resize(connections, false);
                        lines.push_back("connection " + std::to_string(i) + " taken");
                    }
                    for (; seen[i] < r[i].frames.size(); ++seen[i]) {
                        const ReceivedFrame& f = r[i].frames[seen[i]];
                        if (const auto* login = f.as<ClientConnectMessage>()) {
                            lines.push_back("< login as " + login->user);
                            lines.push_back("> configuration and login accepted, session " +
                                            std::to_string(r[i].sessionID));
                        } else if (f.as<ClientDisconnectMessage>() != nullptr) {
                            lines.push_back("< disconnect");
                        } else if (const auto* log = f.as<InsertLogMessage>()) {
                            lines.push_back("< log: " + log->description);
                        }
                    }
                    if (r[i].closed && !closed[i]) {
                        closed[i] = true;
                        lines.push_back("connection " + std::to_string(i) + " ended");
                    }
                }
                return !lines.empty();
            },
            last ? std::chrono::milliseconds(0) : std::chrono::milliseconds(200));
        if (connections > 0) exchange.connectionTaken(connections - 1);
        for (const std::string& line : lines) say(line);
        if (last) return;
        // Once stopping, one more look takes what arrived while printing.
        std::lock_guard<std::mutex> lock(mutex);
        last = stopping;
    }
}

}  // namespace

int main(int argc, char** argv) {
    namespace po = boost::program_options;
    po::options_description options("Options");
    int port = 0;
    int quoteMillis = 250;
    bool dropAfterLogin = false;
    std::string feed;
    std::string exchange;
    std::string markets;
    options.add_options()("help", "print this text and exit")(
        "port", po::value<int>(&port)->default_value(0),
        "port on 127.0.0.1 to listen on; 0 lets the system choose one, which the first line "
        "of output names")(
        "feed", po::value<std::string>(&feed)->default_value("DEMO"),
        "name of the one feed (feed id 1), sent in the configuration at each login")(
        "exchange", po::value<std::string>(&exchange)->default_value("ZURAV-DEMO"),
        "exchange name of the feed")(
        "markets", po::value<std::string>(&markets)->default_value("EUR/USD,USD/JPY,GBP/USD"),
        "the feed's markets, comma-separated, with market ids 1, 2, ... in that order; a name "
        "holding JPY quotes with 3 decimal places, any other with 5")(
        "quote-ms", po::value<int>(&quoteMillis)->default_value(250),
        "milliseconds between two quotes of each subscribed market (at least 1)")(
        "drop-after-login", po::bool_switch(&dropAfterLogin),
        "end every connection as soon as its login is accepted, with the configuration and no "
        "sequence id: a server that breaks every session");
    const char* const usage = "usage: zurav-demo-server [options]   (no other arguments)\n";
    po::variables_map vm;
    std::vector<DemoExchange::Market> marketList;
    try {
        // Every setting is a named option: a word without one ("127.0.0.1 70000") is refused
        // rather than ignored, which would listen on a port the caller did not ask for.
        const po::parsed_options parsed =
            po::command_line_parser(argc, argv).options(options).allow_unregistered().run();
        const std::vector<std::string> stray =
            po::collect_unrecognized(parsed.options, po::include_positional);
        if (!stray.empty()) {
            const std::string& word = stray.front();
            throw std::invalid_argument(word.compare(0, 1, "-") == 0
                                            ? "unknown option '" + word + "'"
                                            : "unexpected argument '" + word +
                                                  "': the settings are options, such as --port N");
        }
        po::store(parsed, vm);
        po::notify(vm);
        if (port < 0 || port > 65535) throw std::invalid_argument("--port out of range");
        if (quoteMillis < 1) throw std::invalid_argument("--quote-ms must be at least 1");
        marketList = DemoExchange::markets(markets);
    } catch (const std::exception& e) {
        std::cerr << "zurav-demo-server: " << e.what() << "\n" << usage << options << std::endl;
        return 2;
    }
    if (vm.count("help") != 0) {
        std::cout
            << "zurav-demo-server: a stand-in API server on 127.0.0.1, for trying the library\n"
               "and its examples without the service. It accepts every login, whatever the user\n"
               "and password, and configures one feed of FX markets that carries market data and\n"
               "order flow, with the feed's last sequence id. A market-data subscription gets a\n"
               "two-sided quote of the market every --quote-ms milliseconds, the prices walking\n"
               "at random from a fixed seed: the same walk every run. Orders are received and\n"
               "accepted but never filled, unless they have no amount or name an unknown market:\n"
               "those are rejected; modifications are accepted; cancellations of live orders are\n"
               "confirmed, of others rejected; user locks are confirmed; pings are answered.\n"
               "Replay requests, snapshot requests, market combinations (registering and\n"
               "unregistering) and test requests are ignored: no answer, no line printed.\n"
               "It serves one client at a time: a new connection replaces the one it served,\n"
               "which stays open but gets no more quotes. It prints a line per request (pings\n"
               "and the ignored ones aside) and per report (quotes aside), prices and amounts\n"
               "with the digits they were sent with, and runs until SIGINT or SIGTERM.\n\n"
            << usage << options;
        return 0;
    }

    // SIGINT and SIGTERM are taken by sigwait below, on this thread only: blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ZURAV::OXInit::initialize();
    int status = 0;
    try {
        DemoExchange exchangeState(std::move(marketList), feed, exchange, say);
        TestServer server(TestServer::Clock(), port);
        exchangeState.serve(server);
        if (dropAfterLogin) {
            Behaviour dropping = Behaviour::accept();
            dropping.configs.push_back(exchangeState.config());
            dropping.closeAfterLogin = true;
            server.setDefault(dropping);
        }

        std::cout << "zurav-demo-server listening on 127.0.0.1:" << server.port() << std::endl;
        say("feed " + feed + " (id 1) on " + exchange + ", markets " + markets +
            ", a quote every " + std::to_string(quoteMillis) + " ms");
        if (dropAfterLogin) say("every connection ends as soon as its login is accepted");

        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        std::thread watcher([&] { watch(server, exchangeState, stopping, mutex); });
        std::thread quoter([&] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!wake.wait_for(lock, std::chrono::milliseconds(quoteMillis),
                                  [&] { return stopping; })) {
                lock.unlock();
                try {
                    exchangeState.quote([&](const MktDataMessage& q) { server.send(q); });
                } catch (const std::runtime_error&) {
                    exchangeState.forgetQuotes();  // the connection is gone
                }
                lock.lock();
            }
        });

        int signal = 0;
        sigwait(&signals, &signal);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        quoter.join();
        watcher.join();
        say("stopped");
    } catch (const std::exception& e) {
        std::cerr << "zurav-demo-server: " << e.what() << std::endl;
        status = 1;
    }
    ZURAV::OXInit::finalize();
    return status;
}
