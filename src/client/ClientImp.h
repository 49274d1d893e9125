#pragma once

#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/APIFeed.h"
#include "api/APIMarket.h"
#include "api/APIResult.h"
#include "api/APITest.h"
#include "api/APIType.h"
#include "api/APITypes.h"
#include "api/FeedMarketID.h"
#include "api/LogLevel.h"
#include "api/MsgHandler.h"
#include "api/OXFloat.h"
#include "api/OXMessage.h"
#include "api/OrderType.h"
#include "api/RejectReason.h"
#include "api/Side.h"
#include "api/TimeInForce.h"
#include "client/IdAllocator.h"
#include "client/KeptSequenceIDs.h"
#include "client/LoginDeadline.h"
#include "client/MarketIdTable.h"
#include "client/OXClient.h"
#include "client/PassBudget.h"
#include "client/SpreadGrowth.h"
#include "client/WarningSummary.h"
#include "common/Buffer.h"

struct sockaddr_in;

namespace ZURAV {

class OXHandler;

// The session engine behind an OXClient: one connection to one of one or two configured
// servers, the event loop that runs on the application's thread, the requests that any thread
// may make, and the state they share.
//
// Its member functions live in units by concern, in the order a message travels:
//   ClientImp.cpp          the object: construction, settings, getters, log set-up, log
//   ClientImpFraming.cpp   framing into the output buffer and writing it; cutting the input
//                          buffer into frames and decoding them
//   ClientImpLoop.cpp      the event loop, pings and their answers, the stop request
//   ClientImpConnect.cpp   opening and closing the connection, the login
//   ClientImpIncoming.cpp  the session's handling of incoming messages
//   ClientImpOrders.cpp    order entry
//   ClientImpRequests.cpp  subscriptions and the other requests
//   ClientImpConfig.cpp    the feed and market configuration and its look-ups
//   ClientImpRun.cpp       running a session (run, processEvents, join) and closing it
//
// Locks, outer before inner:
//   _recvlock  before  _sendlock  before  _runlock
//   before the innermost ones, _deferredlock, _connectlock, _cfglock and _seqlock, of which no
//   two are held together.
// The receive lock is held by the event loop for its whole run (handler callbacks included).
// The deferred lock is held only to queue a message or to take one off the queue, never while
// it is handled. Requests and stop() from other threads never wait for the receive lock. No
// handler callback is made with any lock but the receive lock held.
class ClientImp : public MsgHandlerT<ShpOXMessage> {
  public:
    // A configured server; an entry with an empty host is not tried.
    struct OXServer {
        std::string host;
        int port = 0;
    };
    // One ping's round trip, nanoseconds since the epoch.
    struct PingTime {
        Timestamp_t sent = 0;      // the client's send time, echoed by the server
        Timestamp_t atServer = 0;  // the server's time of answering
        Timestamp_t received = 0;  // the client's time of receiving the answer
    };
    typedef std::map<std::string, OrderID_t> OrderMap;  // client order id to order id
    // Feed id to position in _feeds; its order is the ascending order of the configured ids.
    typedef std::map<FeedID_t, int> FeedIDMap;
    typedef std::map<FeedMarketID, ShpOXMessage> StickyMap;

    // What the session's own requests need to know of a feed and one of its markets, read in
    // one go under the configuration lock.
    struct FeedLookup {
        bool feed = false;    // the feed is configured
        bool market = false;  // the market is in the feed's market list
        FeedFlags_t flags = 0;
    };

    static constexpr size_t BUFFER_SIZE = 1048576;
    // The free space a send needs in the output buffer.
    static constexpr size_t BUFFER_MARGIN = 8192;
    // The room every request leaves free behind its frame for close()'s goodbye (a frame of at
    // most 32 bytes), which alone is framed without the margin: close() can always say goodbye
    // behind the requests that returned OK.
    static constexpr size_t GOODBYE_RESERVE = 64;
    static constexpr Timestamp_t SLEEP_TIME = 400000000;  // loop period and ping interval
    // Silence before a time-out, and a login's wait without progress (see LoginDeadline).
    static constexpr Timestamp_t TIMEOUT_TIME = 5000000000;
    static constexpr size_t MAX_PING_TIMES = 64;
    // The work one pass of the loop does at most before it looks at a stop request and at its
    // timers again (PassBudget says how it is counted; a configuration frame is stored whole,
    // so a pass may store one frame's markets beyond the bound). What is left waits, in order:
    // frames in the input buffer, the rest of a frame whose callbacks were cut short (the ids of
    // a batch completion), and the session's own messages. processEvents() makes one pass a call.
    static constexpr size_t MAX_CALLBACKS_PER_PASS = PassBudget::UNITS;
    // The messages the session made itself (rejections of refused requests) kept at most for
    // the loop, while one runs too: an application refusing requests while no loop runs, or a
    // callback refused faster than the loop delivers, could otherwise grow the queue without
    // bound. One beyond it is not kept, and the count of those is logged.
    static constexpr size_t MAX_DEFERRED = 10000;
    // The feeds no configuration named whose last sequence id is kept at most outside a login,
    // the latest, and those one login keeps at most (see getSequenceID).
    static constexpr size_t MAX_OTHER_FEEDS = KeptSequenceIDs::MAX_OTHER_FEEDS;
    static constexpr size_t MAX_LOGIN_FEEDS = KeptSequenceIDs::MAX_LOGIN_FEEDS;
    // The frame lengths a peer accepts: 10 (the id and time stamp) plus a body of up to 32758.
    static constexpr size_t MIN_FRAME_LENGTH = 10;
    static constexpr size_t MAX_FRAME_LENGTH = 32768;
    // Feed flag bits: the feed carries market data, order flow.
    static constexpr FeedFlags_t MARKET_DATA_FLAG = 2;
    static constexpr FeedFlags_t TRADING_FLAG = 4;
    // What the logs show for a password: the same text whatever the password, even its length.
    static constexpr const char* PASSWORD_MASK = "********";

    // username, password and hostname1 must not be null: std::invalid_argument. hostname2 null
    // means one server. Throws std::runtime_error "Error creating notification pipe." when the
    // wake-up pipe cannot be made.
    ClientImp(OXClient* parent, const char* username, const char* password, const char* hostname1,
              int port1, const char* hostname2, int port2);
    // Closes the wake-up pipe and a connection still open, sending nothing; logs the number of
    // rejections of the session's own that wait for a loop (a WARN, since they are dropped) and
    // the counts of summarised warnings still open.
    ~ClientImp() override;

    ClientImp(const ClientImp&) = delete;
    ClientImp& operator=(const ClientImp&) = delete;

    // ---- the object (ClientImp.cpp) ----

    void setUseHeartbeat(bool use);
    void setDebug(boolean debug);
    void setStickySubscriptions(boolean sticky);
    void setStickySubscriptions(boolean sticky, boolean clearSubscriptionsOnStop);

    boolean isConnected() const;
    void setConnected(boolean connected);
    boolean isRunning() const;
    // A stop is pending: the session's own or the application's.
    boolean isStopRequested() const;
    void get(int& fd1, int& fd2) const;
    // The API protocol's signature, 32 hexadecimal digits.
    const char* getSignature() const;

    // Configures the process's logging in directory; see OXClient::setlog.
    static APIResult::Type setlog(const char* directory, bool aenable);
    // message (null taken as empty) to the client's log at INFO, and to the server's log at
    // level when the session can send; the send's result is not reported.
    void log(const char* message, LogLevel::Type level);

    // ---- framing into the output buffer (ClientImpFraming.cpp) ----

    // Frames msg behind its header in the output buffer and writes what the connection takes;
    // any thread. IS_STOPPING while a stop is pending (a ClientDisconnectMessage still goes),
    // NOT_CONNECTED before login (the two login messages and pings still go), BUFFER_FULL when
    // the output buffer has less than the margin free, or less than a message that fits a frame
    // needs and GOODBYE_RESERVE (its content is dropped and a stop requested; the goodbye, a
    // ClientDisconnectMessage, needs neither margin nor reserve), INVALID_PARAMETER for a
    // message no frame can carry (nothing else changes), or the failure of the write. Once
    // output was dropped on the connection, the failure that dropped it, writing nothing.
    APIResult::Type send(const ShpOXMessage& msg);
    // msg as the client's logs and reports show it: msg itself, or for a login a copy whose
    // password is PASSWORD_MASK. Any thread.
    static ShpOXMessage forLog(const ShpOXMessage& msg);
    // Writes what the connection takes of the output buffer. Caller holds the send lock.
    APIResult::Type flushOutBuffer();
    // One write of bytes to the connection, a socket or not, never raising SIGPIPE: the
    // system's result, errno set on failure. Caller holds the send lock.
    ssize_t writeConnection(const char* bytes, size_t size);
    // Wakes the event loop; never blocks.
    void notifySelector();
    // Empties both buffers.
    void clearBuffers();
    // A loop call's view of the input: openInput() flips it, the position at the first byte
    // not dispatched; closeInput() opens it for reading more. A call that leaves whole frames
    // moves none of them: they stay where they are until dispatched, and only what is left of a
    // frame then moves to the front. So a call moves at most a frame's bytes, however much
    // waits (an application's own loop working through a burst a pass at a time would
    // otherwise move up to the whole buffer every call). Loop's thread, receive lock held.
    void openInput();
    void closeInput();

    // ---- cutting the input into frames (ClientImpFraming.cpp) ----

    // Decodes and dispatches, in order, the complete frames of the input buffer, which the
    // caller has flipped (position at the first undecoded byte, limit at the end of the data),
    // after the rest of a frame cut short by an earlier call: as far as the pass's budget
    // allows, and nothing after a login answer, which ends the login loop with the frames
    // behind it undecoded. A frame that is progress of a login under way (see LoginDeadline)
    // is recorded as such. Returns the number of frames dispatched, with the position at the
    // first frame not dispatched, or with the buffer flipped empty after a protocol error
    // (PROTOCOL_ERROR recorded, stop requested). Loop's thread, receive lock held; handlers run
    // inside it.
    size_t decodeMessages();

    // ---- the connection (ClientImpConnect.cpp) ----

    // One pass over the configured servers in order, without delay: the first connectOne that
    // succeeds ends it with OK. Otherwise the last attempt's failure, or COULD_NOT_CONNECT when
    // no server has a host; NOT_CONNECTED once the application's stop is pending.
    APIResult::Type connectMany();
    // One attempt: forgets the session's own stop request, the configuration and the buffers,
    // opens the connection (or takes the descriptors of a host "pipes:<read>,<write>") and sends
    // the two login messages. The TCP connection is awaited without blocking: given up after the
    // time-out period (with heartbeats off, when the system gives up), and at once for the
    // application's stop. On failure the connection is closed: SOCKERR_DNS, SOCKERR_CREATE,
    // SOCKERR_CONNECT, NOT_CONNECTED (the application's stop), or the failure of a send.
    APIResult::Type connectOne(const std::string& host, int port);
    // Ends a connection on purpose once the goodbye is framed (framed: the result of framing
    // it), under the receive lock: writes what waits in the output buffer while reading and
    // dropping input, then ends this side's stream, and closes the descriptors once the server
    // has ended its stream or, over TCP, has acknowledged every byte (the socket's SIOCOUTQ is
    // 0); over a local socket or pipe a written byte is delivered. Input is read throughout
    // because a socket closed with input unread, or reached by input once closed, is reset, and
    // a reset drops what the system still holds for the server: the goodbye and the last
    // requests. Bounded by the time-out period (TIMEOUT_TIME when it is 0, heartbeats off).
    // OK when everything was delivered; otherwise the descriptors are closed all the same and
    // the result says why: TIMEOUT (the bound passed first: an ERROR names the bytes left),
    // the failure of a write or read (SOCKERR_WRITING, SOCKERR_READING), or framed.
    APIResult::Type deliverAndClose(APIResult::Type framed);
    // Closes the connection's descriptors (one socket closed once in TCP mode, both in
    // descriptor-pair mode) and leaves both at -1; does not change isConnected().
    void closeSockets();

    // ---- the login (ClientImpConnect.cpp) ----

    // One pass over the configured servers: connects to the first that takes the login
    // messages and runs the event loop on the calling thread until the login answer. A login
    // lost with its connection (TIMEOUT, SOCKERR_CLOSED, SOCKERR_READING, SOCKERR_WRITING) goes
    // on to the next server. IS_RUNNING (checkRunning and a loop active), IS_CONNECTED, the
    // refusal's result, PROTOCOL_ERROR, NOT_CONNECTED when the application's stop ends the pass
    // before an answer, or the failure of the last server tried. On any failure the connection
    // is closed; an exception from the loop closes it too and passes on.
    APIResult::Type connect(bool checkRunning);
    // The login answer: a session id and a fresh order-id allocator, or the refusal's result
    // and a stop; its first of a login reports the summarised warnings' open counts. Ignored
    // while connected, with a warning summarised when it repeats.
    void handle(const ShpOXMessage& sm, const ConnectResponseMessage& msg) override;

    // ---- the event loop (ClientImpLoop.cpp) ----

    // The event loop on the calling thread, under the receive lock. loop true: until a stop
    // request, a failure or the end of a login; loop false: one pass, never waiting, which
    // sends a ping that is due whether or not anything was ready. Each pass does work for at
    // most MAX_CALLBACKS_PER_PASS callbacks, then looks at a stop request and at its timers.
    // Its outcome is left in the exit status, the stop flag and the connection state. Must not
    // be entered again from a handler callback of a running loop.
    void dispatch(bool loop);
    // Requests a stop of the running loop: NOT_RUNNING when no handler is installed.
    APIResult::Type stop();
    // Queues a message the session made itself; the loop dispatches it after the frames of its
    // current or next pass. Any thread. With MAX_DEFERRED waiting already it is not kept, and a
    // warning (summarised) counts it.
    void callHandler(const ShpOXMessage& msg);
    // Mean round trip of the last MAX_PING_TIMES answers to pings this session sent, each
    // counted once, in nanoseconds; 0 before any. A round trip runs from the ping's framing to
    // the loop's handling of its answer, so it includes the time the answer waited for the
    // loop: in an application's own loop, its delay in calling processEvents(). Waits while a
    // loop runs on another thread.
    Timestamp_t getAveragePingTime() const;
    // A ping answer: its round trip when it answers a ping sent, and the check of its number
    // against the expected one (a gap's warning summarised when it repeats).
    void handle(const ShpOXMessage& sm, const ImHereMessage& msg) override;

    // ---- incoming messages (ClientImpIncoming.cpp) ----

    // Messages the session does not handle: reported on standard error, summarised for each
    // type when they repeat, each report one line of bounded length (the type id, the first
    // 300 characters of the text, the count) and of printable ASCII only: in the text a run of
    // whitespace and control bytes is one space, a backslash "\\", and any byte from 0x7F up
    // the escape "\xNN".
    void handleDefault(const ShpOXMessage& sm) override;

    // The last sequence id of the feed, -2 when none is known; any thread. Kept so that the feed
    // ids a server names outside its configurations cannot grow the table without bound
    // (KeptSequenceIDs); those its configurations name do grow it, the configuration being the
    // server's to decide:
    // - every feed that any configuration of this client has named, for the client's life, about
    //   80 bytes each: a reconnection keeps it whether or not its login states it again, or
    //   names it again, so a server configuring 100,000 new feeds at each login grows the
    //   client by about 8 MB a login;
    // - until a login is over (its answer, its failure, a stop), the latest MAX_LOGIN_FEEDS
    //   feeds it names that no configuration has named;
    // - outside a login, at most MAX_OTHER_FEEDS feeds that no configuration names, the latest
    //   to come (a login's count as coming when it ends).
    // A feed forgotten beyond a bound reads -2, also once a configuration names it: an id stated
    // before the feed's configuration is kept only if the configuration comes before
    // MAX_LOGIN_FEEDS such feeds follow it in the login (MAX_OTHER_FEEDS once the login is
    // over). A feed forgotten is told in a warning (summarised).
    SequenceID_t getSequenceID(FeedID_t feedID);
    // The original feed sequence id of the last drop copy, 0 before the first; any thread.
    SequenceID_t getOrigFeedSequenceID() const;
    // Raises the feed's last sequence id to sequenceID; a stored value at least as large stays.
    void updateLastSequenceID(FeedID_t feedID, SequenceID_t sequenceID);
    // Replaces the feed's last sequence id, larger or not.
    void setLastSequenceID(FeedID_t feedID, SequenceID_t sequenceID);
    // Both: the feed's entry, made when it is not kept yet, which may make another forgotten
    // (see getSequenceID).
    void keepSequenceID(FeedID_t feedID, SequenceID_t sequenceID, bool replace);
    void setOrigFeedSequenceID(SequenceID_t sequenceID);
    // The feeds of a configuration being stored: their sequence ids kept for the client's life.
    void nameFeeds(const std::vector<APIFeed>& feeds);
    // A connection attempt starts a login, and the login is over (however it ended): what it
    // names is kept meanwhile (see getSequenceID). The connecting thread.
    void startSequenceLogin();
    void endSequenceLogin();
    // Warns of the feeds a call of _sequenceIDs forgot (summarised); the loop's thread, without
    // the sequence lock.
    void reportForgotten(const KeptSequenceIDs::Forgotten& forgotten);
    // The last sequence id of a feed as the server states it, replacing the stored one.
    void handle(const ShpOXMessage& sm, const LastSequenceIDMessage& msg) override;

    // ---- feed and market configuration (ClientImpConfig.cpp) ----

    // Merges the feeds of a configuration message into the configuration; no callback. Takes
    // one unit of the pass's budget per feed and market it carries, storing them all however
    // few the pass has left; each costs about the same however many the configuration holds.
    void handle(const ShpOXMessage& sm, const ConfigMessage& msg) override;
    // Look-ups for the application. Each holds the configuration lock for itself only: the
    // pointers stay valid until the configuration next changes.
    const APIFeed* getFeeds(int& n);
    const APIFeed* getFeedByName(const char* name);
    const APIFeed* getFeedByID(FeedID_t feedID);
    const APIMarket* getMarketByName(const APIFeed& feed, const char* name);
    const APIMarket* getMarketByID(const APIFeed& feed, MarketID_t marketID);
    // Look-ups for the session's own requests: values read under the lock in one go, never
    // pointers into the configuration, which another thread's merge may move.
    FeedLookup lookupFeed(FeedID_t feedID, MarketID_t marketID) const;
    // The feed is configured, has markets, and each of marketIDs is one of them.
    bool feedHasMarkets(FeedID_t feedID, const std::vector<MarketID_t>& marketIDs) const;
    // Every market of the feeds that carry market data, in configuration order, named by the
    // feed and market ids that the market record carries.
    std::vector<FeedMarketID> marketDataMarkets() const;
    // The configured feed ids, ascending.
    std::vector<FeedID_t> sortedFeedIDs() const;
    // The same into ids, whose storage is reused.
    void sortedFeedIDs(std::vector<FeedID_t>& ids) const;
    // Forgets the whole configuration.
    void clearConfiguration();

    // ---- incoming messages for the application's handler (ClientImpIncoming.cpp) ----
    //
    // On the loop's thread, with the receive lock held. Each updates the session's state (time
    // stamp, last sequence id of the feed, release of a finished order's ids), then calls the
    // handler's callback when one is installed; with none installed (inside connect()) only
    // the state is updated. Records are stamped in place, so the callback sees the stamp.
    void handle(const ShpOXMessage& sm, const HeartbeatMessage& msg) override;
    void handle(const ShpOXMessage& sm, const ReplayDoneMessage& msg) override;
    void handle(const ShpOXMessage& sm, const BatchesCompletedMessage& msg) override;
    void handle(const ShpOXMessage& sm, const MktDataMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderReceivedMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderSubmittedMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderRejectedMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderCanceledMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderDoneMessage& msg) override;
    void handle(const ShpOXMessage& sm, const OrderCancelRejectedMessage& msg) override;
    void handle(const ShpOXMessage& sm, const TradeCaptureMessage& msg) override;
    void handle(const ShpOXMessage& sm, const DropCopyMessage& msg) override;
    void handle(const ShpOXMessage& sm, const EventReportMessage& msg) override;
    void handle(const ShpOXMessage& sm, const DateRolloverMessage& msg) override;
    void handle(const ShpOXMessage& sm, const TradeLimitDataMessage& msg) override;
    void handle(const ShpOXMessage& sm, const RiskResponseMessage& msg) override;
    void handle(const ShpOXMessage& sm, const LockResponseMessage& msg) override;
    void handle(const ShpOXMessage& sm, const SubscriptionEventMessage& msg) override;
    // The handler's onBatchComplete, when one is installed; the loop's thread.
    void onBatchComplete(int batchDefID);

    // ---- order entry (ClientImpOrders.cpp) ----
    //
    // Any thread, also from inside a callback. The order ids and the client order ids are kept
    // under the send lock; the lock is let go before sending, so two threads may send their
    // orders in another order than they got their ids. A request refused locally queues a
    // rejection of the session's own making for the loop (onOrderRejected or
    // onOrderCancelRejected) and sends nothing. Before the first accepted login there are no
    // order ids to give or to look up: a request that needs them returns NOT_CONNECTED and
    // records nothing. A cancellation by client order id needs them only for an id that is
    // recorded, so an unknown one is refused locally (INVALID_ORDERID) before a login too.
    //
    // Client order ids stay recorded across reconnections, while every accepted login starts a
    // new set of live order ids. An id recorded in an earlier login therefore cannot be reused
    // for a new order, and cancelling by it finds its old order id, which the new login does not
    // know (refused locally) unless an order of the new login happens to have the same id (same
    // session id), in which case that order is the one cancelled.

    // New order. clOrdID null or empty, or recorded already: (DUPLICATE_CLIENT_ORDERID, 0). An
    // unknown feed or market: (INVALID_FEED or INVALID_MARKET, 0). An amount that is no number
    // (NA, NDA, NMA): (INVALID_PARAMETER, 0), nothing recorded or queued. Otherwise the order id is
    // given and recorded under clOrdID, and the result is the send's with that id (the ids stay
    // recorded when the send fails). Non-empty parameters become the quote id as a JSON-like
    // object of texts, unescaped; otherwise quoteID (null for none).
    std::pair<APIResult::Type, OrderID_t> submitOrder(
        const char* clOrdID, FeedID_t feedID, MarketID_t marketID, Side::Type side,
        const OXFloat& amount, const OXFloat& price, const OXFloat& stopPrice,
        const OXFloat& maxShowAmt, OrderType::Type ordType, TimeInForce::Type tif,
        const Parameters* parameters, const char* quoteID);
    // Modifies the order recorded under clOrdID, also recording it under clNewID when that is
    // not null. (INVALID_ORDERID, 0) for an unrecorded clOrdID; (INVALID_PARAMETER, 0) for an
    // amount that is no number, before anything is looked up, recorded or queued.
    std::pair<APIResult::Type, OrderID_t> modifyOrder(const char* clOrdID, const char* clNewID,
                                                      const OXFloat& amount, const OXFloat& price);
    // Cancels the order recorded under clOrdID, or the live order orderID; INVALID_ORDERID for
    // an unrecorded client order id or an order id that is not live.
    APIResult::Type cancelOrder(const char* cxlID, const char* clOrdID);
    APIResult::Type cancelOrder(const char* cxlID, OrderID_t orderID);
    APIResult::Type cancelOrder(const char* cxlID, OrderID_t orderID, const char* clOrdID);
    // Cancels every order of the feed (not checked); the send's result.
    APIResult::Type cancelAll(FeedID_t feedID, const char* cxlID);
    // cancelAll for every configured feed in ascending order of id, stopping at the first
    // failure, which it returns; OK with no feed configured.
    APIResult::Type cancelAll(const char* cxlID);

    // ---- subscriptions and other requests (ClientImpRequests.cpp) ----
    //
    // Any thread, also from inside a callback. Feeds and markets are checked against the
    // configuration: INVALID_FEED, INVALID_MARKET, INVALID_MARKETDATA_FEED (market data from a
    // feed without market data), INVALID_TRADING_FEED (order flow from a feed without it).

    // Subscribes; the send's result. With sticky subscriptions on, a subscription that went out
    // is remembered under (market, feed) (order flow under market 0) and sent again on a new
    // connection inside run(); one made with them off forgets a remembered one of its key.
    APIResult::Type subscribeMD(FeedID_t feedID, MarketID_t marketID, const std::string& clSubID);
    APIResult::Type subscribeMD(FeedID_t feedID, MarketID_t marketID);
    APIResult::Type subscribeOF(FeedID_t feedID, const std::string& clSubID);
    APIResult::Type subscribeOF(FeedID_t feedID);
    // subscribeMD for every market of every feed with market data, in configuration order,
    // stopping at the first failure, which it returns.
    APIResult::Type subscribeAllMD();
    // Unsubscribes and forgets a remembered subscription of the key: OK whatever the send gives,
    // unless the checks fail.
    APIResult::Type unsubscribeMD(FeedID_t feedID, MarketID_t marketID, const std::string& clSubID);
    APIResult::Type unsubscribeMD(FeedID_t feedID, MarketID_t marketID);
    APIResult::Type unsubscribeOF(FeedID_t feedID, const std::string& clSubID);
    APIResult::Type unsubscribeOF(FeedID_t feedID);
    // Unsubscribes everything and forgets every remembered subscription; OK.
    APIResult::Type unsubscribeAll();
    APIResult::Type subscribe(APIType::Type apiType, FeedID_t feedID, MarketID_t marketID,
                              const std::string& clSubID);
    APIResult::Type unsubscribe(APIType::Type apiType, FeedID_t feedID, MarketID_t marketID,
                                const std::string& clSubID);

    // The remembered subscriptions, for run(). Sends those not yet sent on this connection, in
    // key order (market, then feed), and marks them sent; logs their number at INFO when it is 0
    // at the start of run() (atStart) or above 0 after a reconnection.
    void resendStickySubscriptions(bool atStart);
    // The connection they were sent on is gone.
    void markStickySubscriptionsUnsent();
    void clearStickySubscriptions();

    // The feed's messages from fromSequenceID to toSequenceID again, ended by a replay-done
    // message; the send's result, nothing checked.
    APIResult::Type replay(FeedID_t feedID, SequenceID_t fromSequenceID, SequenceID_t toSequenceID);
    APIResult::Type requestSnapshot(FeedID_t feedID, MarketID_t marketID);
    // Registers the markets as one combination under the next batch id: (send's result, id).
    // (INVALID_BATCHID, -1) for no markets or when the ids have run out; (INVALID_PARAMETER, -1)
    // for an unknown feed, a feed without markets, or an id that is not a market of the feed.
    std::pair<APIResult::Type, int> registerMarketComb(FeedID_t feedID, const MarketID_t* marketIds,
                                                       int nmarkets);
    APIResult::Type unregisterMarketComb(int batchDefID);
    // FORCE_LOCAL_DISCONNECT shuts the connection down for reading, so the loop meets an end of
    // stream; INVOKE_EVENT_REPORT does nothing; any other value is sent to the server.
    void requestTest(APITest::Type test);

  private:
    friend struct ClientImpInspector;  // the tests' view of the state

    // Records a failure of the current connection unless an earlier one is recorded, and
    // requests a stop; returns the failure that stands.
    APIResult::Type failAndStop(APIResult::Type result);
    // send() once its checks have passed: frames msg and writes what the connection takes.
    // Caller holds the send lock.
    APIResult::Type frame(const ShpOXMessage& msg);
    // Empties the output buffer for a failure (result) of the connection, after which nothing
    // more is written on it; records the failure and requests a stop. Returns the failure that
    // stands. Caller holds the send lock.
    APIResult::Type dropOutput(APIResult::Type result);
    // ---- incoming messages, order entry, requests: helpers ----

    // The installed handler, or null. Read on the loop's thread without the run lock: run()
    // and processEvents() install and remove it holding the receive lock, which the loop holds.
    OXHandler* loopHandler() const { return _handler; }
    // A finished order's ids: out of the live set and out of the client order ids, under the
    // send lock.
    void releaseOrder(OrderID_t orderID, const std::string& clOrdID);
    // Whether msg is a rejection the session made itself (ClientImpOrders.cpp).
    static bool isLocalRejection(const OrderRejectedMessage& msg);
    // Queues a rejection of the session's own making for the loop.
    void rejectLocally(const char* clOrdID, FeedID_t feedID, MarketID_t marketID,
                       RejectReason::Type reason);
    void rejectCancelLocally(const char* cxlID, OrderID_t orderID, const char* clOrdID);
    // The checks shared by subscribe and unsubscribe; OK when the request may go.
    APIResult::Type checkSubscription(APIType::Type apiType, FeedID_t feedID,
                                      MarketID_t marketID) const;

    // Sets _exitStatus to result if it is still OK or holds only the EXCEPTION_THROWN of a loop
    // that a callback ended; returns the value that stands, never OK for a failure.
    APIResult::Type recordFailure(APIResult::Type result);
    // recordFailure's work on status: a std::atomic, or in the tests a stand-in that changes its
    // value between the steps as another thread may.
    template <class Status>
    static APIResult::Type recordFailureIn(Status& status, APIResult::Type result);
    void requestStop();
    // The servers from index first on, as connectMany; result when none of them has a host.
    APIResult::Type connectFrom(int first, APIResult::Type result);
    // A host "pipes:<read>,<write>": two descriptors of the application's, which the client
    // closes with the connection; their numbers when asked for.
    static bool isDescriptorPair(const std::string& host, int* readFd = nullptr,
                                 int* writeFd = nullptr);
    // run()'s reconnection has a server to dial: one with a host that is not a descriptor pair.
    bool canRedial() const;
    // Waits for the TCP connection of the non-blocking socket fd to server; OK, SOCKERR_CONNECT
    // (logged), or NOT_CONNECTED for the application's stop. fd stays open.
    APIResult::Type connectSocket(int fd, const sockaddr_in& server);
    // The login loop on the connection connectOne made: the answer's result, or the failure
    // that ended the loop, after which the connection is closed.
    APIResult::Type login();
    // Makes rsock and wsock the connection, under the receive, send and run locks at once, with
    // empty buffers, no stop of the session's own and no failure recorded: whatever a write to
    // an earlier connection recorded is forgotten, and whatever follows is this connection's.
    void startConnection(int rsock, int wsock);
    // The system's text for an errno value.
    static std::string systemError(int error);

    // ---- the event loop's steps (ClientImpLoop.cpp) ----

    // What one read of the connection brought.
    enum class ReadOutcome { NOTHING, DATA, ENDED };
    // What discardUnread() left: nothing unread, more to read, the server's end of stream, or
    // a failed read (errno tells).
    enum class Discarded { ALL, MORE, ENDED, FAILED };
    // Reads and drops what the connection has ready, a bounded amount, counting it in
    // _dropped; never waits.
    Discarded discardUnread();
    void loopPasses(bool loop);
    void setDispatchThread(std::thread::id id);
    // Before a pass of a login waits: false when the login's deadline has passed and nothing
    // read waits (backlog false; for a lack of progress, nothing in the connection either), the
    // time-out logged and recorded; otherwise true, with the wait, timeout milliseconds
    // (negative: none), cut to the deadline, or 0 to read what waits. Outside a login, true.
    // The check and the cut go together: a wait cut to a deadline never judged would spin, a
    // deadline judged after a wait that ignored it would be late. Loop's thread.
    bool loginWaitFits(int& timeout, bool backlog);
    // Empties the wake-up pipe, which poll() found ready; false when it failed (recorded as
    // SOCKERR_READING).
    bool drainWakeups();
    // Reads what the wake-up pipe holds, without waiting: one read unless more than a read's
    // worth waits. False when the read failed or met the end of the pipe (errno tells).
    bool emptyWakeups();
    // One read into the input buffer, which stays flipped. ENDED: the loop must return
    // (recorded failure; the connection closed unless the buffer was full).
    ReadOutcome readConnection();
    // Work read and not dispatched that decodeMessages can take at once: the rest of a frame
    // cut short, or, at the start of the flipped input buffer, a whole frame or a header it
    // refuses.
    bool inputBacklog() const;
    // The connection has something for a read (bytes, an end of stream, an error): one look,
    // without waiting.
    bool connectionReady() const;
    // A ping is due at now (_clock): none went out on this connection yet, or a period has
    // passed since the last.
    bool pingDue(Timestamp_t now) const;
    // Makes the callbacks of the batch completion in _batchRest that are left, as far as the
    // pass's work allows; what is left stays there.
    void deliverBatchRest();
    // What close() drops of the server's input: what was read and not delivered, and what it
    // reads while closing. Counted in frames while the frame boundaries are known.
    class DroppedInput {
      public:
        // Starts counting at a frame boundary, or knowing none (after a protocol error).
        explicit DroppedInput(bool framed = true) : _framed(framed) {}
        void take(const char* bytes, size_t n);
        // Whole frames, up to the first length that no peer sends.
        size_t frames() const { return _frames; }
        // The bytes after those frames: a frame under way, or, once the boundaries are lost,
        // every byte from there on.
        size_t rest() const { return _rest; }
        bool framed() const { return _framed; }

      private:
        bool _framed;
        size_t _frames = 0;
        size_t _rest = 0;
        size_t _frameSize = 0;  // the size of the frame under way once its length is known
        unsigned char _length[2] = {0, 0};
    };
    // close(): starts counting what is dropped with what was read and not delivered.
    void countUndelivered();
    // close(): logs what was dropped of the server's input, if anything (summarised).
    void reportUndelivered();
    // The connection ended or failed while the input held part of a frame: logs its bytes.
    void reportPartialFrame();
    // The messages the session made itself, each handled as if it had arrived, while a handler
    // is installed, as many as the pass's work allows (those that callbacks queue meanwhile
    // included); without one (the login loop of connect()) they stay queued, in order, for the
    // first loop that has one.
    void dispatchDeferred();
    // Messages of the session's own wait for a loop with a handler; any thread, no lock.
    bool hasDeferred() const { return _deferredCount.load(std::memory_order_acquire) != 0; }
    // Work is left for the next loop call: input read and not dispatched, the session's own
    // messages for a handler, or bytes in the connection that may make no new edge (when
    // _unreadMayWait, the connection is looked at once, without waiting). processEvents() then
    // leaves get()'s descriptors ready with a new edge.
    bool workLeft();
    // Sends a ping numbered after the last one at now (_clock), with sentAt (the time of day,
    // as every time stamp on the wire) as its send time, recording it for its answer when it is
    // framed.
    void sendPing(Timestamp_t now, Timestamp_t sentAt);
    // Logs how often each summarised warning was counted and not logged yet (ClientImpIncoming);
    // dueOnly: only those whose last line is a period old or older.
    void reportRepeatedWarnings(bool dueOnly);
    // Every open count when no such report was made for a period, else those that are due.
    void reportOpenCounts();
    // The login answer arrived while unconnected: the login loop is over.
    bool loginAnswered() const { return _receivedConnectResponse && !isConnected(); }
    // The ping number after n: n + 1, wrapping to 0 where it would reach 2147483647.
    static SequenceID_t nextPingNumber(SequenceID_t n);
    // The length field of the frame header at head (its first two bytes, little-endian), and
    // whether a peer accepts it (ClientImpFraming.cpp).
    static size_t frameLength(const char* head);
    static bool acceptedLength(size_t length) {
        return length >= MIN_FRAME_LENGTH && length <= MAX_FRAME_LENGTH;
    }
    // Leaves the input buffer flipped and empty: nothing undecoded, nothing to keep.
    void discardInput();
    // The message of one frame's body (exactly length bytes), or null where
    // OXMessage::decodeMessage gives no message. Decodes into the message last decoded for the
    // type when nothing but _decoded holds it any more, so that a steady stream makes no message
    // per frame. The handle returned is the one kept in _decoded: valid until the next call.
    const ShpOXMessage* decodeBody(MsgType_t id, char* body, size_t length);

    // ---- set at construction, then read-only ----
    OXClient* const _parent;  // passed to every handler callback
    const std::string _username;
    const std::string _password;
    OXServer _servers[2];
    int _numServers;
    const size_t _bufferSize;
    const size_t _bufferMargin;
    // The wake-up pipe: the read end watched by the loop (and by an application's own loop,
    // through get()), non-blocking so that emptying it is one read that never waits.
    int _rpipe;
    int _wpipe;  // written by notifySelector from any thread; non-blocking

    // ---- settings: written by the setters without a lock, read by any thread ----
    std::atomic<bool> _useHeartbeat;
    std::atomic<Timestamp_t> _sleepTime;
    std::atomic<Timestamp_t> _timeoutTime;
    std::atomic<bool> _debugMessages;
    std::atomic<bool> _stickySubscriptions;
    std::atomic<bool> _clearSubscriptionsOnStop;

    // ---- receive lock: the event loop, one at a time; closing the connection ----
    mutable boost::recursive_mutex _recvlock;
    // Bytes read and not yet dispatched: flipped while a loop call runs, filling between calls,
    // when they are [_inputStart, position) (see closeInput).
    Orbanex::Buffer _inbuffer;
    size_t _inputStart = 0;
    // A batch completion whose callbacks a pass cut short: its message, and the next of its ids
    // to deliver. Delivered before any later frame. Empty otherwise.
    struct BatchRest {
        ShpOXMessage msg;
        size_t next = 0;
    };
    BatchRest _batchRest;
    // The work the current pass may still do; unbounded outside a pass.
    PassBudget _budget;
    // Bytes may wait in the connection that no read has taken and no new edge will announce:
    // the last read filled the input buffer, or a pass has not looked at the connection (it
    // had a backlog to dispatch) since the connection was last found empty.
    bool _unreadMayWait = false;
    // The wait for the login answer while a login runs; inactive otherwise, and with heartbeats
    // off (no time-out).
    LoginDeadline _login;
    // The clock of the loop's deadlines, time-outs and ping period, and of close()'s bound:
    // monotonic, so that a step of the wall clock neither stretches nor cuts them. Tests move it.
    WarningSummary::Clock _clock = &Orbanex::Timer::now;
    // What close() drops of the server's input.
    DroppedInput _dropped;
    // The last message decoded of each type that has arrived, reused by decodeBody. A handler
    // sees a record only during its call, so the next frame of the type may overwrite it.
    std::vector<std::pair<MsgType_t, ShpOXMessage>> _decoded;
    bool _decoding = false;  // decodeMessages() runs: its handlers hold a handle of _decoded
    // The connection as the loop reads it. Changed under both the receive lock and the send
    // lock, so either lock keeps it from being closed while it is used.
    int _rsock;
    bool _readIsSocket = true;  // else a pipe or another stream: read(), not recv()
    // The server being tried or in use; written by the connecting thread.
    int _currentServer;
    // run()'s reconnection pass is under way: descriptor pairs are not dialled.
    bool _redialling = false;
    ClientSessionID_t _sessionID;  // of the last accepted login
    // The loop's thread alone: ping numbering and times, the end of a login.
    SequenceID_t _lastReceivedSeqNo;
    SequenceID_t _lastSentSeqNo;
    boolean _logHeartbeatSeqMismatch;
    boolean _receivedConnectResponse;
    std::deque<PingTime> _pingTimeQueue;  // the last MAX_PING_TIMES, oldest first
    // When the last ping went out (_clock), whichever loop call sent it; 0 at the start of each
    // login.
    Timestamp_t _lastPing = 0;
    // The last MAX_PING_TIMES pings sent, oldest first, each until answered: an answer counts
    // for the round trip only when it names one of them by number and echoed send time.
    struct SentPing {
        SequenceID_t number;
        Timestamp_t sent;
    };
    std::deque<SentPing> _pingsSent;
    // The warnings a server's frames can draw, and the lines each connection logs once, each
    // kind summarised when it repeats: no stream of frames, and no stream of connections (a
    // server that accepts every login and drops it at once), can make the log (or standard
    // error) grow without bound. The loop's thread, but for writeFailed (the send lock).
    struct RepeatedWarnings {
        explicit RepeatedWarnings(WarningSummary::Clock c = &Orbanex::Timer::now)
            : clock(c),
              pingNumber(c),
              loginAnswer(c),
              feedNotKept(c),
              endOfStream(c),
              readFailed(c),
              writeFailed(c),
              resolveFailed(c),
              socketFailed(c),
              connectFailed(c),
              resubscribed(c),
              badLength(c),
              undecodable(c),
              partialFrame(c),
              closingDrop(c),
              orderNotFound(c),
              notKept(c),
              openCounts(c) {}
        WarningSummary::Clock clock;
        WarningSummary pingNumber;                      // an answer with an unexpected number
        WarningSummary loginAnswer;                     // a login answer while logged in
        std::map<MsgType_t, WarningSummary> unhandled;  // a type the session does not handle
        WarningSummary feedNotKept;    // a feed's sequence id forgotten beyond a bound
        WarningSummary endOfStream;    // the server ended the connection
        WarningSummary readFailed;     // reading the connection failed
        WarningSummary writeFailed;    // writing it failed
        WarningSummary resolveFailed;  // a host without an address
        WarningSummary socketFailed;   // no socket, or Nagle's algorithm not switched off
        WarningSummary connectFailed;  // the TCP connection failed or timed out
        WarningSummary resubscribed;   // sticky subscriptions sent again
        WarningSummary badLength;      // a frame length no peer sends
        WarningSummary undecodable;    // a frame that does not decode
        WarningSummary partialFrame;   // the connection ended inside a frame
        WarningSummary closingDrop;    // close() dropped input read from the server
        // The application's: a modification or cancellation of an unknown client order id
        // (the send lock), and a message of the session's own not kept (the deferred lock).
        WarningSummary orderNotFound;
        WarningSummary notKept;
        // The reports of every open count (close(), a failed connect()): at most one a period,
        // or an application closing or failing to connect again and again would log a count
        // line each time. The others report what is due, and the destructor the rest.
        WarningSummary openCounts;
    };
    RepeatedWarnings _warnings;
    // Signalled, with the receive lock, when run() returns.
    boost::condition_variable_any _condexit;

    // ---- deferred lock: messages the session made itself, waiting for the loop; held only to
    // queue one or take one off, never while one is handled ----
    boost::recursive_mutex _deferredlock;
    std::deque<ShpOXMessage> _deferred;
    // _deferred's size, written under the lock and read without it.
    std::atomic<size_t> _deferredCount{0};

    // ---- send lock: the output side and the order bookkeeping ----
    boost::mutex _sendlock;
    Orbanex::Buffer _outbuffer;  // frames not yet written, in order
    // The connection as frames are written to it (the same socket as _rsock in TCP mode).
    // Changed under both the receive lock and the send lock, so either lock is enough to read.
    int _wsock;
    bool _writeIsSocket = true;  // else a pipe or another stream: write(), not send()
    // OK, or the failure that dropped output of this connection: the stream the server reads
    // may end inside a frame, so nothing more is framed or written on it, the goodbye included.
    // startConnection() resets it.
    APIResult::Type _outputDropped = APIResult::OK;
    std::unique_ptr<IdAllocator> _orderIDs;  // made anew at every accepted login
    OrderMap _clOrdIDs;
    StickyMap _stickySubscriptionsMap;  // remembered subscribe requests

    // ---- run lock: the installed handler and the stop requests ----
    mutable boost::mutex _runlock;
    OXHandler* _handler;  // set while run() or processEvents() is active
    // The session's own stop (a failure, a refused login); a connection attempt clears it.
    boolean _stopRequested;
    // close() has said goodbye and is closing the connection: no request is framed any more and
    // no loop starts. Written under both the send lock and the run lock, read under either.
    boolean _closing = false;
    // The application's stop() while run() or processEvents() is active. Nothing but the start
    // of run() or processEvents() clears it, so no reconnection can drop it; when they return
    // it becomes an ordinary _stopRequested. isStopRequested() is either.
    boolean _applicationStop = false;
    // The thread inside the loop, or the one that last connected; none at first.
    std::thread::id _dispatchThreadID;

    // The result of the current login or loop. Failure paths on several threads record theirs
    // only while it is OK (recordFailure), so the first failure of a connection stands.
    std::atomic<APIResult::Type> _exitStatus;

    // ---- connect lock ----
    mutable boost::mutex _connectlock;
    boolean _connected;  // a login was accepted and the connection is open

    // ---- configuration lock: the feeds and markets the server configured ----
    mutable boost::mutex _cfglock;
    std::vector<APIFeed> _feeds;  // in the order their ids first arrived
    FeedIDMap _feedIDMap;
    // The market list of one configured feed, _feeds[feed].marketList, found without scanning
    // it: by id (the first market with the id, in list order) and by content (whether the list
    // holds a market equal to a given one, field for field). The list only grows, so a market
    // keeps its position; positions, not pointers, because _feeds moves as it grows.
    //
    // The first market of an id is recorded in one of two places. An id above every id before
    // it (a server's usual order) is appended to a vector that stays sorted, for one comparison,
    // and found by binary search. Any other id goes to a MarketIdTable. A market stored with
    // fields other than the first market of its id also goes to an ordered set of positions
    // compared by content: many contents under one id are not scanned either.
    //
    // Storing a market copies or moves a bounded number of elements, never a list of millions,
    // however many the server has configured (a reallocation of a list of millions holds up the
    // loop's pass for a second or more): the list and the vector grow through SpreadGrowth once
    // they are large, and the table moves its ids to a larger one a few at each id added.
    // Cost per market, beside the 72 bytes of its record (and its name's storage), and the
    // copies of up to the whole list (records and names) while it grows from three quarters
    // full to full: 8 bytes for an id in the vector (16 while it grows likewise), 16 to 48 for
    // an id in the table, a node of 48 bytes with the allocator's for a position in the set.
    class MarketIndex {
      public:
        static constexpr size_t NONE = MarketIdTable::NONE;

        // Indexes the market list of feeds[feed] as it is; feeds outlives the index.
        MarketIndex(const std::vector<APIFeed>& feeds, size_t feed);
        // Appends market to list, the indexed one, unless list holds a market equal to it,
        // field for field.
        void append(std::vector<APIMarket>& list, const APIMarket& market);
        // The position of the first market with marketID, or NONE.
        size_t first(MarketID_t marketID) const;

      private:
        // The first market of an id in the vector.
        struct First {
            First(MarketID_t id, uint32_t at) : marketID(id), position(at) {}
            MarketID_t marketID;
            uint32_t position;
        };
        // Orders positions (and markets) by the content of the markets at them.
        struct ByContent {
            typedef void is_transparent;
            const std::vector<APIFeed>* feeds;
            size_t feed;
            const APIMarket& at(size_t position) const;
            bool operator()(size_t a, size_t b) const { return at(a) < at(b); }
            bool operator()(size_t a, const APIMarket& b) const { return at(a) < b; }
            bool operator()(const APIMarket& a, size_t b) const { return a < at(b); }
        };
        // Records the market at position of list, after those before it.
        void record(const std::vector<APIMarket>& list, size_t position);
        // Appends market to list and records it as the first of its id.
        void appendFirst(std::vector<APIMarket>& list, const APIMarket& market);
        // Records position as the first market of marketID, an id not recorded yet.
        void addFirst(MarketID_t marketID, size_t position);
        // How the large lists grow; made for the first of them. Most feeds never need it, and
        // an index stays small: the indexes of thousands of feeds move as their vector grows.
        struct Spread {
            SpreadGrowth<First> ascending;
            SpreadGrowth<APIMarket> list;
        };

        // Appends x to v, which grows through SpreadGrowth once it is large (growth, made then).
        template <class T>
        void grow(std::vector<T>& v, const T& x, SpreadGrowth<T> Spread::*growth);

        std::vector<First> _ascending;          // ascending ids
        std::unique_ptr<Spread> _spread;        // see Spread
        std::unique_ptr<MarketIdTable> _table;  // the other ids; made for the first of them
        std::set<size_t, ByContent> _others;    // the other contents of an id
    };
    std::vector<MarketIndex> _marketIndexes;  // the index of _feeds[i]'s markets at i

    // ---- sequence lock: written by the loop, read by any thread ----
    mutable boost::mutex _seqlock;
    // The last sequence id per feed, kept across connections (see getSequenceID).
    KeptSequenceIDs _sequenceIDs;
    SequenceID_t _lastOrigFeedSequenceID;  // of the last drop copy

    // Last market-combination id given out; taken by any thread.
    std::atomic<BatchDefID_t> _batchDefID;

    // ---- running and closing a session (ClientImpRun.cpp) ----
  public:
    // The session's messages to handler on the calling thread until a stop, reconnecting after a
    // lost connection: onStart, then onDisconnect and onConnect around each reconnection, then
    // onStop. INVALID_PARAMETER for a null handler, NOT_CONNECTED (also once close() has claimed
    // the session), IS_RUNNING while a handler is installed; otherwise the result that ended
    // it: OK for a stop, BUFFER_FULL or PROTOCOL_ERROR (the connection left open for close()),
    // the failure of a reconnection, the loss of the connection when the application's stop was
    // pending, or NOT_CONNECTED when it came during a reconnection before a login was accepted;
    // BUFFER_FULL or PROTOCOL_ERROR at once while the last loop's ended so. The reconnection
    // dials TCP servers only: with none configured (descriptor pairs only) a lost connection is
    // closed and ends run() with its loss, without onDisconnect. A call reports only what
    // happens in it. Holds the receive lock throughout. An exception from a callback passes on,
    // the handler removed.
    APIResult::Type run(OXHandler* handler);
    // One pass of the loop, without waiting, with handler installed for the call only: what is
    // ready, up to MAX_CALLBACKS_PER_PASS callbacks (the rest waits, get()'s descriptors ready),
    // and a ping when one is due. No lifecycle callbacks, no reconnection, no time-out. The same
    // refusals as run(); otherwise the session's result, SOCKERR_CLOSED once for a connection
    // the server ended.
    APIResult::Type processEvents(OXHandler* handler);
    APIResult::Type run(OXHandler* handler, bool loop);
    // Waits until no run() or processEvents() is active; OK. NOT_IMPLEMENTED on the thread that
    // runs the loop (a callback) and on the thread that last connected until a loop has run
    // and returned on it.
    APIResult::Type join();
    // Says goodbye to the server and closes the connection once what was framed before the
    // goodbye, and the goodbye, are delivered (deliverAndClose): OK, or the reason they may not
    // be (TIMEOUT after the time-out period, SOCKERR_WRITING, SOCKERR_READING, or the failure
    // the connection had met when the goodbye could not be written), the connection closed in
    // every case. Once output was dropped (BUFFER_FULL, a failed write) it writes nothing, the
    // goodbye included, and returns the failure that dropped it, never OK. IS_RUNNING while
    // run() or processEvents() is active (on any thread); NOT_CONNECTED when not connected or
    // while another close() is at work. Never waits for a loop: whether a loop is active is
    // decided under the run lock, together with the claim that keeps any loop from starting
    // until the connection is closed; a run() or processEvents() that comes after that claim
    // returns NOT_CONNECTED. The goodbye is the last frame of the connection: a request that
    // has not framed its message by then returns NOT_CONNECTED. The client stays connected, and
    // the receive lock held, until the connection is closed. The rejections of the session's own
    // that wait for a loop stay queued for the first loop after the next connect() (the
    // destructor counts those that never get one).
    APIResult::Type close();

  private:
    // Removes the handler when run() or processEvents() ends, however it ends.
    class RunExit;
    // After a lost connection: onDisconnect, the connection closed, one pass over the servers,
    // onConnect. False when the pass failed (its result recorded) or when the application's
    // stop arrived meanwhile.
    bool reconnect(OXHandler* handler);
    boolean applicationStopRequested() const;

    // The thread that installed the handler (its callbacks, onStart included, run on it).
    std::thread::id _runThreadID;
};

template <class Status>
APIResult::Type ClientImp::recordFailureIn(Status& status, APIResult::Type result) {
    APIResult::Type standing = status.load();
    // Tried again for every value seen in between: a run() or processEvents() starting on
    // another thread may reset the status to OK after it was read, and a failure that gave up
    // then would report OK for a write whose output it dropped.
    while (standing == APIResult::OK || standing == APIResult::EXCEPTION_THROWN) {
        if (status.compare_exchange_strong(standing, result)) return result;
    }
    return standing;
}

}  // namespace ZURAV
