// Graph walks over long histories: a linear chain (the common case of a repository's main line)
// and a ladder of merges. Ids are 20-byte strings like commit ids, so hashing costs what it costs
// in the index build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qv/dag/dag_walk.h"
#include "qv/dag/prioritized_topo_walk.h"

namespace {

// Node i's parents: i+1 on a chain; on a ladder every tenth node also merges i+2.
struct History {
  std::vector<std::string> ids;
  bool ladder;

  History(int length, bool ladder) : ladder(ladder) {
    ids.reserve(length);
    for (int i = 0; i < length; ++i) {
      std::string id(20, '\0');
      for (int b = 0; b < 4; ++b) id[b] = static_cast<char>((i >> (8 * (3 - b))) & 0xff);
      ids.push_back(std::move(id));
    }
  }
  std::vector<int> parents(int i) const {
    const int n = static_cast<int>(ids.size());
    std::vector<int> out;
    if (i + 1 < n) out.push_back(i + 1);
    if (ladder && i % 10 == 0 && i + 2 < n) out.push_back(i + 2);
    return out;
  }
};

void BM_TopoOrderChecked(benchmark::State& state) {
  const History h(static_cast<int>(state.range(0)), state.range(1) != 0);
  auto id = [&](int i) -> const std::string& { return h.ids[i]; };
  // Newest first: lower index is newer.
  auto less = [](int a, int b) { return a > b; };
  for (auto _ : state) {
    auto order = qv::dag::topo_order_checked(
        std::vector<int>{0}, id, [&](int i) { return h.parents(i); }, qv::dag::FailOnCycle{}, less);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TopoOrderChecked)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DfsPostorderChecked(benchmark::State& state) {
  const History h(static_cast<int>(state.range(0)), state.range(1) != 0);
  auto id = [&](int i) { return std::cref(h.ids[i]); };
  for (auto _ : state) {
    auto order = qv::dag::dfs_postorder_checked(
        std::vector<int>{0}, id, [&](int i) { return h.parents(i); }, qv::dag::FailOnCycle{});
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DfsPostorderChecked)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

// The operation-log walk handing out a long history one node at a time.
void BM_PrioritizedWalk(benchmark::State& state) {
  const History h(static_cast<int>(state.range(0)), state.range(1) != 0);
  auto id = [&](int i) { return h.ids[i]; };
  for (auto _ : state) {
    auto walk = qv::dag::topo_walk_prioritized(
        std::vector<int>{0}, id, [&](int i) { return h.parents(i); }, qv::dag::FailOnCycle{},
        [](int a, int b) { return a > b; });
    std::size_t n = 0;
    while (auto item = walk.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrioritizedWalk)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
