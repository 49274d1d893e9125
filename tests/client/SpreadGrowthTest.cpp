#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/SpreadGrowth.h"

namespace {

using ZURAV::SpreadGrowth;

// An element that counts the elements made from another one (copied or moved) and destroyed.
struct Counted {
    static size_t made;
    static size_t destroyed;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++made; }
    Counted(Counted&& other) noexcept : value(other.value) { ++made; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { ++destroyed; }
    int value;
};
size_t Counted::made = 0;
size_t Counted::destroyed = 0;

// Each append copies or destroys a few elements besides its own, however long the list, where
// push_back's reallocation moves them all; the list holds every element in order.
TEST(SpreadGrowth, NoAppendCopiesOrDestroysMoreThanAStepOfTheList) {
    const struct {
        const char* what;
        size_t first;  // elements already in the list, its capacity no more
    } rows[] = {{"an empty list", 0}, {"a list of a configuration message", 700}};
    const size_t appended = 200000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Counted> list;
        for (size_t i = 0; i < row.first; ++i) list.emplace_back(static_cast<int>(i));
        list.shrink_to_fit();
        SpreadGrowth<Counted> growth;
        size_t mostMade = 0;
        size_t mostDestroyed = 0;
        for (size_t i = row.first; i < row.first + appended; ++i) {
            const Counted x(static_cast<int>(i));
            const bool spread = list.capacity() >= SpreadGrowth<Counted>::FIRST_SPREAD;
            Counted::made = Counted::destroyed = 0;
            growth.append(list, x);
            if (!spread) continue;
            mostMade = std::max(mostMade, Counted::made);
            mostDestroyed = std::max(mostDestroyed, Counted::destroyed);
        }
        // The appended element's copy, and a step of copies.
        EXPECT_LE(mostMade, 1 + SpreadGrowth<Counted>::STEP);
        EXPECT_LE(mostDestroyed, SpreadGrowth<Counted>::STEP);
        ASSERT_EQ(list.size(), row.first + appended);
        size_t inOrder = 0;
        for (size_t i = 0; i < list.size(); ++i) inOrder += list[i].value == static_cast<int>(i);
        EXPECT_EQ(inOrder, list.size());
    }
}

}  // namespace
