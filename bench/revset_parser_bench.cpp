// Parse time of revision-set and file-set texts as they nest deeper and grow longer. Parentheses
// and calls nest up to the grammar's limit, operator chains and a flat union grow to 100,000 and
// 10,000 operands. Each series reports its fitted complexity, which stays linear: the grammar
// remembers operands that several alternatives read again, so the work does not multiply with
// each level of nesting, whether the text parses or fails at its deepest point. The whole road
// from text to a lowered expression tree (aliases substituted, functions called) is timed on
// chains too, and on aliases that use each other.
#include <benchmark/benchmark.h>

#include <string>

#include "qv/revset/fileset_parser.h"
#include "qv/revset/peg_parser.h"
#include "qv/revset/revset_lowering.h"
#include "qv/revset/revset_parser.h"

namespace {

// The deepest nesting the grammar accepts: the whole text is one level already.
constexpr int kDeepest = static_cast<int>(qv::peg::kMaxNesting) - 1;

// f(f(...f(a, b)-..., b)-, b)- : calls, postfix operators and ranges that are tried and dropped.
std::string nested_calls(int depth, bool broken) {
  std::string text = "a";
  for (int i = 0; i < depth; ++i) text = "f(" + text + ", b::)-";
  if (broken) text.pop_back(), text.pop_back();  // drop the outermost ")-"
  return text;
}

void BM_RevsetNestedCalls(benchmark::State& state) {
  const std::string text = nested_calls(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_revset_program(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RevsetNestedCalls)->RangeMultiplier(4)->Range(1, kDeepest)->Complexity(benchmark::oN);

void BM_RevsetNestedCallsFailing(benchmark::State& state) {
  const std::string text = nested_calls(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    try {
      qv::parse_revset_program(text);
    } catch (const qv::RevsetParseError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RevsetNestedCallsFailing)
    ->RangeMultiplier(4)
    ->Range(1, kDeepest)
    ->Complexity(benchmark::oN);

void BM_RevsetNestedParentheses(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::string text = std::string(depth, '(') + "a" + std::string(depth, ')');
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_revset_program(text));
  state.SetComplexityN(depth);
}
BENCHMARK(BM_RevsetNestedParentheses)
    ->RangeMultiplier(4)
    ->Range(1, kDeepest)
    ->Complexity(benchmark::oN);

// a & b ~ c & b ~ c ... : a tree as deep as the chain is long.
void BM_RevsetIntersectionChain(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  std::string text = "a";
  for (int i = 1; i < length; ++i) text += i % 2 ? " & b" : " ~ c";
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_revset_program(text));
  state.SetComplexityN(length);
}
BENCHMARK(BM_RevsetIntersectionChain)
    ->RangeMultiplier(10)
    ->Range(1, 100000)
    ->Complexity(benchmark::oN);

// The same chain, with a function call per operand, from text to a lowered tree.
void BM_RevsetTextToTree(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  std::string text = "ancestors(a)";
  for (int i = 1; i < length; ++i) text += i % 2 ? " & author(b)" : " ~ c-";
  qv::RevsetTextContext context;
  for (auto _ : state) {
    qv::ParseWarnings warnings;
    benchmark::DoNotOptimize(qv::parse_revset_text(warnings, text, context));
  }
  state.SetComplexityN(length);
}
BENCHMARK(BM_RevsetTextToTree)->RangeMultiplier(10)->Range(1, 100000)->Complexity(benchmark::oN);

// Aliases that use the next one twice, `depth` deep: the expansion doubles with each level until
// it reaches its size limit, where the series levels off.
void BM_RevsetDoublingAliases(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  auto aliases = std::make_shared<qv::RevsetAliasDefinitions>();
  for (int i = 0; i < depth; ++i) {
    std::string next = "b" + std::to_string(i + 1);
    qv::define_revset_alias(*aliases, "b" + std::to_string(i), next + " | " + next);
  }
  qv::define_revset_alias(*aliases, "b" + std::to_string(depth), "x");
  qv::RevsetTextContext context;
  context.alias_table = aliases;
  for (auto _ : state) {
    qv::ParseWarnings warnings;
    try {
      benchmark::DoNotOptimize(qv::parse_revset_text(warnings, "b0", context));
    } catch (const qv::RevsetParseError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_RevsetDoublingAliases)->DenseRange(4, 24, 4);

void BM_RevsetUnion(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  std::string text = "main";
  for (int i = 1; i < length; ++i) text += " | feature-" + std::to_string(i) + "@origin";
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_revset_program(text));
  state.SetComplexityN(length);
}
BENCHMARK(BM_RevsetUnion)->RangeMultiplier(10)->Range(1, 10000)->Complexity(benchmark::oN);

void BM_FilesetNested(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = "glob:*.rs";
  for (int i = 0; i < depth; ++i) text = "~(" + text + " | src/" + std::to_string(i) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_fileset_program(text));
  state.SetComplexityN(depth);
}
BENCHMARK(BM_FilesetNested)->RangeMultiplier(4)->Range(1, kDeepest)->Complexity(benchmark::oN);

}  // namespace
