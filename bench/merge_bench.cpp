// The trivial merge of a term merge whose values are nearly all distinct, as stored conflicts of
// many sides can be: each value is removed and added back once, so the tally holds one entry per
// value until the end. The series reports its fitted complexity, which stays linear (the tally
// is a hash map; a list searched per term would make it quadratic).
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "qv/merge/trivial_merge.h"

namespace {

// "kept", then `pairs` distinct 40-byte values, each removed and added again.
std::vector<std::string> cancelling_terms(std::int64_t pairs) {
  std::vector<std::string> terms = {"kept"};
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::string value = std::to_string(i);
    value.insert(0, 40 - value.size(), '0');
    terms.push_back(value);
    terms.push_back(value);
  }
  return terms;
}

void BM_TrivialMergeDistinctTerms(benchmark::State& state) {
  const std::vector<std::string> terms = cancelling_terms(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv::trivial_merge(std::span<const std::string>(terms), qv::SameChange::Accept));
  }
  state.SetComplexityN(static_cast<std::int64_t>(terms.size()));
}
BENCHMARK(BM_TrivialMergeDistinctTerms)
    ->RangeMultiplier(4)
    ->Range(16, 16'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
