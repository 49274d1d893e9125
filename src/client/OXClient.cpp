/*
 * A public facade. Each OXClient makes one ClientImp in its constructor, passing itself, and
 * forwards almost every call to it unchanged. Its lifetime is counted by _rc, which starts at 1
 * and deletes the object when release() takes it to zero; the destructor then deletes the
 * ClientImp. open() is the checked way to a connected client: it validates its arguments,
 * connects, and either returns the client or deletes it and throws. The submitOrder overloads all
 * reach one ClientImp call, filling the arguments they lack with OXFloat::NA or null.
 */
#include "client/OXClient.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "api/EnumSupport.h"
#include "client/ClientImp.h"
#include "logging/Log.h"

namespace ZURAV {

// The one-host form: the second host is null with port 0.
OXClient::OXClient(const char* username, const char* password, const char* hostname1, int port1)
    : OXClient(username, password, hostname1, port1, nullptr, 0) {}

OXClient::OXClient(const char* username, const char* password, const char* hostname1, int port1,
                   const char* hostname2, int port2)
    : imp(new ClientImp(this, username, password, hostname1, port1, hostname2, port2)), _rc(1) {}

OXClient::~OXClient() {
    // The ClientImp is made in the constructor and destroyed here with its OXClient.
    delete imp;
    imp = nullptr;
}

// Relaxed order is enough for an increment: the caller already holds a reference, so no deletion
// can depend on this one.
void OXClient::addref() { _rc.fetch_add(1, std::memory_order_relaxed); }

void OXClient::release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference;
    // acq_rel makes the other threads' writes visible to the thread that deletes.
    if (_rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

OXClient* OXClient::open(const char* username, const char* password, const char* hostname,
                         int port) {
    return open(username, password, hostname, port, nullptr, 0);
}

OXClient* OXClient::open(const char* username, const char* password, const char* hostname1,
                         int port1, const char* hostname2, int port2) {
    // Missing credentials or a missing first host give nullptr rather than an exception; the
    // second host may be null.
    if (username == nullptr || password == nullptr || hostname1 == nullptr) return nullptr;
    OXClient* const client = new OXClient(username, password, hostname1, port1, hostname2, port2);
    APIResult::Type result;
    try {
        // open() and connect() pass true; the run loop's redial passes false.
        result = client->imp->connect(true);
    } catch (...) {
        // An exception from connect() deletes the client before it propagates, so the caller never
        // holds one that was not connected.
        delete client;
        throw;
    }
    // The client comes back with its single reference.
    if (result == APIResult::OK) return client;
    delete client;
    const char* const name = APIResult::toString(result);
    // A failed connection deletes the client and throws; a result with no name gives a message
    // ending in an empty name.
    throw std::runtime_error(std::string("Error connecting: ") + (name != nullptr ? name : ""));
}

APIResult::Type OXClient::connect() { return imp->connect(true); }
APIResult::Type OXClient::stop() { return imp->stop(); }
Timestamp_t OXClient::getAveragePingTime() { return imp->getAveragePingTime(); }

void OXClient::setUseHeartbeat(bool use) { imp->setUseHeartbeat(use); }
void OXClient::setDebug(boolean debug) { imp->setDebug(debug); }
void OXClient::setStickySubscriptions(boolean sticky) { imp->setStickySubscriptions(sticky); }
void OXClient::setStickySubscriptions(boolean sticky, boolean clearSubscriptionsOnStop) {
    imp->setStickySubscriptions(sticky, clearSubscriptionsOnStop);
}

boolean OXClient::isConnected() { return imp->isConnected(); }
boolean OXClient::isRunning() { return imp->isRunning(); }
void OXClient::get(int& fd1, int& fd2) const { imp->get(fd1, fd2); }
const char* OXClient::getSignature() { return imp->getSignature(); }
SequenceID_t OXClient::getSequenceID(FeedID_t feedID) { return imp->getSequenceID(feedID); }
SequenceID_t OXClient::getOrigFeedSequenceID() { return imp->getOrigFeedSequenceID(); }

APIResult::Type OXClient::setlog(const char* directory, bool enable) {
    // Without the library's start-up there is no log manager: the refusal would otherwise look
    // like an unwritable directory, and nothing could be logged about it.
    if (Orbanex::LogManager::instance() == nullptr) {
        std::fprintf(stderr, "OXClient::setlog: logging is not started: %s\n",
                     EnumSupport::NOT_INITIALIZED);
    }
    // The warning does not stop the call: ClientImp::setlog still runs and its result is returned.
    return ClientImp::setlog(directory, enable);
}

// Messages without a level are logged at LOGINFO.
void OXClient::log(const char* message) { imp->log(message, LogLevel::LOGINFO); }
void OXClient::log(const char* message, LogLevel::Type level) { imp->log(message, level); }

const APIFeed* OXClient::getFeeds(int& n) { return imp->getFeeds(n); }
const APIFeed* OXClient::getFeedByName(const char* name) { return imp->getFeedByName(name); }
const APIFeed* OXClient::getFeedByID(FeedID_t feedID) { return imp->getFeedByID(feedID); }
const APIMarket* OXClient::getMarketByName(const APIFeed& feed, const char* name) {
    return imp->getMarketByName(feed, name);
}
const APIMarket* OXClient::getMarketByID(const APIFeed& feed, MarketID_t marketID) {
    return imp->getMarketByID(feed, marketID);
}

typedef std::pair<APIResult::Type, OrderID_t> OrderResult;

OrderResult OXClient::submitOrder(const char* clOrdID, FeedID_t feedID, MarketID_t marketID,
                                  Side::Type side, const OXFloat& amount, const OXFloat& price,
                                  OrderType::Type ordType, TimeInForce::Type tif) {
    // The short form: no stop price or shown amount (OXFloat::NA), no parameters and no quote id.
    return imp->submitOrder(clOrdID, feedID, marketID, side, amount, price, OXFloat::NA,
                            OXFloat::NA, ordType, tif, nullptr, nullptr);
}
OrderResult OXClient::submitOrder(const char* clOrdID, FeedID_t feedID, MarketID_t marketID,
                                  Side::Type side, const OXFloat& amount, const OXFloat& price,
                                  const OXFloat& stopPrice, const OXFloat& maxShowAmt,
                                  OrderType::Type ordType, TimeInForce::Type tif) {
    return imp->submitOrder(clOrdID, feedID, marketID, side, amount, price, stopPrice, maxShowAmt,
                            ordType, tif, nullptr, nullptr);
}
OrderResult OXClient::submitOrder(const char* clOrdID, FeedID_t feedID, MarketID_t marketID,
                                  Side::Type side, const OXFloat& amount, const OXFloat& price,
                                  const OXFloat& stopPrice, const OXFloat& maxShowAmt,
                                  OrderType::Type ordType, TimeInForce::Type tif,
                                  const char* quoteID) {
    // Quote id with null parameters; the next overload passes parameters with a null quote id, so
    // no overload sends both.
    return imp->submitOrder(clOrdID, feedID, marketID, side, amount, price, stopPrice, maxShowAmt,
                            ordType, tif, nullptr, quoteID);
}
OrderResult OXClient::submitOrder(const char* clOrdID, FeedID_t feedID, MarketID_t marketID,
                                  Side::Type side, const OXFloat& amount, const OXFloat& price,
                                  const OXFloat& stopPrice, const OXFloat& maxShowAmt,
                                  OrderType::Type ordType, TimeInForce::Type tif,
                                  const Parameters* parameters) {
    return imp->submitOrder(clOrdID, feedID, marketID, side, amount, price, stopPrice, maxShowAmt,
                            ordType, tif, parameters, nullptr);
}
OrderResult OXClient::modifyOrder(const char* clOrdID, const char* clNewID, const OXFloat& amount,
                                  const OXFloat& price) {
    return imp->modifyOrder(clOrdID, clNewID, amount, price);
}
APIResult::Type OXClient::cancelOrder(const char* cxlID, const char* clOrdID) {
    return imp->cancelOrder(cxlID, clOrdID);
}
APIResult::Type OXClient::cancelOrder(const char* cxlID, OrderID_t orderID) {
    return imp->cancelOrder(cxlID, orderID);
}
APIResult::Type OXClient::cancelAll(FeedID_t feedID, const char* cxlID) {
    return imp->cancelAll(feedID, cxlID);
}
APIResult::Type OXClient::cancelAll(const char* cxlID) { return imp->cancelAll(cxlID); }

APIResult::Type OXClient::subscribeMD(FeedID_t feedID, MarketID_t marketID,
                                      const std::string& clSubID) {
    return imp->subscribeMD(feedID, marketID, clSubID);
}
APIResult::Type OXClient::subscribeMD(FeedID_t feedID, MarketID_t marketID) {
    // Without clSubID the call reaches a ClientImp overload of its own rather than a default id.
    return imp->subscribeMD(feedID, marketID);
}
APIResult::Type OXClient::subscribeOF(FeedID_t feedID, const std::string& clSubID) {
    return imp->subscribeOF(feedID, clSubID);
}
APIResult::Type OXClient::subscribeOF(FeedID_t feedID) { return imp->subscribeOF(feedID); }
APIResult::Type OXClient::subscribeAllMD() { return imp->subscribeAllMD(); }
APIResult::Type OXClient::unsubscribeMD(FeedID_t feedID, MarketID_t marketID,
                                        const std::string& clSubID) {
    return imp->unsubscribeMD(feedID, marketID, clSubID);
}
APIResult::Type OXClient::unsubscribeMD(FeedID_t feedID, MarketID_t marketID) {
    return imp->unsubscribeMD(feedID, marketID);
}
APIResult::Type OXClient::unsubscribeOF(FeedID_t feedID, const std::string& clSubID) {
    return imp->unsubscribeOF(feedID, clSubID);
}
APIResult::Type OXClient::unsubscribeOF(FeedID_t feedID) { return imp->unsubscribeOF(feedID); }
APIResult::Type OXClient::unsubscribeAll() { return imp->unsubscribeAll(); }
APIResult::Type OXClient::replay(FeedID_t feedID, SequenceID_t fromSequenceID,
                                 SequenceID_t toSequenceID) {
    return imp->replay(feedID, fromSequenceID, toSequenceID);
}
APIResult::Type OXClient::requestSnapshot(FeedID_t feedID, MarketID_t marketID) {
    return imp->requestSnapshot(feedID, marketID);
}
std::pair<APIResult::Type, int> OXClient::registerMarketComb(FeedID_t feedID, MarketID_t* marketIds,
                                                             int nmarkets) {
    return imp->registerMarketComb(feedID, marketIds, nmarkets);
}
APIResult::Type OXClient::unregisterMarketComb(int batchDefID) {
    return imp->unregisterMarketComb(batchDefID);
}
void OXClient::test(APITest::Type test) { imp->requestTest(test); }

// run() loops, redialling after a lost connection where it can, and calls onStart and onStop;
// processEvents() makes one pass with neither. Both refuse a null handler with INVALID_PARAMETER,
// and either returns IS_RUNNING while the other holds a handler.
APIResult::Type OXClient::run(OXHandler* handler) { return imp->run(handler); }
APIResult::Type OXClient::processEvents(OXHandler* handler) { return imp->processEvents(handler); }
APIResult::Type OXClient::join() { return imp->join(); }
// wait() is join() under another name: from the loop's own thread it returns NOT_IMPLEMENTED
// instead of waiting for itself.
APIResult::Type OXClient::wait() { return imp->join(); }
// Refused with IS_RUNNING while run() or processEvents() holds a handler, and with NOT_CONNECTED
// when already closing or not connected.
APIResult::Type OXClient::close() { return imp->close(); }

}  // namespace ZURAV
