// Copy records of the Git-backed store: the Git library's rename and copy detection between the
// trees of two commits.
#include <git2.h>

#include "qv/core/utf8.h"
#include "qv/store/git_backend.h"

namespace qv {

namespace {

// Compared with the source id of each rename or copy, after oid_hex has turned that id's 20 raw
// bytes into 40 hex digits.
constexpr std::string_view kEmptyBlobHex = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

// Owns one tree. Pass it by reference, since a copy would free the same tree twice. A null p is
// fine, as git_tree_free ignores it.
struct TreeHandle {
  git_tree* p = nullptr;
  ~TreeHandle() { git_tree_free(p); }
};
// Owns the diff together with its deltas and their path strings, so it has to outlive the loop
// that reads them.
struct DiffHandle {
  git_diff* p = nullptr;
  ~DiffHandle() { git_diff_free(p); }
};

// Symbolic links and submodule entries have other modes and so give no copy record.
bool is_regular_file(std::uint16_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

std::string oid_hex(const git_oid& oid) { return hex_encode(ByteView(oid.id, GIT_OID_RAWSZ)); }

}  // namespace

// Diffs the root tree against the head tree and turns each rename or copy into a record keyed by
// its target. A null `paths` accepts every target, while an empty list accepts none. Failures of
// the Git library throw, but a path that is not UTF-8 becomes an error item and the loop goes on.
std::vector<CopyRecordItem> GitBackend::copy_records(const std::vector<RepoPath>* paths,
                                                     const CommitId& root,
                                                     const CommitId& head) const {
  // A conflicted commit contributes the first term of its tree.
  const TreeId root_tree = read_commit(root).root_tree.first_term();
  const TreeId head_tree = read_commit(head).root_tree.first_term();
  // Declared before the tree and diff handles, so it is destroyed after them and they are freed
  // under the lock.
  LockedGitRepo locked = lock_git_repo();
  git_repository* repo = locked.repo.raw();
  const auto lookup = [&](const TreeId& id, TreeHandle& out) {
    if (id == empty_tree_id_) return;  // the library diffs against nothing
    // git_oid_fromraw copies a fixed 20 bytes and is given no length, so the check comes first.
    check_id_length(id.bytes(), "tree");
    git_oid oid;
    git_oid_fromraw(&oid, id.bytes().data());
    const int code = git_tree_lookup(&out.p, repo, &oid);
    // GIT_ENOTFOUND is itself negative, so it must be tested before the general failure below.
    if (code == GIT_ENOTFOUND) {
      throw BackendError::object_not_found("tree", id.hex(),
                                           std::make_exception_ptr(GitLibraryError::last(code)));
    }
    if (code < 0) {
      throw BackendError::read_object("tree", id.hex(),
                                      std::make_exception_ptr(GitLibraryError::last(code)));
    }
  };
  TreeHandle old_tree;
  TreeHandle new_tree;
  lookup(root_tree, old_tree);
  lookup(head_tree, new_tree);

  DiffHandle diff;
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  int code = git_diff_tree_to_tree(&diff.p, repo, old_tree.p, new_tree.p, &options);
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  // With these flags, copies are sought from files that changed between the trees; an unchanged
  // source is not considered.
  find.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_COPIES;
  find.rename_threshold = 50;
  find.copy_threshold = 50;
  find.rename_limit = 1000;
  // Rewrites the diff in place, pairing deltas into renames and copies, so the deltas can be
  // counted only afterwards.
  if (code >= 0) code = git_diff_find_similar(diff.p, &find);
  if (code < 0) throw BackendError::other(std::make_exception_ptr(GitLibraryError::last(code)));

  std::vector<CopyRecordItem> items;
  const std::size_t count = git_diff_num_deltas(diff.p);
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.p, i);
    if (delta->status != GIT_DELTA_RENAMED && delta->status != GIT_DELTA_COPIED) continue;
    if (!is_regular_file(delta->old_file.mode) || !is_regular_file(delta->new_file.mode)) continue;
    // Empty files are alike without being copies of each other.
    if (oid_hex(delta->old_file.id) == kEmptyBlobHex) continue;
    const std::string_view source = delta->old_file.path;
    const std::string_view target = delta->new_file.path;
    // Runs before the `paths` filter, so a bad path is reported even if the caller did not ask for
    // it. If both paths are bad, only the source is reported, against root.
    if (auto bad = find_utf8_error(source)) {
      items.emplace_back(BackendError::invalid_utf8(
          "commit", root.hex(), std::make_exception_ptr(BadPathEncoding(*bad))));
      continue;
    }
    if (auto bad = find_utf8_error(target)) {
      items.emplace_back(BackendError::invalid_utf8(
          "commit", head.hex(), std::make_exception_ptr(BadPathEncoding(*bad))));
      continue;
    }
    RepoPath target_path = repo_path_from_internal_string(std::string(target));
    // Only the target is matched; a source outside `paths` is still recorded.
    if (paths && std::find(paths->begin(), paths->end(), target_path) == paths->end()) continue;
    items.emplace_back(CopyRecord{std::move(target_path), head,
                                  repo_path_from_internal_string(std::string(source)),
                                  FileId(ByteView(delta->old_file.id.id, GIT_OID_RAWSZ)), root});
  }
  return items;
}

}  // namespace qv
