#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "client/MarketIdTable.h"

namespace {

using ZURAV::MarketID_t;
using ZURAV::MarketIdTable;

// Every id is found at its position from its add on, across the table's doublings, and no other
// id is; no add places more than its own id and a few moved ones, however many are recorded.
TEST(MarketIdTable, EveryIdIsFoundAndNoAddMovesMoreThanAFewIds) {
    const size_t n = 100000;
    const struct {
        const char* what;
        std::function<MarketID_t(size_t)> id;
        std::vector<MarketID_t> absent;
    } rows[] = {
        {"descending",
         [](size_t i) { return static_cast<MarketID_t>(2000000000 - i); },
         {0, -1, 2000000001, 2000000000 - static_cast<MarketID_t>(n)}},
        {"low 14 bits alike",
         [](size_t i) { return static_cast<MarketID_t>(i << 14); },
         {1, 16383, static_cast<MarketID_t>(n << 14), -16384}},
        {"scattered, negative",
         [](size_t i) { return -static_cast<MarketID_t>(i * 7919 % 1000003) - 1; },
         {0, 1, -1000004, INT32_MIN}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MarketIdTable table;
        size_t foundAtOnce = 0;
        size_t mostPlaced = 0;
        for (size_t i = 0; i < n; ++i) {
            mostPlaced = std::max(mostPlaced, table.add(row.id(i), i));
            // The id itself, and one added long before: while the last table's ids move, one
            // that has not moved yet.
            foundAtOnce += table.find(row.id(i)) == i && table.find(row.id(i / 2)) == i / 2;
        }
        EXPECT_EQ(foundAtOnce, n);
        EXPECT_LE(mostPlaced, 1 + MarketIdTable::MOVED_PER_ADD);
        size_t foundAtEnd = 0;
        for (size_t i = 0; i < n; ++i) foundAtEnd += table.find(row.id(i)) == i;
        EXPECT_EQ(foundAtEnd, n);
        for (MarketID_t id : row.absent) EXPECT_EQ(table.find(id), MarketIdTable::NONE) << id;
    }
}

}  // namespace
