// Annotating a 5,000-line file touched by 2,000 commits, beside `git blame --porcelain` of the
// same file at the same commit.
//
// The history is made with `git fast-import`: the first commit adds the file, every later one
// rewrites a few lines, and every tenth also inserts one line and deletes another. Every line is
// unique, so the attribution is unambiguous and the setup checks that ours equals git's. Our
// repository uses that Git repository as its external store and holds one commit per Git commit,
// on the same trees.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv/config/default_config.h"
#include "qv/config/stacked_config.h"
#include "qv/core/hex_util.h"
#include "qv/core/repo_path.h"
#include "qv/expr/revset_node.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/rewrite/annotate.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kLines = 5000;
constexpr int kCommits = 2000;
constexpr const char* kFile = "annotated.txt";

// The same history seen from both sides: `git_top` is the tip's hex id in Git, `top` the id of our
// commit on the same tree. The two ids are not interchangeable.
struct AnnotateRepo {
  fs::path git_dir;
  std::string git_top;
  ReadonlyRepoPtr repo;
  CommitId top;
};

// The fast-import stream of the history; every line is unique.
std::string history_stream() {
  // The fixed seed gives the same edits on every run, so timings of different runs cover the same
  // history.
  std::mt19937_64 rng(5000);
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back("line " + std::to_string(i) + " v0");
  // Counts on from the initial lines, so the first inserted line reads "inserted 5000" and no
  // later one repeats its text.
  int fresh = kLines;
  std::ostringstream out;
  for (int c = 0; c < kCommits; ++c) {
    if (c > 0) {
      // The three picks may hit the same line, in which case the later text replaces the earlier
      // and the commit changes fewer than three lines. The commit number and `k` keep the texts
      // distinct even after insertions have shifted positions.
      for (int k = 0; k < 3; ++k) {
        const std::size_t at = rng() % lines.size();
        lines[at] = "line " + std::to_string(at) + " v" + std::to_string(c) + "." +
                    std::to_string(k);
      }
      // Runs for commits 10, 20, ... 1990. The insertion and the deletion cancel out, so every
      // version of the file has 5,000 lines, while line numbers between the two positions shift by
      // one.
      if (c % 10 == 0) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(rng() % lines.size()),
                     "inserted " + std::to_string(fresh++));
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(rng() % lines.size()));
      }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const std::string message = "commit " + std::to_string(c) + "\n";
    // No `from` is given: within one stream, fast-import takes the branch's current tip as the
    // parent, which makes the history linear. Each `data` count must be the exact byte length of
    // what follows, including the message's newline.
    out << "commit refs/heads/main\n"
        << "committer Bench <bench@example.com> " << 1'000'000'000 + c << " +0000\n"
        << "data " << message.size() << "\n"
        << message << "M 100644 inline " << kFile << "\n"
        << "data " << text.size() << "\n"
        << text << "\n";
  }
  return out.str();
}

ResolvedRevsetNodePtr all_commits() {
  return new_revset_node<ResolvedRevsetState>(ResolvedRevsetNode::All{});
}

// `git blame --porcelain`: per line, the commit and its 0-based line there.
std::vector<std::pair<std::string, std::uint64_t>> git_blame(const AnnotateRepo& d) {
  std::istringstream in(bench::run(
      {"git", "--git-dir=" + d.git_dir.string(), "blame", "--porcelain", d.git_top, "--", kFile},
      d.git_dir));
  std::vector<std::pair<std::string, std::uint64_t>> lines;
  for (std::string line; std::getline(in, line);) {
    // Keeps only the header lines: 40 hex digits, a space and at least one digit make 42
    // characters. File content is prefixed with a tab and the other fields start with a keyword,
    // so neither passes.
    if (line.size() < 42 || line[40] != ' ' || line.find_first_not_of("0123456789abcdef") != 40) {
      continue;
    }
    std::istringstream fields(line);
    std::string id;
    std::uint64_t original = 0;
    fields >> id >> original;
    lines.emplace_back(id, original - 1);
  }
  return lines;
}

AnnotatedFile annotate(const AnnotateRepo& d) {
  LineAnnotator annotator = annotator_from_commit(d.repo->store()->read_commit(d.top),
                                                  repo_path_from_internal_string(kFile));
  // The result builds up inside `annotator`, so this has to run before the copy is taken below.
  annotate_file_lines(annotator, *d.repo, all_commits());
  return clone_annotation_source(annotator);
}

AnnotateRepo& annotate_repo() {
  // Built on the first call only and shared afterwards, so the costly setup stays out of the timed
  // body.
  static AnnotateRepo data = [] {
    AnnotateRepo d;
    const fs::path dir = fs::temp_directory_path() / "qv-annotate-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    d.git_dir = dir / "history.git";
    bench::run({"git", "init", "-q", "--bare", d.git_dir.string()}, dir);
    bench::run({"git", "--git-dir=" + d.git_dir.string(), "fast-import", "--quiet"}, dir,
               history_stream());
    // Oldest first, so index `i` is commit `i` of the stream and each parent is written before its
    // child.
    std::istringstream listed(bench::run(
        {"git", "--git-dir=" + d.git_dir.string(), "rev-list", "--reverse", "--format=%T", "main"},
        dir));
    // Lines "commit <id>", then the commit's tree.
    std::vector<std::string> git_commits;
    std::vector<std::string> git_trees;
    for (std::string line; std::getline(listed, line);) {
      if (line.starts_with("commit ")) {
        git_commits.push_back(line.substr(7));
      } else {
        git_trees.push_back(line);
      }
    }
    d.git_top = git_commits.back();

    const ConfigSettings settings = bench::user_settings();
    const fs::path repo_dir = dir / "qv";
    fs::create_directories(repo_dir);
    ReadonlyRepoPtr root =
        create_repo_at(settings, repo_dir, git_external_backend_initializer(d.git_dir),
                       signer_from_settings(settings), default_store_initializers());
    const std::shared_ptr<Store>& store = root->store();
    // Maps our commit ids to Git's, since the check below has to compare attributions across the
    // two id sets.
    std::map<CommitId, std::string> git_of;
    CommitId parent = store->root_commit_id();
    std::vector<StoreCommit> written;
    for (std::size_t i = 0; i < git_commits.size(); ++i) {
      Commit commit;
      commit.parents = {parent};
      // Only the commit is new here; its tree is named by the id Git already gave it, which
      // resolves because the store is backed by that repository.
      commit.root_tree = TermMerge<TreeId>::resolved(TreeId(*full_hex_decode(git_trees[i])));
      commit.change_id = settings.new_change_id(store->change_id_byte_len());
      commit.description = "commit " + std::to_string(i) + "\n";
      commit.author = settings.user_signature();
      commit.committer = commit.author;
      written.push_back(store->write_commit(std::move(commit), CommitSigningSettings{}));
      // The next commit needs the id that writing this one produced, so the loop cannot be
      // reordered.
      parent = written.back().id;
      git_of[parent] = git_commits[i];
    }
    RepoTransaction import = start_repo_transaction(root);
    import.repo().record_new_heads(written);
    d.top = written.back().id;
    d.repo = commit_transaction(std::move(import), "import history");

    // Ours must say what git says before it is worth timing.
    const AnnotatedFile ours = annotate(d);
    const auto theirs = git_blame(d);
    // Equal lengths are established first because the loop indexes both lists with the same `i`.
    if (ours.line_origins.size() != theirs.size()) std::abort();
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const LineProvenance& o = ours.line_origins[i];
      // The resolution is tested first, so `git_of.at`, which throws on an unknown id, is reached
      // only for resolved lines.
      if (o.resolved != LineResolution::Resolved || git_of.at(o.commit_id) != theirs[i].first ||
          o.line_number != theirs[i].second) {
        std::fprintf(stderr, "line %zu differs from git blame\n", i);
        std::abort();
      }
    }
    return d;
  }();
  return data;
}

void BM_AnnotateFileTouchedByTwoThousandCommits(benchmark::State& state) {
  AnnotateRepo& d = annotate_repo();
  // Fetching the repository above comes first, so neither side's time includes the setup. Git's
  // figure is the best of five runs, ours the mean over the iterations.
  const bench::Seconds git = bench::peer_seconds([&] {
    bench::run({"git", "--git-dir=" + d.git_dir.string(), "blame", "--porcelain", d.git_top, "--",
                kFile},
               d.git_dir);
  });
  bench::timed_against_git(state, git, [&] {
    const AnnotatedFile file = annotate(d);
    benchmark::DoNotOptimize(file.line_origins.data());
  });
}
BENCHMARK(BM_AnnotateFileTouchedByTwoThousandCommits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv
