// Importing 10,000 Git refs (5,000 branches and 5,000 tags) into a view that has none, beside
// `git for-each-ref` listing them, once as loose refs and once packed (as `git gc` leaves them);
// the same with the view committed, packed, from 10,000 to 160,000 refs, also as a clone's refs
// (bench/ref_import_costs.sh counts their instructions); and exporting 10,000 bookmarks as new
// branches, beside `git update-ref --stdin` creating the same branches. Every peer runs with our
// heap settings (bench_support.h).
//
// Both repositories hold the same 200-commit history made with `git fast-import`; our repositories
// use them as external stores. The setup checks that an import and an export see every ref.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "qv/config/default_config.h"
#include "qv/config/stacked_config.h"
#include "qv/git/git_export.h"
#include "qv/git/git_import.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/signing/signer.h"

namespace qv {
namespace git_refs_bench {

namespace fs = std::filesystem;

constexpr int kCommits = 200;
constexpr int kRefsPerKind = 5000;

struct RefsRepo {
  fs::path git_dir;
  ReadonlyRepoPtr repo;
  std::vector<std::string> commits;
};

std::string history_stream() {
  std::ostringstream out;
  for (int c = 0; c < kCommits; ++c) {
    const std::string message = "commit " + std::to_string(c) + "\n";
    const std::string text = "version " + std::to_string(c) + "\n";
    out << "commit refs/heads/main\n"
        << "committer Bench <bench@example.com> " << 1'000'000'000 + c << " +0000\n"
        << "data " << message.size() << "\n"
        << message << "M 100644 inline file\n"
        << "data " << text.size() << "\n"
        << text << "\n";
  }
  return out.str();
}

std::string git_dir_arg(const RefsRepo& d) { return "--git-dir=" + d.git_dir.string(); }

// A bare repository with the history and a repository of ours over it.
RefsRepo make_repo(const fs::path& dir) {
  RefsRepo d;
  fs::remove_all(dir);
  fs::create_directories(dir);
  d.git_dir = dir / "history.git";
  bench::run({"git", "init", "-q", "--bare", d.git_dir.string()}, dir);
  bench::run({"git", git_dir_arg(d), "fast-import", "--quiet"}, dir, history_stream());
  std::istringstream listed(
      bench::run({"git", git_dir_arg(d), "rev-list", "--reverse", "main"}, dir));
  for (std::string line; std::getline(listed, line);) d.commits.push_back(line);
  const ConfigSettings settings = bench::user_settings();
  fs::create_directories(dir / "qv");
  d.repo = create_repo_at(settings, dir / "qv", git_external_backend_initializer(d.git_dir),
                          signer_from_settings(settings), default_store_initializers());
  return d;
}

std::string ref_name(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", prefix, i);
  return name;
}

// `per_kind` branches and as many tags on the history's commits; packed, the way `git pack-refs`
// writes them (written directly: creating so many loose files first would take long). `cloned`
// makes it a clone's refs instead: half the branches local and the other half, of the same names,
// the remote-tracking branches of "origin" (a remote configured in Git), some of them on other
// commits than their local namesakes.
RefsRepo make_import_repo(const std::string& name, bool packed, int per_kind = kRefsPerKind,
                          bool cloned = false) {
  RefsRepo d = make_repo(fs::temp_directory_path() / name);
  std::string branches;
  std::string remote_branches;
  std::string tags;
  for (int i = 0; i < per_kind; ++i) {
    if (!cloned) {
      branches += d.commits[i % kCommits] + " refs/heads/" + ref_name("b", i) + "\n";
    } else if (i % 2 == 0) {
      branches += d.commits[i % kCommits] + " refs/heads/" + ref_name("b", i / 2) + "\n";
    } else {
      remote_branches += d.commits[(i % 10 == 1 ? i : i - 1) % kCommits] + " refs/remotes/origin/" +
                         ref_name("b", i / 2) + "\n";
    }
    tags += d.commits[(i * 7) % kCommits] + " refs/tags/" + ref_name("t", i) + "\n";
  }
  if (cloned) {
    bench::run({"git", git_dir_arg(d), "remote", "add", "origin", "https://example.com/r.git"},
               d.git_dir);
  }
  if (packed) {
    // In name order: "refs/heads/b..." before "refs/heads/main", "refs/remotes/" after both.
    const std::string main = d.commits.back() + " refs/heads/main\n";
    std::ofstream(d.git_dir / "packed-refs") << "# pack-refs with: peeled fully-peeled sorted \n" +
                                                    branches + main + remote_branches + tags;
    fs::remove(d.git_dir / "refs/heads/main");
  } else {
    std::string stdin_text;
    for (const std::string* lines : {&branches, &remote_branches, &tags}) {
      std::istringstream in(*lines);
      for (std::string line; std::getline(in, line);) {
        stdin_text += "create " + line.substr(41) + " " + line.substr(0, 40) + "\n";
      }
    }
    bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, stdin_text);
  }
  return d;
}

RefsRepo& import_repo() {
  static RefsRepo data = make_import_repo("qv-git-refs-import-bench", false);
  return data;
}

RefsRepo& packed_import_repo() {
  static RefsRepo data = make_import_repo("qv-git-refs-packed-import-bench", true);
  return data;
}

GitImportStats import_all(const RefsRepo& d) {
  RepoTransaction tx = start_repo_transaction(d.repo);
  GitImportOptions options;
  options.abandon_unreachable_commits = false;
  return import_colocated_git_refs(tx.repo(), options);
}

void import_against_for_each_ref(benchmark::State& state, RefsRepo& d) {
  const GitImportStats check = import_all(d);
  // Every branch (and "main") and every tag.
  if (check.changed_remote_bookmarks.size() != kRefsPerKind + 1 ||
      check.changed_remote_tags.size() != kRefsPerKind) {
    std::fprintf(stderr, "the import missed refs\n");
    std::abort();
  }
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run({"git", git_dir_arg(d), "for-each-ref"}, d.git_dir);
  });
  bench::timed_against_git(state, git, [&] {
    const GitImportStats stats = import_all(d);
    benchmark::DoNotOptimize(stats.changed_remote_bookmarks.data());
  });
}
void BM_ImportTenThousandRefs(benchmark::State& state) {
  import_against_for_each_ref(state, import_repo());
}
BENCHMARK(BM_ImportTenThousandRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportTenThousandPackedRefs(benchmark::State& state) {
  import_against_for_each_ref(state, packed_import_repo());
}
BENCHMARK(BM_ImportTenThousandPackedRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The value of the field `name` ("VmRSS:", "VmHWM:") of /proc/self/status, in MiB.
double status_mib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name)) return std::stod(line.substr(name.size())) / 1024;
  }
  std::abort();
}

// The memory `body` takes at its peak beyond what the process holds already, in MiB: it runs in a
// child process (a fork), which first hands the free memory of its heap back to the kernel (so
// that what `body` allocates is counted when it is touched) and starts its peak resident set
// afresh.
double peak_mib_of(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double start = status_mib("VmRSS:");
    body();
    const double peak = status_mib("VmHWM:") - start;
    if (::write(fds[1], &peak, sizeof peak) != sizeof peak) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  double peak = 0;
  if (::read(fds[0], &peak, sizeof peak) != sizeof peak) std::abort();
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return peak;
}

// The highest resident set of the program `argv` in MiB, as /usr/bin/time measures it (a child of
// this large process would count this process's memory, which it shares until it starts the
// program).
double peak_mib_of_program(std::vector<std::string> argv, const fs::path& cwd) {
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M"});
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  const ProcessOutput out = run_process(spec);
  const std::string& text = out.stderr_data;
  const std::size_t start = text.find_last_of('\n', text.size() - 2);
  return std::stod(text.substr(start == std::string::npos ? 0 : start + 1)) / 1024;
}

// Importing every ref of a repository whose refs are packed and committing the view that holds
// them, at three sizes (5,000, 20,000 and 80,000 branches and as many tags), beside `git
// for-each-ref` listing them. The ratios must not grow with the size (git's cost is linear in the
// refs). `peak_mib` is the memory the import and commit take beyond what the process holds,
// `git_peak_mib` the whole resident set of git. The second argument, when 1, makes the branches a
// clone's (make_import_repo): every name then comes twice, once of the backing repository and
// once of "origin".
void BM_ImportPackedRefsAndCommit(benchmark::State& state) {
  const int per_kind = static_cast<int>(state.range(0));
  const bool cloned = state.range(1) != 0;
  static std::map<std::pair<int, bool>, RefsRepo> repos;
  const std::pair key(per_kind, cloned);
  if (!repos.contains(key)) {
    repos.emplace(key, make_import_repo(std::string("qv-git-refs-import-commit-bench-") +
                                            (cloned ? "cloned-" : "") + std::to_string(per_kind),
                                        true, per_kind, cloned));
  }
  const RefsRepo& d = repos.at(key);
  // The branches, local or of "origin", and "main".
  const std::size_t bookmarks = static_cast<std::size_t>(per_kind) + 1;
  GitImportOptions options;
  options.abandon_unreachable_commits = false;
  auto import_and_commit = [&] {
    RepoTransaction tx = start_repo_transaction(d.repo);
    const GitImportStats stats = import_colocated_git_refs(tx.repo(), options);
    if (stats.changed_remote_bookmarks.size() != bookmarks) {
      std::fprintf(stderr, "the import missed refs\n");
      std::abort();
    }
    benchmark::DoNotOptimize(commit_transaction(std::move(tx), "import refs"));
  };
  import_and_commit();
  const std::vector<std::string> peer = {"git", git_dir_arg(d), "for-each-ref"};
  const bench::Seconds git = bench::peer_seconds([&] { bench::run(peer, d.git_dir); });
  bench::timed_against_git(state, git, import_and_commit);
  state.counters["refs"] = 2.0 * per_kind + 1;
  state.counters["peak_mib"] = peak_mib_of(import_and_commit);
  state.counters["git_peak_mib"] = peak_mib_of_program(peer, d.git_dir);
}
BENCHMARK(BM_ImportPackedRefsAndCommit)
    ->ArgsProduct({{kRefsPerKind, 4 * kRefsPerKind, 16 * kRefsPerKind}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

struct ExportRepo {
  RefsRepo refs;
  ReadonlyRepoPtr with_bookmarks;
  std::string create_text;
  std::string delete_text;
};

ExportRepo& export_repo() {
  static ExportRepo data = [] {
    ExportRepo e{make_repo(fs::temp_directory_path() / "qv-git-refs-export-bench"), {}, {}, {}};
    RepoTransaction tx = start_repo_transaction(e.refs.repo);
    std::vector<StoreCommit> heads;
    for (const std::string& hex : e.refs.commits) {
      heads.push_back(tx.repo().store()->read_commit(CommitId(*full_hex_decode(hex))));
    }
    tx.repo().record_new_heads(heads);
    for (int i = 0; i < 2 * kRefsPerKind; ++i) {
      const std::string name = ref_name("e", i);
      const std::string& hex = e.refs.commits[i % kCommits];
      tx.repo().put_local_bookmark(RefName(name),
                                   RefTarget::normal(CommitId(*full_hex_decode(hex))));
      e.create_text += "create refs/heads/" + name + " " + hex + "\n";
      e.delete_text += "delete refs/heads/" + name + "\n";
    }
    e.with_bookmarks = commit_transaction(std::move(tx), "bookmarks");
    return e;
  }();
  return data;
}

bench::Seconds now_seconds() {
  return {
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
      bench::thread_cpu_seconds() + bench::children_cpu_seconds()};
}

void BM_ExportTenThousandRefs(benchmark::State& state) {
  ExportRepo& e = export_repo();
  const RefsRepo& d = e.refs;
  auto reset = [&] {
    bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, e.delete_text);
  };
  // The peer: the best of five runs, each on a repository without the branches.
  bench::Seconds git{1e9, 1e9};
  for (int i = 0; i < 5; ++i) {
    reset();
    const bench::Seconds start = now_seconds();
    bench::run({"git", git_dir_arg(d), "update-ref", "--stdin"}, d.git_dir, e.create_text);
    const bench::Seconds end = now_seconds();
    git.wall = std::min(git.wall, end.wall - start.wall);
    git.cpu = std::min(git.cpu, end.cpu - start.cpu);
  }
  bench::Seconds ours;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    RepoTransaction tx = start_repo_transaction(e.with_bookmarks);
    state.ResumeTiming();
    const bench::Seconds start = now_seconds();
    const GitExportStats stats = export_view_refs_to_git(tx.repo());
    const bench::Seconds end = now_seconds();
    ours.wall += end.wall - start.wall;
    ours.cpu += end.cpu - start.cpu;
    if (!stats.failed_bookmarks.empty()) {
      std::fprintf(stderr, "the export failed for some bookmarks\n");
      std::abort();
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_git"] = ours.wall / n / git.wall;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["vs_git_cpu"] = ours.cpu / n / git.cpu;
  state.counters["git_ms"] = git.wall * 1000;
  state.counters["git_cpu_ms"] = git.cpu * 1000;
}
BENCHMARK(BM_ExportTenThousandRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace git_refs_bench
}  // namespace qv
