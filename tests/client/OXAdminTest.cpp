/*
 * Tests of the administrator client against a local TestServer, which records each connection and
 * the frames it receives. Opening refuses null texts without connecting, and a failed connect
 * throws the result's name. RecordingAdminHandler records each callback's name and client. Its
 * `inside` hook then steers the running loop from within a callback: it closes the server's end,
 * sends frames or stops the client. Each running test opens a client, runs it with the handler
 * until a callback stops it, and then checks what was recorded and closes the client.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunFixtures.h"
#include "api/APIAll.h"
#include "client/OXAdmin.h"
#include "client/OXAdminHandler.h"
#include "support/client/RefusingPort.h"
#include "support/client/TestServer.h"

namespace {

using namespace ZURAV;
using test_support::TestServer;
typedef std::vector<std::string> Names;

// Records every callback's name and the client it was given. `inside`, when set, runs within
// each callback after the record is taken.
class RecordingAdminHandler : public OXAdminHandler {
  public:
    void onStart(OXAdmin& a) override { take("onStart", a); }
    void onStop(OXAdmin& a) override { take("onStop", a); }
    void onDisconnect(OXAdmin& a) override { take("onDisconnect", a); }
    void onConnect(OXAdmin& a) override { take("onConnect", a); }
    void onHeartbeat(const Heartbeat&, OXAdmin& a) override { take("onHeartbeat", a); }
    void onSubscriptionEvent(const SubscriptionEvent&, OXAdmin& a) override {
        take("onSubscriptionEvent", a);
    }
    void onMarketData(const MarketView&, OXClient& c) override { take("onMarketData", c); }
    void onEventReport(const EventReport&, OXAdmin& a) override { take("onEventReport", a); }
    void onDateRollover(const DateRollover&, OXAdmin& a) override { take("onDateRollover", a); }
    void onBatchComplete(int, OXClient& c) override { take("onBatchComplete", c); }
    void onOrderReceived(const OrderReceived&, OXClient& c) override { take("onOrderReceived", c); }
    void onOrderRejected(const OrderRejected&, OXClient& c) override { take("onOrderRejected", c); }
    void onOrderSubmitted(const OrderSubmitted&, OXClient& c) override {
        take("onOrderSubmitted", c);
    }
    void onOrderCanceled(const OrderCanceled&, OXClient& c) override { take("onOrderCanceled", c); }
    void onOrderCancelRejected(const OrderCancelRejected&, OXClient& c) override {
        take("onOrderCancelRejected", c);
    }
    void onTradeCapture(const TradeCapture&, OXClient& c) override { take("onTradeCapture", c); }
    void onOrderDone(const OrderDone&, OXClient& c) override { take("onOrderDone", c); }
    void onDropCopy(const DropCopy&, OXAdmin& a) override { take("onDropCopy", a); }
    void onReplayDone(const ReplayDone&, OXAdmin& a) override { take("onReplayDone", a); }
    void onLockResponse(const LockResponse&, OXClient& c) override { take("onLockResponse", c); }

    // Runs after the record is taken, so a callback that stops the loop or breaks the connection
    // is still listed.
    std::function<void(const std::string& name, OXClient& client)> inside;
    // Kept in step with clients: entry i of each describes the same call.
    Names names;
    std::vector<OXClient*> clients;

  private:
    // Takes OXClient& so that callbacks typed with OXAdmin and with OXClient record comparable
    // pointers, checked against admin.get().
    void take(const std::string& name, OXClient& client) {
        names.push_back(name);
        clients.push_back(&client);
        if (inside) inside(name, client);
    }
};

// Each test gets its own TestServer listening on its own port, with an empty record.
class OXAdminTest : public InitialisedLibrary {
  protected:
    TestServer server;
};
// Same fixture under a second name, for the tests that hold a live connection to the server.
typedef OXAdminTest OXAdminThreads;

// Each null user, password or host, including with a second host and port, gives nullptr; an empty
// server record shows that no connection was even made.
TEST_F(OXAdminTest, OpenRefusesNullTextsWithoutConnecting) {
    const char* const host = "127.0.0.1";
    const int port = server.port();
    EXPECT_EQ(OXAdmin::open(nullptr, "secret", host, port), nullptr);
    EXPECT_EQ(OXAdmin::open("admin", nullptr, host, port), nullptr);
    EXPECT_EQ(OXAdmin::open("admin", "secret", nullptr, port), nullptr);
    EXPECT_EQ(OXAdmin::open("admin", nullptr, host, port, host, port), nullptr);
    EXPECT_TRUE(server.record().empty());
}

TEST_F(OXAdminTest, AFailedOpenThrowsTheResultsName) {
    // A port where connecting fails, so open throws instead of returning nullptr.
    test_support::RefusingPort refusing;
    try {
        OXAdmin::open("admin", "secret", "127.0.0.1", refusing.port());
        // Reached only if open returned, which fails the test.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error connecting: SOCKERR_CONNECT");
    }
}

TEST_F(OXAdminThreads, RunGivesEveryCallbackTheAdministratorClient) {
    std::unique_ptr<OXAdmin> admin(OXAdmin::open("admin", "secret", "127.0.0.1", server.port()));
    ASSERT_NE(admin, nullptr);
    EXPECT_TRUE(admin->isConnected());

    RecordingAdminHandler handler;
    // A null handler is rejected before the loop starts, so the client is still not running
    // afterwards.
    EXPECT_EQ(admin->run(nullptr), APIResult::INVALID_PARAMETER);
    EXPECT_FALSE(admin->isRunning());
    // Closing the server's end inside onStart makes the loop report onDisconnect and then
    // reconnect; stopping in onConnect ends the run with onStop, giving the four names expected
    // below.
    handler.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onStart") server.closeConnection();
        if (name == "onConnect") c.stop();
    };
    EXPECT_EQ(admin->run(&handler), APIResult::OK);
    EXPECT_EQ(handler.names, (Names{"onStart", "onDisconnect", "onConnect", "onStop"}));
    // All four callbacks received the same object that open returned.
    EXPECT_EQ(handler.clients, std::vector<OXClient*>(4, admin.get()));
    EXPECT_FALSE(admin->isRunning());
    EXPECT_EQ(admin->close(), APIResult::OK);
}

TEST_F(OXAdminThreads, LockUserSendsTheRequestAndNothingLetsClientsIn) {
    std::unique_ptr<OXAdmin> admin(OXAdmin::open("admin", "secret", "127.0.0.1", server.port()));
    ASSERT_NE(admin, nullptr);

    // A null request id or user name is refused before anything is sent.
    EXPECT_EQ(admin->lockUser(nullptr, "trader", true), APIResult::INVALID_PARAMETER);
    EXPECT_EQ(admin->lockUser("r1", nullptr, true), APIResult::INVALID_PARAMETER);
    EXPECT_EQ(admin->allowClientsToConnect(), APIResult::NOT_IMPLEMENTED);
    EXPECT_EQ(admin->lockUser("r1", "trader", true), APIResult::OK);
    EXPECT_EQ(admin->lockUser("r2", "trader", false), APIResult::OK);

    // The server reads on its own, so the test waits until both lock requests have arrived before
    // reading the record.
    ASSERT_TRUE(server.waitForMessages(LockUserMessage::ID, 2));
    // The first connection's record, copied so that later arrivals cannot change it under the
    // checks.
    const test_support::ConnectionRecord r = server.record().at(0);
    const LockUserMessage* lock = r.find(LockUserMessage::ID, 0)->as<LockUserMessage>();
    const LockUserMessage* unlock = r.find(LockUserMessage::ID, 1)->as<LockUserMessage>();
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(lock->contents.clRequestID, "r1");
    EXPECT_EQ(lock->contents.username, "trader");
    EXPECT_TRUE(lock->contents.locked);
    EXPECT_EQ(unlock->contents.clRequestID, "r2");
    EXPECT_FALSE(unlock->contents.locked);
    // Nothing else went out besides the login and pings.
    EXPECT_EQ(r.frames.size(), 2 + r.count(RuThereMessage::ID) + 2);
    EXPECT_EQ(admin->close(), APIResult::OK);
    // Once closed, a further request reports NOT_CONNECTED rather than sending.
    EXPECT_EQ(admin->lockUser("r3", "trader", true), APIResult::NOT_CONNECTED);
}

// Every message callback reaches the administrator's handler with the administrator client,
// onOrderCancelRejected included; a lock response is reported on standard error and reaches no
// callback.
TEST_F(OXAdminThreads, EveryMessageCallbackGoesToTheAdministratorsHandler) {
    std::unique_ptr<OXAdmin> admin(OXAdmin::open("admin", "secret", "127.0.0.1", server.port()));
    ASSERT_NE(admin, nullptr);
    BatchesCompletedMessage batches;
    batches.batchesCompleted = {4};
    LockResponseMessage lock;
    lock.contents.clRequestID = "lock-1";
    lock.contents.status = LockStatus::SUCCESS;
    // A default message of the given id from the factory; only the batch and lock messages need
    // contents.
    const auto empty = [](MsgType_t id) { return MsgFactory::createMessage(id); };
    // Each message paired with the callback it must reach, in order; nullptr marks the lock
    // response, which reaches none.
    const std::vector<std::pair<ShpOXMessage, const char*>> sends = {
        {empty(HeartbeatMessage::ID), "onHeartbeat"},
        {empty(SubscriptionEventMessage::ID), "onSubscriptionEvent"},
        {empty(MktDataMessage::ID), "onMarketData"},
        {empty(EventReportMessage::ID), "onEventReport"},
        {empty(DateRolloverMessage::ID), "onDateRollover"},
        {ShpOXMessage(new BatchesCompletedMessage(batches)), "onBatchComplete"},
        {empty(OrderReceivedMessage::ID), "onOrderReceived"},
        {empty(OrderRejectedMessage::ID), "onOrderRejected"},
        {empty(OrderSubmittedMessage::ID), "onOrderSubmitted"},
        {empty(OrderCanceledMessage::ID), "onOrderCanceled"},
        {empty(OrderCancelRejectedMessage::ID), "onOrderCancelRejected"},
        {empty(TradeCaptureMessage::ID), "onTradeCapture"},
        {empty(OrderDoneMessage::ID), "onOrderDone"},
        {empty(DropCopyMessage::ID), "onDropCopy"},
        {ShpOXMessage(new LockResponseMessage(lock)), nullptr},
        {empty(ReplayDoneMessage::ID), "onReplayDone"},
    };
    // Frames are joined into one string so that a single send delivers them all in the listed
    // order; the expected names are built alongside, framed by onStart and onStop.
    std::string frames;
    Names expected{"onStart"};
    for (const auto& send : sends) {
        frames += server.frame(*send.first);
        if (send.second != nullptr) expected.push_back(send.second);
    }
    expected.push_back("onStop");

    RecordingAdminHandler handler;
    handler.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onStart") server.sendRaw(frames);
        // ReplayDone is sent last, so stopping here ends the run after every other callback.
        if (name == "onReplayDone") c.stop();
    };
    // Standard error is redirected so that the lock response's report can be compared exactly; it
    // is restored straight after run returns.
    std::ostringstream err;
    std::streambuf* const old = std::cerr.rdbuf(err.rdbuf());
    const APIResult::Type result = admin->run(&handler);
    std::cerr.rdbuf(old);

    EXPECT_EQ(result, APIResult::OK);
    EXPECT_EQ(handler.names, expected);
    EXPECT_EQ(handler.clients, std::vector<OXClient*>(expected.size(), admin.get()));
    // The lock response appears by its id and its fields, including the empty reason it was never
    // given.
    EXPECT_EQ(err.str(),
              "Handler not implemented for: 0xFA14 <LockResponseMessage (contents=(clRequestID="
              "\"lock-1\" status=SUCCESS reason=\"\"))>\n");
}

}  // namespace
