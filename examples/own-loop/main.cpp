// An application with an event loop of its own drives the client with processEvents() instead of
// run(): its poll() watches the two descriptors that get() gives beside its own ones (here one
// that SIGINT and SIGTERM make readable), and processEvents() handles what the client has ready,
// with the handler's callbacks made on this thread. It prints the quotes of one market until
// SIGINT or SIGTERM.
//
//   zurav-example-own-loop HOST PORT [HOST2 PORT2]
//
// processEvents() is not run() in pieces: it makes none of the lifecycle callbacks (onStart,
// onConnect, onDisconnect, onStop), never reconnects and applies no time-out. The loop below does
// those steps itself:
//   - after every accepted login it looks the market up and subscribes, where run() would call
//     onStart (and onConnect after a reconnection), takes the descriptors of get() anew, and calls
//     processEvents() once at once for what came with the login;
//   - it calls processEvents() at least once per heartbeat period (0.4 s), whether a descriptor is
//     ready or not, since the client's pings go out from inside it, also on a quiet session;
//   - each processEvents() call does one bounded pass (at most 256 callbacks) and returns, so a
//     server that sends faster than this loop prints never keeps it from its signals: what is
//     left makes the client's descriptors ready for the next round;
//   - it judges the server's silence itself, as run() does: nothing from the server for 5 s is a
//     lost connection;
//   - after a lost connection (processEvents() returns the failure, where run() would call
//     onDisconnect), a failure of the first processEvents() after a login, or a failed login, it
//     closes the client and waits before logging in again: 1 s, doubling up to 30 s while the
//     failures follow each other, 1 s again once a session has stayed up for 30 s. So a server
//     that breaks every session at once gets one login per wait, not one as fast as the loop
//     turns. Only the first login ends the program when it fails (status 1, the result of
//     connect() on standard error): there is nothing to keep up;
//   - on SIGINT or SIGTERM it leaves the loop and closes the session, where run() would call
//     onStop. Every path of the loop looks at the signal descriptor: the poll() of a session
//     and the wait before logging in again both watch it and end at once when a signal comes.
//     connect() and close() block, and nothing interrupts them: a signal that comes then is
//     taken when they return. connect() gives a server up to 5 s for the TCP connection, then
//     waits for the login's answer for as long as the login makes progress: a server that says
//     nothing is given up after about 5 s, one that only answers pings after 5 s, but any other
//     frame from the server is progress, so one that keeps sending frames without ever
//     answering holds the login up to its backstop of 60 s (12 periods of the 5 s time-out).
//     So connect() takes about 60 s per server at worst, about 2 minutes with two servers;
//     close() up to 5 s with a server that does not read. From a signal to the exit therefore
//     takes at most the connect() under way and the close() of the session.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "api/APIAll.h"
#include "client/AbstractOXHandler.h"
#include "client/OXClient.h"
#include "client/OXInit.h"

using namespace ZURAV;

namespace {

const char* const MARKET = "EUR/USD";
// The client's heartbeat period and its time-out on a silent server, which run() applies and an
// application's own loop applies itself.
const int HEARTBEAT_MILLIS = 400;
const std::chrono::seconds SILENCE(5);
// The wait before logging in again: FIRST_WAIT after the first failure, doubled after each next
// one up to LONGEST_WAIT, and FIRST_WAIT again after a session that lasted SETTLED.
const std::chrono::seconds FIRST_WAIT(1);
const std::chrono::seconds LONGEST_WAIT(30);
const std::chrono::seconds SETTLED(30);

const char* const USAGE =
    "usage: zurav-example-own-loop HOST PORT [HOST2 PORT2]\n"
    "Logs in to the server at HOST PORT (or at HOST2 PORT2 when the first does not answer) and\n"
    "prints the quotes of EUR/USD from a poll() loop of its own that calls processEvents(),\n"
    "logging in again after a lost connection (after 1 s, doubling up to 30 s while failures\n"
    "follow each other), until SIGINT or SIGTERM. The library's logs go to a new folder under\n"
    "TMPDIR (/tmp when it is not set).\n";

// Says what is wrong with the command line, then the usage, on standard error; the usage status.
int usageError(const std::string& reason) {
    std::cerr << "zurav-example-own-loop: " << reason << '\n' << USAGE;
    return 2;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// The port that text names (1 to 65535), or 0 when it names none.
int portOf(const char* text) {
    long port = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || port > 65535) return 0;
        port = port * 10 + (*c - '0');
    }
    return port <= 65535 ? static_cast<int>(port) : 0;
}

std::string result(APIResult::Type r) {
    const char* name = APIResult::toString(r);
    return name != nullptr ? name : std::to_string(static_cast<int>(r));
}

// An amount without the trailing zeros of its nine decimal places.
std::string amount(const OXFloat& x) {
    const std::string s = x.toString();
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

// The callbacks that processEvents() makes, on the thread that calls it. The lifecycle callbacks
// never come: the loop in main() does their work.
class QuotePrinter : public AbstractOXHandler {
  public:
    // The market's price step, from the configuration of the login.
    void setTick(const OXFloat& tick) { _tick = tick; }

    void onSubscriptionEvent(const SubscriptionEvent& e, OXClient&) override {
        say(std::string("subscription: ") + SubscriptionStatus::toString(e.status));
    }
    // The view is valid during the call only: copy what you keep.
    void onMarketData(const MarketView& view, OXClient&) override {
        std::string line = std::string("quote ") + MARKET;
        for (const MDEntry& e : view.mdEntryList) {
            line += e.side == Side::BID ? "  bid " : "  ofr ";
            line += price(e.price, _tick) + " x " + amount(e.amount);
        }
        say(line);
    }

  private:
    OXFloat _tick = OXFloat::ZERO;
};

enum class Login { ACCEPTED, FAILED, NO_MARKET };

// connect(), then what run() would leave to onStart or onConnect: the market is looked up by
// name (ids and pointers belong to one login's configuration) and subscribed, since a new
// connection has no subscriptions.
Login logIn(OXClient& client, QuotePrinter& printer, bool again) {
    const APIResult::Type login = client.connect();
    say("connect: " + result(login));
    if (login != APIResult::OK) {
        // A failed first login ends the program (main): its reason goes to standard error.
        if (!again) {
            std::cerr << "zurav-example-own-loop: connect() returned " << result(login)
                      << std::endl;
        }
        return Login::FAILED;
    }
    if (again) say("connected again");
    int n = 0;
    const APIFeed* feeds = client.getFeeds(n);
    const APIMarket* market = n > 0 ? client.getMarketByName(feeds[0], MARKET) : nullptr;
    if (market == nullptr) {
        say(std::string("no market ") + MARKET);
        return Login::NO_MARKET;
    }
    printer.setTick(market->minIncrement);
    say("subscribeMD: " + result(client.subscribeMD(market->feedID, market->marketID)));
    return Login::ACCEPTED;
}

// Whether the signal descriptor is readable; takes the signal and says which it was.
bool takeSignal(int signals) {
    signalfd_siginfo info;
    if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
    say(std::string(info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
    return true;
}

// Waits for `time` or until a signal comes; true when one came (and was taken).
bool signalWithin(int signals, std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd = {signals, POLLIN, 0};
        const int n = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n > 0) return takeSignal(signals);
        if (n == 0 || errno != EINTR) return false;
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

    // SIGINT and SIGTERM become a readable descriptor for poll(): no handler runs at an
    // arbitrary point. They are blocked before the library starts its logger thread, which
    // inherits the mask, so no thread takes them the default way.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        std::cerr << "zurav-example-own-loop: signalfd: " << std::strerror(errno) << std::endl;
        return 1;
    }

    OXInit::initialize();
    const char* const tmp = getenv("TMPDIR");
    std::string logDir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                         "/zurav-example-own-loop-XXXXXX";
    if (mkdtemp(logDir.data()) == nullptr ||
        OXClient::setlog(logDir.c_str(), true) != APIResult::OK) {
        std::cerr << "zurav-example-own-loop: cannot log into " << logDir << std::endl;
        OXInit::finalize();
        return 1;
    }
    say(std::string("logging into ") + logDir);

    OXClient* client = argc == 5 ? new OXClient("trader", "secret", argv[1], port1, argv[3], port2)
                                 : new OXClient("trader", "secret", argv[1], port1);
    QuotePrinter printer;
    int status = 0;
    bool connected = false;
    bool loggedInBefore = false;
    int fd1 = -1;  // the connection
    int fd2 = -1;  // the client's wake-up pipe
    std::chrono::steady_clock::time_point loggedIn;
    std::chrono::steady_clock::time_point lastHeard;
    std::chrono::seconds wait = FIRST_WAIT;
    for (;;) {
        if (!connected) {
            const Login login = logIn(*client, printer, loggedInBefore);
            if (login == Login::NO_MARKET) client->close();
            if (login == Login::NO_MARKET || (login == Login::FAILED && !loggedInBefore)) {
                status = 1;
                break;
            }
            if (login == Login::ACCEPTED) {
                connected = loggedInBefore = true;
                loggedIn = lastHeard = std::chrono::steady_clock::now();
                // A new connection has new descriptors.
                client->get(fd1, fd2);
                // What came with the login, and rejections the client made while no loop ran,
                // may wait already without a descriptor being ready for them.
                const APIResult::Type first = client->processEvents(&printer);
                if (first != APIResult::OK) {
                    say("processEvents: " + result(first));
                    client->close();
                    connected = false;
                }
            }
        } else {
            pollfd fds[3] = {{signals, POLLIN, 0}, {fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
            const int n = ::poll(fds, 3, HEARTBEAT_MILLIS);
            if (n < 0 && errno != EINTR) {
                std::cerr << "zurav-example-own-loop: poll: " << std::strerror(errno) << std::endl;
                status = 1;
                break;
            }
            if (n > 0 && fds[0].revents != 0 && takeSignal(signals)) break;
            const auto now = std::chrono::steady_clock::now();
            if (n > 0 && fds[1].revents != 0) lastHeard = now;

            // Ready or not: the pings go out from inside processEvents().
            const APIResult::Type r = client->processEvents(&printer);
            if (r != APIResult::OK) {
                // The client is no longer connected (SOCKERR_CLOSED, SOCKERR_READING, ...), or,
                // after BUFFER_FULL or PROTOCOL_ERROR, connected to a stream it cannot read on:
                // close() it either way before logging in again.
                say("connection lost: " + result(r));
                client->close();
                connected = false;
            } else if (now - lastHeard > SILENCE) {
                say("nothing from the server for 5 s");
                client->close();
                connected = false;
            }
            if (!connected && now - loggedIn >= SETTLED) wait = FIRST_WAIT;
        }
        if (!connected) {
            // Every failure comes here: the wait watches the signals, so a signal that came
            // during connect() or close() is taken now.
            say("logging in again in " + std::to_string(wait.count()) + " s");
            if (signalWithin(signals, wait)) break;
            wait = std::min(wait * 2, LONGEST_WAIT);
        }
    }

    // A goodbye to the server; the connection is closed. NOT_CONNECTED when it was lost already.
    if (connected) say("close: " + result(client->close()));
    client->release();
    OXInit::finalize();
    ::close(signals);
    return status;
}
