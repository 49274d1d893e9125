#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "api/ConfigMessage.h"
#include "client/ClientImp.h"
#include "common/OXAssert.h"

namespace ZURAV {

typedef boost::lock_guard<boost::mutex> Lock;

namespace {

constexpr size_t NOT_OURS = static_cast<size_t>(-1);

// The position in feeds of feed when feed is one of its elements; NOT_OURS for a feed of the
// application's own.
size_t positionIn(const std::vector<APIFeed>& feeds, const APIFeed& feed) {
    const std::less<const APIFeed*> before;
    if (feeds.empty() || before(&feed, feeds.data()) || !before(&feed, feeds.data() + feeds.size()))
        return NOT_OURS;
    return static_cast<size_t>(&feed - feeds.data());
}

}  // namespace

ClientImp::MarketIndex::MarketIndex(const std::vector<APIFeed>& feeds, size_t feed)
    : _others(ByContent{&feeds, feed}) {
    static_assert(std::is_nothrow_move_constructible<MarketIndex>::value,
                  "the indexes move, not copy, as their vector grows");
    const std::vector<APIMarket>& list = feeds[feed].marketList;
    for (size_t i = 0; i < list.size(); ++i) record(list, i);
}

const APIMarket& ClientImp::MarketIndex::ByContent::at(size_t position) const {
    return (*feeds)[feed].marketList[position];
}

size_t ClientImp::MarketIndex::first(MarketID_t marketID) const {
    // An id above the last ascending one never arrived: every other id came below it.
    if (_ascending.empty() || marketID > _ascending.back().marketID) return NONE;
    const std::vector<First>::const_iterator it =
        std::lower_bound(_ascending.begin(), _ascending.end(), marketID,
                         [](const First& f, MarketID_t id) { return f.marketID < id; });
    if (it->marketID == marketID) return it->position;
    return _table ? _table->find(marketID) : NONE;
}

template <class T>
void ClientImp::MarketIndex::grow(std::vector<T>& v, const T& x, SpreadGrowth<T> Spread::*growth) {
    if (!_spread && v.capacity() < SpreadGrowth<T>::FIRST_SPREAD) {
        v.push_back(x);  // as SpreadGrowth grows a list that is not large yet
        return;
    }
    if (!_spread) _spread.reset(new Spread);
    ((*_spread).*growth).append(v, x);
}

void ClientImp::MarketIndex::addFirst(MarketID_t marketID, size_t position) {
    // A list of 2^32 markets would take 288 GiB before its names: memory runs out first.
    OX_ASSERT(position < MarketIdTable::POSITIONS);
    if (_ascending.empty() || marketID > _ascending.back().marketID) {
        grow(_ascending, First(marketID, static_cast<uint32_t>(position)), &Spread::ascending);
        return;
    }
    if (!_table) _table.reset(new MarketIdTable);
    _table->add(marketID, position);
}

void ClientImp::MarketIndex::record(const std::vector<APIMarket>& list, size_t position) {
    const APIMarket& market = list[position];
    const size_t firstPosition = first(market.marketID);
    if (firstPosition == NONE) {
        addFirst(market.marketID, position);
    } else if (list[firstPosition] != market) {
        _others.insert(position);  // one position per content
    }
}

void ClientImp::MarketIndex::appendFirst(std::vector<APIMarket>& list, const APIMarket& market) {
    OX_ASSERT(list.size() < MarketIdTable::POSITIONS);
    grow(list, market, &Spread::list);
    addFirst(market.marketID, list.size() - 1);
}

void ClientImp::MarketIndex::append(std::vector<APIMarket>& list, const APIMarket& market) {
    // An id above every id recorded, a login's usual case, is new without a search.
    if (_ascending.empty() || market.marketID > _ascending.back().marketID) {
        appendFirst(list, market);
        return;
    }
    const size_t firstPosition = first(market.marketID);
    if (firstPosition == NONE) {
        appendFirst(list, market);
        return;
    }
    if (list[firstPosition] == market || _others.find(market) != _others.end()) return;
    grow(list, market, &Spread::list);
    _others.insert(list.size() - 1);
}

void ClientImp::handle(const ShpOXMessage&, const ConfigMessage& msg) {
    // Stored as the server sends it, however large, but counted against the loop's pass as one
    // unit a feed and a market: a server sending configuration without pause must not hold up
    // a stop or the pings.
    size_t units = msg.feedsList.size();
    for (const APIFeed& feed : msg.feedsList) units += feed.marketList.size();
    _budget.take(units);
    nameFeeds(msg.feedsList);  // under the sequence lock, never held with this one
    Lock lock(_cfglock);
    for (const APIFeed& feed : msg.feedsList) {
        const FeedIDMap::const_iterator known = _feedIDMap.find(feed.feedID);
        if (known == _feedIDMap.end()) {
            const size_t position = _feeds.size();
            _feeds.push_back(feed);
            try {
                // Its own list is kept as it came, a market listed twice included.
                _marketIndexes.emplace_back(_feeds, position);
            } catch (...) {
                _feeds.pop_back();  // the two lists stay parallel
                throw;
            }
            _feedIDMap[feed.feedID] = static_cast<int>(position);
        } else {
            // A known feed only brings more markets; its name and flags stay the first ones. A
            // market stored already, field for field, is not stored again: a server that sends
            // its configuration again and again must not grow the list without bound.
            const size_t position = static_cast<size_t>(known->second);
            std::vector<APIMarket>& markets = _feeds[position].marketList;
            MarketIndex& index = _marketIndexes[position];
            for (const APIMarket& market : feed.marketList) index.append(markets, market);
        }
    }
}

const APIFeed* ClientImp::getFeeds(int& n) {
    Lock lock(_cfglock);
    n = static_cast<int>(_feeds.size());
    return _feeds.empty() ? nullptr : &_feeds[0];
}

const APIFeed* ClientImp::getFeedByName(const char* name) {
    if (name == nullptr) return nullptr;
    Lock lock(_cfglock);
    for (const APIFeed& feed : _feeds) {
        if (feed.name == name) return &feed;
    }
    return nullptr;
}

const APIFeed* ClientImp::getFeedByID(FeedID_t feedID) {
    Lock lock(_cfglock);
    const FeedIDMap::const_iterator it = _feedIDMap.find(feedID);
    return it == _feedIDMap.end() ? nullptr : &_feeds[it->second];
}

const APIMarket* ClientImp::getMarketByName(const APIFeed& feed, const char* name) {
    if (name == nullptr) return nullptr;
    Lock lock(_cfglock);
    for (const APIMarket& market : feed.marketList) {
        if (market.name == name) return &market;
    }
    return nullptr;
}

const APIMarket* ClientImp::getMarketByID(const APIFeed& feed, MarketID_t marketID) {
    Lock lock(_cfglock);
    const size_t at = positionIn(_feeds, feed);
    if (at != NOT_OURS) {
        const size_t position = _marketIndexes[at].first(marketID);
        return position == MarketIndex::NONE ? nullptr : &feed.marketList[position];
    }
    // A copy of the application's: its list is not indexed.
    for (const APIMarket& market : feed.marketList) {
        if (market.marketID == marketID) return &market;
    }
    return nullptr;
}

ClientImp::FeedLookup ClientImp::lookupFeed(FeedID_t feedID, MarketID_t marketID) const {
    FeedLookup result;
    Lock lock(_cfglock);
    const FeedIDMap::const_iterator it = _feedIDMap.find(feedID);
    if (it == _feedIDMap.end()) return result;
    result.feed = true;
    result.flags = _feeds[it->second].flags;
    result.market = _marketIndexes[it->second].first(marketID) != MarketIndex::NONE;
    return result;
}

bool ClientImp::feedHasMarkets(FeedID_t feedID, const std::vector<MarketID_t>& marketIDs) const {
    Lock lock(_cfglock);
    const FeedIDMap::const_iterator it = _feedIDMap.find(feedID);
    if (it == _feedIDMap.end()) return false;
    if (_feeds[it->second].marketList.empty()) return false;
    const MarketIndex& index = _marketIndexes[it->second];
    return std::all_of(marketIDs.begin(), marketIDs.end(),
                       [&index](MarketID_t id) { return index.first(id) != MarketIndex::NONE; });
}

std::vector<FeedMarketID> ClientImp::marketDataMarkets() const {
    std::vector<FeedMarketID> result;
    Lock lock(_cfglock);
    for (const APIFeed& feed : _feeds) {
        if ((feed.flags & MARKET_DATA_FLAG) == 0) continue;
        for (const APIMarket& market : feed.marketList) {
            FeedMarketID id;
            id.marketID = market.marketID;
            id.feedID = market.feedID;
            result.push_back(id);
        }
    }
    return result;
}

std::vector<FeedID_t> ClientImp::sortedFeedIDs() const {
    std::vector<FeedID_t> ids;
    sortedFeedIDs(ids);
    return ids;
}

void ClientImp::sortedFeedIDs(std::vector<FeedID_t>& ids) const {
    ids.clear();
    Lock lock(_cfglock);
    ids.reserve(_feedIDMap.size());
    for (const FeedIDMap::value_type& feed : _feedIDMap) ids.push_back(feed.first);
}

void ClientImp::clearConfiguration() {
    Lock lock(_cfglock);
    _feeds.clear();
    _feedIDMap.clear();
    _marketIndexes.clear();
}

}  // namespace ZURAV
