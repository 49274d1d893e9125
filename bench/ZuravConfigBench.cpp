// The session's storing of a configuration of MARKETS markets of one feed, sent in MESSAGES
// configuration messages of PER_MESSAGE markets each. Rows, each in ns per configuration message:
//   CONFIG login   a whole login, OXClient::connect() against the client tests' server, which
//                  sends the configuration before its answer: the connecting thread reads,
//                  decodes and stores it; its time includes waiting for the server, which encodes
//                  on a thread of its own
//   CONFIG store   the same configuration through the session's handler of ConfigMessage alone,
//                  as the loop calls it, into a session that knows no feed yet
//   CONFIG resend  the last of those messages sent again, to a session that holds them all
//   CONFIG lookup  the check of an order's feed and market that submitOrder makes, for the last
//                  market of that session (ns per check)
//   CONFIG feeds   FEEDS configuration messages of one new feed each (ids ascending, no markets)
//                  through the handler, into a session that knows no feed yet: what a feed added
//                  costs once many are configured

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Registry.h"
#include "api/APIResult.h"
#include "api/ConfigMessage.h"
#include "api/OXMessage.h"
#include "client/ClientImp.h"
#include "client/OXClient.h"
#include "support/client/TestServer.h"

namespace Bench {
namespace {

using ZURAV::APIResult;
using ZURAV::ConfigMessage;
using ZURAV::ShpOXMessage;

constexpr int MARKETS = 100000;
constexpr int PER_MESSAGE = 2000;
constexpr int MESSAGES = MARKETS / PER_MESSAGE;
constexpr ZURAV::FeedID_t FEED_ID = 7;
constexpr int FEEDS = 20000;

// The message that configures markets first to first + PER_MESSAGE - 1 of the feed.
ConfigMessage configPart(int first) {
    ZURAV::APIFeed feed;
    feed.name = "BENCH";
    feed.exchangeName = "ZURAV-BENCH";
    feed.feedID = FEED_ID;
    feed.flags = 2 | 4;
    for (int id = first; id < first + PER_MESSAGE; ++id) {
        ZURAV::APIMarket market;
        market.marketID = id;
        market.name = "M" + std::to_string(id);
        market.feedID = FEED_ID;
        market.minIncrement = ZURAV::OXFloat(int64_t{1});
        market.bigIncrement = ZURAV::OXFloat(int64_t{10});
        feed.marketList.push_back(market);
    }
    ConfigMessage msg;
    msg.feedsList.push_back(feed);
    return msg;
}

std::vector<ShpOXMessage> loginMessages() {
    std::vector<ShpOXMessage> parts;
    for (int k = 0; k < MESSAGES; ++k)
        parts.emplace_back(new ConfigMessage(configPart(k * PER_MESSAGE)));
    return parts;
}

// The bytes of a frame of the messages, on average: a header of 12 bytes and the body.
double frameBytes(const std::vector<ShpOXMessage>& messages) {
    std::vector<char> buffer(1 << 20);
    double bytes = 0;
    for (const ShpOXMessage& m : messages)
        bytes += 12.0 + ZURAV::OXMessage::encodeMessage(*m, buffer.data(), buffer.size());
    return bytes / static_cast<double>(messages.size());
}

std::unique_ptr<ZURAV::ClientImp> newSession() {
    return std::unique_ptr<ZURAV::ClientImp>(
        new ZURAV::ClientImp(nullptr, "bench", "bench", "127.0.0.1", 1, nullptr, 0));
}

void store(ZURAV::ClientImp& session, const ShpOXMessage& m) {
    session.dispatchMessage(m, m.get(), ConfigMessage::ID);
}

// Whether feed holds the MARKETS markets; stops the run when it does not.
bool holdsAll(benchmark::State& st, const ZURAV::APIFeed* feed) {
    if (feed != nullptr && feed->marketList.size() == static_cast<size_t>(MARKETS)) return true;
    st.SkipWithError("the configuration was not stored whole");
    return false;
}

struct ClientRelease {
    void operator()(ZURAV::OXClient* c) const { c->release(); }
};

void runLogin(benchmark::State& st, const std::vector<ShpOXMessage>& login, double bytes) {
    test_support::TestServer server;
    test_support::Behaviour behaviour = test_support::Behaviour::accept();
    for (const ShpOXMessage& m : login) behaviour.configs.push_back(m->getRef<ConfigMessage>());
    server.setDefault(behaviour);
    const std::unique_ptr<ZURAV::OXClient, ClientRelease> client(
        new ZURAV::OXClient("bench", "bench", "127.0.0.1", server.port()));
    const uint64_t allocs0 = allocations();
    for (auto _ : st) {
        const APIResult::Type result = client->connect();
        st.PauseTiming();
        const bool stored = result == APIResult::OK && holdsAll(st, client->getFeedByID(FEED_ID));
        if (result != APIResult::OK)
            st.SkipWithError((std::string("connect: ") + APIResult::toString(result)).c_str());
        client->close();
        st.ResumeTiming();
        if (!stored) break;
    }
    setCounters(st, allocs0, bytes, MESSAGES);
}

// Stores messages into a new session each iteration, timing the stores alone; whole(session)
// says whether the session then holds all they configure, and stops the run when it does not.
void runStores(benchmark::State& st, const std::vector<ShpOXMessage>& messages, double bytes,
               const std::function<bool(ZURAV::ClientImp&)>& whole) {
    uint64_t allocs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::unique_ptr<ZURAV::ClientImp> session = newSession();
        const uint64_t allocs0 = allocations();
        st.ResumeTiming();
        for (const ShpOXMessage& m : messages) store(*session, m);
        st.PauseTiming();
        allocs += allocations() - allocs0;
        const bool stored = whole(*session);
        session.reset();
        st.ResumeTiming();
        if (!stored) break;
    }
    // The allocations of the stores alone, not of making and freeing the sessions.
    setCounters(st, allocations() - allocs, bytes, static_cast<double>(messages.size()));
}

void runResend(benchmark::State& st, const std::vector<ShpOXMessage>& login, double bytes) {
    const std::unique_ptr<ZURAV::ClientImp> session = newSession();
    for (const ShpOXMessage& m : login) store(*session, m);
    if (!holdsAll(st, session->getFeedByID(FEED_ID))) return;
    const uint64_t allocs0 = allocations();
    for (auto _ : st) store(*session, login.back());
    setCounters(st, allocs0, bytes);
}

void runLookup(benchmark::State& st, const std::vector<ShpOXMessage>& login) {
    const std::unique_ptr<ZURAV::ClientImp> session = newSession();
    for (const ShpOXMessage& m : login) store(*session, m);
    if (!holdsAll(st, session->getFeedByID(FEED_ID))) return;
    const uint64_t allocs0 = allocations();
    for (auto _ : st) {
        if (!session->lookupFeed(FEED_ID, MARKETS - 1).market) {
            st.SkipWithError("the market was not found");
            break;
        }
    }
    setCounters(st, allocs0, 0);
}

std::vector<ShpOXMessage> feedMessages() {
    std::vector<ShpOXMessage> messages;
    for (int k = 0; k < FEEDS; ++k) {
        ConfigMessage* msg = new ConfigMessage();
        messages.emplace_back(msg);
        ZURAV::APIFeed feed;
        feed.name = "F" + std::to_string(k);
        feed.feedID = 1000 + k;
        feed.flags = 2 | 4;
        msg->feedsList.push_back(feed);
    }
    return messages;
}

}  // namespace

void registerConfig() {
    const std::vector<ShpOXMessage> login = loginMessages();
    const double bytes = frameBytes(login);
    add("CONFIG", "login", OURS,
        [login, bytes](benchmark::State& st) { runLogin(st, login, bytes); });
    add("CONFIG", "store", OURS, [login, bytes](benchmark::State& st) {
        runStores(st, login, bytes, [&st](ZURAV::ClientImp& session) {
            return holdsAll(st, session.getFeedByID(FEED_ID));
        });
    });
    add("CONFIG", "resend", OURS,
        [login, bytes](benchmark::State& st) { runResend(st, login, bytes); });
    add("CONFIG", "lookup", OURS, [login](benchmark::State& st) { runLookup(st, login); });
    const std::vector<ShpOXMessage> feeds = feedMessages();
    add("CONFIG", "feeds", OURS, [feeds](benchmark::State& st) {
        runStores(st, feeds, 0, [&st](ZURAV::ClientImp& session) {
            int n = 0;
            session.getFeeds(n);
            if (n == FEEDS) return true;
            st.SkipWithError("the feeds were not stored");
            return false;
        });
    });
}

}  // namespace Bench
