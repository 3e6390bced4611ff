// Parse time of templates beside revision sets of the same shape, per node of the syntax tree, and
// the collection of alias tables from a configuration layer of 1,000 entries.
//
// The comparable inputs are chains of calls joined by an infix operator (`f(a, b) + f(a, b) ...`
// and `f(a, b) & f(a, b) ...`): the same count of nodes in both languages. The template series
// also parses a text of the shapes the built-in templates use (method chains, lambdas, string
// literals, concatenation). "per_node" is the time per node of the built tree.
#include <benchmark/benchmark.h>

#include <string>

#include "qv/config/config_layer.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_parser.h"
#include "qvcli/services/revset_util.h"
#include "qvcli/template/template_aliases.h"
#include "qvcli/template/template_parser.h"

namespace {

// Each unit is a call with two arguments: three nodes, and one more for the operator joining it.
std::string call_chain(std::string_view op, int nodes) {
  std::string text = "f(a, b)";
  for (int n = 3; n + 4 <= nodes; n += 4) {
    text += " ";
    text += op;
    text += " f(a, b)";
  }
  return text;
}

// Shapes of the built-in templates, about 17 nodes per unit.
std::string template_mix(int nodes) {
  const std::string unit =
      "separate(\" \", commit.change_id().shortest(8), if(commit.empty(), label(\"empty\", "
      "\"(empty)\")), commit.bookmarks().map(|b| b.name() ++ \"*\").join(\",\"))";
  std::string text = unit;
  for (int n = 17; n + 18 <= nodes; n += 18) text += " ++ " + unit;
  return text;
}

template <class Language, class Node>
void report_nodes(benchmark::State& state, const Node& node) {
  const auto nodes = static_cast<double>(qv::measure_tree<Language>(node).size);
  state.counters["nodes"] = nodes;
  state.counters["per_node"] = benchmark::Counter(
      nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TemplateCallChain(benchmark::State& state) {
  const std::string text = call_chain("+", static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::cli::parse_template_program(text));
  report_nodes<qv::cli::TemplateAliasLanguage>(state, qv::cli::parse_template_program(text));
}
BENCHMARK(BM_TemplateCallChain)->Arg(100)->Arg(10000);

void BM_RevsetCallChain(benchmark::State& state) {
  const std::string text = call_chain("&", static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_revset_program(text));
  report_nodes<qv::RevsetAliasLanguage>(state, qv::parse_revset_program(text));
}
BENCHMARK(BM_RevsetCallChain)->Arg(100)->Arg(10000);

void BM_TemplateMix(benchmark::State& state) {
  const std::string text = template_mix(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::cli::parse_template_program(text));
  report_nodes<qv::cli::TemplateAliasLanguage>(state, qv::cli::parse_template_program(text));
}
BENCHMARK(BM_TemplateMix)->Arg(10000);

class NullSink final : public qv::cli::UiMessageSink {
 public:
  void write_warning(std::string_view) override {}
  void write_hint(std::string_view) override {}
};

// `count` aliases: symbols, functions of one and of two parameters, in turn.
qv::StackedConfig::LayerHandle alias_layer(std::string_view table, int count) {
  std::string text = "[" + std::string(table) + "]\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "alias_" + std::to_string(i);
    switch (i % 3) {
      case 0:
        text += name + " = 'x'\n";
        break;
      case 1:
        text += "'" + name + "(a)' = 'a'\n";
        break;
      default:
        text += "'" + name + "(a, b)' = 'a'\n";
        break;
    }
  }
  return std::make_shared<const qv::ConfigLayer>(
      qv::parse_config_layer(qv::ConfigSource::User, text));
}

void BM_CollectTemplateAliases(benchmark::State& state) {
  const std::vector<qv::StackedConfig::LayerHandle> layers = {
      alias_layer("template-aliases", static_cast<int>(state.range(0)))};
  NullSink ui;
  for (auto _ : state) benchmark::DoNotOptimize(qv::cli::collect_template_aliases(ui, layers));
}
BENCHMARK(BM_CollectTemplateAliases)->Arg(1000);

void BM_CollectRevsetAliases(benchmark::State& state) {
  const std::vector<qv::StackedConfig::LayerHandle> layers = {
      alias_layer("revset-aliases", static_cast<int>(state.range(0)))};
  NullSink ui;
  for (auto _ : state) benchmark::DoNotOptimize(qv::cli::collect_revset_aliases(ui, layers));
}
BENCHMARK(BM_CollectRevsetAliases)->Arg(1000);

}  // namespace
