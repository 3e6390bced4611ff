// The native backend writing and reading 100 MB of file content (2,000 files of 50,000 bytes) and
// 20,000 commits, beside the peers that do the same work on the same data:
// - b2sum of the same files: the cost of the BLAKE2b-512 digests alone, the floor for file writes;
// - git hash-object -w --stdin-paths for the same files, once as git does by default (objects are
//   not flushed to disk) and once with core.fsync=loose-object, which flushes each object as our
//   backend does; git cat-file --batch reading them back;
// - git hash-object -w -t commit --stdin-paths for 20,000 commit objects.
// Every object we write is flushed and its directory synced before the write returns, so the
// write benchmarks measure the disk's flush latency more than our code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/process.h"
#include "qv/store/simple_backend.h"
#include "qv/store/store.h"

namespace store_bench {

namespace fs = std::filesystem;

// Both sides of each comparison take their sizes from these constants, and the reported rates use
// them too: 2,000 × 50,000 gives 100,000,000 bytes for each pass over the files.
constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 50'000;
constexpr int kCommits = 20'000;

// Makes a new directory under /tmp and returns its path. mkdtemp overwrites the X's of the
// template in place, so the template has to be a writable string rather than a literal. The caller
// owns the directory and removes it.
fs::path make_temp_dir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Runs a command to its end, feeding it the input, and aborts the whole program when it fails, so
// that a failed peer can't pass for a fast one. The command's standard output is dropped. argv
// must not be empty, since its first element names the command in the message.
void run_checked(const std::vector<std::string>& argv, const std::string& input = "",
                 const std::optional<fs::path>& cwd = std::nullopt) {
  qv::ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  qv::ProcessOutput out = qv::run_process(spec, input);
  if (!out.success()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.stderr_data.c_str());
    std::abort();
  }
}

// The shared input, held twice: as strings in memory, which the native benchmarks write from, and
// as files on disk, which git and b2sum open by path. The peers' times therefore include reading
// the files, while the native writes start from memory. The paths are kept as a list for b2sum's
// arguments and as newline-ended text for the --stdin-paths option of git.
struct Corpus {
  fs::path dir;
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  std::string path_lines;
  // Commit texts for git, one file each.
  std::string commit_path_lines;

  Corpus() : dir(make_temp_dir("qv-store-bench")) {
    // The fixed seed gives the same contents on every run, so results can be compared between
    // runs.
    std::mt19937_64 rng(15);
    fs::create_directory(dir / "files");
    for (int i = 0; i < kFiles; ++i) {
      std::string content(kFileSize, '\0');
      for (std::size_t j = 0; j < content.size(); j += 8) {
        const std::uint64_t r = rng();
        // Spreads one 64-bit draw over eight bytes, lowest byte first: with j = 8 and k = 1, byte
        // 9 gets bits 8 to 15 of the second draw. The second bound matters only for a file size
        // that is not a multiple of 8; 50,000 is 6,250 full draws. Random bytes leave git's
        // compression almost nothing to shrink.
        for (std::size_t k = 0; k < 8 && j + k < content.size(); ++k) {
          content[j + k] = static_cast<char>(r >> (8 * k));
        }
      }
      const fs::path path = dir / "files" / std::to_string(i);
      std::ofstream(path, std::ios::binary).write(content.data(), content.size());
      paths.push_back(path.string());
      path_lines += path.string() + "\n";
      contents.push_back(std::move(content));
    }
    fs::create_directory(dir / "commits");
    for (int i = 0; i < kCommits; ++i) {
      const fs::path path = dir / "commits" / std::to_string(i);
      // Only the number at the end differs between the texts. That is enough to give each its own
      // object id; equal texts would collapse into a single object.
      std::ofstream(path) << "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                          << "author A <a@example.com> 1700000000 +0000\n"
                          << "committer A <a@example.com> 1700000000 +0000\n\ncommit " << i << "\n";
      commit_path_lines += path.string() + "\n";
    }
  }
  ~Corpus() { fs::remove_all(dir); }
};

// Built at the first call and deleted at program exit. Callers fetch it before their timing loop
// starts, so generating the files is not measured.
Corpus& corpus() {
  static Corpus c;
  return c;
}

// Builds the records without writing them. Each has the root commit as its parent instead of the
// record before it, whose id is not known until it is written. The description and the timestamp
// vary with i and keep the records distinct, whereas the change id repeats after 256 records
// because i is cut to one byte.
std::vector<qv::Commit> commit_records(const qv::Backend& backend) {
  std::vector<qv::Commit> out;
  qv::CommitId parent = backend.root_commit_id();
  for (int i = 0; i < kCommits; ++i) {
    qv::Commit c;
    c.parents = {parent};
    c.root_tree = qv::TermMerge<qv::TreeId>::resolved(backend.empty_tree_id());
    c.change_id = qv::ChangeId(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)));
    c.description = "commit " + std::to_string(i) + "\n";
    c.author = qv::Signature{"A", "a@example.com", qv::Timestamp{1700000000000 + i, 0}};
    c.committer = c.author;
    out.push_back(std::move(c));
  }
  return out;
}

void BM_NativeWriteFiles(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    // Each iteration writes into an empty backend, so no write can find an object left by the
    // iteration before. Creating and deleting the directory stay outside the measured time.
    state.PauseTiming();
    const fs::path dir = make_temp_dir("qv-native-files");
    auto backend = qv::SimpleBackend::init(dir);
    state.ResumeTiming();
    for (const std::string& content : c.contents) {
      qv::StringReader reader(content);
      benchmark::DoNotOptimize(backend->write_file(qv::RepoPathView(), reader));
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_NativeWriteFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_NativeReadFiles(benchmark::State& state) {
  Corpus& c = corpus();
  const fs::path dir = make_temp_dir("qv-native-read");
  auto backend = qv::SimpleBackend::init(dir);
  std::vector<qv::FileId> ids;
  // Filling the backend happens before the loop, so only the reads are timed.
  for (const std::string& content : c.contents) {
    qv::StringReader reader(content);
    ids.push_back(backend->write_file(qv::RepoPathView(), reader));
  }
  for (auto _ : state) {
    for (const qv::FileId& id : ids) {
      auto reader = backend->read_file(qv::RepoPathView(), id);
      std::size_t n = 0;
      qv::copy_async_reader_blocking(*reader, [&](std::string_view chunk) { n += chunk.size(); });
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
  fs::remove_all(dir);
}
BENCHMARK(BM_NativeReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// `git cat-file --batch` printing the same contents from a repository that holds them loose.
void BM_GitCatFileFiles(benchmark::State& state) {
  Corpus& c = corpus();
  const fs::path repo = make_temp_dir("qv-git-read");
  run_checked({"git", "init", "-q", "--bare", repo.string()});
  qv::ProcessSpec spec;
  spec.argv = {"git", "--git-dir=" + repo.string(), "hash-object", "-w", "--stdin-paths"};
  // hash-object prints one id per line, in the order of the paths, and cat-file --batch takes its
  // requests in that same form, so the output can be passed on unchanged.
  const std::string ids = qv::run_process(spec, c.path_lines).stdout_data;
  spec.argv = {"git", "--git-dir=" + repo.string(), "cat-file", "--batch"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::run_process(spec, ids).stdout_data.size());
  }
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
  fs::remove_all(repo);
}
BENCHMARK(BM_GitCatFileFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_B2sumFiles(benchmark::State& state) {
  Corpus& c = corpus();
  std::vector<std::string> argv{"b2sum"};
  // All 2,000 paths go to one process, so its startup is paid once per iteration. They take
  // roughly 75 kB of arguments; a much larger kFiles could run into the system's limit on argument
  // size, which --stdin-paths avoids.
  argv.insert(argv.end(), c.paths.begin(), c.paths.end());
  for (auto _ : state) run_checked(argv);
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_B2sumFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// `git hash-object -w --stdin-paths` into a new repository; `fsync` flushes every loose object.
void git_hash_object(benchmark::State& state, const std::string& path_lines, bool fsync,
                     bool commits) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path repo = make_temp_dir("qv-git-bench");
    run_checked({"git", "init", "-q", "--bare", repo.string()});
    std::vector<std::string> argv{"git", "--git-dir=" + repo.string()};
    if (fsync) {
      // The -c options belong to git itself, not to hash-object, so they must be added before the
      // subcommand.
      argv.insert(argv.end(), {"-c", "core.fsync=loose-object", "-c", "core.fsyncMethod=fsync"});
    }
    argv.insert(argv.end(), {"hash-object", "-w", "--stdin-paths"});
    // Without a type hash-object stores blobs. With this one git parses each file as a commit and
    // refuses malformed text, so the corpus texts need valid headers.
    if (commits) argv.insert(argv.end(), {"-t", "commit"});
    state.ResumeTiming();
    run_checked(argv, path_lines);
    state.PauseTiming();
    fs::remove_all(repo);
    state.ResumeTiming();
  }
}

void BM_GitHashObjectFiles(benchmark::State& state) {
  git_hash_object(state, corpus().path_lines, state.range(0) != 0, false);
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}
BENCHMARK(BM_GitHashObjectFiles)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_NativeWriteCommits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = make_temp_dir("qv-native-commits");
    auto backend = qv::SimpleBackend::init(dir);
    // Rebuilt for every iteration because the loop below moves the records into write_commit. It
    // needs the new backend for its root commit id and empty tree id.
    std::vector<qv::Commit> commits = commit_records(*backend);
    state.ResumeTiming();
    for (qv::Commit& c : commits) {
      benchmark::DoNotOptimize(backend->write_commit(std::move(c), qv::SigningFn()));
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(BM_NativeWriteCommits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GitHashObjectCommits(benchmark::State& state) {
  git_hash_object(state, corpus().commit_path_lines, state.range(0) != 0, true);
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(BM_GitHashObjectCommits)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Reading every commit back: straight from the backend, and through a store whose 100-entry
// cache cannot hold them.
void BM_NativeReadCommits(benchmark::State& state) {
  const bool through_store = state.range(0) != 0;
  const fs::path dir = make_temp_dir("qv-native-read-commits");
  // The store takes over the backend, and the setup below writes through store->backend(). Both
  // variants then read the same ids in the same order from the same data, so the difference
  // between them is what the store layer adds.
  std::shared_ptr<qv::Store> store = qv::Store::create(qv::SimpleBackend::init(dir), nullptr, {});
  std::vector<qv::CommitId> ids;
  for (qv::Commit& c : commit_records(store->backend())) {
    ids.push_back(store->backend().write_commit(std::move(c), qv::SigningFn()).id);
  }
  for (auto _ : state) {
    for (const qv::CommitId& id : ids) {
      if (through_store) {
        benchmark::DoNotOptimize(store->read_commit(id));
      } else {
        benchmark::DoNotOptimize(store->backend().read_commit(id));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
  fs::remove_all(dir);
}
BENCHMARK(BM_NativeReadCommits)
    ->ArgName("store")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace store_bench
