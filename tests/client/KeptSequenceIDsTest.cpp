#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "client/KeptSequenceIDs.h"

namespace {

using ZURAV::FeedID_t;
using ZURAV::KeptSequenceIDs;
using ZURAV::SequenceID_t;

const size_t OTHERS = KeptSequenceIDs::MAX_OTHER_FEEDS;
const size_t LOGIN = KeptSequenceIDs::MAX_LOGIN_FEEDS;
const FeedID_t F = 5000000;  // the feed whose id must be kept
const FeedID_t G = 6000000;  // another configured feed

// The calls as a session makes them, counting the feeds forgotten.
struct Session {
    // A login from its attempt to its end, during() happening in between.
    void login(const std::function<void()>& during) {
        add(ids.loginStarted());
        during();
        add(ids.loginEnded());
    }
    // The server states feed's last sequence id (at a login, say).
    void state(FeedID_t feed, SequenceID_t id) { add(ids.keep(feed, id, true)); }
    // Reports of n feeds that no configuration names, from feed `from` on, each at 7.
    void others(FeedID_t from, size_t n) {
        for (size_t i = 0; i < n; ++i) add(ids.keep(from + static_cast<FeedID_t>(i), 7, false));
    }
    // One configuration message naming feeds.
    void configure(std::initializer_list<FeedID_t> feeds) {
        for (FeedID_t f : feeds) ids.configured(f);
    }
    void add(const KeptSequenceIDs::Forgotten& f) {
        forgotten += f.count;
        if (f.count != 0) {
            EXPECT_TRUE(f.bound == OTHERS || f.bound == LOGIN);
        }
    }

    KeptSequenceIDs ids;
    size_t forgotten = 0;
};

// The orders a login's statements, its configuration and the reports can come in: a configured
// feed keeps its id whatever the server names before, between or after; the others are bounded.
TEST(KeptSequenceIDs, AConfiguredFeedKeepsItsIdInEveryOrderAndOnlyOthersAreBounded) {
    const struct Row {
        const char* name;
        std::function<void(Session&)> script;
        std::vector<std::pair<FeedID_t, SequenceID_t>> expected;
        size_t kept;       // feeds with an id
        size_t forgotten;  // as the calls reported
    } rows[] = {
        {"stated, 1,024 others, then configured",
         [](Session& s) {
             s.login([&] {
                 s.state(F, 42);
                 s.others(1, OTHERS);
                 s.configure({F});
             });
         },
         {{F, 42}, {1, 7}, {OTHERS, 7}},
         OTHERS + 1,
         0},
        {"1,024 others, stated, then configured",
         [](Session& s) {
             s.login([&] {
                 s.others(1, OTHERS);
                 s.state(F, 42);
                 s.configure({F});
             });
         },
         {{F, 42}, {1, 7}},
         OTHERS + 1,
         0},
        {"configured, 1,024 others, then stated",
         [](Session& s) {
             s.login([&] {
                 s.configure({F});
                 s.others(1, OTHERS);
                 s.state(F, 42);
             });
         },
         {{F, 42}, {1, 7}},
         OTHERS + 1,
         0},
        {"stated, then configured in two messages with 2,048 others between",
         [](Session& s) {
             s.login([&] {
                 s.state(F, 42);
                 s.others(1, OTHERS);
                 s.configure({G});
                 s.others(OTHERS + 1, OTHERS);
                 s.configure({F});
             });
         },
         {{F, 42}, {G, -2}, {OTHERS, -2}, {OTHERS + 1, 7}},
         OTHERS + 1,
         OTHERS},
        {"configured at the first login only, 1,100 others after a login that configures another",
         [](Session& s) {
             s.login([&] {
                 s.configure({F});
                 s.state(F, 42);
             });
             s.login([&] { s.configure({G}); });
             s.others(1, 1100);
             s.login([&] { s.configure({F}); });
         },
         {{F, 42}, {76, -2}, {77, 7}, {1100, 7}},
         OTHERS + 1,
         1100 - OTHERS},
        {"stated outside any configuration, then 1,024 others",
         [](Session& s) {
             s.login([&] { s.state(F, 42); });
             s.others(1, OTHERS);
         },
         {{F, -2}, {1, 7}},
         OTHERS,
         1},
        {"an other stated again at a login comes in as the newest",
         [](Session& s) {
             s.others(1, OTHERS);
             s.login([&] { s.state(1, 9); });
             s.others(OTHERS + 1, 1);
         },
         {{1, 9}, {2, -2}, {3, 7}},
         OTHERS,
         1},
        {"a flood of 100,000 others outside a login",
         [](Session& s) {
             s.configure({F});
             s.others(1, 100000);
         },
         {{F, -2}, {100000 - OTHERS, -2}, {100000 - OTHERS + 1, 7}, {100000, 7}},
         OTHERS,
         100000 - OTHERS},
        {"a login stating more than its bound",
         [](Session& s) {
             s.login([&] {
                 s.others(1, LOGIN + 1);
                 s.state(F, 42);
                 s.configure({F});
             });
         },
         {{F, 42}, {1, -2}, {LOGIN + 1, 7}},
         OTHERS + 1,
         LOGIN + 1 - OTHERS},
        {"a failed attempt's login ends as the next attempt starts",
         [](Session& s) {
             s.add(s.ids.loginStarted());
             s.others(1, 2000);
             s.add(s.ids.loginStarted());
         },
         {{976, -2}, {977, 7}, {2000, 7}},
         OTHERS,
         2000 - OTHERS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session s;
        row.script(s);
        for (const std::pair<FeedID_t, SequenceID_t>& e : row.expected) {
            EXPECT_EQ(s.ids.get(e.first), e.second) << "feed " << e.first;
        }
        EXPECT_EQ(s.ids.size(), row.kept);
        EXPECT_EQ(s.forgotten, row.forgotten);
    }
}

// A report raises a feed's id, a statement replaces it; a configured feed without one reads -2
// until anything gives it one.
TEST(KeptSequenceIDs, ReportsRaiseStatementsReplace) {
    KeptSequenceIDs ids;
    ids.configured(F);
    EXPECT_EQ(ids.get(F), -2);
    EXPECT_EQ(ids.size(), 0u);
    ids.keep(F, -1, false);
    EXPECT_EQ(ids.get(F), -1);
    ids.keep(F, 10, false);
    ids.keep(F, 7, false);
    EXPECT_EQ(ids.get(F), 10);
    ids.keep(F, 3, true);
    EXPECT_EQ(ids.get(F), 3);
    EXPECT_EQ(ids.size(), 1u);
}

// The first feed forgotten and the bound that made it, for the caller's warning.
TEST(KeptSequenceIDs, WhatIsForgottenNamesItsFirstFeedAndItsBound) {
    KeptSequenceIDs ids;
    for (FeedID_t f = 1; f <= static_cast<FeedID_t>(OTHERS); ++f) ids.keep(f, 7, false);
    const KeptSequenceIDs::Forgotten one = ids.keep(OTHERS + 1, 7, false);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.first, 1);
    EXPECT_EQ(one.bound, OTHERS);

    ids.loginStarted();
    for (FeedID_t f = 1; f <= static_cast<FeedID_t>(LOGIN); ++f) ids.keep(-f, 7, false);
    const KeptSequenceIDs::Forgotten held = ids.keep(G, 7, false);
    EXPECT_EQ(held.count, 1u);
    EXPECT_EQ(held.first, -1);
    EXPECT_EQ(held.bound, LOGIN);
    const KeptSequenceIDs::Forgotten ended = ids.loginEnded();
    EXPECT_EQ(ended.count, LOGIN);  // the 1,024 others before the login and the login's oldest
    EXPECT_EQ(ended.first, 2);
    EXPECT_EQ(ended.bound, OTHERS);
    EXPECT_EQ(ids.loginEnded().count, 0u);  // outside a login
}

}  // namespace
