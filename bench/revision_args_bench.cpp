// A revision argument as every stack command starts it, beside git reading one: the
// `revset-aliases` of the built-in layers and of a user file with 200 aliases collected, then
// "trunk()..@" parsed with them, aliases substituted and lowered to an expression tree; against
// `git rev-parse --verify main~3` in a generated history of 2,000 commits, which starts a process,
// reads its configuration and refs and walks three parents. Ours does not resolve symbols yet, so
// the comparison covers the text side only; `vs_git` below 1 means faster.
//
// Also the progress line: drawing one line of an 80-column bar, the work done for every frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/revset/revset_lowering.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/services/git_util.h"
#include "qvcli/services/revset_util.h"

namespace {

class DroppingSink final : public qv::cli::UiMessageSink {
 public:
  void write_warning(std::string_view) override {}
  void write_hint(std::string_view) override {}
};

qv::StackedConfig config_with_user_aliases(int count) {
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  qv::extend_config_layers(config, qv::cli::build_builtin_config_layers());
  std::string user = "[revset-aliases]\n";
  for (int i = 0; i < count; ++i) {
    user += "'mine" + std::to_string(i) + "(x)' = 'x & author(\"me@example.com\")'\n";
    user += "sym" + std::to_string(i) + " = 'trunk()..@'\n";
  }
  user += "'trunk()' = 'latest(remote_bookmarks(exact:\"main\", exact:\"origin\"))'\n";
  qv::add_config_layer(config, qv::parse_config_layer(qv::ConfigSource::User, user));
  return config;
}

void BM_TrunkArgumentVsGitRevParse(benchmark::State& state) {
  const std::filesystem::path repo = qv::bench::generated_repo("qv-revision-args-bench-", 2000);
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] {
    qv::bench::run({"git", "rev-parse", "--verify", "main~3"}, repo);
  });
  const qv::StackedConfig config = config_with_user_aliases(100);
  DroppingSink ui;
  qv::bench::timed_against_git(state, git, [&] {
    qv::RevsetTextContext context;
    context.alias_table = std::make_shared<const qv::RevsetAliasDefinitions>(
        qv::cli::collect_revset_aliases(ui, config.layers()));
    // "@" needs the workspace a command runs in.
    context.lowering.workspace = qv::RevsetWorkspaceContext{qv::WorkspacePathBase{"/ws", "/ws"},
                                                            qv::WorkspaceNameBuf("default")};
    qv::ParseWarnings warnings;
    benchmark::DoNotOptimize(qv::parse_revset_text(warnings, "trunk()..@", context));
  });
}
BENCHMARK(BM_TrunkArgumentVsGitRevParse)->Unit(benchmark::kMicrosecond);

void BM_ProgressBar80Columns(benchmark::State& state) {
  std::string buffer;
  float fraction = 0;
  for (auto _ : state) {
    buffer.clear();
    qv::cli::draw_progress_bar(fraction, buffer, 73);
    fraction = fraction >= 1 ? 0 : fraction + 0.001f;
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_ProgressBar80Columns);

}  // namespace
