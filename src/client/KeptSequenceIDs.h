#pragma once

#include <cstddef>
#include <list>
#include <map>

#include "api/APITypes.h"

namespace ZURAV {

// The last sequence id of each feed a client knows, and the rule of which feeds keep theirs.
// A server names feed ids in its configuration, in its statements at a login and in every
// report; it could name a new one in every frame, so the feeds no configuration names are
// bounded:
//   - a feed that any configuration has named keeps its id for the object's life, whether or
//     not a later configuration names it again: those feeds are as many as the configurations
//     name, which is the server's to decide (a reconnection's login need not state them again,
//     and the application compares with them in onConnect). Each holds one node of _ids for
//     the object's life: 64 bytes, 80 with the allocator's (libstdc++ and glibc, x86-64);
//   - the ids kept during a login (from the connection attempt until the login is over) of
//     feeds no configuration named: at most MAX_LOGIN_FEEDS, or a server stating ids without
//     end during a long login would grow the table; one more makes the login's oldest (the
//     first to come in) forgotten. When the login ends they become others, the newest;
//   - the others: at most MAX_OTHER_FEEDS outside a login, the latest to come; one more makes
//     the oldest forgotten.
// A login may state a feed's id before, between or after the configuration messages that name
// the feed; stated before, the id is one of the bounded ones until the configuration comes,
// and a configuration that comes after it was forgotten finds none (-2).
// Every lookup is a search of an ordered map (no scan); a move between the login's ids and the
// others is a splice of a list node, found through the map.
//
// Not thread-safe, and takes no lock: the owner serialises every call (ClientImp under its
// sequence lock). Allocation failures propagate with the object unchanged.
class KeptSequenceIDs {
  public:
    static constexpr size_t MAX_OTHER_FEEDS = 1024;
    static constexpr size_t MAX_LOGIN_FEEDS = 64 * MAX_OTHER_FEEDS;

    // What one call forgot, for the caller to report: how many feeds' ids, the first of them,
    // and the bound that made it forget (MAX_OTHER_FEEDS or MAX_LOGIN_FEEDS); count 0 for none.
    struct Forgotten {
        size_t count = 0;
        FeedID_t first = 0;
        size_t bound = 0;
    };

    // The feed's last sequence id, -2 when none is known.
    SequenceID_t get(FeedID_t feed) const;
    // The feed's last sequence id becomes id: always with replace, else only when it is larger
    // than the one kept or none is kept. A feed no configuration named and not kept yet comes in
    // as the login's newest during a login and as the newest other outside one; an other kept
    // again during a login becomes the login's newest.
    Forgotten keep(FeedID_t feed, SequenceID_t id, bool replace) {
        // Inline, the rule of a live session's reports: a feed kept already, whose place stays.
        const Entries::iterator it = _ids.find(feed);
        if (it == _ids.end() || !it->second.known || (_inLogin && it->second.kind == Kind::OTHER))
            return keepAnew(it, feed, id, replace);
        if (replace || it->second.id < id) it->second.id = id;
        return Forgotten();
    }
    // A configuration names feed: its id, when it has or gets one, is kept from now on.
    void configured(FeedID_t feed);
    // A connection attempt starts a login. One still under way (an attempt that failed before
    // its login ended it) ends first; what that forgets is returned.
    Forgotten loginStarted();
    // The login is over, however it ended (answered, refused, lost, abandoned): its ids that no
    // configuration named become the newest others, and the oldest others beyond
    // MAX_OTHER_FEEDS are forgotten. Nothing outside a login.
    Forgotten loginEnded();
    // The feeds whose id is kept.
    size_t size() const { return _ids.size() - _configuredWithoutID; }

  private:
    typedef std::list<FeedID_t> Order;  // oldest first
    enum class Kind { CONFIGURED, LOGIN, OTHER };
    struct Entry {
        SequenceID_t id = -2;
        bool known = false;  // false: a configured feed that has no id yet
        Kind kind = Kind::OTHER;
        Order::iterator place;  // in _login or _others; none when configured
    };
    typedef std::map<FeedID_t, Entry> Entries;

    // keep() of a feed not kept yet, of a configured feed's first id, or of an other that a
    // login names; it is _ids.find(feed).
    Forgotten keepAnew(Entries::iterator it, FeedID_t feed, SequenceID_t id, bool replace);
    // Forgets the oldest of order (_login or _others) while it holds more than bound.
    Forgotten trim(Order& order, size_t bound);

    // Every feed kept, and every feed a configuration named, with or without an id.
    Entries _ids;
    size_t _configuredWithoutID = 0;
    Order _login;   // the login's ids that no configuration named
    Order _others;  // the others
    bool _inLogin = false;
};

}  // namespace ZURAV
