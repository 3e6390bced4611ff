// A separate process that saves the change-request store, for the tests of saves interrupted by
// a kill (src/vanto/forge/change_request_store_process_test.cpp).
//
//   change_request_child STORE_DIR NAME LOG
//       Saves over and over, until killed, the changes of one command: the record of the bookmark
//       NAME becomes GitHub pull request number i in round i. Appends "saved <i>" to LOG after
//       each finished save, with one write(2). With CR_CHILD_KILL_AT=locked it takes the store's
//       lock file instead and stops itself with SIGKILL while holding it.
//
// Exit status: 1 with the error chain on stderr, 2 for a bad command line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_main.h"
#include "qv/core/error.h"
#include "qv/core/lock/fallback.h"
#include "vanto/forge/change_request_store.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const std::filesystem::path store_dir = args[0];
  const char* kill_at = std::getenv("CR_CHILD_KILL_AT");
  if (kill_at != nullptr && std::string(kill_at) == "locked") {
    const qv::FileLock lock =
        qv::acquire_file_lock(store_dir / (std::string(vanto::kChangeRequestsFile) + ".lock"));
    ::raise(SIGKILL);
  }
  const int log = ::open(args[2].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) throw qv::Error("cannot open the log");
  for (std::uint64_t i = 1;; ++i) {
    const vanto::ChangeRequests loaded = vanto::load_change_requests(store_dir);
    vanto::ChangeRequests current = loaded;
    current[args[1]] = vanto::GitHubMeta{.number = i, .source_branch = args[1]};
    vanto::save_change_request_changes(store_dir, loaded, current);
    qv::testing::append_line(log, "saved " + std::to_string(i));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return qv::testing::child_main(argc, argv, run, "change_request_child STORE_DIR NAME LOG");
}
