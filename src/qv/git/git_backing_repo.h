// The Git repository behind a Git-backed store, the commit a Git reference names, and reference
// transactions that only write what the caller saw.
//
// References are edited in one library transaction that first locks every reference it touches,
// then reads each again and compares it with what the caller expects (the library's transactions
// have no such check of their own), and only then writes. A reference that holds something else
// fails the whole transaction with a GitLibraryError whose code is the library's "modified".
//
// Threading: a GitRepo handle belongs to the thread that opened it; git_repo_of_store opens a new
// one for the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/git/git_ref_name.h"
#include "qv/store/git_repo.h"
#include "qv/store/store.h"

namespace qv {

// The reflog message of every reference the system writes into the backing repository.
inline constexpr std::string_view kExportReflogMessage = "export from qv";

// The committer named in reflog entries (the library's default identity when either is empty).
struct GitReflogIdentity {
  std::string name;
  std::string email;
};

// A new handle on the Git repository of the store's Git backend, after the backend has written
// out what it holds (GitBackend::finish_writes), so that the handle and `git` programs see every
// commit written so far. Throws UnexpectedGitBackendError for another backend, BackendError when
// the backend cannot write, GitLibraryError when the repository does not open.
std::unique_ptr<GitRepo> git_repo_of_store(const Store& store);

// The commit `ref` names, or nothing when it names none (a tree, a blob, a missing object, an
// unborn symbolic reference) or cannot be read. `hint`, the commit last recorded for the
// reference, is returned without reading objects when the reference still points at it directly,
// through its packed peeled id, or through one annotated tag.
std::optional<CommitId> resolve_git_ref_to_commit(const GitRepo& repo, const GitRefInfo& ref,
                                                  const CommitId* hint);

// The commit the object peels to (annotated tags followed), or nothing.
std::optional<CommitId> peel_object_to_commit(const GitRepo& repo, const CommitId& id);

// What a listed reference holds, in the form edits expect.
GitRefTarget git_ref_target_of(const GitRefInfo& ref);
GitRefTarget git_ref_target_of(const CommitId& id);

// Applies the edits in one transaction (see above). An edit deleting a reference that is already
// gone does nothing. Throws GitLibraryError.
void commit_ref_edits(const GitRepo& repo, const std::vector<GitRefEdit>& edits,
                      std::string_view reflog_message, const GitReflogIdentity& identity);

}  // namespace qv
