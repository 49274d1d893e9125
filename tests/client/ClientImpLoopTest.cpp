#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ClientImpInspector.h"
#include "ConsoleLog.h"
#include "FakeClock.h"
#include "HandlerFixtures.h"
#include "RunFixtures.h"
#include "SessionFixtures.h"
#include "api/ImHereMessage.h"
#include "api/InsertLogMessage.h"
#include "api/LockResponseMessage.h"
#include "api/MktDataMessage.h"
#include "api/MsgFactory.h"
#include "api/ProtoInit.h"
#include "api/RiskResponseMessage.h"
#include "api/RuThereMessage.h"
#include "api/TestMessage.h"
#include "catalogue/OXProtocol.h"
#include "client/AbstractOXHandler.h"
#include "client/OXClient.h"
#include "common/TimeUtil.h"
#include "support/Backstop.h"
#include "support/client/TestServer.h"
#include "support/client/WireFrame.h"

namespace {

using namespace ZURAV;
using Orbanex::TimeUtil;
using test_support::Behaviour;
using test_support::TestServer;
typedef ClientImpInspector In;

constexpr SequenceID_t LARGEST = std::numeric_limits<SequenceID_t>::max();

ShpOXMessage make(MsgType_t id) { return MsgFactory::createMessage(id); }

std::string frame(MsgType_t id) { return test_support::frameOf(*make(id), 1); }

ShpOXMessage imHere(SequenceID_t n, Timestamp_t sent) {
    const ShpOXMessage sm = make(ImHereMessage::ID);
    sm->getRef<ImHereMessage>().dpdSeqNo = n;
    sm->getRef<ImHereMessage>().timeApiClient = sent;
    sm->getRef<ImHereMessage>().timeApiServer = sent + 1;
    return sm;
}

// The ping numbers in the frames the session wrote.
std::vector<SequenceID_t> pingsIn(const std::string& bytes) {
    std::vector<SequenceID_t> numbers;
    for (const ShpOXMessage& m : framesIn(bytes)) {
        if (m && m->getMsgType() == RuThereMessage::ID) {
            numbers.push_back(m->getRef<RuThereMessage>().dpdSeqNo);
        }
    }
    return numbers;
}

class ClientImpLoop : public testing::Test {
  protected:
    void SetUp() override { ProtoInit::initialize(); }
    void TearDown() override { In::setHandler(client, nullptr); }

    RecordingClient client;
    SocketPairConnection connection{client};
    AbstractOXHandler handler;
};
class ClientLoopThreads : public ClientImpLoop {};

TEST_F(ClientImpLoop, PingAnswersAreCheckedAgainstTheExpectedNumber) {
    const Timestamp_t S = TimeUtil::ONE_SEC;  // the period of the warning's summary
    In::setWarningClock(client, FakeClock::frozen());
    struct Step {
        Timestamp_t at;             // the summary's clock
        SequenceID_t lastReceived;  // set before the answer when not 0
        bool afterReconnection;     // the flag run() clears after a reconnection
        SequenceID_t received;
        const char* warning;  // the numbers of the WARN line, or null
    };
    const Step steps[] = {
        {1 * S, 0, false, 1, nullptr},
        {2 * S, 0, false, 2, nullptr},
        {3 * S, 0, false, 4, "Expected(3) - Received(4)"},
        {4 * S, 0, false, 5, nullptr},
        {5 * S, 0, true, 9,
         nullptr},  // pings lost with the old connection: resynchronised silently
        {6 * S, 0, false, 10, nullptr},
        {7 * S, 0, false, 12, "Expected(11) - Received(12)"},  // the next gap is reported again
        {8 * S, LARGEST - 2, false, LARGEST - 1, nullptr},
        {9 * S, 0, false, 0, nullptr},  // the sender's wrap
        {10 * S, 0, false, 1, nullptr},
        {11 * S, 0, false, LARGEST, "Expected(2) - Received(2147483647)"},
        {12 * S, 0, false, 0, nullptr},  // a number the server made up does not overflow the count
        // Gaps that follow each other within a second are counted, and told with the next line.
        {13 * S, 0, false, 3, "Expected(1) - Received(3)"},
        {13 * S, 0, false, 5, nullptr},
        {14 * S - 1, 0, false, 7, nullptr},
        {14 * S, 0, false, 9, "Expected(8) - Received(9) (2 more since the last report)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.received);
        FakeClock::set(s.at);
        if (s.lastReceived != 0) In::setLastReceivedSeqNo(client, s.lastReceived);
        if (s.afterReconnection) In::setLogHeartbeatSeqMismatch(client, false);
        const ConsoleLog log;
        const ShpOXMessage sm = imHere(s.received, 1);
        client.dispatchMessage(sm, sm.get(), ImHereMessage::ID);
        if (s.warning == nullptr) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(
                log.count(std::string(":WARN:Sequence number mismatch.  ") + s.warning + "\n"), 1u)
                << log.text();
        }
        EXPECT_TRUE(In::logHeartbeatSeqMismatch(client));
    }
    EXPECT_TRUE(client.ids.empty());  // no callback, no report
}

// Answers to the pings the session sent, each with its own round trip: the average is that of
// the last 64, reckoned from the times the pings went out.
TEST_F(ClientImpLoop, TheAveragePingTimeIsTheMeanRoundTripOfTheLast64Answers) {
    EXPECT_EQ(client.getAveragePingTime(), 0);
    // 36 old answers with round trips of about a day, then 64 of about one second: the old ones
    // must have been dropped.
    const Timestamp_t start = TimeUtil::now();
    Timestamp_t sum = 0;
    for (int i = 0; i < 100; ++i) {
        const Timestamp_t trip = i < 36 ? TimeUtil::ONE_DAY : TimeUtil::ONE_SEC + i;
        if (i >= 36) sum += trip;
        In::sendPing(client, start - trip);
        const ShpOXMessage sm = imHere(i + 1, start - trip);
        client.dispatchMessage(sm, sm.get(), ImHereMessage::ID);
    }
    const Timestamp_t end = TimeUtil::now();
    ASSERT_EQ(In::pingTimes(client).size(), 64u);
    EXPECT_EQ(In::pingTimes(client).front().sent, start - TimeUtil::ONE_SEC - 36);
    EXPECT_EQ(In::pingTimes(client).front().atServer, start - TimeUtil::ONE_SEC - 35);
    const Timestamp_t average = client.getAveragePingTime();
    EXPECT_GE(average, sum / 64);
    EXPECT_LE(average, sum / 64 + (end - start));
}

// The echoed times are the server's: an answer that names no ping the session sent, or one
// already counted, would put anything into the average (an echoed time of 0, decades).
TEST_F(ClientImpLoop, OnlyTheFirstAnswerToAPingSentCountsForTheAverage) {
    const Timestamp_t start = TimeUtil::now();
    In::sendPing(client, start - TimeUtil::ONE_SEC);   // ping 1
    In::sendPing(client, start - TimeUtil::HALF_SEC);  // ping 2
    const ShpOXMessage first = imHere(1, start - TimeUtil::ONE_SEC);
    client.dispatchMessage(first, first.get(), ImHereMessage::ID);
    ASSERT_EQ(In::pingTimes(client).size(), 1u);
    const Timestamp_t average = client.getAveragePingTime();

    const struct {
        const char* what;
        SequenceID_t number;
        Timestamp_t sent;
    } answers[] = {
        {"no send time", 2, 0},
        {"another send time", 2, start - TimeUtil::ONE_SEC},
        {"a number never sent", 3, start - TimeUtil::HALF_SEC},
        {"an answer counted already", 1, start - TimeUtil::ONE_SEC},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        const ShpOXMessage sm = imHere(a.number, a.sent);
        client.dispatchMessage(sm, sm.get(), ImHereMessage::ID);
        EXPECT_EQ(In::pingTimes(client).size(), 1u);
        EXPECT_EQ(client.getAveragePingTime(), average);
    }
    // Ping 2 is still answered by its own answer.
    const ShpOXMessage second = imHere(2, start - TimeUtil::HALF_SEC);
    client.dispatchMessage(second, second.get(), ImHereMessage::ID);
    ASSERT_EQ(In::pingTimes(client).size(), 2u);
    EXPECT_EQ(In::pingTimes(client).back().sent, start - TimeUtil::HALF_SEC);
}

TEST_F(ClientImpLoop, PingNumbersWrapToZeroBeforeTheLargestValue) {
    In::setLastSentSeqNo(client, LARGEST - 2);
    In::setPeriods(client, 1, TimeUtil::ONE_SEC);  // a ping is due at every call
    const Timestamp_t before = TimeUtil::now();
    for (int i = 0; i < 3; ++i) {
        client.notifySelector();  // something ready: the call's first pass pings
        client.dispatch(false);
    }
    const std::string bytes = readAvailable(connection.server);
    EXPECT_EQ(pingsIn(bytes), (std::vector<SequenceID_t>{LARGEST - 1, 0, 1}));
    EXPECT_GE(framesIn(bytes).front()->getRef<RuThereMessage>().timeApiClient, before);
    EXPECT_EQ(In::lastSentSeqNo(client), 1);
}

// An application's own loop on a quiet session: its calls find nothing ready, and the ping that
// is due must go out all the same, once a period, or nothing would ever be heard from the server.
TEST_F(ClientImpLoop, WithNothingReadyACallThatDoesNotLoopReturnsAtOnceSendingOnlyADuePing) {
    In::setPeriods(client, 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    for (int call = 0; call < 3; ++call) client.dispatch(false);
    EXPECT_EQ(pingsIn(readAvailable(connection.server)), std::vector<SequenceID_t>{1});
    EXPECT_EQ(In::exitStatus(client), APIResult::OK);
    EXPECT_EQ(In::dispatchThread(client), std::thread::id());

    // A period of a nanosecond has passed by the next call, every time.
    In::setPeriods(client, 1, 20 * TimeUtil::ONE_SEC);
    for (int call = 0; call < 3; ++call) client.dispatch(false);
    EXPECT_EQ(pingsIn(readAvailable(connection.server)), (std::vector<SequenceID_t>{2, 3, 4}));

    client.setUseHeartbeat(false);
    client.dispatch(false);
    EXPECT_EQ(readAvailable(connection.server), "");
}

TEST_F(ClientImpLoop, StopNeedsAHandlerAndEndsTheLoopAfterThePassThatSawIt) {
    EXPECT_EQ(client.stop(), APIResult::NOT_RUNNING);
    EXPECT_FALSE(client.isStopRequested());

    In::setHandler(client, &handler);
    for (int i = 0; i < 1000; ++i) client.notifySelector();
    EXPECT_EQ(client.stop(), APIResult::OK);
    EXPECT_TRUE(client.isStopRequested());
    client.dispatch(true);  // returns after one pass, without waiting
    EXPECT_EQ(In::exitStatus(client), APIResult::OK);
    EXPECT_EQ(readAvailable(connection.server), "");  // no ping while stopping
    EXPECT_FALSE(readable(In::rpipe(client)));        // every wake-up consumed in that pass
    EXPECT_TRUE(client.isStopRequested());            // until the next run or connection
}

TEST_F(ClientImpLoop, LocalMessagesFollowTheFramesOfTheirPassOnTheLoopsThread) {
    In::setHandler(client, &handler);  // a loop without one leaves them queued
    std::thread::id inside;
    client.onDefault = [&](const OXMessage& m) {
        inside = In::dispatchThread(client);
        // Queued by a handler: dispatched in the same round.
        if (m.getMsgType() == TestMessage::ID) client.callHandler(make(LockResponseMessage::ID));
    };
    connection.write(frame(TestMessage::ID));
    client.callHandler(make(RiskResponseMessage::ID));
    client.dispatch(false);

    EXPECT_EQ(client.ids, (std::vector<MsgType_t>{TestMessage::ID, RiskResponseMessage::ID,
                                                  LockResponseMessage::ID}));
    EXPECT_EQ(inside, std::this_thread::get_id());
    EXPECT_EQ(In::dispatchThread(client), std::thread::id());
}

TEST_F(ClientImpLoop, AnEndOfStreamDisconnectsAndClosesTheConnection) {
    client.setConnected(true);
    client.setUseHeartbeat(false);  // a ping would find the connection gone first
    connection.closeServerEnd();
    const ConsoleLog log;
    client.dispatch(true);
    EXPECT_EQ(In::exitStatus(client), APIResult::SOCKERR_CLOSED);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(In::rsock(client), -1);
    EXPECT_EQ(In::wsock(client), -1);
    EXPECT_EQ(log.count(":INFO:Socket closed (EOF)."), 1u) << log.text();
}

TEST_F(ClientImpLoop, ASilentConnectionTimesOutWithPingsGoingOutMeanwhile) {
    In::setPeriods(client, 5 * TimeUtil::ONE_MSEC, 50 * TimeUtil::ONE_MSEC);
    const ConsoleLog log;
    const Timestamp_t start = TimeUtil::now();
    client.dispatch(true);
    EXPECT_GT(TimeUtil::now() - start, 50 * TimeUtil::ONE_MSEC);
    EXPECT_EQ(In::exitStatus(client), APIResult::TIMEOUT);
    EXPECT_NE(In::rsock(client), -1);  // left open, for the caller to decide
    EXPECT_EQ(log.count(":CRIT:Timeout on heartbeats, stopping dispatch."), 1u) << log.text();
    const std::vector<SequenceID_t> pings = pingsIn(readAvailable(connection.server));
    ASSERT_GE(pings.size(), 2u);
    for (size_t i = 0; i < pings.size(); ++i) EXPECT_EQ(pings[i], static_cast<SequenceID_t>(i + 1));
}

// The loop's clock of a loop held up once: armed, its next reading writes a frame to the server's
// end of the connection and moves the tests' fake clock on by more than the time-out.
struct HeldUp {
    static Timestamp_t now() {
        if (armed.exchange(false)) {
            const std::string bytes = frame(TestMessage::ID);
            EXPECT_EQ(::send(server, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            FakeClock::advance(6 * TimeUtil::ONE_SEC);
        }
        return FakeClock::now();
    }
    static inline std::atomic<bool> armed{false};
    static inline int server = -1;
};

// Silence is judged on what the connection holds when it is judged, not on what the wait saw:
// a loop held up after a quiet wait, while the server's frames arrived, reads them instead of
// timing out. The loop's clock stands in for the hold-up: once armed, its next reading is the
// one that follows a quiet wait.
TEST_F(ClientLoopThreads, WhatArrivesWhileTheLoopIsHeldUpIsReadBeforeSilenceIsJudged) {
    HeldUp::server = connection.server;
    FakeClock::frozen(1000 * TimeUtil::ONE_SEC);
    In::setClock(client, &HeldUp::now);
    In::setPeriods(client, 20 * TimeUtil::ONE_MSEC, 5 * TimeUtil::ONE_SEC);
    std::atomic<bool> delivered{false};
    client.onDefault = [&delivered](const OXMessage&) { delivered = true; };
    const ConsoleLog log;
    std::future<void> loop = std::async(std::launch::async, [this] { client.dispatch(true); });
    const auto ended = [&loop] {
        return loop.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // A ping goes out at the end of a quiet wait, after the clock was read for it: the next
    // reading follows the next quiet wait.
    ASSERT_TRUE(readable(connection.server, test_support::BACKSTOP_MS));
    HeldUp::armed = true;
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    while (!delivered && !ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(log.count("Timeout on heartbeats"), 0u) << log.text();
    // Then the server is silent for longer than the time-out.
    FakeClock::advance(6 * TimeUtil::ONE_SEC);
    const bool returned = loop.wait_for(test_support::BACKSTOP) == std::future_status::ready;
    if (!returned) connection.closeServerEnd();  // lets a stuck loop end
    ASSERT_TRUE(returned);
    EXPECT_EQ(In::exitStatus(client), APIResult::TIMEOUT);
    EXPECT_EQ(log.count(":CRIT:Timeout on heartbeats, stopping dispatch."), 1u) << log.text();
    EXPECT_EQ(client.ids, std::vector<MsgType_t>{TestMessage::ID});
}

TEST_F(ClientImpLoop, AFailedWakeUpPipeIsRecordedAsAnErrorAndEndsTheConnection) {
    client.setConnected(true);
    In::breakWakeUpPipe(client);
    client.dispatch(false);
    EXPECT_EQ(In::exitStatus(client), APIResult::SOCKERR_READING);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(In::rsock(client), -1);
}

// Frames read in one go and a stop made by the first one's callback. The application's stop
// ends the loop once the pass is done; the frames after it wait, in order, for the next call.
// The session's own stop (a failed write, say) lets every frame read be delivered first.
TEST_F(ClientImpLoop, AStopEndsTheLoopWithinOnePassOfABacklogUnlessItIsTheSessionsOwn) {
    const size_t total = 3 * ClientImp::MAX_CALLBACKS_PER_PASS;
    const struct {
        const char* what;
        bool application;
        size_t delivered;  // by the call in which the stop came
    } rows[] = {{"the application's stop", true, ClientImp::MAX_CALLBACKS_PER_PASS},
                {"the session's own stop", false, total}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingClient c;
        SocketPairConnection pair(c);
        c.setConnected(true);
        In::setHandler(c, &handler);
        std::string burst;
        for (size_t i = 0; i < total; ++i) burst += frame(TestMessage::ID);
        pair.write(burst);
        c.onDefault = [&](const OXMessage&) {
            if (c.ids.size() != 1) return;
            if (row.application) {
                EXPECT_EQ(c.stop(), APIResult::OK);
            } else {
                In::requestStop(c);
            }
        };
        c.dispatch(true);
        EXPECT_EQ(c.ids.size(), row.delivered);
        EXPECT_EQ(readable(In::rpipe(c)), c.ids.size() < total);  // woken for the rest
        c.onDefault = nullptr;
        // The rest, a pass's worth per call while the stop stays pending.
        for (int calls = 0; calls < 10 && c.ids.size() < total && readable(In::rpipe(c)); ++calls) {
            c.dispatch(false);
        }
        EXPECT_EQ(c.ids.size(), total);
        In::setHandler(c, nullptr);
    }
}

// A stop made by the callback that empties the input: the loop ends with that pass, and what
// the server sent meanwhile stays unread, however ready it is.
TEST_F(ClientImpLoop, AStopMadeInThePassThatEmptiedTheInputIsHeededBeforeTheNextRead) {
    In::setHandler(client, &handler);
    const size_t first = 10;
    std::string burst;
    for (size_t i = 0; i < first; ++i) burst += frame(TestMessage::ID);
    connection.write(burst);
    client.onDefault = [&](const OXMessage&) {
        if (client.ids.size() != first) return;
        connection.write(burst);  // ready behind what was read
        EXPECT_EQ(client.stop(), APIResult::OK);
    };
    client.dispatch(true);
    EXPECT_EQ(client.ids.size(), first);
    EXPECT_TRUE(readable(In::rsock(client)));
    EXPECT_EQ(In::inbuffer(client).position(), 0u);
}

TEST_F(ClientImpLoop, AnExceptionFromAHandlerLeavesTheLoopAndLosesNoFrame) {
    client.onDefault = [](const OXMessage&) { throw std::runtime_error("handler failed"); };
    connection.write(frame(TestMessage::ID) + frame(RiskResponseMessage::ID));
    {
        const ConsoleLog log;
        EXPECT_THROW(client.dispatch(false), std::runtime_error);
        EXPECT_EQ(log.count(":ERROR:Exception in dispatch"), 1u) << log.text();
    }
    EXPECT_EQ(In::exitStatus(client), APIResult::EXCEPTION_THROWN);
    EXPECT_EQ(In::dispatchThread(client), std::thread::id());
    EXPECT_EQ(client.ids, std::vector<MsgType_t>{TestMessage::ID});
    // The frame after the one that threw waits, in a buffer ready for more input.
    EXPECT_EQ(In::inbuffer(client).position(), frame(RiskResponseMessage::ID).size());
    EXPECT_EQ(In::inbuffer(client).limit(), In::inbuffer(client).capacity());

    client.onDefault = nullptr;
    connection.write(frame(LockResponseMessage::ID));
    client.dispatch(false);  // what waits first, nothing read meanwhile
    EXPECT_EQ(client.ids, (std::vector<MsgType_t>{TestMessage::ID, RiskResponseMessage::ID}));
    client.dispatch(false);
    EXPECT_EQ(client.ids, (std::vector<MsgType_t>{TestMessage::ID, RiskResponseMessage::ID,
                                                  LockResponseMessage::ID}));
}

TEST_F(ClientImpLoop, OutputTheConnectionDidNotTakeIsWrittenWhenItCan) {
    client.setConnected(true);
    // The test reads nothing: the socket fills, then frames wait in the output buffer.
    std::string expected;
    for (int i = 0; In::outbuffer(client).position() == 0; ++i) {
        ASSERT_LT(i, 10000);
        const ShpOXMessage sm = make(InsertLogMessage::ID);
        sm->getRef<InsertLogMessage>().description = std::string(4000, 'a' + i % 26);
        ASSERT_EQ(client.send(sm), APIResult::OK);
        expected += test_support::encodeBody(*sm);
    }
    std::string received;
    for (int i = 0; In::outbuffer(client).position() != 0; ++i) {
        ASSERT_LT(i, 100000);
        received += readAvailable(connection.server);
        client.dispatch(false);  // the pass that finds the connection writable writes
    }
    received += readAvailable(connection.server);
    std::string bodies;
    for (const ShpOXMessage& m : framesIn(received)) {
        if (m->getMsgType() == InsertLogMessage::ID) bodies += test_support::encodeBody(*m);
    }
    EXPECT_EQ(bodies.size(), expected.size());
    EXPECT_TRUE(bodies == expected);  // every frame once, in order
}

// ---- with a second thread ----

TEST_F(ClientLoopThreads, AStopFromAnotherThreadWakesAWaitingLoop) {
    // A long period: without the wake-up the loop would wait, ping, and at last time out.
    In::setPeriods(client, 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    In::setHandler(client, &handler);
    client.notifySelector();  // the first pass pings at once, so the test sees the loop run
    std::thread loop([this] { client.dispatch(true); });
    EXPECT_TRUE(readable(connection.server, 10000));
    EXPECT_EQ(client.stop(), APIResult::OK);
    loop.join();
    EXPECT_EQ(In::exitStatus(client), APIResult::OK);
    EXPECT_EQ(pingsIn(readAvailable(connection.server)), std::vector<SequenceID_t>{1});
}

TEST_F(ClientLoopThreads, ALocalMessageFromAnotherThreadIsDispatchedOnTheLoopsThread) {
    In::setPeriods(client, 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    In::setHandler(client, &handler);
    client.onDefault = [this](const OXMessage&) { client.stop(); };
    std::thread::id loopThread;
    std::thread loop([&] {
        loopThread = std::this_thread::get_id();
        client.dispatch(true);
    });
    client.callHandler(make(RiskResponseMessage::ID));
    loop.join();
    EXPECT_EQ(client.ids, std::vector<MsgType_t>{RiskResponseMessage::ID});
    ASSERT_EQ(client.threads.size(), 1u);
    EXPECT_EQ(client.threads[0], loopThread);
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

// An application's order book, locked by its trading thread and by its handler: a mutex whose
// lock can be tried with a deadline.
class Book {
  public:
    void lock() { tryLockFor(std::chrono::hours(1)); }
    bool tryLockFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_freed.wait_for(lock, timeout, [this] { return !_held; })) return false;
        _held = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _held = false;
        }
        _freed.notify_all();
    }

  private:
    std::mutex _mutex;
    std::condition_variable _freed;
    bool _held = false;
};

// A handler that takes the book for every rejection. One that cannot take it within the
// deadline counts as blocked and goes on without it, so that a deadlock fails the test instead
// of hanging it.
class BookHandler : public AbstractOXHandler {
  public:
    explicit BookHandler(Book& book) : _book(book) {}
    void onOrderRejected(const OrderRejected&, OXClient&) override { takeBook(); }
    void onOrderCancelRejected(const OrderCancelRejected&, OXClient&) override { takeBook(); }

    // Waits until n callbacks have begun, or until n have ended.
    bool waitForBegun(size_t n) { return waitFor(_begun, n); }
    bool waitForEnded(size_t n) { return waitFor(_ended, n); }
    size_t blocked() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _blocked;
    }

  private:
    void takeBook() {
        count(_begun);
        if (_book.tryLockFor(test_support::BACKSTOP)) {
            _book.unlock();
        } else {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_blocked;
        }
        count(_ended);
    }
    void count(size_t& n) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++n;
        }
        _changed.notify_all();
    }
    bool waitFor(const size_t& counter, size_t n) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, test_support::BACKSTOP, [&] { return counter >= n; });
    }

    Book& _book;
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _begun = 0;
    size_t _ended = 0;
    size_t _blocked = 0;
};

// The loop delivers a rejection the session made itself to a handler that waits for the book,
// while the trading thread holds the book and has another cancel refused: a cancel racing a
// fill. The request must not wait for the callback, or neither thread goes on.
TEST(ClientLoopLocksThreads, ARequestNeverWaitsForTheCallbackOfALocalRejection) {
    ProtoInit::initialize();
    OXClient client("trader", "secret", "localhost", 1);
    ClientImp& session = In::of(client);
    SocketPairConnection connection(session);
    In::acceptLogin(session, 3);  // no order is live
    In::setPeriods(session, 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    Book book;
    BookHandler handler(book);
    In::setHandler(session, &handler);
    std::thread loop([&session] { session.dispatch(true); });

    book.lock();
    EXPECT_EQ(client.cancelOrder("C1", OrderID_t(99)), APIResult::INVALID_ORDERID);
    const bool inCallback = handler.waitForBegun(1);  // the loop waits there for the book
    EXPECT_EQ(client.cancelOrder("C2", "unknown"), APIResult::INVALID_ORDERID);
    book.unlock();
    EXPECT_TRUE(inCallback);
    EXPECT_TRUE(handler.waitForEnded(2));
    EXPECT_EQ(session.stop(), APIResult::OK);
    loop.join();
    EXPECT_EQ(handler.blocked(), 0u);
    In::setHandler(session, nullptr);
}

// ---- against the test server ----

// A session whose ping answers can act on the loop once handled.
class PingClient : public RecordingClient {
  public:
    using RecordingClient::RecordingClient;
    void handle(const ShpOXMessage& sm, const ImHereMessage& msg) override {
        ClientImp::handle(sm, msg);
        if (onPingAnswer) onPingAnswer(msg);
    }
    std::function<void(const ImHereMessage&)> onPingAnswer;
};

class ClientLoopServerThreads : public testing::Test {
  protected:
    void SetUp() override {
        Orbanex::initialize();
        ProtoInit::initialize();
    }
    void TearDown() override { Orbanex::finalize(); }

    TestServer server;
    AbstractOXHandler handler;
};

// Every login aligns the expected ping number with its own first ping, so a gap in the answers
// is reported on every connection, the first after run()'s reconnection included.
TEST_F(ClientLoopServerThreads, APingGapIsReportedAlsoTheFirstAfterAReconnection) {
    server.queue(Behaviour::accept());
    Behaviour gap = Behaviour::accept();
    gap.dropPingAnswer = 2;  // the loop's first ping after the login's
    server.queue(gap);
    OXClient client("trader", "secret", "127.0.0.1", server.port());
    // A long period keeps each login to its one ping; once reconnected, the loop pings often.
    In::setPeriods(In::of(client), 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    const ConsoleLog log;
    ASSERT_EQ(client.connect(), APIResult::OK);
    LifecycleHandler lifecycle;
    SequenceID_t loginPing = 0;  // the number of the new connection's first ping
    lifecycle.inside = [&](const std::string& name, OXClient& c) {
        if (name == "onStart") server.closeConnection();
        if (name == "onConnect") {
            loginPing = In::lastSentSeqNo(In::of(c));
            In::setPeriods(In::of(c), 5 * TimeUtil::ONE_MSEC, 20 * TimeUtil::ONE_SEC);
        }
    };
    std::future<APIResult::Type> running =
        std::async(std::launch::async, [&] { return client.run(&lifecycle); });
    // The answer to the new connection's third ping is written before the ping enters the
    // record, so a quote sent then reaches the handler after the answer.
    const bool pinged = server.waitFor([](const TestServer::Record& r) {
        return r.size() == 2 && r[1].count(RuThereMessage::ID) >= 3;
    });
    if (pinged) server.send(MktDataMessage());
    const bool quoted = pinged && lifecycle.waitFor("onMarketData");
    EXPECT_EQ(client.stop(), APIResult::OK);
    EXPECT_EQ(running.get(), APIResult::OK);
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(quoted);
    EXPECT_EQ(lifecycle.names(), (std::vector<std::string>{"onStart", "onDisconnect", "onConnect",
                                                           "onMarketData", "onStop"}));
    EXPECT_EQ(log.count("Sequence number mismatch."), 1u) << log.text();
    EXPECT_EQ(
        log.count(":WARN:Sequence number mismatch.  Expected(" + std::to_string(loginPing + 1) +
                  ") - Received(" + std::to_string(loginPing + 2) + ")"),
        1u)
        << log.text();
    EXPECT_EQ(client.close(), APIResult::OK);
}

// An application's own close() and connect(): the pings the old connection left unanswered are
// no gap in the answers of the new one, whose first answer is to its own first ping.
TEST_F(ClientLoopServerThreads, TheFirstAnswerOfANewLoginIsToItsOwnFirstPing) {
    Behaviour unanswered = Behaviour::accept();
    unanswered.dropPingAnswer = 2;
    server.queue(unanswered);
    PingClient c("127.0.0.1", server.port());
    const ConsoleLog log;
    In::setPeriods(c, 10 * TimeUtil::ONE_SEC, 20 * TimeUtil::ONE_SEC);
    In::setHandler(c, &handler);
    bool answered = false;
    c.onPingAnswer = [&](const ImHereMessage&) {
        answered = true;
        In::requestStop(c);  // the session's own: the next connection attempt clears it
    };
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        In::setHandler(c, nullptr);
        ASSERT_EQ(c.connect(true), APIResult::OK);
        In::sendPing(c, TimeUtil::now());  // the first connection never answers this one
        ASSERT_TRUE(server.waitForMessages(RuThereMessage::ID, 2));
        In::setHandler(c, &handler);
        answered = false;
        c.dispatch(true);  // until the login's ping is answered
        EXPECT_TRUE(answered);
        In::setHandler(c, nullptr);
        ASSERT_EQ(c.close(), APIResult::OK);
    }
    EXPECT_EQ(log.count("Sequence number mismatch"), 0u) << log.text();
    EXPECT_EQ(In::lastSentSeqNo(c), 4);
}

// A server that has died without closing (it neither reads nor answers), after a burst that
// left output waiting: from then on every request wakes the loop. One order every tenth of the
// loop's period must not keep the server alive past the time-out.
TEST_F(ClientLoopServerThreads, ASilentServerTimesOutWhileTheApplicationKeepsSending) {
    Behaviour accept = Behaviour::accept();
    accept.configs.push_back(testConfiguration());
    server.setDefault(accept);
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    ASSERT_EQ(c.connect(true), APIResult::OK);
    server.update([](Behaviour& b) {
        b.read = false;
        b.answerPings = false;
    });
    // Half the output buffer waiting, far more than the connection can take once the server's
    // side is full, so that nothing the loop writes meanwhile empties it.
    for (int i = 0; In::outbuffer(c).position() < ClientImp::BUFFER_SIZE / 2; ++i) {
        ASSERT_LT(i, 100000);
        const ShpOXMessage sm = make(InsertLogMessage::ID);
        sm->getRef<InsertLogMessage>().description = std::string(4000, 'x');
        ASSERT_EQ(c.send(sm), APIResult::OK);
    }
    In::setPeriods(c, 100 * TimeUtil::ONE_MSEC, 300 * TimeUtil::ONE_MSEC);
    const ConsoleLog log;

    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread loop([&] {
        c.dispatch(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        changed.notify_all();
    });
    // An order every 10 ms until the loop ends, or for at most the deadline.
    const auto deadline = std::chrono::steady_clock::now() + test_support::BACKSTOP;
    bool endedWhileSending = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
            if (changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return ended; })) {
                endedWhileSending = true;
                break;
            }
            lock.unlock();
            const std::string id = "O" + std::to_string(i);
            EXPECT_EQ(c.submitOrder(id.c_str(), 3, 10, Side::BID, OXFloat(int64_t(1)),
                                    OXFloat(int64_t(1)), OXFloat::NA, OXFloat::NA,
                                    OrderType::MARKET, TimeInForce::GTC, nullptr, nullptr)
                          .first,
                      APIResult::OK);
            lock.lock();
        }
    }
    loop.join();
    EXPECT_NE(In::outbuffer(c).position(), 0u);  // every order woke the loop
    EXPECT_TRUE(endedWhileSending);
    EXPECT_EQ(In::exitStatus(c), APIResult::TIMEOUT);
    EXPECT_EQ(log.count(":CRIT:Timeout on heartbeats, stopping dispatch."), 1u) << log.text();
}

TEST_F(ClientLoopServerThreads, AServerThatStopsReadingFillsTheOutputUntilBufferFull) {
    ClientImp c(nullptr, "trader", "secret", "127.0.0.1", server.port(), nullptr, 0);
    ASSERT_EQ(c.connect(true), APIResult::OK);
    server.update([](Behaviour& b) { b.read = false; });

    APIResult::Type result = APIResult::OK;
    for (int i = 0; i < 100000 && result == APIResult::OK; ++i) {
        const ShpOXMessage sm = make(InsertLogMessage::ID);
        sm->getRef<InsertLogMessage>().description = std::string(4000, 'x');
        result = c.send(sm);
    }
    EXPECT_EQ(result, APIResult::BUFFER_FULL);
    EXPECT_TRUE(c.isStopRequested());
    c.dispatch(true);  // a stop is pending: one pass
    EXPECT_EQ(In::exitStatus(c), APIResult::BUFFER_FULL);
    // The connection stays open for close().
    EXPECT_TRUE(c.isConnected());
    EXPECT_NE(In::rsock(c), -1);
}

}  // namespace
