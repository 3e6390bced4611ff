// Pieces the benchmarks share: made-up source lines, writing input files, generated Git
// histories, and timing a benchmark body against a run of a peer program (usually git) on the
// same inputs.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/heap_settings.h"
#include "qv/core/hex_util.h"
#include "qv/core/object_id.h"
#include "qv/core/process.h"

namespace qv::bench {

// The library runs under the heap settings of the program (src/vanto/cli/main.cpp), and so does
// every program a benchmark starts (the peers it is compared with above all): they inherit the
// same settings through GLIBC_TUNABLES. With glibc's defaults a peer that allocates much, such as
// `git fast-import`, would spend most of its time growing and trimming its heap, and a ratio
// would measure that rather than either program.
inline const bool kProgramHeapSettings = [] {
  keep_heap_until_exit();
  ::setenv("GLIBC_TUNABLES", heap_settings_glibc_tunables().c_str(), 1);
  return true;
}();

// Said beside every ratio to a peer.
inline constexpr const char* kPeerHeapLabel = "peer with our heap settings";

// A line that looks like code: indented words and numbers ending in ";", sometimes "}" or empty.
inline std::string random_code_line(std::mt19937_64& rng) {
  static const char* const kWords[] = {"int",    "value", "return", "if",   "for",    "const",
                                       "auto",   "size",  "index",  "data", "result", "std",
                                       "string", "map",   "push",   "end",  "begin",  "count"};
  switch (rng() % 10) {
    case 0:
      return "}";
    case 1:
      return "";
    default:
      break;
  }
  std::string line(2 * (rng() % 4), ' ');
  const std::size_t words = 2 + rng() % 6;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) line += ' ';
    line += kWords[rng() % std::size(kWords)];
    if (rng() % 3 == 0) line += std::to_string(rng() % 1000);
  }
  return line + ";";
}

inline void write_input_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs `argv` in `cwd` without system or user git configuration and gives its standard output;
// a failure ends the benchmark program, showing the error output.
inline std::string run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       std::string_view input = {}) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  spec.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  ProcessOutput out = run_process(spec, input);
  if (!out.success()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.stderr_data.c_str());
    std::abort();
  }
  return std::move(out.stdout_data);
}

struct Seconds {
  double wall = 0;
  // User and system time: on a busy machine the steadier comparison.
  double cpu = 0;
};

inline double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The best of `runs` runs of `run_peer`, which starts a child process and waits for it.
inline Seconds peer_seconds(const std::function<void()>& run_peer, int runs = 5) {
  Seconds best{1e9, 1e9};
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = children_cpu_seconds();
    run_peer();
    best.cpu = std::min(best.cpu, children_cpu_seconds() - cpu_start);
    best.wall = std::min(
        best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Runs `body` once per iteration and reports `vs_git` (our wall time per run divided by git's)
// and `vs_git_cpu` (our thread's processor time divided by git's user and system time).
template <class Body>
void timed_against_git(benchmark::State& state, Seconds git, Body body) {
  Seconds total;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    body();
    total.cpu += thread_cpu_seconds() - cpu_start;
    total.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_git"] = total.wall / n / git.wall;
  state.counters["vs_git_cpu"] = total.cpu / n / git.cpu;
  state.counters["git_ms"] = git.wall * 1000;
  state.counters["git_cpu_ms"] = git.cpu * 1000;
  state.SetLabel(kPeerHeapLabel);
}

// The settings of a user with no configuration of their own.
inline ConfigSettings default_settings() {
  return settings_from_config(stacked_config_with_defaults());
}

// The settings of a user named "Bench" with a fixed randomness seed, for benchmarks that write
// commits or operations.
inline ConfigSettings user_settings() {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User,
                                             "user.name = \"Bench\"\n"
                                             "user.email = \"bench@example.com\"\n"
                                             "debug.randomness-seed = 7\n"));
  return settings_from_config(std::move(stack));
}

// The working directory of a history of `commits` commits made by
// /work/shared/tools/gen-repo.py (or $QV_GEN_REPO): made once, then kept in the temporary
// directory as `<prefix><commits>`.
inline std::filesystem::path generated_repo(const std::string& prefix, int commits) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(commits));
  if (!fs::exists(dir / ".done")) {
    fs::remove_all(dir);
    const char* tool = std::getenv("QV_GEN_REPO");
    ProcessSpec spec;
    spec.argv = {"python3", tool ? tool : "/work/shared/tools/gen-repo.py", dir.string(),
                 "--commits", std::to_string(commits)};
    spec.cwd = fs::temp_directory_path();
    if (!run_process(spec).success()) std::abort();
    std::ofstream(dir / ".done") << "1";
  }
  return dir;
}

// The commit ids of a text holding one hex id per line.
inline std::vector<CommitId> commit_ids_of_lines(const std::string& lines) {
  std::vector<CommitId> ids;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (auto bytes = full_hex_decode(line)) ids.emplace_back(std::move(*bytes));
  }
  return ids;
}

// The commit ids the branches of the Git repository `git_dir` point at.
inline std::vector<CommitId> branch_head_ids(const std::filesystem::path& git_dir,
                                             const std::filesystem::path& cwd) {
  return commit_ids_of_lines(run({"git", "--git-dir=" + git_dir.string(), "for-each-ref",
                                  "--format=%(objectname)", "refs/heads/"},
                                 cwd));
}

}  // namespace qv::bench
