/*
 * Checks how ClientImp stores the feeds and markets that configuration messages bring, and how its
 * lookups answer from that store, without ever connecting. Each test builds APIFeed and APIMarket
 * records with the helpers below. It hands them to the client through configure(), which
 * dispatches a ConfigMessage as if it had just arrived, and then reads the result back through the
 * client's feed and market lookups. What the messages bring accumulates across configure() calls
 * within a test until clearConfiguration() empties it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "api/ConfigMessage.h"
#include "client/ClientImp.h"

namespace {

using namespace ZURAV;

// Builds a market of the given feed. An empty name becomes "M" plus the id, so market(6, 3) is
// named "M6", and two calls with the same arguments give the same content, which the tests rely on
// when sending a market again.
APIMarket market(MarketID_t id, FeedID_t feedID, const std::string& name = "") {
    APIMarket m;
    m.marketID = id;
    m.feedID = feedID;
    m.name = name.empty() ? "M" + std::to_string(id) : name;
    return m;
}

// Builds a feed whose exchange name is "X" plus its name and whose markets, one per listed id,
// each carry this feed's id; feed(3, "three", 4, {1, 2}) holds markets M1 and M2 of feed 3.
APIFeed feed(FeedID_t id, const std::string& name, FeedFlags_t flags,
             std::initializer_list<MarketID_t> markets = {}) {
    APIFeed f;
    f.feedID = id;
    f.name = name;
    f.exchangeName = "X" + name;
    f.flags = flags;
    for (MarketID_t m : markets) f.marketList.push_back(market(m, id));
    return f;
}

// A market as "id name minIncrement", the fields these tests tell markets apart by. Markets are
// compared in this form: printing a record needs the library's initialisation.
std::vector<std::string> described(const std::vector<APIMarket>& markets) {
    std::vector<std::string> texts;
    for (const APIMarket& m : markets) {
        texts.push_back(std::to_string(m.marketID) + " " + m.name + " " +
                        std::to_string(m.minIncrement.toInt()));
    }
    return texts;
}

class ClientImpConfig : public testing::Test {
  protected:
    // Dispatches the feeds as a ConfigMessage the client has just received. The message is wrapped
    // in sm before its list is filled, and both the wrapper and the raw pointer go to
    // dispatchMessage with the message id.
    void configure(std::vector<APIFeed> feeds) {
        ConfigMessage* msg = new ConfigMessage();
        const ShpOXMessage sm(msg);
        msg->feedsList = std::move(feeds);
        client.dispatchMessage(sm, msg, ConfigMessage::ID);
    }
    // The ids from getFeeds() in stored order; n starts at -1, so the loop reads nothing unless
    // getFeeds sets the count.
    std::vector<FeedID_t> feedOrder() {
        int n = -1;
        const APIFeed* feeds = client.getFeeds(n);
        std::vector<FeedID_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(feeds[i].feedID);
        return ids;
    }

    // A client that is never connected in these tests: it only receives configuration through
    // dispatchMessage and answers lookups.
    ClientImp client{nullptr, "user", "password", "localhost", 1, nullptr, 0};
};

// Before any configuration every lookup answers empty: a null array with a count of 0, null feeds
// for ids 0, 1 and -1 and for the empty name, and a lookupFeed result with no feed.
TEST_F(ClientImpConfig, NothingIsKnownBeforeTheFirstConfiguration) {
    int n = -1;
    EXPECT_EQ(client.getFeeds(n), nullptr);
    EXPECT_EQ(n, 0);
    for (FeedID_t id : {0, 1, -1}) EXPECT_EQ(client.getFeedByID(id), nullptr);
    EXPECT_EQ(client.getFeedByName(""), nullptr);
    EXPECT_TRUE(client.sortedFeedIDs().empty());
    EXPECT_FALSE(client.lookupFeed(0, 0).feed);
}

// Two messages bring 12 and 3, then 7: getFeeds keeps that order, while sortedFeedIDs gives 3, 7,
// 12.
TEST_F(ClientImpConfig, FeedsKeepTheirArrivalOrderWhileTheIdListIsAscending) {
    configure({feed(12, "twelve", 2), feed(3, "three", 4)});
    configure({feed(7, "seven", 6)});
    EXPECT_EQ(feedOrder(), (std::vector<FeedID_t>{12, 3, 7}));
    EXPECT_EQ(client.sortedFeedIDs(), (std::vector<FeedID_t>{3, 7, 12}));
    ASSERT_NE(client.getFeedByID(3), nullptr);
    EXPECT_EQ(client.getFeedByID(3)->name, "three");
    EXPECT_EQ(client.getFeedByID(3)->exchangeName, "Xthree");
    EXPECT_EQ(client.getFeedByID(8), nullptr);
}

// Feed 3 sent again as "renamed" with flags 2 keeps "three" and 4. Its markets 10 and 11 are
// appended after market 1, giving three, and the new name finds no feed.
TEST_F(ClientImpConfig, AKnownFeedOnlyGainsMarketsAndKeepsItsFirstNameAndFlags) {
    configure({feed(12, "twelve", 2), feed(3, "three", 4, {1}), feed(7, "seven", 6)});
    configure({feed(3, "renamed", 2, {10, 11})});

    EXPECT_EQ(feedOrder(), (std::vector<FeedID_t>{12, 3, 7}));
    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->name, "three");
    EXPECT_EQ(three->flags, 4);
    ASSERT_EQ(three->marketList.size(), 3u);
    EXPECT_EQ(three->marketList[1].marketID, 10);
    EXPECT_EQ(three->marketList[2].marketID, 11);
    EXPECT_EQ(client.getFeedByName("renamed"), nullptr);
}

// A market whose content is already stored is not added again, however often it comes. The last
// message keeps id 2 but changes the name, and that counts as new content.
TEST_F(ClientImpConfig, AConfigurationSentAgainAndAgainStoresEachMarketOnce) {
    configure({feed(3, "three", 4, {1, 2})});
    for (int i = 0; i < 1000; ++i) configure({feed(3, "three", 4, {1, 2})});
    APIFeed changed = feed(3, "three", 4, {2});
    changed.marketList[0].name = "two renamed";
    configure({changed});

    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->marketList.size(), 3u);  // a market that differs is still added
    EXPECT_EQ(three->marketList[0].marketID, 1);
    EXPECT_EQ(three->marketList[1].marketID, 2);
    EXPECT_EQ(three->marketList[2].name, "two renamed");
}

// The first list is stored as it came, with a twice. The second adds only c, once, though it lists
// c twice. The third adds otherIncrement, whose minIncrement alone differs from a, once. Lookups
// by id return the first stored match: index 0 for 5 and index 3 for 6.
TEST_F(ClientImpConfig, EachContentOfAMarketIsStoredOnceWhicheverMessageBroughtItFirst) {
    const APIMarket a = market(5, 3, "a"), b = market(5, 3, "b"), c = market(5, 3, "c");
    const APIMarket six = market(6, 3);
    APIFeed first = feed(3, "three", 4);
    first.marketList = {a, a, b, six};  // a new feed's list is kept as it comes
    configure({first});
    APIFeed again = feed(3, "three", 4);
    again.marketList = {six, b, c, a, c, b};
    configure({again});
    APIMarket otherIncrement = a;
    otherIncrement.minIncrement = OXFloat(int64_t{5});
    APIFeed last = feed(3, "three", 4);
    last.marketList = {otherIncrement, a, otherIncrement};
    configure({last});

    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(described(three->marketList), described({a, a, b, six, c, otherIncrement}));
    EXPECT_EQ(client.getMarketByID(*three, 5), &three->marketList[0]);
    EXPECT_EQ(client.getMarketByID(*three, 6), &three->marketList[3]);
}

// 600 markets share id 1 and differ in name and bigIncrement; the store must tell each content
// apart from all the others under the one id.
TEST_F(ClientImpConfig, ManyContentsUnderOneIdAreEachRecognisedWhenSentAgain) {
    const int contents = 600;
    std::vector<APIMarket> variants;
    for (int k = 0; k < contents; ++k) {
        APIMarket m = market(1, 3, "v" + std::to_string(k));
        m.bigIncrement = OXFloat(int64_t{k % 7});  // contents that differ in more than one field
        variants.push_back(m);
    }
    APIFeed first = feed(3, "three", 4);
    first.marketList.assign(variants.begin(), variants.begin() + contents / 2);
    configure({first});
    APIFeed all = feed(3, "three", 4);
    // Sent in reverse, 599 down to 0: the 300 unseen contents are appended in that order, and
    // sending the message again adds nothing.
    all.marketList.assign(variants.rbegin(), variants.rend());
    configure({all});
    configure({all});

    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    // The first half as it came, then the second half in the order of the message that added it.
    std::vector<APIMarket> expected(variants.begin(), variants.begin() + contents / 2);
    expected.insert(expected.end(), variants.rbegin(), variants.rbegin() + contents / 2);
    EXPECT_EQ(described(three->marketList), described(expected));
    EXPECT_EQ(client.getMarketByID(*three, 1), &three->marketList[0]);
}

TEST_F(ClientImpConfig, EveryStoredIdIsFoundAndNoOtherInWhateverOrderTheIdsCame) {
    // Ids that arrive in ascending order, then below the highest one so far: in descending
    // order with their low 16 bits alike, in no order (and twice), the extremes of the type.
    std::vector<MarketID_t> ids = {100, 200};
    for (MarketID_t k = 300; k < 2000; ++k) ids.push_back(k);
    for (MarketID_t k = 1500; k > 0; --k) ids.push_back(k * 65536 + 50);
    // k = 0 and k = 1499 both give -1, which the extremes list holds again, so ids has duplicates
    // and unique is shorter.
    for (MarketID_t k = 0; k < 1500; ++k) ids.push_back(-(k * 7919 % 1499) * 1024 - 1);
    for (MarketID_t id : {INT32_MIN, INT32_MAX, 0, -1, 1}) ids.push_back(id);
    // The first message creates feed 3 with 100 and 200. The rest follow in messages of up to 700
    // markets each, so later ids arrive below ones already stored.
    configure({feed(3, "three", 4, {ids[0], ids[1]})});
    for (size_t from = 2; from < ids.size(); from += 700) {
        APIFeed part = feed(3, "three", 4);
        for (size_t i = from; i < std::min(ids.size(), from + 700); ++i)
            part.marketList.push_back(market(ids[i], 3));
        configure({part});
    }
    std::vector<MarketID_t> unique = ids;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    // Duplicate ids carry identical content, so each is stored once and the list holds exactly the
    // distinct ids.
    ASSERT_EQ(three->marketList.size(), unique.size());
    EXPECT_TRUE(client.feedHasMarkets(3, unique));
    for (MarketID_t id : unique) {
        SCOPED_TRACE(testing::Message() << "market " << id);
        EXPECT_TRUE(client.lookupFeed(3, id).market);
        const APIMarket* found = client.getMarketByID(*three, id);
        EXPECT_NE(found, nullptr);
        if (found != nullptr) {
            EXPECT_EQ(found->marketID, id);
        }
    }
    // The absent ids sit next to stored ones: 2000 just past the ascending run, 150 and 299 in
    // gaps, one above the highest id of the 65536 series, 50 with that series' low bits, and -2, 2
    // and INT32_MAX - 1 beside the extremes. One absent id makes feedHasMarkets false even beside
    // the stored 100.
    for (MarketID_t absent : {2000, 150, 299, 1500 * 65536 + 51, 50, -2, 2, INT32_MAX - 1}) {
        SCOPED_TRACE(testing::Message() << "absent market " << absent);
        EXPECT_FALSE(client.lookupFeed(3, absent).market);
        EXPECT_EQ(client.getMarketByID(*three, absent), nullptr);
        EXPECT_FALSE(client.feedHasMarkets(3, {100, absent}));
    }

    // Sending every id again, duplicates included, leaves the count unchanged.
    APIFeed again = feed(3, "three", 4);
    for (MarketID_t id : ids) again.marketList.push_back(market(id, 3));
    configure({again});
    EXPECT_EQ(client.getFeedByID(3)->marketList.size(), unique.size());
}

// getMarketByID searches the feed it is given. Here it searches the copy, whose "five" was erased,
// so id 5 finds "five again" at the copy's index 0. Clearing the copy leaves the client's own feed
// untouched.
TEST_F(ClientImpConfig, AMarketLookupInACopyOfAFeedAnswersFromTheCopy) {
    APIFeed first = feed(3, "three", 4);
    first.marketList = {market(5, 3, "five"), market(5, 3, "five again"), market(6, 3)};
    configure({first});
    APIFeed copy = *client.getFeedByID(3);
    copy.marketList.erase(copy.marketList.begin());

    EXPECT_EQ(client.getMarketByID(copy, 5), &copy.marketList[0]);
    EXPECT_EQ(client.getMarketByID(copy, 6), &copy.marketList[1]);
    copy.marketList.clear();
    EXPECT_EQ(client.getMarketByID(copy, 5), nullptr);
    const APIFeed* ours = client.getFeedByID(3);
    EXPECT_EQ(client.getMarketByID(*ours, 5), &ours->marketList[0]);
}

// After clearConfiguration, feed 4 stands first and 3 second, each with only its new markets. Then
// {1, 9} adds 1 after the stored 9, while 7 and 2 from before the clear are gone.
TEST_F(ClientImpConfig, AfterClearingAFeedIsIndexedAnewWhereverItNowStands) {
    configure({feed(3, "three", 4, {1, 2}), feed(4, "four", 4, {7})});
    client.clearConfiguration();
    configure({feed(4, "four", 4, {8}), feed(3, "three", 4, {9})});
    configure({feed(3, "three", 4, {1, 9})});

    EXPECT_FALSE(client.lookupFeed(4, 7).market);
    EXPECT_TRUE(client.lookupFeed(4, 8).market);
    EXPECT_FALSE(client.lookupFeed(3, 2).market);
    const APIFeed* three = client.getFeedByID(3);
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->marketList.size(), 2u);  // 1 is new again; 9 is stored
    EXPECT_EQ(client.getMarketByID(*three, 1), &three->marketList[1]);
    EXPECT_EQ(client.getMarketByID(*three, 9), &three->marketList[0]);
}

// Two feeds share the name "same", and feed 1 has two markets with id 5. Each lookup returns the
// first match in stored order. Market names match exactly, so "Five" finds nothing.
TEST_F(ClientImpConfig, LookupsReturnTheFirstMatchInConfigurationOrder) {
    APIFeed first = feed(1, "same", 2);
    first.marketList = {market(5, 1, "five"), market(5, 1, "five again"), market(6, 1, "six")};
    configure({first, feed(2, "same", 4, {5})});

    const APIFeed* byName = client.getFeedByName("same");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->feedID, 1);

    const APIMarket* five = client.getMarketByID(*byName, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five, &byName->marketList[0]);
    EXPECT_EQ(client.getMarketByName(*byName, "five again"), &byName->marketList[1]);
    EXPECT_EQ(client.getMarketByName(*byName, "six"), &byName->marketList[2]);
    EXPECT_EQ(client.getMarketByName(*byName, "Five"), nullptr);
    EXPECT_EQ(client.getMarketByID(*byName, 7), nullptr);
    // A null name finds nothing rather than being read.
    EXPECT_EQ(client.getFeedByName(nullptr), nullptr);
    EXPECT_EQ(client.getMarketByName(*byName, nullptr), nullptr);
}

// Clearing empties the count and every lookup, and the next feed starts a new order of its own.
TEST_F(ClientImpConfig, ClearingForgetsEveryFeed) {
    configure({feed(3, "three", 6, {1})});
    client.clearConfiguration();
    int n = -1;
    client.getFeeds(n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(client.getFeedByID(3), nullptr);
    EXPECT_FALSE(client.lookupFeed(3, 1).feed);
    EXPECT_TRUE(client.sortedFeedIDs().empty());

    configure({feed(4, "four", 2)});
    EXPECT_EQ(feedOrder(), (std::vector<FeedID_t>{4}));
}

// lookupFeed returns whether the feed and the market were found, along with the feed's flags,
// which are 0 for the unknown feed 5. Market 0 is an ordinary id here, and feed 4 has no markets.
TEST_F(ClientImpConfig, TheSessionsLookupReturnsFeedMarketAndFlagsAsValues) {
    configure({feed(3, "three", 6, {10, 0}), feed(4, "four", 0)});
    struct Case {
        FeedID_t feed;
        MarketID_t market;
        bool feedFound;
        bool marketFound;
        FeedFlags_t flags;
    };
    const Case cases[] = {
        {3, 10, true, true, 6},  {3, 0, true, true, 6},    {3, 11, true, false, 6},
        {4, 10, true, false, 0}, {5, 10, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "feed " << c.feed << " market " << c.market);
        const ClientImp::FeedLookup found = client.lookupFeed(c.feed, c.market);
        EXPECT_EQ(found.feed, c.feedFound);
        EXPECT_EQ(found.market, c.marketFound);
        EXPECT_EQ(found.flags, c.flags);
    }
}

// Every given id must be among the feed's markets. An unknown feed gives false, and so does an
// empty list asked of a feed without markets.
TEST_F(ClientImpConfig, AFeedHasMarketsOnlyWhenEveryGivenIdIsOneOfThem) {
    APIFeed twice = feed(2, "twice", 2);
    twice.marketList = {market(5, 2), market(5, 2)};
    configure({feed(1, "one", 2, {5, 6, 7}), twice, feed(3, "bare", 2)});
    struct Case {
        FeedID_t feed;
        std::vector<MarketID_t> ids;
        bool expected;
    };
    const Case cases[] = {
        {1, {5}, true},
        {1, {7, 5, 6}, true},
        {1, {5, 8}, false},
        {9, {5}, false},  // unknown feed
        {3, {}, false},   // a feed without markets
        // A market listed twice does not stand in for an id the feed lacks.
        {2, {5, 9}, false},
        {2, {5, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "feed " << c.feed << ", " << c.ids.size() << " ids");
        EXPECT_EQ(client.feedHasMarkets(c.feed, c.ids), c.expected);
    }
}

// Only feeds whose flags include 2 contribute, so feed 2 with flags 4 does not. Entries come in
// feed order, then market order. Each names the market's own feedID, so market 8 appears under 77
// though feed 9 holds it.
TEST_F(ClientImpConfig, MarketDataMarketsAreThoseOfMarketDataFeedsInOrder) {
    APIFeed md = feed(9, "md", 2 | 4, {3, 1});
    md.marketList.push_back(market(8, 77));  // named by the market's own feed id
    configure({feed(2, "trading", 4, {4}), md, feed(5, "md2", 2, {6})});

    std::vector<std::pair<FeedID_t, MarketID_t>> got;
    for (const FeedMarketID& id : client.marketDataMarkets()) {
        got.push_back(std::make_pair(id.feedID, id.marketID));
    }
    EXPECT_EQ(got, (std::vector<std::pair<FeedID_t, MarketID_t>>{{9, 3}, {9, 1}, {77, 8}, {5, 6}}));
}

}  // namespace
