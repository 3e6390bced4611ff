// The clean-up registry: callbacks run once, at the drop of their guard, and freed slots are
// reused most recently freed first.
#include "qvcli/services/cleanup_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::cli {
namespace {

// Locals are destroyed in reverse order of construction, so `second` runs before `first`. Their
// keys must differ because both guards are alive together.
TEST(CleanupGuardTest, CallbacksRunAtDropInReverseOrderOfCreation) {
  std::vector<std::string> ran;
  {
    CleanupGuard first([&] { ran.push_back("first"); });
    CleanupGuard second([&] { ran.push_back("second"); });
    EXPECT_NE(first.key(), second.key());
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
}

// The optionals let the test choose the drop order. Freeing a and then c leaves c's key on top, so
// d gets c's slot and e gets a's, while b keeps its own.
TEST(CleanupGuardTest, FreedSlotsAreReusedLastFreedFirst) {
  std::optional<CleanupGuard> a(std::in_place, [] {});
  std::optional<CleanupGuard> b(std::in_place, [] {});
  std::optional<CleanupGuard> c(std::in_place, [] {});
  const std::size_t key_a = a->key();
  const std::size_t key_c = c->key();
  a.reset();
  c.reset();
  CleanupGuard d([] {});
  CleanupGuard e([] {});
  EXPECT_EQ(d.key(), key_c);
  EXPECT_EQ(e.key(), key_a);
}

// The moved-from guard dies at the end of the inner block while inactive, so the count must still
// be 0 there.
TEST(CleanupGuardTest, AMovedGuardRunsItsCallbackOnceFromItsNewOwner) {
  int runs = 0;
  std::optional<CleanupGuard> moved;
  {
    CleanupGuard guard([&] { ++runs; });
    moved.emplace(std::move(guard));
  }
  EXPECT_EQ(runs, 0);
  moved.reset();
  EXPECT_EQ(runs, 1);
}

TEST(CleanupGuardTest, GuardsOfManyThreadsEachRunOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> runs(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread counts in its own element, so a lost or doubled callback shows up as a total
    // other than 200.
    threads.emplace_back([&runs, t] {
      for (int i = 0; i < kRounds; ++i) {
        CleanupGuard guard([&runs, t] { ++runs[t]; });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(runs[t], kRounds);
}

}  // namespace
}  // namespace qv::cli
