// A separate process that takes lock files, for the tests of locks that other processes hold or
// leave behind (src/qv/core/lock/fallback_test.cpp, src/qv/working_copy/*_process_test.cpp).
//
//   lock_child hold LOCK READY
//       Takes the lock, creates the empty file READY to say so, holds the lock until stdin ends,
//       then releases it.
//   lock_child count LOCK COUNTER N
//       N times: takes the lock, reads the decimal number in the file COUNTER (0 when it does not
//       exist), writes the number plus one back in place, releases the lock. Without the lock the
//       read and the write of two processes interleave and counts are lost.
//   lock_child checkout REPO WC STATE LOG COMMIT...
//       Updates the working copy in WC (state files in STATE) of the repository REPO to each of
//       the COMMITs (hex ids) in turn, over and over, until killed. Appends "updated <i>" to LOG
//       after each finished update, with one write(2). With LOCK_CHILD_KILL_AT=locked it stops
//       itself with SIGKILL as soon as it holds the working-copy lock the first time.
//
// Exit status: 0 when done, 1 with the error chain on stderr, 2 for a bad command line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_main.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/lock/fallback.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/working_copy/local_working_copy.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;
using testing::append_line;

ConfigSettings child_settings() {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User,
                                             "user.name = \"Child\"\n"
                                             "user.email = \"child@example.com\"\n"));
  return settings_from_config(std::move(stack));
}

int hold(const fs::path& lock_path, const fs::path& ready) {
  const FileLock lock = acquire_file_lock(lock_path);
  File(::open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

int count(const fs::path& lock_path, const fs::path& counter, int times) {
  for (int i = 0; i < times; ++i) {
    const FileLock lock = acquire_file_lock(lock_path);
    long value = 0;
    try {
      value = std::stol(read_file_bytes(counter));
    } catch (const IoError&) {
      // No file yet: the count starts at 0.
    }
    const std::string text = std::to_string(value + 1);
    const int fd = ::open(counter.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw IoError::last();
    File file(fd);
    write_all(file, text);
  }
  return 0;
}

int checkout(const std::vector<std::string>& args) {
  const ConfigSettings settings = child_settings();
  const RepoOpener opener = open_existing_repo(settings, args[0], default_store_registry());
  const ReadonlyRepoPtr repo = load_repo_at_op_heads(opener);
  std::vector<StoreCommit> commits;
  for (std::size_t i = 4; i < args.size(); ++i) {
    std::optional<std::vector<std::uint8_t>> id = full_hex_decode(args[i]);
    if (!id) throw Error("not a commit id: " + args[i]);
    commits.push_back(repo->store()->read_commit(CommitId(std::move(*id))));
  }
  const int log = ::open(args[3].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) throw Error("cannot open the log");
  const char* kill_at = std::getenv("LOCK_CHILD_KILL_AT");
  std::unique_ptr<WorkingCopyReader> reader =
      LocalWorkingCopyLoader().open_working_copy(repo->store(), args[1], args[2], settings);
  for (std::size_t i = 0;; ++i) {
    std::unique_ptr<WorkingCopyWriter> writer = reader->lock_working_copy();
    if (kill_at != nullptr && std::string(kill_at) == "locked") ::raise(SIGKILL);
    writer->checkout_commit(commits[i % commits.size()]);
    reader = writer->finish(repo->op_id());
    append_line(log, "updated " + std::to_string(i));
  }
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "hold") return hold(args[1], args[2]);
  if (args.size() == 4 && args[0] == "count") return count(args[1], args[2], std::stoi(args[3]));
  if (args.size() >= 6 && args[0] == "checkout") {
    return checkout(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  return qv::testing::child_main(
      argc, argv, run,
      "lock_child (hold LOCK READY | count LOCK COUNTER N | checkout REPO WC STATE LOG COMMIT...)");
}
