#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/APITypes.h"

namespace ZURAV {

// A position (below POSITIONS) for each market id recorded, found without a scan: an
// open-addressing hash table of 8-byte slots, at most half of them in use, whose hash takes a
// multiplier drawn at random per process, so that a server cannot choose ids that meet in it.
//
// No call does work in proportion to the ids recorded. A table that fills up is not rehashed at
// once: a table of twice the size takes the new ids, and each id added moves MOVED_PER_ADD
// slots of the last table over, which empties it well before the new one fills up in turn;
// meanwhile look-ups look in both. A table's slots come zeroed from calloc, which for a large
// table maps fresh pages and writes nothing, so making one writes none of its slots either.
//
// Cost per id: 16 to 32 bytes (up to 48 while the last table's ids move). Not thread-safe: its
// owner's lock serialises the calls.
class MarketIdTable {
  public:
    static constexpr size_t NONE = static_cast<size_t>(-1);
    // The positions a table takes: below it, so that a slot holds the position plus 1 in 32 bits.
    static constexpr size_t POSITIONS = UINT32_MAX - 1;
    static constexpr size_t MOVED_PER_ADD = 4;

    MarketIdTable();

    // The position recorded for marketID, or NONE.
    size_t find(MarketID_t marketID) const;
    // Records position for marketID, which has none recorded. Returns the ids it placed: this
    // one and those it moved from the last table. Throws std::bad_alloc for a table that cannot
    // be made, with nothing changed.
    size_t add(MarketID_t marketID, size_t position);

  private:
    struct Slot {
        MarketID_t marketID;
        uint32_t taken;  // the position recorded for marketID, plus 1; 0 in an empty slot
    };
    struct Free {
        void operator()(Slot* slots) const;
    };
    // A power of two of slots, all empty when made.
    struct Table {
        Table() = default;
        // n slots; throws std::bad_alloc.
        explicit Table(size_t n);
        std::unique_ptr<Slot[], Free> slots;
        size_t size = 0;
        unsigned shift = 64;  // 64 - log2(size)
    };

    // The slot of table that holds marketID, or the empty one where it would go (a table has
    // one).
    Slot& slotIn(const Table& table, MarketID_t marketID) const;
    // Moves the ids of up to MOVED_PER_ADD slots of the last table to the current one; returns
    // how many ids it moved.
    size_t moveSome();

    Table _table;  // at least 16 slots, or none before the first id
    // The table before the last doubling, while its ids move to _table: those of its slots from
    // _moved on are in it alone. No slots otherwise.
    Table _last;
    size_t _moved = 0;
    size_t _used = 0;      // ids recorded
    uint64_t _multiplier;  // odd
};

}  // namespace ZURAV
