// oneTBB opened on demand (tbb_on_demand.cpp), in a binary linked the way qv-vanto is: the library
// is not in the process before the first parallel loop, and loops, isolation, task groups and the
// errors thrown inside them then behave as with the library linked. The working-copy snapshot's
// own tests run in this binary too (CMakeLists.txt): it is the scheduler's user in qv-vanto.
#include <gtest/gtest.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

bool tbb_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(QV_TBB_SONAME) != std::string::npos) return true;
  }
  return false;
}

// Taken before main, so before any test of the binary could have run a loop.
const bool kMappedAtStart = tbb_library_mapped();

std::uint64_t parallel_sum(std::uint64_t count) {
  std::atomic<std::uint64_t> sum{0};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, 100),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                        std::uint64_t part = 0;
                        for (std::uint64_t i = range.begin(); i < range.end(); ++i) part += i;
                        sum += part;
                      });
  });
  return sum;
}

TEST(TbbOnDemandTest, TheLibraryIsOpenedByTheFirstLoop) {
  EXPECT_FALSE(kMappedAtStart);
  EXPECT_EQ(parallel_sum(100'000), 100'000ull * 99'999 / 2);
  EXPECT_TRUE(tbb_library_mapped());
  EXPECT_GE(tbb::this_task_arena::max_concurrency(), 1);
}

TEST(TbbOnDemandTest, ErrorsThrownInsideReachTheCaller) {
  try {
    tbb::parallel_for(tbb::blocked_range<int>(0, 10'000, 10),
                      [](const tbb::blocked_range<int>& range) {
                        if (range.begin() <= 5'000 && 5'000 < range.end()) {
                          throw std::runtime_error("entry 5000 failed");
                        }
                      });
    ADD_FAILURE() << "the loop's error was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "entry 5000 failed");
  }

  tbb::task_group group;
  for (int i = 0; i < 50; ++i) {
    group.run([i] {
      if (i == 17) throw std::invalid_argument("task 17 failed");
    });
  }
  EXPECT_THROW(group.wait(), std::invalid_argument);

  // The scheduler is still usable after both failures.
  std::atomic<int> later{0};
  tbb::task_group again;
  for (int i = 0; i < 50; ++i) again.run([&later] { ++later; });
  again.wait();
  EXPECT_EQ(later, 50);
  EXPECT_EQ(parallel_sum(1'000), 1'000ull * 999 / 2);
}

}  // namespace
