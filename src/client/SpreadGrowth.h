#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ZURAV {

// Appends to a std::vector that only grows, so that no append copies or destroys more than a
// few of its elements: a vector that reallocates moves all of its elements in one call, which
// for a list of millions (a feed's markets, which the public record keeps in a std::vector)
// holds up the caller for a long time. The vector's type is left as it is.
//
// From the moment the list is three quarters full, each append also copies up to STEP of its
// elements, in order, into storage of GROWTH times its capacity, the list's next one, where
// the copies catch up with the list well before it is full. The append that finds the list
// full swaps the two: the list then has the new storage, its elements in the same order at
// the same positions, and the old storage is destroyed STEP elements an append. Over a list's
// growth an element is copied 1 / (GROWTH - 1) times on average, where reallocations that
// double the storage move each element once; the price is the copies held meanwhile, up to a
// second list while the list grows from three quarters full to full, and storage reserved
// ahead (the system gives pages only to what is written).
//
// The list's elements must not change once appended: the copies would not follow. References
// and pointers into the list stay valid until the append that swaps, as with push_back. A
// list below FIRST_SPREAD elements of capacity grows as push_back grows it. Not thread-safe:
// the list's owner (or its lock) serialises the calls. An exception from a copy leaves the
// list as it was and the copies made before it in place.
template <class T>
class SpreadGrowth {
  public:
    static constexpr size_t STEP = 8;
    static constexpr size_t GROWTH = 4;
    // Below it a reallocation moves a few milliseconds' worth at most, and the copies would
    // cost more than the moves they save (a list of 100,000 markets stored about half again as
    // slowly).
    static constexpr size_t FIRST_SPREAD = 131072;

    // Appends x to list, the same list at every call (a vector moved as a whole in between is
    // the same list).
    void append(std::vector<T>& list, const T& x) {
        if (list.size() < _plain) {
            list.push_back(x);
        } else {
            spread(list, x);
        }
    }

  private:
    void spread(std::vector<T>& list, const T& x) {
        if (!_spent.empty()) {
            _spent.erase(_spent.end() - std::min(STEP, _spent.size()), _spent.end());
            if (_spent.empty()) std::vector<T>().swap(_spent);
        }
        const size_t size = list.size();
        const size_t capacity = list.capacity();
        if (capacity < FIRST_SPREAD || (_next.capacity() == 0 && size < capacity / 4 * 3)) {
            list.push_back(x);
            plainUpTo(list);
            return;
        }
        if (_next.capacity() == 0) _next.reserve(GROWTH * capacity);
        // Full: the copies have caught up (but for a list first met full), and the list takes
        // its next storage.
        const size_t copied = _next.size();
        const size_t copies = size == capacity ? size - copied : std::min(STEP, size - copied);
        _next.insert(_next.end(), list.begin() + copied, list.begin() + (copied + copies));
        if (size < capacity) {
            list.push_back(x);
            return;
        }
        _next.push_back(x);
        list.swap(_next);
        std::vector<T>().swap(_spent);  // destroyed by now, unless the list was first met full
        _spent.swap(_next);
        plainUpTo(list);
    }

    // The size up to which appends need nothing but push_back: none while old storage is left
    // to destroy; below FIRST_SPREAD, until the list is full; from there, until it is three
    // quarters full.
    void plainUpTo(const std::vector<T>& list) {
        const size_t capacity = list.capacity();
        _plain = !_spent.empty() ? 0 : capacity < FIRST_SPREAD ? capacity : capacity / 4 * 3;
    }

    size_t _plain = 0;      // see plainUpTo
    std::vector<T> _next;   // the list's next storage: copies of its first elements
    std::vector<T> _spent;  // the list's last storage, destroyed from its end
};

}  // namespace ZURAV
