// Drawing a large graph: the parent structure of a generated history of 100,000 commits (made
// once by /work/shared/tools/gen-repo.py, or $QV_GEN_REPO, and kept in the temporary directory;
// every branch, so 200 short stacks stand open beside the main line) drawn with the curved glyphs
// into memory, node ids being the commits' hex ids and messages their subjects, beside
// `git log --all --topo-order --graph --oneline` of the same history written to /dev/null. The
// first 10,000 nodes (`-n 10000` for git) and all of them. `vs_git` is our time divided by git's;
// git's time includes starting the process and reading the commits, ours only the drawing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qvcli/render/graph_render.h"

namespace graph_render_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 100000;

std::string run(const std::vector<std::string>& argv, const fs::path& cwd) {
  qv::ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.exit_code || *out.exit_code != 0) std::abort();
  return out.stdout_data;
}

struct Node {
  std::string id;
  std::vector<qv::cli::GraphNodeEdge<std::string>> parents;
  std::string subject;
};

struct History {
  fs::path git_dir;
  std::vector<Node> nodes;

  History() {
    const fs::path dir = qv::bench::generated_repo("qv-bench-graph-", kCommits);
    git_dir = dir / ".git";
    std::istringstream lines(run({"git", "--git-dir=" + git_dir.string(), "log", "--all",
                                  "--topo-order", "--format=%H %P%x09%s"},
                                 dir));
    std::string line;
    while (std::getline(lines, line)) {
      const auto tab = line.find('\t');
      std::istringstream ids(line.substr(0, tab));
      Node node;
      ids >> node.id;
      std::string parent;
      while (ids >> parent) {
        node.parents.push_back(qv::cli::GraphNodeEdge<std::string>::direct(parent));
      }
      node.subject = line.substr(tab + 1);
      nodes.push_back(std::move(node));
    }
  }
};

History& history() {
  static History h;
  return h;
}

void run_git(std::size_t count) {
  qv::ProcessSpec spec;
  spec.argv = {"git",
               "--git-dir=" + history().git_dir.string(),
               "log",
               "--all",
               "--topo-order",
               "--graph",
               "--oneline",
               "-n",
               std::to_string(count)};
  spec.stdout_mode = qv::Stdio::Null;
  const qv::ProcessOutput out = qv::run_process(spec);
  if (!out.exit_code || *out.exit_code != 0) std::abort();
}

void BM_DrawGraph(benchmark::State& state) {
  const auto count =
      std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), history().nodes.size());
  const qv::bench::Seconds git = qv::bench::peer_seconds([&] { run_git(count); });
  qv::cli::BufferWriter out;
  std::size_t bytes = 0;
  qv::bench::timed_against_git(state, git, [&] {
    auto log = qv::cli::new_graph_renderer<std::string>(qv::cli::GraphStyle::Curved, out);
    for (std::size_t i = 0; i < count; ++i) {
      const Node& node = history().nodes[i];
      log->add_node(node.id, node.parents, "○", node.subject);
    }
    bytes = out.take().size();
  });
  state.counters["nodes"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_DrawGraph)->Arg(10000)->Arg(kCommits + 1000)->Unit(benchmark::kMillisecond);

}  // namespace graph_render_bench
