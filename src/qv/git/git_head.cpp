/*
 * Brings Git's HEAD, its in-progress state and its index in line with a working-copy commit.
 * reset_git_head_to_parent does all three in turn and uses clear_git_operation_state for the
 * second, while update_intent_to_add touches the index alone. HEAD is guarded by two records: the
 * view's decides whether it needs moving, and the state worked out by required_head_state is what
 * update_git_head is told to expect. Errors caught here are rethrown as GitResetHeadError.
 */
#include "qv/git/git_head.h"

#include <git2.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "qv/core/file_util.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_export.h"
#include "qv/git/git_index.h"

namespace qv {

namespace fs = std::filesystem;

GitResetHeadError GitResetHeadError::backend(const BackendError& err) {
  return GitResetHeadError(Kind::Backend, ShowInner{}, std::make_exception_ptr(err));
}

GitResetHeadError GitResetHeadError::git(std::exception_ptr err) {
  return GitResetHeadError(Kind::Git, ShowInner{}, err);
}

GitResetHeadError GitResetHeadError::update_head_ref(std::exception_ptr cause) {
  return GitResetHeadError(Kind::UpdateHeadRef, "Failed to update Git HEAD ref", std::move(cause));
}

GitResetHeadError GitResetHeadError::unexpected_backend() {
  return GitResetHeadError(Kind::UnexpectedBackend, "The repo is not backed by a Git repo");
}

std::string GitResetHeadError::debug_string() const {
  // Indexed by the value of the kind, so the names must stay in the order of
  // GitResetHeadErrorKind, and a new kind needs its name at the same position.
  static constexpr std::string_view kNames[] = {"Backend", "Git", "UpdateHeadRef",
                                                "UnexpectedBackend"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

namespace {

std::unique_ptr<GitRepo> open_backing_repo_for_head(const Store& store) {
  try {
    return git_repo_of_store(store);
  } catch (const UnexpectedGitBackendError&) {
    throw GitResetHeadError::unexpected_backend();
  } catch (const GitLibraryError&) {
    // A Git-backed store whose repository does not open is as unusable here as another backend.
    throw GitResetHeadError::unexpected_backend();
  }
}

// What "HEAD" must still hold for it to be moved from the state `recorded` describes: the recorded
// commit when HEAD is detached, otherwise whatever it holds now (it must merely exist).
GitRefTarget required_head_state(const GitRepo& git_repo, const RefTarget& recorded) {
  std::optional<GitRefInfo> head;
  try {
    head = git_repo.find_ref("HEAD");
  } catch (const GitLibraryError&) {
    throw GitResetHeadError::git(std::current_exception());
  }
  if (!head) {
    throw GitResetHeadError::update_head_ref(std::make_exception_ptr(
        GitLibraryError("reference 'HEAD' does not exist", GIT_ENOTFOUND, GIT_ERROR_REFERENCE)));
  }
  // A detached HEAD is held to the recorded commit: if the view recorded A and HEAD now names B, A
  // is still returned, so the update is refused and B stays.
  if (const CommitId* recorded_id = ref_target_single_id(recorded); recorded_id && head->target) {
    return git_ref_target_of(*recorded_id);
  }
  // Reached for a symbolic HEAD, or when the view records no single commit. What was just read
  // becomes the expectation.
  return git_ref_target_of(*head);
}

}  // namespace

void reset_git_head_to_parent(EditableRepo& repo, const StoreCommit& wc_commit) {
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo_for_head(*repo.store());
  // The commit must have a parent, since front() on an empty list is undefined. A root parent
  // becomes an absent target, which reaches update_git_head as no id.
  const CommitId& first_parent = wc_commit.data->parents.front();
  const RefTarget new_head = first_parent == repo.store()->root_commit_id()
                                 ? RefTarget::absent()
                                 : RefTarget::normal(first_parent);
  const RefTarget recorded = repo.current_git_head();
  // Compares with the view's record, not with HEAD itself. When they agree HEAD is left alone, but
  // the steps after this block still run.
  if (recorded != new_head) {
    const GitRefTarget expected = required_head_state(*git_repo, recorded);
    const CommitId* new_id = ref_target_single_id(new_head);
    try {
      update_git_head(*git_repo, expected, new_id ? std::optional(*new_id) : std::nullopt,
                      reflog_identity_of(repo));
    } catch (const GitLibraryError&) {
      throw GitResetHeadError::update_head_ref(std::current_exception());
    }
    repo.replace_git_head(new_head);
  }
  // No files are touched when the library sees no operation in progress; the index is rewritten
  // either way.
  if (git_repository_state(git_repo->raw()) != GIT_REPOSITORY_STATE_NONE) {
    clear_git_operation_state(*git_repo);
  }
  reset_git_index(repo, *git_repo, wc_commit);
}

void clear_git_operation_state(const GitRepo& git_repo) {
  const fs::path& git_dir = git_repo.git_dir();
  auto fail = [](const fs::path& path, std::error_code ec) {
    throw GitResetHeadError::git(std::make_exception_ptr(PathError(path, IoError(ec))));
  };
  for (std::string_view name : kGitOperationStateFiles) {
    const fs::path path = git_dir / name;
    std::error_code ec;
    // The error_code overload does not throw, so a failure can be reported with its path as a
    // PathError.
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) fail(path, ec);
  }
  for (std::string_view name : kGitOperationStateDirs) {
    const fs::path path = git_dir / name;
    std::error_code ec;
    // Links inside (or a link in place of the directory) are removed, never followed.
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) fail(path, ec);
  }
}

void update_intent_to_add(const RepoAccess& repo, const MergedTree& old_tree,
                          const MergedTree& new_tree) {
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo_for_head(*repo.store());
  GitIndex index = open_git_index(*git_repo);
  // An exception here skips the write below.
  update_intent_to_add_entries(*git_repo, index.get(), old_tree, new_tree);
  write_git_index(index.get());
}

}  // namespace qv
