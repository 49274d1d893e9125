#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientImpInspector.h"
#include "ConsoleLog.h"
#include "FakeClock.h"
#include "HandlerFixtures.h"
#include "SessionFixtures.h"
#include "api/ClientConnectMessage.h"
#include "api/ClientDisconnectMessage.h"
#include "api/ConfigMessage.h"
#include "api/ConnectResponseMessage.h"
#include "api/HeartbeatMessage.h"
#include "api/ImHereMessage.h"
#include "api/InsertLogMessage.h"
#include "api/LastSequenceIDMessage.h"
#include "api/MktDataMessage.h"
#include "api/MsgFactory.h"
#include "api/OrderReceivedMessage.h"
#include "api/ProtoInit.h"
#include "api/RiskResponseMessage.h"
#include "api/RuThereMessage.h"
#include "api/VersionMessage.h"
#include "api/ZURAVProtocol.h"
#include "catalogue/OXProtocol.h"
#include "client/AbstractOXHandler.h"
#include "client/ClientImp.h"
#include "common/TimeUtil.h"
#include "support/Backstop.h"
#include "support/client/FullQueuePort.h"
#include "support/client/RefusingPort.h"
#include "support/client/SocketPairs.h"
#include "support/client/TestServer.h"

namespace {

using namespace ZURAV;
using test_support::Behaviour;
using test_support::ConnectionRecord;
using test_support::ReceivedFrame;
using test_support::TestServer;
typedef ClientImpInspector In;

bool closedByClient(const TestServer& server, size_t connection) {
    return server.waitFor([connection](const TestServer::Record& r) {
        return r.size() > connection && r[connection].closed;
    });
}

int lowestFreeDescriptor() {
    const int fd = dup(0);
    close(fd);
    return fd;
}

bool nonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// The login messages are built from the catalogue's signatures: the library is initialised.
class ClientConnect : public testing::Test {
  protected:
    void SetUp() override {
        Orbanex::initialize();
        ProtoInit::initialize();
    }
    void TearDown() override { Orbanex::finalize(); }

    // The two login frames of the current connection, in order.
    static void expectLogin(const ConnectionRecord& r) {
        ASSERT_GE(r.frames.size(), 2u);
        const VersionMessage* version = r.frames[0].as<VersionMessage>();
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->program, "ZURAV");
        EXPECT_EQ(version->extra3, "cpp");
        EXPECT_EQ(version->syncSize, 0);
        EXPECT_EQ(version->protosig, API_SIGNATURE);
        EXPECT_EQ(version->extra1, Orbanex::__protocol->getSignature());
        const ClientConnectMessage* login = r.frames[1].as<ClientConnectMessage>();
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->user, "trader");
        EXPECT_EQ(login->password, "secret");
    }
};
class ClientConnectThreads : public ClientConnect {};

TEST_F(ClientConnectThreads, ARefusingFirstServerPassesToTheSecondAtOnce) {
    TestServer server;
    server.setDefault(Behaviour::silent());
    test_support::RefusingPort refusing;
    ClientImp* c = new ClientImp(nullptr, "trader", "secret", "127.0.0.1", refusing.port(),
                                 "127.0.0.1", server.port());

    EXPECT_EQ(c->connectMany(), APIResult::OK);
    EXPECT_EQ(In::currentServer(*c), 1);
    EXPECT_NE(In::rsock(*c), -1);
    EXPECT_EQ(In::wsock(*c), In::rsock(*c));
    EXPECT_TRUE(nonBlocking(In::rsock(*c)));
    ASSERT_TRUE(server.waitForFrames(2));
    expectLogin(server.record().at(0));

    // Destroyed without close(): the connection ends, and nothing more is sent on it.
    delete c;
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r[0].closed; }));
    EXPECT_EQ(server.record().size(), 1u);
    EXPECT_EQ(server.record()[0].frames.size(), 2u);
}

TEST_F(ClientConnectThreads, DescriptorPairHostsReadAndWriteTheGivenDescriptors) {
    TestServer server;
    server.setDefault(Behaviour::silent());
    test_support::SocketPairs pairs;
    const int readFd = pairs.clientRead();
    const int writeFd = pairs.clientWrite();
    const std::string host = pairs.handOverClientEnds();
    const std::pair<int, int> serverEnds = pairs.takeServerEnds();
    server.adopt(serverEnds.first, serverEnds.second);

    ClientImp c(nullptr, "trader", "secret", host.c_str(), 0, nullptr, 0);
    EXPECT_EQ(c.connectMany(), APIResult::OK);
    EXPECT_EQ(In::rsock(c), readFd);
    EXPECT_EQ(In::wsock(c), writeFd);
    EXPECT_TRUE(nonBlocking(readFd));
    EXPECT_TRUE(nonBlocking(writeFd));
    ASSERT_TRUE(server.waitForFrames(2));
    expectLogin(server.record().at(0));

    c.closeSockets();
    EXPECT_EQ(In::rsock(c), -1);
    EXPECT_EQ(In::wsock(c), -1);
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r[0].closed; }));
}

TEST_F(ClientConnectThreads, AnAttemptForgetsTheStopAndTheConfiguration) {
    TestServer server;
    server.setDefault(Behaviour::silent());
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    ConfigMessage* config = new ConfigMessage();
    const ShpOXMessage sm(config);
    config->feedsList.resize(1);
    config->feedsList[0].feedID = 3;
    c.dispatchMessage(sm, config, ConfigMessage::ID);
    In::requestStop(c);

    EXPECT_EQ(c.connectOne("127.0.0.1", server.port()), APIResult::OK);
    EXPECT_FALSE(c.isStopRequested());
    EXPECT_EQ(c.getFeedByID(3), nullptr);
    ASSERT_TRUE(server.waitForFrames(2));
}

TEST_F(ClientConnect, ARefusedConnectionLeavesNothingOpen) {
    test_support::RefusingPort refusing;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", refusing.port(), "", 0);
    const int freeWithClient = lowestFreeDescriptor();
    EXPECT_EQ(c.connectMany(), APIResult::SOCKERR_CONNECT);
    EXPECT_EQ(In::currentServer(c), 0);  // the empty second host is skipped
    EXPECT_EQ(In::rsock(c), -1);
    EXPECT_EQ(In::wsock(c), -1);
    EXPECT_EQ(lowestFreeDescriptor(), freeWithClient);
}

TEST_F(ClientConnect, WithoutAnyHostNothingIsTried) {
    ClientImp c(nullptr, "trader", "secret", "", 1, "", 2);
    EXPECT_EQ(c.connectMany(), APIResult::COULD_NOT_CONNECT);
    EXPECT_EQ(In::rsock(c), -1);
}

// ---- the login ----

TEST_F(ClientConnectThreads, ALoginSendsVersionCredentialsAndAPingAndIsAccepted) {
    TestServer server;
    Behaviour accept = Behaviour::accept();
    accept.configs.resize(1);
    accept.configs[0].feedsList.resize(1);
    accept.configs[0].feedsList[0].feedID = 5;
    accept.lastSequenceIDs.resize(1);
    accept.lastSequenceIDs[0].feedID = 5;
    accept.lastSequenceIDs[0].sequenceID = 42;
    server.setDefault(accept);
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);

    ASSERT_EQ(c.connect(true), APIResult::OK);
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(In::exitStatus(c), APIResult::OK);
    EXPECT_EQ(In::dispatchThread(c), std::this_thread::get_id());
    // What arrived during the login was kept: configuration, sequence ids, the session id.
    EXPECT_NE(c.getFeedByID(5), nullptr);
    EXPECT_EQ(c.getSequenceID(5), 42);
    ASSERT_TRUE(server.waitForFrames(3));
    const ConnectionRecord first = server.record().at(0);
    EXPECT_EQ(In::sessionID(c), first.sessionID);
    ASSERT_NE(In::orderIDs(c), nullptr);
    EXPECT_EQ(In::orderIDs(c)->allocate(), static_cast<OrderID_t>(first.sessionID) << 40);

    expectLogin(first);
    const RuThereMessage* ping = first.frames[2].as<RuThereMessage>();
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->dpdSeqNo, 1);
    for (const ReceivedFrame& f : first.frames) {
        ASSERT_TRUE(f.decoded());
        EXPECT_EQ(f.header.length, f.body.size() + 10);
        EXPECT_EQ(f.header.id, f.message->getMsgType());
    }

    // Refused without sending anything: the next frame is the log line sent after.
    EXPECT_EQ(c.connect(true), APIResult::IS_CONNECTED);
    AbstractOXHandler handler;
    In::setHandler(c, &handler);
    EXPECT_EQ(c.connect(true), APIResult::IS_RUNNING);
    In::setHandler(c, nullptr);
    c.log("after", LogLevel::LOGINFO);
    ASSERT_TRUE(server.waitForMessages(InsertLogMessage::ID));
    EXPECT_EQ(server.record()[0].count(VersionMessage::ID), 1u);
    EXPECT_EQ(server.record()[0].count(ClientConnectMessage::ID), 1u);

    // A new login after the end of the first gets a new session and a new allocator.
    c.setConnected(false);
    c.closeSockets();
    ASSERT_EQ(c.connect(true), APIResult::OK);
    ASSERT_TRUE(server.waitForConnections(2));
    const ClientSessionID_t second = server.record()[1].sessionID;
    EXPECT_NE(second, first.sessionID);
    EXPECT_EQ(In::sessionID(c), second);
    EXPECT_EQ(In::orderIDs(c)->allocate(), static_cast<OrderID_t>(second) << 40);
}

TEST_F(ClientConnectThreads, ARefusedLoginGivesTheResultOfItsCodeAndClosesTheConnection) {
    struct Case {
        int code;
        APIResult::Type result;
    };
    const Case cases[] = {
        {ConnectionResponse::FAILED_INVALID_USER, APIResult::INVALID_USER},
        {ConnectionResponse::FAILED_INVALID_PASSWORD, APIResult::INVALID_PASSWORD},
        {ConnectionResponse::FAILED_USER_ALREADY_CONNECTED, APIResult::USER_ALREADY_CONNECTED},
        {ConnectionResponse::FAILED_OTHER, APIResult::COULD_NOT_LOGIN},
        {ConnectionResponse::FAILED_INCOMPATIBLE_PROTOCOL, APIResult::INCOMPATIBLE_PROTOCOL},
        {ConnectionResponse::FAILED_USER_LOCKED, APIResult::USER_LOCKED},
        {ConnectionResponse::FAILED_SYSTEM_LOCKED, APIResult::SYSTEM_LOCKED},
        // Codes outside the table are failures too, never a login.
        {6, APIResult::COULD_NOT_LOGIN},
        {9, APIResult::COULD_NOT_LOGIN},
        {255, APIResult::COULD_NOT_LOGIN},
    };
    TestServer server;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    size_t connection = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        server.queue(Behaviour::refuse(static_cast<ConnectionResponse::Type>(k.code)));
        EXPECT_EQ(c.connect(true), k.result);
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(In::rsock(c), -1);
        EXPECT_EQ(In::orderIDs(c), nullptr);
        EXPECT_TRUE(closedByClient(server, connection++));
    }
}

TEST_F(ClientConnectThreads, AFirstServerRefusingConnectionsPassesTheLoginToTheSecond) {
    TestServer server;
    test_support::RefusingPort refusing;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", refusing.port(), "127.0.0.1",
                server.port());
    EXPECT_EQ(c.connect(true), APIResult::OK);
    EXPECT_EQ(In::currentServer(c), 1);
    EXPECT_TRUE(c.isConnected());
}

// A login lost with its connection says nothing of the other server: the pass goes on to it.
// A server that speaks wrongly ends the pass, as a refusal does.
TEST_F(ClientConnectThreads, ALoginLostWithItsConnectionGoesOnToTheNextServer) {
    const struct {
        const char* what;
        std::function<void(TestServer&)> firstServer;
        APIResult::Type result;
        int server;  // the one in use or tried last
    } rows[] = {
        {"end of stream", [](TestServer& s) { s.setDefault(Behaviour::closeAtOnce()); },
         APIResult::OK, 1},
        {"reset", [](TestServer& s) { s.crash(); }, APIResult::OK, 1},
        {"no answer until the time-out", [](TestServer& s) { s.setDefault(Behaviour::silent()); },
         APIResult::OK, 1},
        {"a malformed answer",
         [](TestServer& s) {
             s.setDefault(Behaviour::malformedAnswer(test_support::Malformed::LENGTH_9));
         },
         APIResult::PROTOCOL_ERROR, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestServer first;
        row.firstServer(first);
        TestServer second;
        ClientImp c(nullptr, "trader", "secret", "127.0.0.1", first.port(), "127.0.0.1",
                    second.port());
        // The time seam: a time-out of 100 ms instead of 5 s.
        In::setPeriods(c, 10 * Orbanex::TimeUtil::ONE_MSEC, 100 * Orbanex::TimeUtil::ONE_MSEC);

        EXPECT_EQ(c.connect(true), row.result);
        EXPECT_EQ(In::currentServer(c), row.server);
        EXPECT_EQ(c.isConnected(), row.result == APIResult::OK);
        EXPECT_EQ(second.record().size(), row.result == APIResult::OK ? 1u : 0u);
        EXPECT_TRUE(first.waitForConnections(1));
    }
}

TEST_F(ClientConnectThreads, AFirstServerThatNeverCompletesTheConnectionIsGivenUpAfterTheTimeOut) {
    const ConsoleLog log;
    auto unanswered = std::make_unique<test_support::FullQueuePort>();
    TestServer second;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", unanswered->port(), "127.0.0.1",
                second.port());
    In::setPeriods(c, 10 * Orbanex::TimeUtil::ONE_MSEC, 100 * Orbanex::TimeUtil::ONE_MSEC);

    std::future<APIResult::Type> login =
        std::async(std::launch::async, [&c] { return c.connect(true); });
    const bool returned = login.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    if (!returned) unanswered.reset();  // a refused SYN ends a connect stuck in the system
    ASSERT_TRUE(returned);
    EXPECT_EQ(login.get(), APIResult::OK);
    EXPECT_EQ(In::currentServer(c), 1);
    EXPECT_EQ(log.count(std::string(":ERROR:Error: ") + std::strerror(ETIMEDOUT)), 1u)
        << log.text();
}

TEST_F(ClientConnectThreads, ALoginRefusedByTheFirstServerEndsTheAttempt) {
    TestServer first;
    first.setDefault(Behaviour::refuse(ConnectionResponse::FAILED_INVALID_PASSWORD));
    TestServer second;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", first.port(), "127.0.0.1", second.port());
    EXPECT_EQ(c.connect(true), APIResult::INVALID_PASSWORD);
    EXPECT_EQ(In::currentServer(c), 0);  // the second was never tried
    EXPECT_FALSE(c.isConnected());
}

// A server that says nothing during the login is given up as any silent connection is: at the
// end of the first quiet period more than 5 s after the login loop started, with the heartbeat's
// line.
TEST_F(ClientConnectThreads, ASilentServerTimesTheLoginOutAfterFiveSecondsOfPings) {
    TestServer server;
    server.setDefault(Behaviour::silent());
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    const Timestamp_t start = Orbanex::TimeUtil::now();
    const ConsoleLog log;
    EXPECT_EQ(c.connect(true), APIResult::TIMEOUT);
    EXPECT_GT(Orbanex::TimeUtil::now() - start, 5 * Orbanex::TimeUtil::ONE_SEC);
    EXPECT_EQ(log.count(":CRIT:Timeout on heartbeats, stopping dispatch."), 1u) << log.text();
    EXPECT_EQ(log.count("Timeout waiting for the login answer"), 0u) << log.text();
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(In::rsock(c), -1);
    ASSERT_TRUE(closedByClient(server, 0));
    const ConnectionRecord r = server.record()[0];
    ASSERT_GE(r.count(RuThereMessage::ID), 2u);
    for (size_t i = 0; i < r.count(RuThereMessage::ID); ++i) {
        EXPECT_EQ(r.find(RuThereMessage::ID, i)->as<RuThereMessage>()->dpdSeqNo,
                  static_cast<SequenceID_t>(i + 1));
    }
}

// A server that keeps the connection busy (it answers every ping) but never answers the login
// cannot hold connect() for ever: the login is given up after a time-out period without
// progress, whatever else arrives, and then the next server is tried. Each answer moves the
// loop's clock a second, so that the answers arrive as its time passes.
TEST_F(ClientConnectThreads, AServerThatAnswersPingsButNeverTheLoginIsGivenUpAfterTheTimeOut) {
    Behaviour busy = Behaviour::accept();
    busy.login = Behaviour::Login::SILENT;  // the pings are answered
    const TestServer::Clock answersMoveTheClock = [] {
        FakeClock::advance(Orbanex::TimeUtil::ONE_SEC);
        return Orbanex::TimeUtil::now();
    };
    TestServer first(answersMoveTheClock);
    TestServer second(answersMoveTheClock);
    first.setDefault(busy);
    second.setDefault(busy);
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", first.port(), "127.0.0.1", second.port());
    In::setClock(c, FakeClock::frozen(1000 * Orbanex::TimeUtil::ONE_SEC));
    In::setPeriods(c, 20 * Orbanex::TimeUtil::ONE_MSEC, 5 * Orbanex::TimeUtil::ONE_SEC);
    const ConsoleLog log;
    std::future<APIResult::Type> login =
        std::async(std::launch::async, [&c] { return c.connect(true); });
    const bool returned = login.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {  // lets a stuck login end
        first.crash();
        second.crash();
    }
    ASSERT_TRUE(returned);
    EXPECT_EQ(login.get(), APIResult::TIMEOUT);
    EXPECT_FALSE(c.isConnected());
    // Answered pings kept each connection from ever being silent for the period: every second
    // of the clock was an answer, five a login at least. (Some of the second's may be the
    // first's, to pings sent as its login ended.)
    size_t answered = 0;
    for (const TestServer* server : {&first, &second}) {
        ASSERT_TRUE(closedByClient(*server, 0));
        const size_t pings = server->record().at(0).count(RuThereMessage::ID);
        EXPECT_GE(pings, 1u);
        answered += pings;
    }
    EXPECT_GE(answered, 10u);
    EXPECT_EQ(log.count(":CRIT:Timeout waiting for the login answer: no progress for 5000 ms"), 2u)
        << log.text();
    EXPECT_EQ(log.count("Timeout on heartbeats"), 0u) << log.text();
}

// A configuration of one feed, id, with one market.
ConfigMessage oneFeed(FeedID_t id) {
    APIFeed feed;
    feed.feedID = id;
    feed.flags = 6;
    feed.name = "FEED" + std::to_string(id);
    APIMarket market;
    market.marketID = 1;
    market.feedID = id;
    market.name = "M1";
    feed.marketList.push_back(market);
    ConfigMessage config;
    config.feedsList.push_back(feed);
    return config;
}

// A frame of a login, k-th of its kind, and whether the client has handled it.
enum class LoginFrame { CONFIGURATION, SEQUENCE_ID, ORDER_REPORT };

std::string loginFrame(const TestServer& server, LoginFrame kind, int k) {
    switch (kind) {
        case LoginFrame::CONFIGURATION:
            return server.frame(oneFeed(k));
        case LoginFrame::SEQUENCE_ID: {
            LastSequenceIDMessage last;
            last.feedID = 100 + k;
            last.sequenceID = k;
            return server.frame(last);
        }
        case LoginFrame::ORDER_REPORT: {
            OrderReceivedMessage report;
            report.contents.feedID = 200 + k;
            report.contents.sequenceID = k;
            return server.frame(report);
        }
    }
    return std::string();
}

bool handled(ClientImp& c, LoginFrame kind, int k) {
    switch (kind) {
        case LoginFrame::CONFIGURATION:
            return c.getFeedByID(k) != nullptr;
        case LoginFrame::SEQUENCE_ID:
            return c.getSequenceID(100 + k) == k;
        case LoginFrame::ORDER_REPORT:
            return c.getSequenceID(200 + k) == k;
    }
    return false;
}

// A login is judged by its progress, not by the time it takes: every frame but a ping answer is
// progress, so a server sending a large configuration, or a replay, over a slow link, each frame
// within the time-out period of the one before, is waited for until it answers, up to a backstop
// of 12 periods. Once no frame comes, silence ends the login as it ends any loop, with its line;
// a server that answers pings and nothing else is the login's own rule to end, with its own.
// The test moves the loop's clock 4 s before each frame; once only pings are answered, each
// answer moves it a second, so that the answers arrive as time passes.
TEST_F(ClientConnectThreads, ALoginIsGivenUpOnlyAfterAPeriodWithoutProgressOrAtTheBackstop) {
    const Timestamp_t SEC = Orbanex::TimeUtil::ONE_SEC;
    const LoginFrame C = LoginFrame::CONFIGURATION;
    const LoginFrame S = LoginFrame::SEQUENCE_ID;
    const LoginFrame R = LoginFrame::ORDER_REPORT;
    enum class Then { ANSWER, PING_ANSWERS, NOTHING };
    const char* const SILENT = ":CRIT:Timeout on heartbeats, stopping dispatch.";
    const struct {
        const char* what;
        std::vector<LoginFrame> frames;  // each 4 s after the one before
        Then then;
        int seconds;  // that pass after the frames, or 0
        APIResult::Type expected;
        const char* line;
    } rows[] = {
        {"ten configuration messages over 40 s, then the answer",
         {C, C, C, C, C, C, C, C, C, C},
         Then::ANSWER,
         0,
         APIResult::OK,
         nullptr},
        {"sequence ids and order reports over 40 s, then the answer",
         {S, R, S, R, S, R, S, R, S, R},
         Then::ANSWER,
         0,
         APIResult::OK,
         nullptr},
        {"a frame every 4 s until 60 s have passed",
         {C, S, R, C, S, R, C, S, R, C, S, R, C, S},
         Then::NOTHING,
         4,
         APIResult::TIMEOUT,
         ":CRIT:Timeout waiting for the login answer: 60000 ms since the request"},
        {"two frames, then ping answers only",
         {C, R},
         Then::PING_ANSWERS,
         0,
         APIResult::TIMEOUT,
         ":CRIT:Timeout waiting for the login answer: no progress for 5000 ms, stopping dispatch."},
        {"two frames, then nothing for 6 s", {C, S}, Then::NOTHING, 6, APIResult::TIMEOUT, SILENT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Behaviour slow = Behaviour::accept();
        slow.login = Behaviour::Login::SILENT;  // the test answers
        // A server that falls silent answers no ping either: nothing but the test's frames is
        // ever read.
        slow.answerPings = row.then != Then::NOTHING;
        std::atomic<bool> answersMoveTheClock{false};
        TestServer server([&answersMoveTheClock] {
            if (answersMoveTheClock) FakeClock::advance(SEC);
            return Orbanex::TimeUtil::now();
        });
        server.setDefault(slow);
        ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
        In::setClock(c, FakeClock::frozen(1000 * SEC));
        // A wait of 20 ms, a ping after each: the server's answers come as often as the test
        // needs them. The time-out stays 5 s of the loop's clock.
        In::setPeriods(c, 20 * Orbanex::TimeUtil::ONE_MSEC, 5 * SEC);
        const ConsoleLog log;
        std::future<APIResult::Type> login =
            std::async(std::launch::async, [&c] { return c.connect(true); });
        const auto ended = [&login] {
            return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        // A login that ended early has closed the connection: the row fails on its result.
        const auto send = [&server](const std::string& bytes) {
            try {
                server.sendRaw(bytes);
            } catch (const std::runtime_error&) {
            }
        };
        // The login's first pass pings: its wait has started.
        ASSERT_TRUE(server.waitForMessages(RuThereMessage::ID));
        int k = 0;
        for (const LoginFrame kind : row.frames) {
            if (ended()) break;
            ++k;
            FakeClock::advance(4 * SEC);
            send(loginFrame(server, kind, k));
            // The next 4 s pass only once the client has handled this frame (its progress is
            // recorded before it is handled).
            const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
            while (!handled(c, kind, k) && !ended() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
        if (row.then == Then::ANSWER) {
            ConnectResponseMessage accepted;
            accepted.connectionResponse = ConnectionResponse::SUCCESS;
            accepted.sessionID = 5;
            send(server.frame(accepted));
        } else if (row.then == Then::PING_ANSWERS) {
            answersMoveTheClock = true;
        }
        FakeClock::advance(row.seconds * SEC);
        const bool returned = login.wait_for(test_support::BACKSTOP) == std::future_status::ready;
        if (!returned) server.closeConnection();  // lets a stuck login end
        ASSERT_TRUE(returned);
        EXPECT_EQ(login.get(), row.expected);
        EXPECT_EQ(log.count(SILENT), row.line == SILENT ? 1u : 0u) << log.text();
        EXPECT_EQ(log.count("Timeout waiting for the login answer"),
                  row.line != nullptr && row.line != SILENT ? 1u : 0u)
            << log.text();
        if (row.line != nullptr) {
            EXPECT_EQ(log.count(row.line), 1u) << log.text();
        }
    }
}

// What has been read is dispatched before the login's deadline is judged: an answer that
// arrived behind many frames is taken, however long the passes before it took. Here the frames
// and the answer wait in the connection before the login starts, and the loop's clock moves a
// second at each reading, so that the deadline passes while the frames are dispatched.
TEST_F(ClientConnect, AnAnswerAlreadyReadIsTakenBeforeTheDeadlineIsJudged) {
    test_support::SocketPairs pairs;
    const std::string host = pairs.handOverClientEnds();
    const std::pair<int, int> serverEnds = pairs.takeServerEnds();
    std::string bytes;
    HeartbeatMessage heartbeat;
    for (size_t i = 0; i < 8 * ClientImp::MAX_CALLBACKS_PER_PASS; ++i)
        bytes += test_support::frameOf(heartbeat, 1);
    ConnectResponseMessage accepted;
    accepted.connectionResponse = ConnectionResponse::SUCCESS;
    accepted.sessionID = 5;
    bytes += test_support::frameOf(accepted, 1);
    ASSERT_EQ(write(serverEnds.second, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));

    ClientImp c(nullptr, "trader", "secret", host.c_str(), 0, nullptr, 0);
    In::setClock(c, FakeClock::ticking(Orbanex::TimeUtil::ONE_SEC));
    const APIResult::Type result = c.connect(true);
    EXPECT_EQ(result, APIResult::OK);
    EXPECT_EQ(In::sessionID(c), 5);
    close(serverEnds.first);
    close(serverEnds.second);
}

// The loop's clock of a login held up once, at the judgement that follows its second ping: a
// configuration arrives meanwhile (it writes one to the connection), and more than the time-out
// passes (it moves the tests' fake clock on). The loop's thread alone, once set.
struct LoginHeldUp {
    static Timestamp_t now() {
        if (pings < 2) {
            for (const ShpOXMessage& m : framesIn(readAvailable(serverRead))) {
                if (m && m->getMsgType() == RuThereMessage::ID) ++pings;
            }
            if (pings == 2) {
                const std::string bytes = test_support::frameOf(oneFeed(1), 1);
                EXPECT_EQ(write(serverWrite, bytes.data(), bytes.size()),
                          static_cast<ssize_t>(bytes.size()));
                FakeClock::advance(6 * Orbanex::TimeUtil::ONE_SEC);
            }
        }
        return FakeClock::now();
    }
    static inline int serverRead = -1;
    static inline int serverWrite = -1;
    static inline int pings = 0;
};

// What arrives while the login's loop is held up is read before the login's progress is judged:
// a server that answered a ping and then sent a configuration while the loop could not look is
// making progress, not answering pings alone. The login is then answered.
TEST_F(ClientConnectThreads, WhatArrivesWhileALoginIsHeldUpIsReadBeforeItsProgressIsJudged) {
    test_support::SocketPairs pairs;
    const std::string host = pairs.handOverClientEnds();
    const std::pair<int, int> serverEnds = pairs.takeServerEnds();
    ImHereMessage answer;  // to the first ping: no progress
    answer.dpdSeqNo = 1;
    const std::string bytes = test_support::frameOf(answer, 1);
    ASSERT_EQ(write(serverEnds.second, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ClientImp c(nullptr, "trader", "secret", host.c_str(), 0, nullptr, 0);
    FakeClock::frozen(1000 * Orbanex::TimeUtil::ONE_SEC);
    LoginHeldUp::serverRead = serverEnds.first;
    LoginHeldUp::serverWrite = serverEnds.second;
    LoginHeldUp::pings = 0;
    In::setClock(c, &LoginHeldUp::now);
    In::setPeriods(c, 20 * Orbanex::TimeUtil::ONE_MSEC, 5 * Orbanex::TimeUtil::ONE_SEC);
    const ConsoleLog log;
    std::future<APIResult::Type> login =
        std::async(std::launch::async, [&c] { return c.connect(true); });
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    while (c.getFeedByID(1) == nullptr &&
           login.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ConnectResponseMessage accepted;
    accepted.connectionResponse = ConnectionResponse::SUCCESS;
    accepted.sessionID = 5;
    // Refused (EPIPE) when the login has ended meanwhile: the result below tells.
    const std::string answerBytes = test_support::frameOf(accepted, 1);
    ::send(serverEnds.second, answerBytes.data(), answerBytes.size(), MSG_NOSIGNAL);
    const bool returned = login.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    if (!returned) close(serverEnds.second);  // lets a stuck login end
    ASSERT_TRUE(returned);
    EXPECT_EQ(login.get(), APIResult::OK);
    EXPECT_EQ(LoginHeldUp::pings, 2);
    EXPECT_EQ(log.count("Timeout"), 0u) << log.text();
    c.close();
    close(serverEnds.first);
    if (returned) close(serverEnds.second);
}

// The session's bounds run on the monotonic clock: the time of day may be stepped or, as here,
// frozen (the override tests use), and a silent server is still given up after the period.
TEST_F(ClientConnectThreads, TheTimeOutsHoldWhateverTheTimeOfDayDoes) {
    const Timestamp_t MS = Orbanex::TimeUtil::ONE_MSEC;
    struct Frozen {
        Frozen() { Orbanex::TimeUtil::overrideSystemTime = Orbanex::TimeUtil::now(); }
        ~Frozen() { Orbanex::TimeUtil::overrideSystemTime = 0; }
    };
    Behaviour quiet = Behaviour::accept();
    quiet.answerPings = false;
    for (const bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "a logged-in session that hears nothing" : "a silent login");
        TestServer server;
        server.setDefault(loggedIn ? quiet : Behaviour::silent());
        ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
        In::setPeriods(c, 50 * MS, 300 * MS);
        const ConsoleLog log;
        std::future<APIResult::Type> outcome = std::async(std::launch::async, [&c, loggedIn] {
            const Frozen frozen;
            const APIResult::Type login = c.connect(true);
            if (!loggedIn || login != APIResult::OK) return login;
            c.dispatch(true);  // until silence ends it
            return In::exitStatus(c);
        });
        const bool returned = outcome.wait_for(test_support::BACKSTOP) == std::future_status::ready;
        if (!returned) server.closeConnection();  // lets a stuck loop end
        ASSERT_TRUE(returned);
        EXPECT_EQ(outcome.get(), APIResult::TIMEOUT);
        EXPECT_EQ(log.count(":CRIT:Timeout on heartbeats, stopping dispatch."), 1u) << log.text();
    }
}

// A connect() that fails reports what its summarised lines still count before it returns: the
// second server's refusal, counted within the period of the first, is not left for a login that
// may never come.
TEST_F(ClientConnect, AFailedConnectReportsTheFailuresItCountedBeforeReturning) {
    test_support::RefusingPort first;
    test_support::RefusingPort second;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", first.port(), "127.0.0.1", second.port());
    In::setWarningClock(c, FakeClock::frozen());
    const ConsoleLog log;
    EXPECT_EQ(c.connect(true), APIResult::SOCKERR_CONNECT);
    EXPECT_EQ(log.count(":ERROR:Error: Connection refused"), 1u) << log.text();
    EXPECT_EQ(log.count(":ERROR:Error connecting: 1 more since the last report."), 1u)
        << log.text();
}

// A server that answers every login with a frame that is not of the protocol draws its error
// line once, then a count: connect() after connect() grows the log by no line each. The count
// is told when the client goes.
TEST_F(ClientConnectThreads, ProtocolErrorsOfLoginAfterLoginAreSummarised) {
    const struct {
        const char* what;
        test_support::Malformed kind;
        const char* line;
        const char* count;
    } rows[] = {
        {"a length no peer sends", test_support::Malformed::LENGTH_9,
         ":ERROR:Invalid message length.\n",
         ":ERROR:Invalid message length: 4 more since the last report."},
        {"a frame that does not decode", test_support::Malformed::UNKNOWN_ID,
         ":ERROR:Could not decode message!\n",
         ":ERROR:Could not decode message: 4 more since the last report."},
    };
    // One row; an ASSERT ends only its row.
    const auto check = [](const auto& row) {
        TestServer server;
        server.setDefault(Behaviour::malformedAnswer(row.kind));
        const ConsoleLog log;
        {
            ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
            In::setWarningClock(c, FakeClock::frozen());
            for (int i = 0; i < 5; ++i) ASSERT_EQ(c.connect(true), APIResult::PROTOCOL_ERROR) << i;
            EXPECT_EQ(log.count(row.line), 1u) << log.text();
            EXPECT_EQ(log.count(":ERROR:"), 1u) << log.text();
        }
        EXPECT_EQ(log.count(row.count), 1u) << log.text();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        check(row);
    }
}

TEST_F(ClientConnectThreads, APipesHostLogsInOverTheDescriptorPair) {
    TestServer server;
    test_support::SocketPairs pairs;
    const int readFd = pairs.clientRead();
    const int writeFd = pairs.clientWrite();
    const std::string host = pairs.handOverClientEnds();
    const std::pair<int, int> serverEnds = pairs.takeServerEnds();
    server.adopt(serverEnds.first, serverEnds.second);

    ClientImp c(nullptr, "trader", "secret", host.c_str(), 0, nullptr, 0);
    ASSERT_EQ(c.connect(true), APIResult::OK);
    EXPECT_EQ(In::rsock(c), readFd);
    EXPECT_EQ(In::wsock(c), writeFd);
    // The server records a frame once its answer is out: the login frame may follow.
    ASSERT_TRUE(server.waitForFrames(2));
    EXPECT_EQ(In::sessionID(c), server.record().at(0).sessionID);
    expectLogin(server.record().at(0));

    // A written byte is a delivered one: close() waits for no acknowledgement.
    EXPECT_EQ(c.close(), APIResult::OK);
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r.at(0).closed; }));
    EXPECT_NE(server.record().at(0).frames.back().as<ClientDisconnectMessage>(), nullptr);
}

// With heartbeats off the loop waits without limit: the login must end with the pass that
// handled its answer, not with the next bytes from the server.
TEST_F(ClientConnectThreads, WithHeartbeatsOffAnAcceptedLoginReturnsWithoutMoreBytes) {
    TestServer server;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    c.setUseHeartbeat(false);
    std::future<APIResult::Type> login =
        std::async(std::launch::async, [&c] { return c.connect(true); });
    const bool returned = login.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    if (!returned) server.closeConnection();  // lets a stuck login end
    EXPECT_TRUE(returned);
    EXPECT_EQ(login.get(), APIResult::OK);
    c.log("after", LogLevel::LOGINFO);
    ASSERT_TRUE(server.waitForMessages(InsertLogMessage::ID));
    EXPECT_EQ(server.record()[0].count(RuThereMessage::ID), 0u);
}

// Quotes and order reports that the server sends right after accepting the login belong to the
// application: connect() has no handler to give them to, so it leaves them, undispatched and
// uncounted, for the first loop that has one, which delivers them in order. An application that
// calls processEvents() when get()'s descriptors are ready finds them ready.
TEST_F(ClientConnectThreads, FramesAfterTheAcceptedAnswerWaitForTheFirstLoopWithAHandler) {
    const auto report = [](SequenceID_t sequenceID) {
        OrderReceivedMessage m;
        m.contents.feedID = 3;
        m.contents.sequenceID = sequenceID;
        m.contents.clOrdID = "C" + std::to_string(sequenceID);
        return test_support::frameOf(m, 1);
    };
    MktDataMessage quote;
    quote.mvd.fmID.feedID = 3;
    quote.mvd.fmID.marketID = 10;
    // One row; an ASSERT ends only its row.
    const auto check = [&](const bool oneWrite) {
        TestServer server;
        Behaviour accept = Behaviour::accept();
        accept.configs.push_back(testConfiguration());
        accept.loginInOneWrite = oneWrite;
        accept.afterLogin = {report(11), test_support::frameOf(quote, 1), report(12)};
        server.setDefault(accept);
        OXClient client("trader", "secret", "127.0.0.1", server.port());

        ASSERT_EQ(client.connect(), APIResult::OK);
        EXPECT_EQ(client.getSequenceID(3), -2);  // nothing after the answer counted

        RecordingHandler handler;
        int fd = -1;
        int pipe = -1;
        client.get(fd, pipe);
        for (int calls = 0; handler.names().size() < 3; ++calls) {
            ASSERT_LT(calls, 100);
            pollfd ready[2] = {{fd, POLLIN, 0}, {pipe, POLLIN, 0}};
            ASSERT_GT(poll(ready, 2, test_support::BACKSTOP_MS), 0);
            ASSERT_EQ(client.processEvents(&handler), APIResult::OK);
        }
        EXPECT_EQ(handler.names(),
                  (std::vector<std::string>{"onOrderReceived", "onMarketData", "onOrderReceived"}));
        ASSERT_EQ(handler.received.size(), 2u);
        EXPECT_EQ(handler.received[0].clOrdID, "C11");
        EXPECT_EQ(handler.received[1].clOrdID, "C12");
        EXPECT_EQ(client.getSequenceID(3), 12);
        EXPECT_EQ(client.close(), APIResult::OK);
    };
    for (const bool oneWrite : {true, false}) {
        SCOPED_TRACE(oneWrite ? "in the answer's write" : "in writes of their own");
        check(oneWrite);
    }
}

// The reconnection inside run() logs in with a handler installed, so stop() can end the login
// loop before any answer: no login then, and no other server tried, even when the loop meets
// the end of the connection and the stop in the same pass (a login lost with its connection
// alone goes on to the next server).
TEST_F(ClientConnectThreads, AStopDuringTheLoginOfAReconnectionClosesWithNotConnected) {
    for (const bool connectionEnds : {false, true}) {
        SCOPED_TRACE(connectionEnds ? "the connection ends with the stop" : "the login waits");
        TestServer server;
        Behaviour silent = Behaviour::silent();
        // Before any answer, a message whose handling stops the session, ends the connection
        // and waits until its end of stream has arrived.
        silent.answerRequests = connectionEnds;
        server.setDefault(silent);
        server.respond(VersionMessage::ID, [](const ReceivedFrame&, test_support::Reply& reply) {
            reply.send(RiskResponseMessage());
        });
        TestServer next;  // accepts the login
        RecordingClient c("127.0.0.1", server.port(), "127.0.0.1", next.port());
        c.onDefault = [&](const OXMessage&) {
            EXPECT_EQ(c.stop(), APIResult::OK);
            server.closeConnection();
            EXPECT_TRUE(readable(In::rsock(c), test_support::BACKSTOP_MS));
        };
        AbstractOXHandler handler;
        In::setHandler(c, &handler);
        std::thread stopper([&] {
            if (!connectionEnds && server.waitForFrames(2)) c.stop();
        });
        EXPECT_EQ(c.connect(false), APIResult::NOT_CONNECTED);
        stopper.join();
        In::setHandler(c, nullptr);
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(In::rsock(c), -1);
        EXPECT_TRUE(closedByClient(server, 0));
        EXPECT_EQ(In::currentServer(c), 0);  // the next server not even tried
        EXPECT_TRUE(next.record().empty());
    }
}

TEST_F(ClientConnectThreads, AnExceptionOutOfTheLoginLoopClosesTheConnectionFirst) {
    TestServer server;
    Behaviour silent = Behaviour::silent();
    silent.answerRequests = true;
    server.setDefault(silent);
    // Before any answer the server sends a message whose handling throws.
    server.respond(VersionMessage::ID, [](const ReceivedFrame&, test_support::Reply& reply) {
        reply.send(RiskResponseMessage());
    });
    RecordingClient c("127.0.0.1", server.port());
    c.onDefault = [](const OXMessage&) { throw std::runtime_error("handler failed"); };
    EXPECT_THROW(c.connect(true), std::runtime_error);
    EXPECT_EQ(In::exitStatus(c), APIResult::EXCEPTION_THROWN);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(In::rsock(c), -1);
    EXPECT_TRUE(closedByClient(server, 0));
}

TEST_F(ClientConnectThreads, ALoginAnswerWhileConnectedIsIgnoredWithAWarning) {
    TestServer server;
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    In::setWarningClock(c, FakeClock::ticking());
    ASSERT_EQ(c.connect(true), APIResult::OK);
    const ClientSessionID_t session = In::sessionID(c);
    const IdAllocator* const allocator = In::orderIDs(c);

    const ConsoleLog log;
    ConnectResponseMessage refusal;
    refusal.connectionResponse = ConnectionResponse::FAILED_INVALID_PASSWORD;
    ConnectResponseMessage success;
    success.connectionResponse = ConnectionResponse::SUCCESS;
    success.sessionID = session + 100;
    server.sendRaw(server.frame(refusal) + server.frame(success));
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    while (log.count(":WARN:Login answer") < 2 && std::chrono::steady_clock::now() < deadline) {
        if (readable(In::rsock(c), 100)) c.dispatch(false);
    }

    EXPECT_TRUE(c.isConnected());
    EXPECT_FALSE(c.isStopRequested());
    EXPECT_EQ(In::exitStatus(c), APIResult::OK);
    EXPECT_EQ(In::sessionID(c), session);
    EXPECT_EQ(In::orderIDs(c), allocator);
    EXPECT_EQ(log.count(":WARN:Login answer while logged in; ignored."), 2u) << log.text();
}

// A request that passed its checks while the old connection stood may write after it is gone,
// and fail: what that records must not end the next connection before it has begun.
TEST_F(ClientConnectThreads, AWriteFailingBetweenTwoConnectionsNeverFailsTheNewOne) {
    TestServer server;
    server.setDefault(Behaviour::silent());
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    // Pings go out without a login, so they reach the write whatever the connection's state.
    std::thread writer([&] {
        for (; writing; ++writes) c.send(MsgFactory::createMessage(RuThereMessage::ID));
    });
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    while (writes == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::vector<APIResult::Type> results;
    for (int i = 0; i < 20; ++i) {
        results.push_back(c.connectOne("127.0.0.1", server.port()));
        c.closeSockets();
    }
    writing = false;
    writer.join();
    EXPECT_EQ(results, std::vector<APIResult::Type>(20, APIResult::OK));
}

TEST_F(ClientConnect, AnAttemptReportsItsOwnFailureNotOneLeftFromEarlier) {
    // The connection to be tried writes to a descriptor that is no socket: the version
    // message's send fails.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    RecordingClient c("localhost", 1);
    {
        SocketPairConnection earlier(c);
        In::setPeriods(c, Orbanex::TimeUtil::ONE_MSEC, 5 * Orbanex::TimeUtil::ONE_MSEC);
        c.dispatch(true);
        ASSERT_EQ(In::exitStatus(c), APIResult::TIMEOUT);
        c.closeSockets();
    }
    close(pipeFds[1]);
    const std::string host =
        "pipes:" + std::to_string(pipeFds[0]) + "," + std::to_string(pipeFds[0]);
    EXPECT_EQ(c.connectOne(host, 0), APIResult::SOCKERR_WRITING);
    EXPECT_EQ(In::rsock(c), -1);  // the descriptor was the session's, and is closed
}

}  // namespace
