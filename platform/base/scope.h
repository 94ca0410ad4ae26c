// Scope guards. Locks use std::lock_guard, and heap blocks the owners in kandrel_heap/heap.h.
#pragma once

#include <utility>

namespace kandrel {

// Runs `action` at the end of the scope, unless dismissed: the way to undo a step when a later one fails.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) action_();
  }

  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

// Lets go of a held lock until the end of the scope.
template <typename Lock>
class [[nodiscard]] Unlocked {
 public:
  explicit Unlocked(Lock& lock) : lock_(lock) { lock_.unlock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() { lock_.lock(); }

 private:
  Lock& lock_;
};

}  // namespace kandrel
