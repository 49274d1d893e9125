#include "client/MarketIdTable.h"

#include <cstdlib>
#include <new>
#include <random>

#include "common/OXAssert.h"

namespace ZURAV {

namespace {

// The odd multiplier of the hash, drawn once per process.
uint64_t hashMultiplier() {
    static const uint64_t multiplier = [] {
        std::random_device random;
        const uint64_t high = random();
        return (high << 32 | random()) | 1;
    }();
    return multiplier;
}

}  // namespace

MarketIdTable::Table::Table(size_t n) : size(n) {
    Slot* const made = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (made == nullptr) throw std::bad_alloc();
    slots.reset(made);
    for (; n > 1; n /= 2) --shift;
}

void MarketIdTable::Free::operator()(Slot* slots) const { std::free(slots); }

MarketIdTable::MarketIdTable() : _multiplier(hashMultiplier()) {}

MarketIdTable::Slot& MarketIdTable::slotIn(const Table& table, MarketID_t marketID) const {
    // Multiply-shift: the high bits of the product of the id with a multiplier the server does
    // not know, so that no choice of ids makes them meet more often than chance.
    const uint64_t key = static_cast<uint32_t>(marketID);
    const size_t mask = table.size - 1;
    for (size_t i = static_cast<size_t>((key * _multiplier) >> table.shift);; i = (i + 1) & mask) {
        Slot& slot = table.slots[i];
        if (slot.taken == 0 || slot.marketID == marketID) return slot;
    }
}

size_t MarketIdTable::find(MarketID_t marketID) const {
    if (_used == 0) return NONE;
    const Slot& slot = slotIn(_table, marketID);
    if (slot.taken != 0) return slot.taken - 1;
    if (_last.size == 0) return NONE;
    const Slot& before = slotIn(_last, marketID);
    return before.taken == 0 ? NONE : before.taken - 1;
}

size_t MarketIdTable::add(MarketID_t marketID, size_t position) {
    OX_ASSERT(position < POSITIONS);
    if (2 * (_used + 1) > _table.size) {
        // The last table is empty by now: of S slots, it moves MOVED_PER_ADD (at least 2) with
        // each id added, and the current one, of 2S slots, takes S/2 more ids before it is half
        // full.
        OX_ASSERT(_last.size == 0);
        Table bigger(_table.size == 0 ? 16 : 2 * _table.size);
        _last = std::move(_table);
        _table = std::move(bigger);
        _moved = 0;
    }
    Slot& slot = slotIn(_table, marketID);
    slot.marketID = marketID;
    slot.taken = static_cast<uint32_t>(position + 1);
    ++_used;
    return 1 + moveSome();
}

size_t MarketIdTable::moveSome() {
    size_t moved = 0;
    for (size_t n = 0; n < MOVED_PER_ADD && _moved < _last.size; ++n) {
        const Slot& slot = _last.slots[_moved++];
        if (slot.taken == 0) continue;
        // Not in _table yet: an id goes there only once find() has found it in neither table.
        slotIn(_table, slot.marketID) = slot;
        ++moved;
    }
    if (_moved == _last.size) _last = Table();
    return moved;
}

}  // namespace ZURAV
