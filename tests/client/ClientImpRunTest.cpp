#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientImpInspector.h"
#include "ConsoleLog.h"
#include "FakeClock.h"
#include "HandlerFixtures.h"
#include "RunFixtures.h"
#include "SessionFixtures.h"
#include "api/BatchesCompletedMessage.h"
#include "api/CancelAllOrderMessage.h"
#include "api/ClientConnectMessage.h"
#include "api/ClientDisconnectMessage.h"
#include "api/ConfigMessage.h"
#include "api/ConnectResponseMessage.h"
#include "api/ImHereMessage.h"
#include "api/InsertLogMessage.h"
#include "api/LastSequenceIDMessage.h"
#include "api/MktDataMessage.h"
#include "api/MsgFactory.h"
#include "api/OrderReceivedMessage.h"
#include "api/ReplayMessage.h"
#include "api/RuThereMessage.h"
#include "api/SubmitOrderMessage.h"
#include "api/SubscribeMessage.h"
#include "api/TestMessage.h"
#include "client/OXClient.h"
#include "common/TimeUtil.h"
#include "support/Backstop.h"
#include "support/client/FullQueuePort.h"
#include "support/client/SocketPairs.h"
#include "support/client/TestServer.h"
#include "support/client/WireFrame.h"

namespace {

using namespace ZURAV;
using test_support::Behaviour;
using test_support::TestServer;
typedef ClientImpInspector In;
typedef std::vector<std::string> Names;

const Timestamp_t MS = Orbanex::TimeUtil::ONE_MSEC;

// A client logged in to the server's next connection.
class ClientRun : public InitialisedLibrary {
  protected:
    void connect(OXClient& client) { ASSERT_EQ(client.connect(), APIResult::OK); }

    // n quotes in one write to the current connection.
    void sendQuotes(size_t n) { server.sendRaw(quotes(n)); }
    // The frames of n quotes.
    std::string quotes(size_t n) const {
        std::string burst;
        for (size_t i = 0; i < n; ++i) burst += server.frame(MktDataMessage());
        return burst;
    }
    // bytes in one write to the current connection, once the server has written them all: in
    // the client's socket, or on their way to it.
    void sendWritten(const std::string& bytes) {
        const size_t before = server.record().back().bytesSent;
        server.sendRaw(bytes);
        EXPECT_TRUE(server.waitFor([&](const TestServer::Record& r) {
            return r.back().bytesSent >= before + bytes.size();
        }));
    }
    // Connections from now on answer the login and nothing else: the input holds only what the
    // test sends.
    void serveQuotesOnly() {
        Behaviour quotesOnly = Behaviour::accept();
        quotesOnly.answerPings = false;
        server.setDefault(quotesOnly);
    }
    // An application's own loop: processEvents(&handler) whenever get()'s descriptors are
    // ready, until done() holds, with afterCall() after each call. The number of calls; a
    // failure is recorded when the descriptors are not ready within the backstop, a call does not
    // return OK, or there are more than maxCalls.
    size_t processUntil(OXClient& client, OXHandler& handler, const std::function<bool()>& done,
                        const std::function<void()>& afterCall = {}, size_t maxCalls = 1000) {
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        size_t calls = 0;
        while (!done()) {
            pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
            if (++calls > maxCalls || poll(ready, 2, test_support::BACKSTOP_MS) <= 0 ||
                client.processEvents(&handler) != APIResult::OK) {
                ADD_FAILURE() << "the loop stopped after " << calls << " calls";
                break;
            }
            if (afterCall) afterCall();
        }
        return calls;
    }
    // Whether the server saw the client end connection n.
    bool closedByClient(size_t n) const {
        return server.waitFor(
            [n](const TestServer::Record& r) { return r.size() > n && r[n].closed; });
    }

    TestServer server;
    LifecycleHandler handler;
};
class ClientRunThreads : public ClientRun {
  protected:
    // Connections from now on receive into a small system buffer and are accepted.
    void serveWithASmallReceiveBuffer() {
        server.setReceiveBuffer(4096);
        Behaviour accept;
        accept.configs.push_back(testConfiguration());
        server.setDefault(accept);
    }
    // With the server's reading paused, submits orders (all OK) until at least `bytes` of them
    // wait in the client's own output buffer; their order ids, in order. The system's send
    // queue takes megabytes before the client's own buffer holds any. The client order ids are
    // numbers, padded with zeros to idLength characters.
    std::vector<OrderID_t> submitUntilBuffered(OXClient& client, size_t bytes,
                                               size_t idLength = 0) {
        server.update([](Behaviour& b) { b.read = false; });
        std::vector<OrderID_t> accepted;
        while (In::outbuffer(In::of(client)).position() < bytes) {
            std::string id = std::to_string(accepted.size());
            if (id.size() < idLength) id.insert(0, idLength - id.size(), '0');
            const std::pair<APIResult::Type, OrderID_t> r =
                client.submitOrder(id.c_str(), 3, 10, Side::BID, OXFloat("1"), OXFloat("2"),
                                   OrderType::LIMIT, TimeInForce::GTC);
            EXPECT_EQ(r.first, APIResult::OK) << accepted.size();
            if (r.first != APIResult::OK) break;
            accepted.push_back(r.second);
        }
        return accepted;
    }
    // close() delivers, within its time-out period, all that waits when it is called: the
    // client's own buffer and the system's send queue. The tests of that delivery make the
    // queue small (it takes megabytes otherwise) and their orders large (the test server's work
    // goes by the frame, and is slowest under ThreadSanitizer): what close() delivers is little
    // more than the client's buffer, in about a thousand frames a megabyte, which the slowest
    // run (ThreadSanitizer, 2 cores, a busy machine) delivers well inside the period.
    static constexpr size_t LARGE_ORDER_ID = 1000;
    void limitSendQueue(OXClient& client) {
        const int bytes = 16384;  // the system doubles it
        ASSERT_EQ(
            ::setsockopt(In::wsock(In::of(client)), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes),
            0);
    }
};

TEST_F(ClientRun, WithoutAHandlerOrAConnectionNothingRuns) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    EXPECT_EQ(client.run(nullptr), APIResult::INVALID_PARAMETER);
    EXPECT_EQ(client.processEvents(nullptr), APIResult::INVALID_PARAMETER);
    EXPECT_EQ(client.run(&handler), APIResult::NOT_CONNECTED);
    EXPECT_EQ(client.processEvents(&handler), APIResult::NOT_CONNECTED);
    EXPECT_EQ(client.close(), APIResult::NOT_CONNECTED);
    EXPECT_EQ(client.stop(), APIResult::NOT_RUNNING);
    EXPECT_EQ(client.join(), APIResult::OK);
    EXPECT_TRUE(handler.names().empty());

    connect(client);
    EXPECT_EQ(client.run(nullptr), APIResult::INVALID_PARAMETER);
    EXPECT_FALSE(client.isRunning());
    // The thread that connected has not run a loop yet.
    EXPECT_EQ(client.join(), APIResult::NOT_IMPLEMENTED);
}

TEST_F(ClientRun, InsideACallbackOfRunTheLoopCannotBeEnteredClosedOrJoined) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    struct Row {
        const char* what;
        std::function<APIResult::Type()> call;
        APIResult::Type expected;
    };
    LifecycleHandler other;
    const std::vector<Row> rows = {
        {"run", [&] { return client.run(&other); }, APIResult::IS_RUNNING},
        // Would take over run()'s handler and remove it on returning.
        {"processEvents", [&] { return client.processEvents(&other); }, APIResult::IS_RUNNING},
        {"close", [&] { return client.close(); }, APIResult::IS_RUNNING},
        {"join", [&] { return client.join(); }, APIResult::NOT_IMPLEMENTED},
        {"wait", [&] { return client.wait(); }, APIResult::NOT_IMPLEMENTED},
        {"connect", [&] { return client.connect(); }, APIResult::IS_RUNNING},
    };
    std::vector<APIResult::Type> results;
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name != "onStart") return;
        for (const Row& row : rows) results.push_back(row.call());
        EXPECT_TRUE(client.isRunning());
        EXPECT_EQ(client.stop(), APIResult::OK);
    };

    EXPECT_EQ(client.run(&handler), APIResult::OK);
    ASSERT_EQ(results.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(results[i], rows[i].expected);
    }
    EXPECT_EQ(handler.names(), (Names{"onStart", "onStop"}));
    EXPECT_EQ(handler.clients(), (std::vector<OXClient*>{&client, &client}));
    EXPECT_TRUE(other.names().empty());
    EXPECT_FALSE(client.isRunning());
    EXPECT_TRUE(client.isConnected());
    // The loop has run and returned on this thread.
    EXPECT_EQ(client.join(), APIResult::OK);
}

// A request that the client refuses itself while no loop runs queues its rejection. The login
// loop of the next connect() has no handler and leaves the queue alone, so the first loop after
// the login delivers every rejection, in the order of the requests. An application that calls
// processEvents() when get()'s descriptors are ready finds them ready at once after connect(),
// though the server says nothing more (it answers no pings here).
TEST_F(ClientRun, RejectionsMadeWhileNoLoopRunsReachTheFirstLoopAfterTheNextLogin) {
    Behaviour accept;
    accept.configs.push_back(testConfiguration());
    accept.answerPings = false;
    server.setDefault(accept);
    const OXFloat amount("1"), price("2");
    const struct {
        const char* what;
        std::function<void(OXClient&)> before;   // leaves the client unconnected
        std::function<void(OXClient&)> refused;  // requests the client refuses itself
        Names callbacks;
        std::vector<std::string> rejected;        // their client order ids
        std::vector<std::string> cancelRejected;  // their cancel ids
    } rows[] = {
        {"before the first login",
         [](OXClient&) {},
         [](OXClient& c) {
             EXPECT_EQ(c.cancelOrder("X1", "A"), APIResult::INVALID_ORDERID);
             EXPECT_EQ(c.cancelOrder("X2", "B"), APIResult::INVALID_ORDERID);
         },
         {"onOrderCancelRejected", "onOrderCancelRejected"},
         {},
         {"X1", "X2"}},
        {"between close() and connect()",
         [&](OXClient& c) {
             ASSERT_EQ(c.connect(), APIResult::OK);
             ASSERT_EQ(c.submitOrder("A", 3, 10, Side::BID, amount, price, OrderType::LIMIT,
                                     TimeInForce::GTC)
                           .first,
                       APIResult::OK);
             ASSERT_EQ(c.close(), APIResult::OK);
         },
         [&](OXClient& c) {
             EXPECT_EQ(c.submitOrder("A", 3, 10, Side::BID, amount, price, OrderType::LIMIT,
                                     TimeInForce::GTC),
                       std::make_pair(APIResult::DUPLICATE_CLIENT_ORDERID, OrderID_t(0)));
             EXPECT_EQ(c.modifyOrder("nobody", "N", amount, price).first,
                       APIResult::INVALID_ORDERID);
             EXPECT_EQ(c.cancelOrder("X3", "nobody"), APIResult::INVALID_ORDERID);
         },
         {"onOrderRejected", "onOrderRejected", "onOrderCancelRejected"},
         {"A", "N"},
         {"X3"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        row.before(client);
        EXPECT_FALSE(client.isConnected());
        if (client.isConnected()) continue;
        row.refused(client);

        connect(client);
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
        EXPECT_GT(poll(ready, 2, 0), 0);
        RecordingHandler recording;
        EXPECT_EQ(client.processEvents(&recording), APIResult::OK);
        EXPECT_EQ(recording.names(), row.callbacks);
        std::vector<std::string> rejected, cancelRejected;
        for (const OrderRejected& r : recording.rejected) rejected.push_back(r.clOrdID);
        for (const OrderCancelRejected& r : recording.cancelRejected) {
            cancelRejected.push_back(r.cxlID);
        }
        EXPECT_EQ(rejected, row.rejected);
        EXPECT_EQ(cancelRejected, row.cancelRejected);
        EXPECT_EQ(client.close(), APIResult::OK);
    }
}

// An application that calls processEvents() whenever get()'s descriptors are ready: each call
// finds a quote ready, and none may send a ping of its own. Pings go out once a period,
// whatever the number of calls; the login's ping is the one of this period.
TEST_F(ClientRun, ProcessEventsPingsOncePerPeriodHoweverOftenItIsCalled) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setPeriods(In::of(client), 10 * Orbanex::TimeUtil::ONE_SEC,
                   20 * Orbanex::TimeUtil::ONE_SEC);
    int fd = -1;
    int pipe = -1;
    client.get(fd, pipe);
    RecordingHandler recording;
    const size_t quotes = 20;
    for (size_t i = 0; i < quotes; ++i) {
        MktDataMessage quote;
        server.send(quote);
        for (int calls = 0; recording.names().size() <= i; ++calls) {
            ASSERT_LT(calls, 100);
            pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
            ASSERT_GT(poll(ready, 2, test_support::BACKSTOP_MS), 0);
            ASSERT_EQ(client.processEvents(&recording), APIResult::OK);
        }
    }
    EXPECT_EQ(recording.names().size(), quotes);
    client.log("end");  // the last frame: everything the calls sent is in the record before it
    ASSERT_TRUE(server.waitForMessages(InsertLogMessage::ID));
    EXPECT_EQ(server.record().at(0).count(RuThereMessage::ID), 1u);
    EXPECT_EQ(client.close(), APIResult::OK);
}

// A server that sends work faster than the handler takes it (1 ms a callback): the loop works
// through it a bounded number of callbacks per pass, pinging on time meanwhile, and a stop from
// another thread ends run() within one pass, however many callbacks each frame makes (a batch
// completion makes one per id). What was read and not delivered waits, in order, for the next
// run(), whose wake-up is ready for an application that waits on get()'s descriptors.
TEST_F(ClientRunThreads, ABacklogIsWorkedThroughInBoundedPassesThatPingAndHeedAStop) {
    const int total = 2000;
    // One row; an ASSERT ends only its row.
    const auto check = [&](const int idsPerFrame) {
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        connect(client);
        In::setPeriods(In::of(client), 20 * MS, 20 * Orbanex::TimeUtil::ONE_SEC);
        std::string burst;
        for (int i = 0; i < total; i += idsPerFrame) {
            BatchesCompletedMessage done;
            for (int id = i; id < i + idsPerFrame; ++id) done.batchesCompleted.push_back(id);
            burst += server.frame(done);
        }
        ASSERT_TRUE(server.waitForMessages(RuThereMessage::ID, 1));  // the login's own
        const size_t pingsBefore = server.record().back().count(RuThereMessage::ID);
        server.sendRaw(burst);  // in the client's socket before run() reads

        std::mutex mutex;  // orders the count against the stop
        int delivered = 0;
        bool slow = true;
        struct Batches : AbstractOXHandler {
            std::function<void(int)> take;
            void onBatchComplete(int id, OXClient&) override { take(id); }
        } handler;
        std::vector<int> ids;
        handler.take = [&](int id) {
            bool work;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ids.push_back(id);
                ++delivered;
                work = slow;
            }
            if (work) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // its work
            if (id == total - 1) client.stop();
        };
        std::future<APIResult::Type> running =
            std::async(std::launch::async, [&] { return client.run(&handler); });
        // Two pings more than the connection had, made while the work was being delivered.
        const bool pinged = server.waitForMessages(RuThereMessage::ID, pingsBefore + 2);
        int atStop;
        {
            std::lock_guard<std::mutex> lock(mutex);
            atStop = delivered;
            EXPECT_EQ(client.stop(), APIResult::OK);
        }
        ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);
        EXPECT_EQ(running.get(), APIResult::OK);
        EXPECT_TRUE(pinged);
        EXPECT_LT(atStop, total);
        EXPECT_LE(delivered - atStop, static_cast<int>(ClientImp::MAX_CALLBACKS_PER_PASS));
        if (delivered < total) {
            int fd = -1;
            int pipe = -1;
            client.get(fd, pipe);
            pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
            EXPECT_GT(poll(ready, 2, 0), 0);
            {
                std::lock_guard<std::mutex> lock(mutex);
                slow = false;
            }
            EXPECT_EQ(client.run(&handler), APIResult::OK);  // stopped by the last id
        }
        std::vector<int> expected(total);
        for (int i = 0; i < total; ++i) expected[i] = i;
        EXPECT_EQ(ids, expected);  // each once, in order
        EXPECT_EQ(client.close(), APIResult::OK);
    };
    for (const int idsPerFrame : {1, 500}) {
        SCOPED_TRACE(idsPerFrame);
        check(idsPerFrame);
    }
}

// An application's own loop gets control back after a bounded amount of work, however much the
// server has sent: each processEvents() call makes at most a pass's callbacks, and while work
// waits get()'s descriptors are ready for the next call.
TEST_F(ClientRun, EachProcessEventsCallDoesOneBoundedPassAndLeavesTheRestReady) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    const size_t total = 3 * ClientImp::MAX_CALLBACKS_PER_PASS + 10;
    sendQuotes(total);
    int fd = -1;
    int pipe = -1;
    client.get(fd, pipe);
    RecordingHandler recording;
    size_t calls = 0;
    for (size_t before = 0; before < total; before = recording.names().size()) {
        ASSERT_LT(++calls, 100u);
        pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
        ASSERT_GT(poll(ready, 2, test_support::BACKSTOP_MS), 0);
        ASSERT_EQ(client.processEvents(&recording), APIResult::OK);
        EXPECT_LE(recording.names().size() - before, ClientImp::MAX_CALLBACKS_PER_PASS);
    }
    EXPECT_EQ(recording.names().size(), total);
    EXPECT_GE(calls, 4u);
    EXPECT_EQ(client.close(), APIResult::OK);
}

// close() drops what was read and not delivered, as it drops what is still in the socket, and
// says how much: the reports among it are found again by their sequence ids.
TEST_F(ClientRun, CloseLogsTheFramesReadAndNotDeliveredThatItDrops) {
    Behaviour quotesOnly = Behaviour::accept();
    quotesOnly.answerPings = false;  // nothing but the quotes in the input
    server.setDefault(quotesOnly);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    // More than a frame's bytes left after the call, which then moves none of them.
    const size_t total = 8 * ClientImp::MAX_CALLBACKS_PER_PASS;
    sendQuotes(total);
    int fd = -1;
    int pipe = -1;
    client.get(fd, pipe);
    pollfd ready = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, test_support::BACKSTOP_MS), 1);
    RecordingHandler recording;
    ASSERT_EQ(client.processEvents(&recording), APIResult::OK);
    const size_t delivered = recording.names().size();
    const size_t held = In::heldInput(In::of(client));
    ASSERT_GT(held, ClientImp::MAX_FRAME_LENGTH + 2);
    const ConsoleLog log;
    EXPECT_EQ(client.close(), APIResult::OK);
    const size_t frame = server.frame(MktDataMessage()).size();
    const std::string line =
        ":WARN:Closing with input read from the server and not delivered, "
        "dropped: " +
        std::to_string(held / frame) + " frames, " + std::to_string(held % frame) +
        " bytes of an incomplete frame, 0 ";
    EXPECT_EQ(log.count(line), 1u) << log.text();
    EXPECT_LE(delivered + held / frame, total);
}

// The rejections the client makes itself count against a pass's work like frames: an
// application's own loop gets control back after at most a pass's callbacks however many wait,
// finds get()'s descriptors ready while they do, and gets them all, in the order refused.
TEST_F(ClientRun, EachProcessEventsCallDeliversAtMostAPassOfTheSessionsOwnRejections) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    const size_t total = 3 * ClientImp::MAX_CALLBACKS_PER_PASS + 10;
    for (size_t i = 0; i < total; ++i) {
        ASSERT_EQ(client.cancelOrder(std::to_string(i).c_str(), "unknown"),
                  APIResult::INVALID_ORDERID);
    }
    RecordingHandler recording;
    size_t before = 0;
    const size_t calls = processUntil(
        client, recording, [&] { return recording.names().size() >= total; },
        [&] {
            EXPECT_LE(recording.names().size() - before, ClientImp::MAX_CALLBACKS_PER_PASS);
            before = recording.names().size();
        });
    ASSERT_EQ(recording.cancelRejected.size(), total);
    for (size_t i = 0; i < total; ++i) {
        EXPECT_EQ(recording.cancelRejected[i].cxlID, std::to_string(i));
    }
    EXPECT_GE(calls, 4u);
    EXPECT_EQ(client.close(), APIResult::OK);
}

// A handler that answers each rejection with the same refused request (a plain retry) makes one
// more rejection per callback, without end: they count against the pass's work, so the pings go
// out meanwhile, and a stop ends run() within one pass.
TEST_F(ClientRunThreads, ARetryOfEveryRejectionHoldsOffNeitherThePingsNorAStop) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setPeriods(In::of(client), 20 * MS, 20 * Orbanex::TimeUtil::ONE_SEC);
    std::mutex mutex;  // orders the count against the stop
    size_t rejections = 0;
    bool retrying = true;
    struct Retry : AbstractOXHandler {
        std::function<void(OXClient&)> again;
        void onOrderCancelRejected(const OrderCancelRejected&, OXClient& c) override { again(c); }
    } retry;
    retry.again = [&](OXClient& c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++rejections;
            if (!retrying) return;
        }
        c.cancelOrder("again", "unknown");
    };
    ASSERT_EQ(client.cancelOrder("first", "unknown"), APIResult::INVALID_ORDERID);
    // The login's own ping may still be on its way: counted among the loop's, it would let the
    // stop come after the loop's first ping, before the pass that delivers the rejection.
    ASSERT_TRUE(server.waitForMessages(RuThereMessage::ID, 1));
    const size_t pingsBefore = server.record().back().count(RuThereMessage::ID);
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&retry); });
    const bool pinged = server.waitForMessages(RuThereMessage::ID, pingsBefore + 2);
    size_t atStop;
    {
        std::lock_guard<std::mutex> lock(mutex);
        atStop = rejections;
        EXPECT_EQ(client.stop(), APIResult::OK);
    }
    const bool stopped = running.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        retrying = false;  // lets a loop that did not heed the stop end
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(running.get(), APIResult::OK);
    EXPECT_TRUE(pinged);
    EXPECT_GT(atStop, 0u);
    EXPECT_LE(rejections - atStop, ClientImp::MAX_CALLBACKS_PER_PASS);
    EXPECT_EQ(client.close(), APIResult::OK);
}

// Rejections of the session's own queued while a server floods: while frames wait, half of each
// pass is theirs, so they arrive in the first passes, not after the flood; and once the frames
// are dispatched, those still queued keep the loop from waiting in poll() (the period is an hour
// here, and nothing more arrives to wake it). The passes show in the order of the callbacks:
// every quote is read by the first pass, so each pass while both wait is a run of quotes and a
// run of rejections, half a pass each. The callbacks are counted; the wait for them is only a
// backstop against a loop that waits for its period.
TEST_F(ClientRunThreads, RejectionsQueuedDuringAFloodTakeHalfOfEachPassAndNeverWaitForTheLoop) {
    const size_t PASS = ClientImp::MAX_CALLBACKS_PER_PASS;
    const size_t QUOTES = 2 * PASS;
    const size_t REJECTIONS = 4 * PASS;
    serveQuotesOnly();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setPeriods(In::of(client), 3600 * Orbanex::TimeUtil::ONE_SEC, 0);
    for (size_t i = 0; i < REJECTIONS; ++i) {
        ASSERT_EQ(client.cancelOrder("again", "unknown"), APIResult::INVALID_ORDERID);
    }
    const std::string burst = quotes(QUOTES);
    sendWritten(burst);
    // All in the client's socket before the loop starts, so that its first pass reads them all:
    // on a busy machine the system may still be carrying them when the server's write returns.
    int inSocket = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ioctl(In::rsock(In::of(client)), FIONREAD, &inSocket) == 0 &&
           static_cast<size_t>(inSocket) < burst.size() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GE(static_cast<size_t>(inSocket), burst.size());

    RecordingHandler recording;
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&recording); });
    const bool all = recording.waitForCalls(QUOTES + REJECTIONS, std::chrono::seconds(60));
    const size_t beforeStop = recording.names().size();
    client.stop();  // also ends a loop waiting in poll() with rejections queued
    EXPECT_EQ(running.get(), APIResult::OK);
    EXPECT_TRUE(all) << beforeStop << " of " << QUOTES + REJECTIONS << " callbacks before the stop";
    const Names names = recording.names();
    // The callbacks in runs of one name: each pass while quotes wait is half quotes, then half
    // rejections; the rejections left follow.
    std::vector<std::pair<std::string, size_t>> runs;
    for (const std::string& name : names) {
        if (runs.empty() || runs.back().first != name) runs.emplace_back(name, 0);
        ++runs.back().second;
    }
    std::vector<std::pair<std::string, size_t>> expected;
    for (size_t pass = 0; pass < QUOTES / (PASS / 2); ++pass) {
        expected.emplace_back("onMarketData", PASS / 2);
        expected.emplace_back("onOrderCancelRejected", PASS / 2);
    }
    expected.back().second += REJECTIONS - QUOTES;
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(client.close(), APIResult::OK);
}

// A server sending configuration without pause: each message's markets count against the pass's
// work like callbacks, so one processEvents() call stores about a message's worth and returns.
// Everything sent is stored, in order.
TEST_F(ClientRun, TheMarketsOfAConfigurationCountAgainstAPass) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    const FeedID_t FEED = 77;
    const int PER_MESSAGE = 400;
    const int MESSAGES = 20;
    std::string burst;
    for (int m = 0; m < MESSAGES; ++m) {
        ConfigMessage config;
        APIFeed feed;
        feed.feedID = FEED;
        feed.flags = 6;
        feed.name = "FLOOD";
        for (int k = 0; k < PER_MESSAGE; ++k) {
            APIMarket market;
            market.marketID = m * PER_MESSAGE + k + 1;
            market.feedID = FEED;
            market.name = "M" + std::to_string(market.marketID);
            feed.marketList.push_back(market);
        }
        config.feedsList.push_back(feed);
        burst += server.frame(config);
    }
    server.sendRaw(burst);
    const auto stored = [&client, FEED]() -> size_t {
        const APIFeed* feed = client.getFeedByID(FEED);
        return feed == nullptr ? 0 : feed->marketList.size();
    };
    RecordingHandler recording;
    size_t before = 0;
    const size_t calls = processUntil(
        client, recording, [&] { return stored() >= size_t(MESSAGES * PER_MESSAGE); },
        [&] {
            EXPECT_LE(stored() - before, ClientImp::MAX_CALLBACKS_PER_PASS + PER_MESSAGE);
            before = stored();
        });
    const APIFeed* feed = client.getFeedByID(FEED);
    ASSERT_NE(feed, nullptr);
    for (size_t i = 0; i < feed->marketList.size(); ++i) {
        ASSERT_EQ(feed->marketList[i].marketID, static_cast<MarketID_t>(i + 1));
    }
    EXPECT_GE(calls, static_cast<size_t>(MESSAGES / 2));
    EXPECT_EQ(client.close(), APIResult::OK);
}

// An application's own loop that waits edge-triggered (epoll with EPOLLET) gets everything the
// server sent with no byte more from it (heartbeats off): whenever a call returns with work left,
// read, or still in the connection (after a read that filled the input buffer, or arrived while
// calls worked through a backlog without reading), get()'s descriptors have a new edge.
TEST_F(ClientRun, AnEdgeTriggeredOwnLoopGetsEverythingWithoutMoreBytes) {
    const std::string quote = server.frame(MktDataMessage());
    const struct {
        const char* what;
        size_t quotes;
        size_t later;  // sent once the first call has read the others
    } rows[] = {
        {"a burst larger than the input buffer", 3 * ClientImp::BUFFER_SIZE / 2 / quote.size(), 0},
        {"bytes that arrive while a backlog is worked through",
         3 * ClientImp::MAX_CALLBACKS_PER_PASS, 10},
    };
    // One row; an ASSERT ends only its row.
    const auto check = [&](const auto& row) {
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        client.setUseHeartbeat(false);
        connect(client);
        // Every byte in the client's socket before the loop starts: none arrives later to make
        // an edge of its own.
        sendWritten(quotes(row.quotes));
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        const int poller = epoll_create1(0);
        ASSERT_GE(poller, 0);
        for (const int watched : {fd, pipe}) {
            epoll_event e = {};
            e.events = EPOLLIN | EPOLLET;
            e.data.fd = watched;
            ASSERT_EQ(epoll_ctl(poller, EPOLL_CTL_ADD, watched, &e), 0);
        }
        RecordingHandler recording;
        const size_t total = row.quotes + row.later;
        for (int calls = 0; recording.names().size() < total; ++calls) {
            epoll_event ready[2];
            const int n = epoll_wait(poller, ready, 2, test_support::BACKSTOP_MS);
            ASSERT_GT(n, 0) << "no edge with " << recording.names().size() << " of " << total;
            ASSERT_EQ(client.processEvents(&recording), APIResult::OK);
            if (calls == 0 && row.later != 0) {
                // Into the connection while the calls work through what the first one read:
                // their edge comes now, before the calls that could read them.
                sendWritten(quotes(row.later));
            }
        }
        ::close(poller);
        EXPECT_EQ(recording.names().size(), total);
        EXPECT_EQ(client.close(), APIResult::OK);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        check(row);
    }
}

// close() counts what it drops of the server's input: what was read and not delivered, and what
// it reads while closing, frames and the bytes of a frame under way.
TEST_F(ClientRun, CloseCountsTheFramesItReadsWhileClosing) {
    serveQuotesOnly();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    sendWritten(quotes(115) + quotes(1).substr(0, 7));
    const ConsoleLog log;
    EXPECT_EQ(client.close(), APIResult::OK);
    EXPECT_EQ(log.count(":WARN:Closing with input read from the server and not delivered, "
                        "dropped: 115 frames, 7 bytes of an incomplete frame, 0 completed "
                        "batches of a frame under way."),
              1u)
        << log.text();
}

// A connection that ends inside a frame drops the part that came: one line says how much.
TEST_F(ClientRun, AnEndOfStreamInsideAFrameIsLogged) {
    serveQuotesOnly();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    server.sendRaw(quotes(1) + quotes(1).substr(0, 5));
    server.closeConnection();
    const ConsoleLog log;
    RecordingHandler recording;
    APIResult::Type result = APIResult::OK;
    for (int calls = 0; result == APIResult::OK; ++calls) {
        ASSERT_LT(calls, 100);
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
        ASSERT_GT(poll(ready, 2, test_support::BACKSTOP_MS), 0);
        result = client.processEvents(&recording);
    }
    EXPECT_EQ(result, APIResult::SOCKERR_CLOSED);
    EXPECT_EQ(recording.names().size(), 1u);
    EXPECT_EQ(log.count(":WARN:Connection ended inside a frame: 5 bytes of an incomplete frame "
                        "dropped."),
              1u)
        << log.text();
}

// Frames that came with the login answer wait for the first loop, read with the answer or
// still in the connection; when a request fills the output before any loop ran, no loop
// delivers them (the output is torn, and only close() is left), so close() counts them with
// what it drops.
TEST_F(ClientRunThreads, FramesOfTheLoginThatBufferFullLeavesUndeliveredAreCounted) {
    server.setReceiveBuffer(4096);
    Behaviour accept = Behaviour::accept();
    accept.configs.push_back(testConfiguration());
    accept.answerPings = false;
    for (int i = 0; i < 3; ++i) accept.afterLogin.push_back(server.frame(MktDataMessage()));
    server.setDefault(accept);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    sendWritten(quotes(2));  // two more, surely still in the connection when close() comes
    server.update([](Behaviour& b) { b.read = false; });
    APIResult::Type result = APIResult::OK;
    for (int i = 0; result == APIResult::OK; ++i) {
        result = client
                     .submitOrder(std::to_string(i).c_str(), 3, 10, Side::BID, OXFloat("1"),
                                  OXFloat("2"), OrderType::LIMIT, TimeInForce::GTC)
                     .first;
    }
    ASSERT_EQ(result, APIResult::BUFFER_FULL);
    EXPECT_EQ(client.run(&handler), APIResult::BUFFER_FULL);
    const ConsoleLog log;
    EXPECT_EQ(client.close(), APIResult::BUFFER_FULL);
    EXPECT_EQ(log.count(":WARN:Closing with input read from the server and not delivered, "
                        "dropped: 5 frames, 0 bytes of an incomplete frame"),
              1u)
        << log.text();
    EXPECT_TRUE(handler.names().empty());
}

TEST_F(ClientRunThreads, AStopFromAnotherThreadEndsRunWithOnStopAndJoinReturnsAfterIt) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&handler); });
    ASSERT_TRUE(handler.waitFor("onStart"));
    // The loop waits in its wait for something to happen; a ping goes out meanwhile.
    ASSERT_TRUE(server.waitForMessages(RuThereMessage::ID, 2));

    EXPECT_EQ(client.stop(), APIResult::OK);
    EXPECT_EQ(client.join(), APIResult::OK);
    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(handler.names(), (Names{"onStart", "onStop"}));
    ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);
    EXPECT_EQ(running.get(), APIResult::OK);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(server.record().size(), 1u);
}

TEST_F(ClientRunThreads, CloseSaysGoodbyeEvenAfterAStopAndASecondCloseFindsNoConnection) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    handler.inside = [](const std::string& name, OXClient& c) {
        if (name == "onStart") c.stop();
    };
    ASSERT_EQ(client.run(&handler), APIResult::OK);

    EXPECT_EQ(client.close(), APIResult::OK);
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(closedByClient(0));
    const test_support::ConnectionRecord r = server.record().at(0);
    ASSERT_FALSE(r.frames.empty());
    const ClientDisconnectMessage* bye = r.frames.back().as<ClientDisconnectMessage>();
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(bye->sessionID, 0);
    EXPECT_EQ(bye->timeDisconnected, 0);
    EXPECT_EQ(r.count(ClientDisconnectMessage::ID), 1u);

    EXPECT_EQ(client.close(), APIResult::NOT_CONNECTED);
    int fd = 0;
    int pipe = 0;
    client.get(fd, pipe);
    EXPECT_EQ(fd, -1);
    // A closed session may log in again.
    EXPECT_EQ(client.connect(), APIResult::OK);
    EXPECT_EQ(server.record().size(), 2u);
}

TEST_F(ClientRunThreads, ASilentServerWithoutListenerTimesOutFailsToReconnectAndStops) {
    ConsoleLog log;
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    server.update([](Behaviour& b) { b.answerPings = false; });
    server.closeListener();
    // The time seam: a period of 10 ms and a time-out of 100 ms instead of 0.4 s and 5 s.
    In::setPeriods(In::of(client), 10 * MS, 100 * MS);

    EXPECT_EQ(client.run(&handler), APIResult::SOCKERR_CONNECT);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onStop"}));
    EXPECT_EQ(log.count("Timeout on heartbeats, stopping dispatch."), 1u);
    EXPECT_FALSE(client.isRunning());
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(closedByClient(0));
    EXPECT_EQ(client.close(), APIResult::NOT_CONNECTED);
}

TEST_F(ClientRunThreads, AnEndOfStreamUnderProcessEventsIsReportedOnceWithoutLifecycleCallbacks) {
    ConsoleLog log;
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    int fd = -1;
    int pipe = -1;
    client.get(fd, pipe);
    ASSERT_NE(fd, -1);
    server.closeConnection();

    APIResult::Type result = APIResult::OK;
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    while (result == APIResult::OK && std::chrono::steady_clock::now() < deadline) {
        readable(fd, 100);
        result = client.processEvents(&handler);
    }
    EXPECT_EQ(result, APIResult::SOCKERR_CLOSED);
    EXPECT_EQ(client.processEvents(&handler), APIResult::NOT_CONNECTED);
    EXPECT_TRUE(handler.names().empty());
    EXPECT_FALSE(client.isRunning());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(log.count("Socket closed (EOF)."), 1u);
    EXPECT_EQ(server.record().size(), 1u);
}

TEST_F(ClientRunThreads, AProtocolErrorEndsRunWithoutReconnectingAndLeavesTheConnectionOpen) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name == "onStart") {
            server.sendRaw(test_support::malformedFrame(test_support::Malformed::LENGTH_9, 1));
        }
    };

    EXPECT_EQ(client.run(&handler), APIResult::PROTOCOL_ERROR);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onStop"}));
    EXPECT_EQ(server.record().size(), 1u);
    EXPECT_TRUE(client.isConnected());
    // The stream is out of step: no loop reads it again.
    server.send(MktDataMessage());
    EXPECT_EQ(client.processEvents(&handler), APIResult::PROTOCOL_ERROR);
    EXPECT_EQ(client.run(&handler), APIResult::PROTOCOL_ERROR);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onStop"}));
    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(client.close(), APIResult::OK);
    EXPECT_TRUE(closedByClient(0));
}

// The frames before one the client cannot read are delivered; nothing after it is decoded,
// delivered or even read, however soon it comes: the stream can no longer be cut into frames.
TEST_F(ClientRunThreads, NothingAfterAFrameThatIsNoFrameOfTheProtocolIsReadOrDelivered) {
    using test_support::Malformed;
    std::string after;
    for (int i = 0; i < 100; ++i) after += server.frame(MktDataMessage());
    for (const Malformed kind : {Malformed::LENGTH_9, Malformed::UNKNOWN_ID}) {
        SCOPED_TRACE(test_support::toString(kind));
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        connect(client);
        LifecycleHandler h;
        h.inside = [&](const std::string& name, OXClient&) {
            if (name == "onStart") {
                server.sendRaw(server.frame(MktDataMessage()) +
                               test_support::malformedFrame(kind, 1));
            }
            // Written while the pass that read the bad frame is still at work.
            if (name == "onMarketData") server.sendRaw(after);
        };
        EXPECT_EQ(client.run(&h), APIResult::PROTOCOL_ERROR);
        EXPECT_EQ(h.names(), (Names{"onStart", "onMarketData", "onStop"}));
        EXPECT_EQ(In::inbuffer(In::of(client)).position(), 0u);
        EXPECT_EQ(client.close(), APIResult::OK);
    }
}

// Two pipes as the descriptor pair: the session logs in, delivers and says goodbye over them. A
// lost connection ends run(): the client closed the pair, and the numbers may name another file
// or socket of the application's by now. An application that puts new descriptors at those
// numbers connects again itself.
TEST_F(ClientRunThreads, APairOfPipesCarriesASessionThatRunNeverDialsAgain) {
    using test_support::SocketPairs;
    SocketPairs pipes(SocketPairs::Kind::PIPES);
    SocketPairs again(SocketPairs::Kind::PIPES);  // made now, so its numbers are not those
    const int readFd = pipes.clientRead();
    const int writeFd = pipes.clientWrite();
    const std::string host = pipes.handOverClientEnds();
    const std::pair<int, int> serverEnds = pipes.takeServerEnds();
    server.adopt(serverEnds.first, serverEnds.second);
    OXClient client("trader", "secret", host.c_str(), 0);
    connect(client);
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name == "onStart") server.send(MktDataMessage());
        if (name == "onMarketData") server.closeConnection();
    };
    EXPECT_EQ(client.run(&handler), APIResult::SOCKERR_CLOSED);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onMarketData", "onStop"}));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(server.record().size(), 1u);

    const int newRead = again.clientRead();
    const int newWrite = again.clientWrite();
    ASSERT_EQ(dup2(newRead, readFd), readFd);
    ASSERT_EQ(dup2(newWrite, writeFd), writeFd);
    again.handOverClientEnds();  // only the copies at the old numbers stay open
    close(newRead);
    close(newWrite);
    const std::pair<int, int> newEnds = again.takeServerEnds();
    server.adopt(newEnds.first, newEnds.second);
    connect(client);
    EXPECT_EQ(client.close(), APIResult::OK);
    EXPECT_TRUE(server.waitFor([](const TestServer::Record& r) {
        return r.size() == 2 && r[1].closed && r[1].count(ClientDisconnectMessage::ID) == 1;
    }));
}

// A server that accepts every login and ends the connection at once: run() reconnects each time
// with onDisconnect and onConnect, but what each cycle logs is summarised (the first line, then
// a count), so no stream of connections grows the logs without bound.
TEST_F(ClientRunThreads, AServerDroppingEveryLoginAtOnceGrowsTheLogByNoLineACycle) {
    Behaviour dropping = Behaviour::accept();
    dropping.configs.push_back(testConfiguration());  // the answer's frames in writes of their own
    dropping.closeAfterLogin = true;
    server.setDefault(dropping);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setWarningClock(In::of(client), FakeClock::frozen());  // no second goes by
    const int cycles = 200;
    int connects = 0;
    handler.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onConnect" && ++connects == cycles) c.stop();
    };
    const ConsoleLog log;
    EXPECT_EQ(client.run(&handler), APIResult::OK);
    const Names names = handler.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "onDisconnect"), cycles);
    EXPECT_EQ(std::count(names.begin(), names.end(), "onConnect"), cycles);
    EXPECT_EQ(client.close(), APIResult::OK);
    const std::string text = log.text();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_EQ(log.count(":INFO:Socket closed (EOF).\n"), 1u) << text;
    EXPECT_EQ(log.count("Socket closed (EOF): " + std::to_string(cycles - 1) + " more"), 1u);
}

TEST_F(ClientRunThreads, ALostConnectionIsWonBackWithOnDisconnectAndOnConnect) {
    ConsoleLog log;
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    handler.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onStart") server.closeConnection();
        if (name == "onConnect") c.stop();
    };

    EXPECT_EQ(client.run(&handler), APIResult::OK);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onConnect", "onStop"}));
    EXPECT_EQ(log.count("Socket closed (EOF)."), 1u);
    const TestServer::Record r = server.record();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(In::sessionID(In::of(client)), r[1].sessionID);
}

// The login of a reconnection whose server replays more reports before its answer than the
// input buffer holds, to a handler that takes its time over each, and answers pings meanwhile:
// every frame but a ping answer is progress, so the login is waited for however long the
// replay takes, short of the backstop. The handler moves the loop's clock 100 us a report
// instead of taking that time.
TEST_F(ClientRunThreads, ALoginReplayingReportsToASlowHandlerIsWaitedForAndAccepted) {
    const int REPORTS = 150000;  // 4 MB; 15 s of the handler's time
    struct Slow : LifecycleHandler {
        void onOrderReceived(const OrderReceived&, OXClient&) override {
            ++reports;
            FakeClock::advance(100 * Orbanex::TimeUtil::ONE_USEC);
        }
        int reports = 0;
    } slow;
    Behaviour replaying = Behaviour::accept();
    replaying.login = Behaviour::Login::SILENT;  // the test answers
    server.queue(Behaviour::accept());
    server.setDefault(replaying);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setClock(In::of(client), FakeClock::frozen(1000 * Orbanex::TimeUtil::ONE_SEC));
    slow.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onStart") server.closeConnection();
        if (name == "onConnect") c.stop();
    };
    std::future<APIResult::Type> run =
        std::async(std::launch::async, [&] { return client.run(&slow); });
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) {
        return r.size() == 2 && r[1].count(ClientConnectMessage::ID) == 1;
    }));
    LastSequenceIDMessage last;
    last.feedID = 3;
    last.sequenceID = 10;
    std::string replay = server.frame(last);
    for (int k = 1; k <= REPORTS; ++k) {
        OrderReceivedMessage report;
        report.contents.feedID = 3;
        report.contents.sequenceID = 10 + k;
        replay += server.frame(report);
        if (k % 4000 == 0) replay += server.frame(ImHereMessage());  // 0.4 s of the handler's
    }
    ConnectResponseMessage accepted;
    accepted.connectionResponse = ConnectionResponse::SUCCESS;
    accepted.sessionID = 7;
    replay += server.frame(accepted);
    ASSERT_GT(replay.size(), 3 * ClientImp::BUFFER_SIZE);
    server.sendRaw(replay);
    const bool returned = run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    if (!returned) server.closeConnection();  // lets a stuck run end
    ASSERT_TRUE(returned);
    EXPECT_EQ(run.get(), APIResult::OK);
    EXPECT_EQ(slow.names(), (Names{"onStart", "onDisconnect", "onConnect", "onStop"}));
    EXPECT_EQ(slow.reports, REPORTS);
    EXPECT_EQ(In::sessionID(In::of(client)), 7);
}

// A stop that the application asks for while run() is reconnecting is never dropped by the
// connection attempt, which clears the stop requests of the connection before it: no new
// connection is made, whatever the next server would do.
TEST_F(ClientRunThreads, AStopFromOnDisconnectEndsRunWithoutANewConnection) {
    Behaviour pingsOnly = Behaviour::silent();
    pingsOnly.answerPings = true;
    const struct {
        const char* what;
        Behaviour next;
    } rows[] = {{"next server accepts the login", Behaviour::accept()},
                {"next server answers pings but never the login", pingsOnly}};
    // One row; an ASSERT ends only its row.
    const auto check = [&](const auto& row) {
        const size_t first = server.record().size();
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        connect(client);
        server.setDefault(row.next);
        LifecycleHandler handler;
        handler.inside = [&](const std::string& name, OXClient& c) {
            if (name == "onStart") server.closeConnection();
            if (name == "onDisconnect") {
                EXPECT_EQ(c.stop(), APIResult::OK);
            }
        };
        std::future<APIResult::Type> running =
            std::async(std::launch::async, [&] { return client.run(&handler); });

        const bool stopped = handler.waitFor("onStop");
        if (!stopped) client.stop();  // the stop was lost: end the run so the test can fail
        ASSERT_TRUE(stopped);
        ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);
        EXPECT_EQ(running.get(), APIResult::NOT_CONNECTED);
        EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onStop"}));
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(server.record().size(), first + 1);
        // As after any stop, requests are refused until the next run or connection attempt.
        EXPECT_EQ(In::of(client).send(MsgFactory::createMessage(TestMessage::ID)),
                  APIResult::IS_STOPPING);
        server.setDefault(Behaviour::accept());
        EXPECT_EQ(client.connect(), APIResult::OK);
        EXPECT_EQ(client.close(), APIResult::OK);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        check(row);
    }
}

TEST_F(ClientRunThreads, AStopFromAnotherThreadDuringTheLoginOfAReconnectionEndsRun) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    server.queue(Behaviour::silent());
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name == "onStart") server.closeConnection();
    };
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&handler); });
    // The second connection has the login messages and waits for an answer.
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) {
        return r.size() == 2 && r[1].count(ClientConnectMessage::ID) == 1;
    }));

    EXPECT_EQ(client.stop(), APIResult::OK);
    ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);
    EXPECT_EQ(running.get(), APIResult::NOT_CONNECTED);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onStop"}));
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(closedByClient(1));
}

// Whatever callback throws, the exception leaves run() and the handler is removed: the client
// does not report itself running, join() returns, and a new run() works.
TEST_F(ClientRunThreads, AnExceptionFromALifecycleCallbackLeavesRunWithTheHandlerRemoved) {
    // One row; an ASSERT ends only its row.
    const auto check = [&](const std::string& thrower) {
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        connect(client);
        LifecycleHandler throwing;
        throwing.inside = [&](const std::string& name, OXClient& c) {
            if (name == "onStart") c.stop();
            if (name == thrower) throw std::runtime_error(name);
        };

        EXPECT_THROW(client.run(&throwing), std::runtime_error);
        EXPECT_EQ(throwing.names().back(), thrower);
        EXPECT_FALSE(client.isRunning());
        std::future<APIResult::Type> joined =
            std::async(std::launch::async, [&] { return client.join(); });
        ASSERT_EQ(joined.wait_for(test_support::BACKSTOP), std::future_status::ready);
        EXPECT_EQ(joined.get(), APIResult::OK);

        LifecycleHandler next;
        next.inside = [](const std::string& name, OXClient& c) {
            if (name == "onStart") c.stop();
        };
        EXPECT_EQ(client.run(&next), APIResult::OK);
        EXPECT_EQ(next.names(), (Names{"onStart", "onStop"}));
        EXPECT_EQ(client.close(), APIResult::OK);
    };
    for (const std::string thrower : {"onStart", "onStop"}) {
        SCOPED_TRACE(thrower);
        check(thrower);
    }
}

// The subscriptions remembered with clear-on-stop off go out again after a reconnection inside
// run(), in order of market id, then feed id; with it on (the default) they are forgotten. The
// new login's session id is in the next order id either way.
TEST_F(ClientRunThreads, StickySubscriptionsAndANewSessionIdAcrossAReconnection) {
    Behaviour accept;
    accept.configs.push_back(testConfiguration());
    server.setDefault(accept);
    const struct {
        bool clearOnStop;
        std::vector<MarketID_t> resent;  // the markets of the subscriptions sent again, in order
    } rows[] = {{false, {0, 10, 40}}, {true, {}}};
    // One row; an ASSERT ends only its row.
    const auto check = [&](const auto& row) {
        ConsoleLog log;
        const size_t first = server.record().size();
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        client.setStickySubscriptions(true, row.clearOnStop);
        connect(client);
        LifecycleHandler handler;
        handler.inside = [&](const std::string& name, OXClient& c) {
            if (name != "onStart") return;
            EXPECT_EQ(c.subscribeMD(2, 40), APIResult::OK);
            EXPECT_EQ(c.subscribeOF(3), APIResult::OK);
            EXPECT_EQ(c.subscribeMD(3, 10), APIResult::OK);
            EXPECT_EQ(c.submitOrder("before", 3, 10, Side::BID, OXFloat("1"), OXFloat("2"),
                                    OrderType::LIMIT, TimeInForce::GTC)
                          .first,
                      APIResult::OK);
            server.closeConnection();
        };
        std::future<APIResult::Type> running =
            std::async(std::launch::async, [&] { return client.run(&handler); });
        ASSERT_TRUE(handler.waitFor("onConnect"));
        const std::pair<APIResult::Type, OrderID_t> after =
            client.submitOrder("after", 3, 10, Side::OFR, OXFloat("1"), OXFloat("2"),
                               OrderType::LIMIT, TimeInForce::GTC);
        EXPECT_EQ(after.first, APIResult::OK);
        ASSERT_TRUE(server.waitFor([&](const TestServer::Record& r) {
            return r.size() == first + 2 && r[first + 1].count(SubmitOrderMessage::ID) == 1 &&
                   r[first + 1].count(SubscribeMessage::ID) >= row.resent.size();
        }));
        EXPECT_EQ(client.stop(), APIResult::OK);
        ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);
        EXPECT_EQ(running.get(), APIResult::OK);
        EXPECT_EQ(client.close(), APIResult::OK);
        ASSERT_TRUE(closedByClient(first + 1));

        const TestServer::Record r = server.record();
        std::vector<MarketID_t> subscribed;
        std::vector<MarketID_t> resent;
        for (const test_support::ReceivedFrame& f : r[first].frames) {
            if (const SubscribeMessage* m = f.as<SubscribeMessage>()) {
                subscribed.push_back(m->sub.marketID);
            }
        }
        for (const test_support::ReceivedFrame& f : r[first + 1].frames) {
            if (const SubscribeMessage* m = f.as<SubscribeMessage>()) {
                resent.push_back(m->sub.marketID);
                EXPECT_TRUE(m->sticky);
            }
        }
        EXPECT_EQ(subscribed, (std::vector<MarketID_t>{40, 0, 10}));
        EXPECT_EQ(resent, row.resent);
        EXPECT_EQ(log.count("Sticky resubscribe: 3"), row.clearOnStop ? 0u : 1u);

        const OrderID_t s0 = r[first].sessionID;
        const OrderID_t s1 = r[first + 1].sessionID;
        ASSERT_NE(s0, s1);
        const SubmitOrderMessage* before =
            r[first].find(SubmitOrderMessage::ID)->as<SubmitOrderMessage>();
        EXPECT_EQ(before->contents.orderID, s0 << 40);
        EXPECT_EQ(after.second, s1 << 40);
        EXPECT_EQ(
            r[first + 1].find(SubmitOrderMessage::ID)->as<SubmitOrderMessage>()->contents.orderID,
            s1 << 40);
        EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onConnect", "onStop"}));
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clearOnStop ? "clear on stop" : "kept on stop");
        check(row);
    }
}

// The connection attempt of a reconnection watches for the application's stop: a server host
// that never answers does not keep run() for the time-out period.
TEST_F(ClientRunThreads, AStopDuringTheTcpConnectionOfAReconnectionEndsRun) {
    auto unanswered = std::make_unique<test_support::FullQueuePort>();
    OXClient client("trader", "secret", "127.0.0.1", unanswered->port(), "127.0.0.1",
                    server.port());
    In::setPeriods(In::of(client), 10 * MS, 100 * MS);
    connect(client);  // the first server given up after 100 ms
    // From now on an attempt on the first server would last a minute.
    In::setPeriods(In::of(client), 400 * MS, 60000 * MS);
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name == "onStart") server.closeConnection();
    };
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&handler); });
    ASSERT_TRUE(handler.waitFor("onDisconnect"));
    ASSERT_TRUE(unanswered->waitForAttempt());

    EXPECT_EQ(client.stop(), APIResult::OK);
    const bool returned = running.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    if (!returned) unanswered.reset();  // a refused SYN ends a connect stuck in the system
    ASSERT_TRUE(returned);
    EXPECT_EQ(running.get(), APIResult::NOT_CONNECTED);
    EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onStop"}));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(server.record().size(), 1u);
}

// A server process killed while the application sends: its connection is reset, and its
// listener may still complete handshakes whose logins are then reset too. The second server
// takes over in the same pass, whatever the first one's dying did to the writes.
TEST_F(ClientRunThreads, AFirstServerCrashingUnderConcurrentOrdersFailsOverToTheSecond) {
    Behaviour accept;
    accept.configs.push_back(testConfiguration());
    const int TRIALS = 5;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE(trial);
        TestServer first;
        first.setDefault(accept);
        TestServer second;
        second.setDefault(accept);
        OXClient client("trader", "secret", "127.0.0.1", first.port(), "127.0.0.1", second.port());
        connect(client);
        LifecycleHandler handler;
        handler.inside = [](const std::string& name, OXClient& c) {
            if (name == "onConnect") c.stop();
        };
        std::future<APIResult::Type> running =
            std::async(std::launch::async, [&] { return client.run(&handler); });
        ASSERT_TRUE(handler.waitFor("onStart"));

        std::atomic<bool> sending{true};
        std::thread trader([&] {
            for (int n = 0; sending; ++n) {
                client.submitOrder(("o" + std::to_string(n)).c_str(), 3, 10, Side::BID,
                                   OXFloat("1"), OXFloat("2"), OrderType::LIMIT, TimeInForce::GTC);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_TRUE(first.waitForMessages(SubmitOrderMessage::ID, 3));
        first.crash();
        const bool stopped = handler.waitFor("onStop");
        sending = false;
        trader.join();
        if (!stopped) client.stop();
        ASSERT_TRUE(stopped);
        ASSERT_EQ(running.wait_for(test_support::BACKSTOP), std::future_status::ready);

        EXPECT_EQ(running.get(), APIResult::OK);
        EXPECT_EQ(handler.names(), (Names{"onStart", "onDisconnect", "onConnect", "onStop"}));
        EXPECT_EQ(In::currentServer(In::of(client)), 1);
        ASSERT_EQ(second.record().size(), 1u);
        EXPECT_EQ(In::sessionID(In::of(client)), second.record()[0].sessionID);
        EXPECT_EQ(client.close(), APIResult::OK);
    }
}

// After a callback's exception left run(), the next call reports what happens in it.
TEST_F(ClientRunThreads, ACallAfterACallbackExceptionReportsOnlyWhatHappensInIt) {
    const struct {
        const char* what;
        std::function<APIResult::Type(OXClient&, LifecycleHandler&)> call;
        APIResult::Type result;
        Names callbacks;
    } rows[] = {
        {"run stopped from onStart",
         [](OXClient& c, LifecycleHandler& h) {
             h.inside = [](const std::string& name, OXClient& client) {
                 if (name == "onStart") client.stop();
             };
             return c.run(&h);
         },
         APIResult::OK,
         {"onStart", "onStop"}},
        {"run meeting a malformed frame",
         [this](OXClient& c, LifecycleHandler& h) {
             h.inside = [this](const std::string& name, OXClient& client) {
                 if (name == "onStart") {
                     server.sendRaw(
                         test_support::malformedFrame(test_support::Malformed::LENGTH_9, 1));
                 }
                 if (name == "onConnect") client.stop();  // a reconnection would run on
             };
             return c.run(&h);
         },
         APIResult::PROTOCOL_ERROR,
         {"onStart", "onStop"}},
        {"processEvents with nothing ready",
         [](OXClient& c, LifecycleHandler& h) { return c.processEvents(&h); },
         APIResult::OK,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t connections = server.record().size();
        OXClient client("trader", "secret", "127.0.0.1", server.port());
        connect(client);
        LifecycleHandler throwing;
        throwing.inside = [&](const std::string& name, OXClient&) {
            if (name == "onStart") server.send(MktDataMessage());
            if (name == "onMarketData") throw std::runtime_error("handler failed");
        };
        EXPECT_THROW(client.run(&throwing), std::runtime_error);
        EXPECT_EQ(In::exitStatus(In::of(client)), APIResult::EXCEPTION_THROWN);
        if (In::exitStatus(In::of(client)) != APIResult::EXCEPTION_THROWN) continue;

        LifecycleHandler next;
        EXPECT_EQ(row.call(client, next), row.result);
        EXPECT_EQ(next.names(), row.callbacks);
        EXPECT_EQ(server.record().size(), connections + 1);  // no reconnection
        EXPECT_EQ(client.close(), APIResult::OK);
    }
}

// close() decides that no loop is active and keeps one from starting in one step. Called over
// and over while another thread runs run() again and again (connecting again after each close
// that succeeded), it never waits for a run(): each run() holds its onStart until a close()
// that began after it has returned, so a close() waiting for that run() is a missed deadline.
TEST_F(ClientRunThreads, CloseNeverWaitsForARunThatStartedOnAnotherThread) {
    const int RUNS = 300;
    const auto DEADLINE = test_support::BACKSTOP;
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    std::mutex mutex;
    std::condition_variable changed;
    int closes = 0;   // close() calls begun
    int returns = 0;  // close() calls returned
    int runs = 0;
    int missed = 0;
    bool over = false;
    handler.inside = [&](const std::string& name, OXClient& c) {
        if (name != "onStart") return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const int begun = closes;
            if (!changed.wait_for(lock, DEADLINE, [&] { return over || returns > begun; })) {
                ++missed;
                over = true;
            }
            ++runs;
        }
        c.stop();
    };
    std::thread runner([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (over) return;
            }
            if (!client.isConnected() && client.connect() != APIResult::OK) break;
            client.run(&handler);
        }
        std::lock_guard<std::mutex> lock(mutex);
        over = true;
    });

    std::map<APIResult::Type, int> results;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++closes;
        }
        const APIResult::Type result = client.close();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++returns;
            ++results[result];
            if (runs >= RUNS || missed > 0 || std::chrono::steady_clock::now() > end) over = true;
            if (over) break;
        }
        changed.notify_all();
    }
    changed.notify_all();
    runner.join();

    EXPECT_EQ(missed, 0);
    EXPECT_GE(runs, RUNS);
    EXPECT_GT(results[APIResult::IS_RUNNING], 0);
    for (const auto& r : results) {
        EXPECT_TRUE(r.first == APIResult::IS_RUNNING || r.first == APIResult::OK ||
                    r.first == APIResult::NOT_CONNECTED)
            << APIResult::toString(r.first);
    }
}

// close() ends the connection in order even while the client has input it has not read (no
// loop ran since the server's last message): an end of stream behind the goodbye, never a
// reset, which would drop the last frames wherever they still wait, unsent or unread. A reset
// may also reach the server as an end of stream: a few rounds show it.
TEST_F(ClientRunThreads, CloseEndsTheConnectionWithAnEndOfStreamNotAReset) {
    const size_t ROUNDS = 10;
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    for (size_t round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        connect(client);
        server.send(MktDataMessage());
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        ASSERT_TRUE(readable(fd, test_support::BACKSTOP_MS));
        EXPECT_EQ(client.replay(3, 1, 2), APIResult::OK);

        EXPECT_EQ(client.close(), APIResult::OK);
        ASSERT_TRUE(closedByClient(round));
        const test_support::ConnectionRecord r = server.record()[round];
        EXPECT_FALSE(r.reset);
        ASSERT_GE(r.frames.size(), 2u);
        EXPECT_NE(r.frames[r.frames.size() - 2].as<ReplayMessage>(), nullptr);
        EXPECT_NE(r.frames.back().as<ClientDisconnectMessage>(), nullptr);
    }
}

// close() closes the session to requests in the same hold of the send lock as it frames its
// goodbye: an order racing it from another thread either goes out before the goodbye and
// returns OK, or returns NOT_CONNECTED. The server never receives a frame after the goodbye.
// Each round's orders are few enough for the connection to take them all at once: none waits
// in the output buffer, which close() would drop.
TEST_F(ClientRunThreads, NoRequestIsFramedAfterTheGoodbyeOfClose) {
    const int ROUNDS = 200;
    const int TRADERS = 3;
    const int ORDERS = 32;  // at most, per trader and round
    Behaviour accept;
    accept.configs.push_back(testConfiguration());
    server.setDefault(accept);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    std::mutex mutex;
    std::vector<OrderID_t> accepted;  // the orders that returned OK
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        connect(client);
        std::atomic<int> ordering{0};  // traders whose first order has returned
        std::vector<std::thread> traders;
        for (int t = 0; t < TRADERS; ++t) {
            traders.emplace_back([&, t] {
                for (int n = 0; n < ORDERS; ++n) {
                    const std::string id =
                        std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(n);
                    const std::pair<APIResult::Type, OrderID_t> r =
                        client.submitOrder(id.c_str(), 3, 10, Side::BID, OXFloat("1"), OXFloat("2"),
                                           OrderType::LIMIT, TimeInForce::GTC);
                    if (n == 0) ++ordering;
                    if (r.first != APIResult::OK) {
                        EXPECT_EQ(r.first, APIResult::NOT_CONNECTED);
                        break;
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    accepted.push_back(r.second);
                }
            });
        }
        // The race starts with the traders' orders going out, not with their threads.
        while (ordering < TRADERS) std::this_thread::yield();
        EXPECT_EQ(client.close(), APIResult::OK);
        for (std::thread& t : traders) t.join();
    }

    ASSERT_TRUE(server.waitFor([&](const TestServer::Record& r) {
        return r.size() == static_cast<size_t>(ROUNDS) &&
               std::all_of(r.begin(), r.end(),
                           [](const test_support::ConnectionRecord& c) { return c.closed; });
    }));
    std::set<OrderID_t> received;  // the orders the server received before a goodbye
    const TestServer::Record record = server.record();
    for (size_t i = 0; i < record.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<test_support::ReceivedFrame>& frames = record[i].frames;
        EXPECT_FALSE(frames.empty());
        if (frames.empty()) continue;
        EXPECT_NE(frames.back().as<ClientDisconnectMessage>(), nullptr);
        EXPECT_EQ(record[i].count(ClientDisconnectMessage::ID), 1u);
        for (const test_support::ReceivedFrame& f : frames) {
            if (f.as<ClientDisconnectMessage>() != nullptr) break;
            if (const SubmitOrderMessage* order = f.as<SubmitOrderMessage>()) {
                received.insert(order->contents.orderID);
            }
        }
    }
    for (OrderID_t id : accepted) EXPECT_EQ(received.count(id), 1u) << id;
}

// A callback's exception ends the loop, not the connection: a request whose write fails after
// it reports the failed write, never the exception, which no request meets.
TEST_F(ClientRunThreads, ARequestWhoseWriteFailsAfterACallbackExceptionReportsTheWrite) {
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    handler.inside = [&](const std::string& name, OXClient&) {
        if (name == "onStart") server.send(MktDataMessage());
        if (name == "onMarketData") throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(client.run(&handler), std::runtime_error);
    ASSERT_TRUE(client.isConnected());

    server.crash();
    int fd = -1;
    int pipe = -1;
    client.get(fd, pipe);
    ASSERT_TRUE(readable(fd, test_support::BACKSTOP_MS));  // the reset has arrived
    EXPECT_EQ(client.replay(3, 1, 2), APIResult::SOCKERR_WRITING);
    EXPECT_EQ(client.replay(3, 1, 2), APIResult::IS_STOPPING);
    // The goodbye cannot reach the server either: close() says so, and closes all the same.
    EXPECT_EQ(client.close(), APIResult::SOCKERR_WRITING);
    EXPECT_FALSE(client.isConnected());
}

// A server behind in reading: with its receive buffer small and its reading paused, most orders
// wait in the client's own buffers when close() is called. close() writes them all, then the
// goodbye, while reading and dropping what the server sends meanwhile (input left at a closed
// socket would make the system reset the connection and drop what it still holds), and returns
// once the server has taken every byte: the connection ends with an end of stream.
TEST_F(ClientRunThreads, CloseDeliversEveryRequestAndTheGoodbyeToAServerBehindInReading) {
    // Output left in the client's own buffer: far more than the system takes at once when the
    // server's window opens a little, so that it is still there when close() is called.
    const size_t WAITING = 256 * 1024;
    serveWithASmallReceiveBuffer();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    limitSendQueue(client);
    const std::vector<OrderID_t> accepted = submitUntilBuffered(client, WAITING, LARGE_ORDER_ID);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(client.cancelAll(3, "all"), APIResult::OK);

    std::future<APIResult::Type> closing =
        std::async(std::launch::async, [&] { return client.close(); });
    // Written before the server reads again, so before close() can have returned.
    for (int i = 0; i < 20; ++i) server.send(MktDataMessage());
    server.update([](Behaviour& b) { b.read = true; });
    ASSERT_EQ(closing.wait_for(test_support::BACKSTOP), std::future_status::ready);
    EXPECT_EQ(closing.get(), APIResult::OK);
    EXPECT_FALSE(client.isConnected());

    ASSERT_TRUE(closedByClient(0));
    const test_support::ConnectionRecord r = server.record()[0];
    EXPECT_FALSE(r.reset);
    EXPECT_TRUE(r.errors.empty());
    std::vector<OrderID_t> received;
    for (const test_support::ReceivedFrame& f : r.frames) {
        if (const SubmitOrderMessage* order = f.as<SubmitOrderMessage>()) {
            received.push_back(order->contents.orderID);
        }
    }
    EXPECT_TRUE(received == accepted) << received.size() << " of " << accepted.size();
    ASSERT_GE(r.frames.size(), 2u);
    EXPECT_NE(r.frames[r.frames.size() - 2].as<CancelAllOrderMessage>(), nullptr);
    EXPECT_NE(r.frames.back().as<ClientDisconnectMessage>(), nullptr);
}

// A server that never reads again holds close() no longer than the session's time-out period:
// the connection is closed all the same, the ERROR says what was left, the result is TIMEOUT,
// and the client can log in again.
TEST_F(ClientRunThreads, CloseGivesUpOnAServerThatNeverReadsAfterTheTimeOutPeriod) {
    const Timestamp_t PERIOD = 300 * MS;
    serveWithASmallReceiveBuffer();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    In::setPeriods(In::of(client), 100 * MS, PERIOD);
    submitUntilBuffered(client, 1);
    ASSERT_FALSE(HasFailure());

    const ConsoleLog log;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.close(), APIResult::TIMEOUT);
    // It gave the server the period, not less (give or take the two clocks' drift).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(PERIOD * 9 / 10));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(log.count("bytes not written"), 1u) << log.text();
    EXPECT_EQ(client.close(), APIResult::NOT_CONNECTED);

    connect(client);
    EXPECT_EQ(client.close(), APIResult::OK);
    ASSERT_TRUE(closedByClient(1));
    EXPECT_NE(server.record()[1].frames.back().as<ClientDisconnectMessage>(), nullptr);
}

// close()'s bound runs on the session's clock (the monotonic one), never on the time of day:
// with the time of day frozen, as the override tests leave it, a server that never reads still
// holds close() no longer than the period. The session's clock moves a period at each reading
// here, so the bound passes at close()'s first look instead of after five real seconds. A close()
// that has not returned after a generous deadline is let go: the time of day runs again and the
// server reads.
TEST_F(ClientRunThreads, CloseGivesUpByTheSessionsClockWhateverTheTimeOfDayDoes) {
    serveWithASmallReceiveBuffer();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    limitSendQueue(client);
    submitUntilBuffered(client, 1);
    ASSERT_FALSE(HasFailure());
    const Timestamp_t period = In::timeoutTime(In::of(client));
    ASSERT_EQ(period, ClientImp::TIMEOUT_TIME);
    In::setClock(In::of(client), FakeClock::ticking(period));

    const ConsoleLog log;
    Orbanex::TimeUtil::overrideSystemTime = Orbanex::TimeUtil::now();
    std::future<APIResult::Type> closing =
        std::async(std::launch::async, [&] { return client.close(); });
    const bool returned = closing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    Orbanex::TimeUtil::overrideSystemTime = 0;
    if (!returned) server.update([](Behaviour& b) { b.read = true; });
    EXPECT_TRUE(returned) << "close() did not return with the time of day frozen";
    EXPECT_EQ(closing.get(), APIResult::TIMEOUT);
    EXPECT_EQ(log.count(":ERROR:Closing after " + std::to_string(period / MS) +
                        " ms without the server taking everything"),
              1u)
        << log.text();
    EXPECT_FALSE(client.isConnected());
}

// The ids of the orders the server received on a connection, in order.
std::vector<OrderID_t> ordersReceived(const test_support::ConnectionRecord& r) {
    std::vector<OrderID_t> received;
    for (const test_support::ReceivedFrame& f : r.frames) {
        if (const SubmitOrderMessage* order = f.as<SubmitOrderMessage>()) {
            received.push_back(order->contents.orderID);
        }
    }
    return received;
}

// Orders entered until less than the margin is free, each of them OK: close() frames its
// goodbye behind them all the same (every request leaves room for it) and delivers them all
// once the server reads again.
TEST_F(ClientRunThreads, CloseDeliversAnOutputBufferFilledUpToTheMargin) {
    serveWithASmallReceiveBuffer();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    limitSendQueue(client);
    const std::vector<OrderID_t> accepted = submitUntilBuffered(
        client, ClientImp::BUFFER_SIZE - ClientImp::BUFFER_MARGIN + 1, LARGE_ORDER_ID);
    ASSERT_FALSE(HasFailure());

    std::future<APIResult::Type> closing =
        std::async(std::launch::async, [&] { return client.close(); });
    server.update([](Behaviour& b) { b.read = true; });
    ASSERT_EQ(closing.wait_for(test_support::BACKSTOP), std::future_status::ready);
    EXPECT_EQ(closing.get(), APIResult::OK);

    ASSERT_TRUE(closedByClient(0));
    const test_support::ConnectionRecord r = server.record()[0];
    EXPECT_FALSE(r.reset);
    EXPECT_TRUE(r.errors.empty());
    const std::vector<OrderID_t> received = ordersReceived(r);
    EXPECT_TRUE(received == accepted) << received.size() << " of " << accepted.size();
    ASSERT_FALSE(r.frames.empty());
    EXPECT_NE(r.frames.back().as<ClientDisconnectMessage>(), nullptr);
}

// A full buffer drops what waits, maybe after the start of a frame went out: the stream the
// server reads is torn. Nothing more is written on that connection: close() sends no goodbye
// behind the cut, closes the connection and reports the drop. The next login starts afresh.
TEST_F(ClientRunThreads, AfterOutputWasDroppedCloseWritesNothingAndReportsTheDrop) {
    serveWithASmallReceiveBuffer();
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    connect(client);
    server.update([](Behaviour& b) { b.read = false; });
    APIResult::Type result = APIResult::OK;
    for (int i = 0; result == APIResult::OK; ++i) {
        ASSERT_LT(i, 10000000);
        result = client
                     .submitOrder(std::to_string(i).c_str(), 3, 10, Side::BID, OXFloat("1"),
                                  OXFloat("2"), OrderType::LIMIT, TimeInForce::GTC)
                     .first;
    }
    ASSERT_EQ(result, APIResult::BUFFER_FULL);
    // What the system still holds reaches the server; a goodbye would too.
    server.update([](Behaviour& b) { b.read = true; });

    EXPECT_EQ(client.close(), APIResult::BUFFER_FULL);
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(closedByClient(0));
    EXPECT_EQ(server.record()[0].count(ClientDisconnectMessage::ID), 0u);

    connect(client);
    EXPECT_EQ(client.close(), APIResult::OK);
    ASSERT_TRUE(closedByClient(1));
    EXPECT_NE(server.record()[1].frames.back().as<ClientDisconnectMessage>(), nullptr);
}

// Over a descriptor pair ("pipes:" host) as over TCP, a peer that stops reading blocks neither
// requests nor close(): output waits in the client's buffer, until BUFFER_FULL, and close()
// keeps its bound (TIMEOUT when its goodbye could not be written within the period). Whatever
// blocks is given a reading peer again after a deadline, so that the test ends.
TEST_F(ClientRunThreads, APeerOfADescriptorPairThatStopsReadingBlocksNoRequestAndNoClose) {
    const struct {
        const char* name;
        bool untilFull;  // orders until one fails, or until some wait in the client's buffer
        APIResult::Type entered;
        APIResult::Type closed;
    } cases[] = {
        {"output waiting", false, APIResult::OK, APIResult::TIMEOUT},
        {"buffer full", true, APIResult::BUFFER_FULL, APIResult::BUFFER_FULL},
    };
    serveWithASmallReceiveBuffer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SocketPairs pairs;
        const std::string host = pairs.handOverClientEnds();
        const std::pair<int, int> serverEnds = pairs.takeServerEnds();
        server.adopt(serverEnds.first, serverEnds.second);
        OXClient client("trader", "secret", host.c_str(), 0);
        connect(client);
        In::setPeriods(In::of(client), 100 * MS, 300 * MS);
        server.update([](Behaviour& b) { b.read = false; });

        // Waits for f while calls keep returning (calls counts them): a call that has not
        // returned for the backstop is blocked, and the peer reads again so that it can return.
        const auto awaitUnblocked = [&](std::future<APIResult::Type>& f,
                                        const std::atomic<int>& calls, const char* what) {
            int seen = -1;
            while (f.wait_for(test_support::BACKSTOP) != std::future_status::ready) {
                if (calls != seen) {
                    seen = calls;
                    continue;
                }
                ADD_FAILURE() << what << " blocked on a peer that does not read";
                server.update([](Behaviour& b) { b.read = true; });
                return false;
            }
            return true;
        };
        std::atomic<int> calls{0};
        std::atomic<bool> giveUp{false};
        std::future<APIResult::Type> entering = std::async(std::launch::async, [&] {
            APIResult::Type result = APIResult::OK;
            for (int i = 0; result == APIResult::OK && !giveUp; ++i) {
                if (!c.untilFull && In::outbuffer(In::of(client)).position() != 0) break;
                result = client
                             .submitOrder(std::to_string(i).c_str(), 3, 10, Side::BID, OXFloat("1"),
                                          OXFloat("2"), OrderType::LIMIT, TimeInForce::GTC)
                             .first;
                ++calls;
            }
            return result;
        });
        if (!awaitUnblocked(entering, calls, "a request")) giveUp = true;
        EXPECT_EQ(entering.get(), c.entered);

        calls = 0;
        std::future<APIResult::Type> closing =
            std::async(std::launch::async, [&] { return client.close(); });
        awaitUnblocked(closing, calls, "close()");
        EXPECT_EQ(closing.get(), c.closed);
        EXPECT_FALSE(client.isConnected());
    }
}

}  // namespace
