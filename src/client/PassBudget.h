#pragma once

#include <cstddef>

namespace ZURAV {

// The work one pass of the event loop may do before it looks at a stop request and at its
// timers again, counted in units. Every callback is a unit, whatever its source (a frame, an id
// of a batch completion, a message the session made itself); a frame costs the work its
// handling takes, at least one unit (a configuration one per feed and market it carries, a
// batch completion one per id delivered). Outside a pass the budget is unbounded, so that a
// message handled otherwise (by a test, say) makes all of its callbacks.
//
// A frame is handled whole once begun, so the last one of a pass may take more than is left:
// the budget then stands at zero. Units kept back (Reserve) for one kind of work are out of
// reach of the others until the reserve ends.
//
// The loop's thread alone (the receive lock): no locking of its own.
class PassBudget {
  public:
    // The units of one pass.
    static constexpr size_t UNITS = 256;

    // A pass of UNITS for as long as it lives; unbounded again afterwards, however it ends.
    class Pass {
      public:
        explicit Pass(PassBudget& budget) : _budget(budget) {
            _budget._bounded = true;
            _budget._left = UNITS;
        }
        ~Pass() {
            _budget._bounded = false;
            _budget._left = 0;
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

      private:
        PassBudget& _budget;
    };

    // Keeps up to units of what is left back for later in the pass, for as long as it lives:
    // the work done meanwhile cannot take them. Those not yet spent return when it ends.
    class Reserve {
      public:
        Reserve(PassBudget& budget, size_t units)
            : _budget(budget), _kept(units < budget._left ? units : budget._left) {
            _budget._left -= _kept;
        }
        ~Reserve() { _budget._left += _kept; }
        Reserve(const Reserve&) = delete;
        Reserve& operator=(const Reserve&) = delete;

      private:
        PassBudget& _budget;
        const size_t _kept;
    };

    // Charges the handling of one frame, for as long as it lives: one unit when the handling
    // took none itself.
    class Frame {
      public:
        explicit Frame(PassBudget& budget) : _budget(budget), _before(budget._left) {}
        ~Frame() {
            if (_budget._left == _before) _budget.take(1);
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

      private:
        PassBudget& _budget;
        const size_t _before;
    };

    // Some work may still be done: outside a pass always.
    bool has() const { return !_bounded || _left > 0; }
    // Takes units of work, as many as are left at most; nothing outside a pass.
    void take(size_t units) {
        if (_bounded) _left -= units < _left ? units : _left;
    }
    // What is left of the pass (kept units aside); meaningful inside a pass only.
    size_t left() const { return _left; }
    bool bounded() const { return _bounded; }

  private:
    bool _bounded = false;
    size_t _left = 0;
};

}  // namespace ZURAV
