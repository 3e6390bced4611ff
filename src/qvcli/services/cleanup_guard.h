// Clean-up callbacks that must run when their owner goes away, also when an error unwinds it: for
// example showing the terminal cursor again after progress drawing hid it.
//
// One registry per process maps slot keys to one-shot callbacks. A guard holds one key; dropping
// the guard takes its callback out, frees the slot and runs the callback. Freed slots are reused
// most recently freed first, so the table stays as small as the most guards alive at once.
// Callbacks still registered when the process ends never run.
//
// Threading: the registry may be used from any thread; registering and dropping are serialised by
// its lock, and a callback runs while the lock is held, so a callback must not create or drop a
// guard itself.
#pragma once

#include <cstddef>
#include <functional>

namespace qv::cli {

class CleanupGuard {
 public:
  // Registers `callback`; it runs exactly once, when the guard is dropped.
  explicit CleanupGuard(std::function<void()> callback);
  ~CleanupGuard();
  CleanupGuard(CleanupGuard&& other) noexcept;
  CleanupGuard& operator=(CleanupGuard&&) = delete;
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;

  // The slot this guard's callback sits in.
  std::size_t key() const { return key_; }

 private:
  std::size_t key_;
  bool active_ = true;
};

}  // namespace qv::cli
