// A separate process that commits transactions on a repository, for the tests of concurrent and
// interrupted commits (src/qv/repo/transaction_process_test.cpp).
//
//   transaction_child REPO bookmarks PREFIX COUNT [BASE_OP]
//       COUNT transactions, each setting the bookmark PREFIX-<i> on a head of the view. With
//       BASE_OP (hex) every one starts at that operation; otherwise each loads the repository at
//       its current operation, reconciling divergent heads as loading does.
//   transaction_child REPO loop LOG [COMMITS]
//       Commits on the current operation until killed, each time writing COMMITS (default 1) new
//       commits in a row on a head (so that the commit store's extras table is locked too; many
//       make the store write a pack and packed keep references) and changing the bookmark "loop".
//       Appends "staged <id>" to LOG when an operation is written and "head <id>" when it is
//       recorded, each line with one write(2), so a kill never leaves half a line.
//   transaction_child REPO write COUNT
//       One transaction writing COUNT new commits in a row on a head (a pack and packed keep
//       references from GitRepo::kLooseObjectLimit on), committed as "write".
//   transaction_child REPO hold LOG COUNT
//       A writer caught in the middle, holding its files as the store's writers do: a pack begun
//       in the Git repository's pack directory, a temporary file in the operation store's
//       "operations", the index store's "segments" and the extras table's directory, and the
//       lock files of COUNT keep references taken in a reference transaction. Appends "ready" to
//       LOG, then waits to be killed.
//   transaction_child REPO gc NOFILE
//       Garbage collection of the commit store at the current operation, keeping nothing for its
//       age, with at most NOFILE open files (RLIMIT_NOFILE).
//
// The loop stops itself with SIGKILL where TX_CHILD_KILL_AT says: "edited" (view changed, no
// operation written), "staged" (written, not yet a head), "recorded" (a head, nothing else done),
// or while holding a lock, before anything is written: "heads-locked" (the operation heads
// store's) or "extras-locked" (the extras table's). Only this program reads that variable.
//
// Any mode stops itself with SIGSTOP, once, where TX_CHILD_STOP_AT says, as Ctrl-Z or a debugger
// would stop it, and goes on when continued: "pack-index" (a pack in place, its index about to
// be moved next to it) or "keep-ref" (a keep reference's lock file written and closed, about to
// be moved into place). This program's own rename(2), renameat2(2) and link(2) stand in for the
// C library's, which the library and the Git library call, to find those moments.
//
// Exit status: 0 when done, 1 with the error chain on stderr, 2 for a bad command line.
#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child_main.h"
#include "qv/config/default_config.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/index/stacked_table.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_library.h"
#include "qv/store/git_pack_writer.h"
#include "qv/store/store_commit.h"

namespace {

// Stops this process once at `point` when TX_CHILD_STOP_AT names it and `here` holds.
void stop_once_at(std::string_view point, bool here) {
  static bool stopped = false;
  const char* at = std::getenv("TX_CHILD_STOP_AT");
  if (stopped || !here || at == nullptr || point != at) return;
  stopped = true;
  ::raise(SIGSTOP);
}

bool is_keep_ref_lock(const char* path) {
  const std::string_view p = path;
  return p.find("/refs/qv/keep/") != std::string_view::npos && p.ends_with(".lock");
}

}  // namespace

extern "C" {

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
              unsigned int flags) noexcept {
  stop_once_at("pack-index", std::string_view(new_path).ends_with(".idx"));
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

int rename(const char* old_path, const char* new_path) noexcept {
  stop_once_at("keep-ref", is_keep_ref_lock(old_path));
  return static_cast<int>(::syscall(SYS_rename, old_path, new_path));
}

int link(const char* old_path, const char* new_path) noexcept {
  stop_once_at("keep-ref", is_keep_ref_lock(old_path));
  return static_cast<int>(::syscall(SYS_link, old_path, new_path));
}

}  // extern "C"

namespace {

using namespace qv;
using testing::append_line;

ConfigSettings child_settings() {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User,
                                             "user.name = \"Child\"\n"
                                             "user.email = \"child@example.com\"\n"
                                             "operation.hostname = \"child-host\"\n"
                                             "operation.username = \"child-user\"\n"));
  return settings_from_config(std::move(stack));
}

// The heads of the view in a stable order, so that the chosen target does not depend on hashing.
CommitId first_head(const View& view) {
  return *std::min_element(view.head_ids.begin(), view.head_ids.end());
}

OperationId operation_id(const std::string& hex) {
  std::optional<std::vector<std::uint8_t>> bytes = full_hex_decode(hex);
  if (!bytes) throw Error("not an operation id: " + hex);
  return OperationId(std::move(*bytes));
}

bool kill_point_is(std::string_view point) {
  const char* at = std::getenv("TX_CHILD_KILL_AT");
  return at != nullptr && point == at;
}

void kill_self_at(std::string_view point) {
  if (kill_point_is(point)) ::raise(SIGKILL);
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const ConfigSettings settings = child_settings();
  const RepoOpener opener = open_existing_repo(settings, args[0], default_store_registry());
  const std::string& mode = args[1];

  if (mode == "bookmarks" && (args.size() == 4 || args.size() == 5)) {
    const int count = std::stoi(args[3]);
    for (int i = 0; i < count; ++i) {
      const ReadonlyRepoPtr repo =
          args.size() == 5 ? load_at(opener, load_operation_by_id(opener, operation_id(args[4])))
                           : load_repo_at_op_heads(opener);
      RepoTransaction tx = start_repo_transaction(repo);
      const std::string name = args[2] + "-" + std::to_string(i);
      tx.repo().put_local_bookmark(RefName(name), RefTarget::normal(first_head(repo->view())));
      commit_transaction(std::move(tx), "set " + name);
    }
    return 0;
  }

  if (mode == "write" && args.size() == 3) {
    const ReadonlyRepoPtr repo = load_repo_at_op_heads(opener);
    RepoTransaction tx = start_repo_transaction(repo);
    StoreCommit parent = repo->store()->read_commit(first_head(repo->view()));
    for (int c = 0; c < std::stoi(args[2]); ++c) {
      parent = tx.repo()
                   .start_new_commit({parent.id}, commit_merged_tree(parent))
                   .set_description("write " + std::to_string(c) + "\n")
                   .write();
    }
    commit_transaction(std::move(tx), "write");
    return 0;
  }

  if (mode == "gc" && args.size() == 3) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw Error("cannot read the open files limit");
    limit.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(std::stoul(args[2])), limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw Error("cannot limit open files");
    const ReadonlyRepoPtr repo = load_repo_at_op_heads(opener);
    repo->store()->gc(repo->commit_index(), std::chrono::system_clock::now());
    return 0;
  }

  if (mode == "hold" && args.size() == 4) {
    const GitBackend* git = opener.store()->backend_as<GitBackend>();
    if (git == nullptr) throw Error("not a Git-backed repository");
    const LockedGitRepo locked = git->lock_git_repo();
    GitPackWriter pack(locked.repo.git_dir() / "objects" / "pack", 2);
    pack.add(GitRepo::hash(GitObjectType::Blob, "held\n"), GitObjectType::Blob, "held\n");
    const TempFile operation = TempFile::create_in(args[0] + "/op_store/operations");
    const TempFile extras = TempFile::create_in(args[0] + "/store/extra");
    const TempFile segment = TempFile::create_in(args[0] + "/index/segments");
    git_transaction* refs = nullptr;
    if (git_transaction_new(&refs, locked.repo.raw()) < 0) throw Error("no reference transaction");
    std::vector<File> held_locks;
    for (int i = 0; i < std::stoi(args[3]); ++i) {
      const std::string name = fmt::format("{}{:040x}", GitBackend::kKeepRefPrefix, i + 1);
      git_library::lock_ref(locked.repo.raw(), refs, name);
      held_locks.push_back(git_library::hold_ref_lock(locked.repo.raw(), name));
    }
    const int log = ::open(args[2].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) throw Error("cannot open the log");
    append_line(log, "ready");
    for (;;) ::pause();
  }

  if (mode == "loop" && (args.size() == 3 || args.size() == 4)) {
    const int commits = args.size() == 4 ? std::stoi(args[3]) : 1;
    const int log = ::open(args[2].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) throw Error("cannot open the log");
    for (int i = 0;; ++i) {
      const ReadonlyRepoPtr repo = load_repo_at_op_heads(opener);
      if (kill_point_is("heads-locked")) {
        const auto lock = repo->op_heads_store()->lock();
        ::raise(SIGKILL);
      }
      if (kill_point_is("extras-locked")) {
        const LockedHeadTable table =
            load_head_table_locked(load_table_store(args[0] + "/store/extra", 20));
        ::raise(SIGKILL);
      }
      RepoTransaction tx = start_repo_transaction(repo);
      std::vector<CommitId> heads(repo->view().head_ids.begin(), repo->view().head_ids.end());
      StoreCommit parent = repo->store()->read_commit(first_head(repo->view()));
      for (int c = 0; c < commits; ++c) {
        parent = tx.repo()
                     .start_new_commit({parent.id}, commit_merged_tree(parent))
                     .set_description("loop " + std::to_string(i) + "." + std::to_string(c) + "\n")
                     .write();
      }
      tx.repo().put_local_bookmark(
          RefName("loop"), RefTarget::normal(heads[static_cast<std::size_t>(i) % heads.size()]));
      set_operation_tag(tx, "iteration", std::to_string(i));
      kill_self_at("edited");
      StagedOperation staged = write_transaction(std::move(tx), "loop");
      append_line(log, "staged " + staged.operation().id().hex());
      kill_self_at("staged");
      const ReadonlyRepoPtr next = record_operation_as_head(std::move(staged));
      kill_self_at("recorded");
      append_line(log, "head " + next->op_id().hex());
    }
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  return qv::testing::child_main(argc, argv, run,
                                 "transaction_child REPO (bookmarks PREFIX COUNT [BASE_OP] | loop "
                                 "LOG [COMMITS] | write COUNT | "
                                 "hold LOG COUNT | gc NOFILE)");
}
