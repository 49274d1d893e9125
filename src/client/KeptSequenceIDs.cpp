/*
 * Each feed is one entry of the ordered map _ids. A feed no configuration names also owns one node
 * in _login or _others, and its entry holds that node's iterator, so a move between the lists is a
 * splice and forgetting pops a list's front. keepAnew() places ids and trim() reports what it
 * drops.
 */
#include "client/KeptSequenceIDs.h"

#include <iterator>
#include <utility>

namespace ZURAV {

SequenceID_t KeptSequenceIDs::get(FeedID_t feed) const {
    const Entries::const_iterator it = _ids.find(feed);
    // Absent feeds and configured feeds still waiting for their first id both answer -2.
    return it == _ids.end() || !it->second.known ? -2 : it->second.id;
}

KeptSequenceIDs::Forgotten KeptSequenceIDs::keepAnew(Entries::iterator it, FeedID_t feed,
                                                     SequenceID_t id, bool replace) {
    if (it != _ids.end()) {
        Entry& e = it->second;
        if (!e.known) {
            e.known = true;
            // A configured feed's first id: the counter drops so that size() now counts it, and
            // the feed stays CONFIGURED, with no list node.
            --_configuredWithoutID;
            e.id = id;
        } else if (replace || e.id < id) {
            e.id = id;
        }
        if (_inLogin && e.kind == Kind::OTHER) {
            _login.splice(_login.end(), _others, e.place);
            e.kind = Kind::LOGIN;
        }
        return Forgotten();
    }
    Order& order = _inLogin ? _login : _others;
    order.push_back(feed);
    // The list node goes in first and is popped again if the map insertion throws, so a failed
    // allocation leaves both containers as they were.
    try {
        it = _ids.emplace(feed, Entry()).first;
    } catch (...) {
        order.pop_back();
        throw;
    }
    Entry& e = it->second;
    e.id = id;
    e.known = true;
    e.kind = _inLogin ? Kind::LOGIN : Kind::OTHER;
    e.place = std::prev(order.end());
    return _inLogin ? trim(_login, MAX_LOGIN_FEEDS) : trim(_others, MAX_OTHER_FEEDS);
}

void KeptSequenceIDs::configured(FeedID_t feed) {
    const std::pair<Entries::iterator, bool> added = _ids.emplace(feed, Entry());
    Entry& e = added.first->second;
    if (added.second) {
        ++_configuredWithoutID;
    } else if (e.kind != Kind::CONFIGURED) {
        (e.kind == Kind::LOGIN ? _login : _others).erase(e.place);
    }
    e.kind = Kind::CONFIGURED;
}

KeptSequenceIDs::Forgotten KeptSequenceIDs::loginStarted() {
    const Forgotten forgotten = loginEnded();
    _inLogin = true;
    return forgotten;
}

KeptSequenceIDs::Forgotten KeptSequenceIDs::loginEnded() {
    if (!_inLogin) return Forgotten();
    _inLogin = false;
    for (FeedID_t feed : _login) _ids.find(feed)->second.kind = Kind::OTHER;
    _others.splice(_others.end(), _login);
    return trim(_others, MAX_OTHER_FEEDS);
}

KeptSequenceIDs::Forgotten KeptSequenceIDs::trim(Order& order, size_t bound) {
    Forgotten forgotten;
    forgotten.bound = bound;
    // Example: a login's 3 feeds spliced onto 1023 others make 1026 against a bound of 1024, so
    // the 2 front feeds are erased and first names the older one.
    for (; order.size() > bound; ++forgotten.count) {
        if (forgotten.count == 0) forgotten.first = order.front();
        _ids.erase(order.front());
        order.pop_front();
    }
    return forgotten;
}

}  // namespace ZURAV
