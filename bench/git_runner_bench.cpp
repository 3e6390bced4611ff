// The git runner beside plain git on the same local bare remote: a fetch that finds nothing new and
// a push that moves ten refs. A generated history of 2,000 commits over 500 files and 20 branches
// backs both repositories. Each
// iteration runs ours and the plain git command once each, in alternating order, so that load on
// the machine weighs on both alike; `vs_git` is our total time divided by git's (below 1 means
// faster). Both sides start one git process per command (ours may start two for its first fetch
// when git lacks `fetch --porcelain`; later fetches remember the answer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "qv/core/hex_util.h"
#include "qv/core/process.h"
#include "qv/git/git_subprocess.h"

namespace git_runner_bench {

namespace fs = std::filesystem;

constexpr int kPushedRefs = 10;

std::string run(const std::vector<std::string>& argv, std::string_view input = {}) {
  qv::ProcessSpec spec;
  spec.argv = argv;
  spec.stdin_mode = input.empty() ? qv::Stdio::Null : qv::Stdio::Pipe;
  qv::ProcessOutput out = qv::run_process(spec, input);
  if (!out.success()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[1].c_str(), out.stderr_data.c_str());
    std::abort();
  }
  while (!out.stdout_data.empty() && out.stdout_data.back() == '\n') out.stdout_data.pop_back();
  return out.stdout_data;
}

struct Repos {
  fs::path dir;
  fs::path remote;
  fs::path local;
  // Two commits the pushed refs move between.
  std::string from;
  std::string to;

  Repos() {
    char tmpl[] = "/tmp/qv-git-runner-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const fs::path source = dir / "source.git";
    remote = dir / "remote.git";
    local = dir / "local.git";
    run({"git", "init", "-q", "--bare", "-b", "main", source.string()});
    run({"git", "--git-dir", source.string(), "fast-import", "--quiet"}, history());
    run({"git", "clone", "-q", "--bare", source.string(), remote.string()});
    run({"git", "clone", "-q", "--bare", source.string(), local.string()});
    run({"git", "--git-dir", local.string(), "remote", "set-url", "origin", remote.string()});
    run({"git", "--git-dir", local.string(), "fetch", "-q", "origin",
         "+refs/heads/*:refs/remotes/origin/*"});
    from = run({"git", "--git-dir", local.string(), "rev-parse", "main~1"});
    to = run({"git", "--git-dir", local.string(), "rev-parse", "main"});
    for (int i = 0; i < kPushedRefs; ++i) {
      run({"git", "--git-dir", remote.string(), "update-ref", ref(i), from});
    }
  }
  ~Repos() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static std::string ref(int i) { return "refs/heads/bench/" + std::to_string(i); }

  // A fast-import stream: each commit of main changes one of the files; every hundredth commit
  // also starts a branch with a commit of its own.
  static std::string history() {
    std::string stream;
    for (int n = 1; n <= 2000; ++n) {
      const std::string content = "line " + std::to_string(n) + "\n";
      stream += "commit refs/heads/main\nmark :" + std::to_string(n) +
                "\ncommitter Dev <dev@example.com> " + std::to_string(1700000000 + 60 * n) +
                " +0000\ndata 8\ncommit " + std::to_string(n % 10) + "\n";
      if (n > 1) stream += "from :" + std::to_string(n - 1) + "\n";
      stream += "M 100644 inline dir" + std::to_string(n % 20) + "/file" + std::to_string(n % 500) +
                "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
      if (n % 100 == 0) {
        stream += "commit refs/heads/side/" + std::to_string(n / 100) +
                  "\nmark :" + std::to_string(100000 + n) + "\ncommitter Dev <dev@example.com> " +
                  std::to_string(1700000000 + 60 * n + 30) +
                  " +0000\ndata 4\nside\nfrom :" + std::to_string(n) +
                  "\nM 100644 inline side\ndata 5\nside\n\n";
      }
    }
    return stream;
  }
  static Repos& repos();
};

Repos& Repos::repos() {
  static Repos r;
  return r;
}

class QuietSink : public qv::GitProgressSink {
 public:
  bool progress_enabled() override { return false; }
  void report_progress(const qv::GitProgress&) override {}
  void local_sideband_message(std::string_view,
                              std::optional<qv::GitSidebandLineTerminator>) override {}
  void remote_sideband_message(std::string_view,
                               std::optional<qv::GitSidebandLineTerminator>) override {}
};

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs ours and git's once per iteration, alternating which goes first.
void side_by_side(benchmark::State& state, const std::function<void()>& ours,
                  const std::function<void()>& git) {
  double ours_total = 0;
  double git_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours_total += seconds_of(ours);
      git_total += seconds_of(git);
    } else {
      git_total += seconds_of(git);
      ours_total += seconds_of(ours);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_total / n * 1000;
  state.counters["git_ms"] = git_total / n * 1000;
  state.counters["vs_git"] = ours_total / git_total;
  state.SetLabel(qv::bench::kPeerHeapLabel);
}

void BM_NoOpFetch(benchmark::State& state) {
  Repos& repos = Repos::repos();
  const qv::GitSubprocessContext context(qv::GitProcessOptions{"git", {}}, repos.local);
  const std::string refspec = "+refs/heads/*:refs/remotes/origin/*";
  QuietSink sink;
  side_by_side(
      state,
      [&] {
        auto status =
            qv::run_git_fetch(context, qv::RemoteName("origin"),
                              {qv::RefSpec::forced_update("refs/heads/*", "refs/remotes/origin/*")},
                              {}, sink, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(status);
      },
      [&] {
        run({"git", "--git-dir", repos.local.string(), "fetch", "--prune", "--no-write-fetch-head",
             "--", "origin", refspec});
      });
}

// Every push moves the ten refs to the other commit under a lease on where they are, so each
// push does the same work: one forward, the next backward.
void BM_Push10Refs(benchmark::State& state) {
  Repos& repos = Repos::repos();
  const qv::GitSubprocessContext context(qv::GitProcessOptions{"git", {}}, repos.local);
  QuietSink sink;
  bool at_from = true;
  auto flip = [&] {
    const std::string& old_target = at_from ? repos.from : repos.to;
    const std::string& new_target = at_from ? repos.to : repos.from;
    at_from = !at_from;
    return std::pair(old_target, new_target);
  };
  side_by_side(
      state,
      [&] {
        auto [old_target, new_target] = flip();
        std::vector<qv::RefToPush> refs;
        for (int i = 0; i < kPushedRefs; ++i) {
          refs.push_back({qv::RefSpec::forced_update(new_target, Repos::ref(i)),
                          qv::CommitId(*qv::full_hex_decode(old_target))});
        }
        qv::GitPushStats stats = qv::run_git_push(context, qv::RemoteName("origin"), refs, sink);
        if (stats.pushed.size() != kPushedRefs) std::abort();
      },
      [&] {
        auto [old_target, new_target] = flip();
        std::vector<std::string> argv = {"git", "--git-dir", repos.local.string(), "push",
                                         "--porcelain"};
        for (int i = 0; i < kPushedRefs; ++i) {
          argv.push_back("--force-with-lease=" + Repos::ref(i) + ":" + old_target);
        }
        argv.insert(argv.end(), {"--", "origin"});
        for (int i = 0; i < kPushedRefs; ++i) argv.push_back(new_target + ":" + Repos::ref(i));
        run(argv);
      });
}

BENCHMARK(BM_NoOpFetch)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Push10Refs)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace git_runner_bench
