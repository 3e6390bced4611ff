// A backend that keeps its objects in memory and counts the calls made to it, for tests of the
// store and of code built on it. Ids are 64-byte BLAKE2b digests: of the content for files and
// symlinks, of the record's content hash for trees and commits (as in the native backend), so its
// empty tree id equals the native one.
//
// Reads of unknown ids throw ObjectNotFound; `fail_reads` makes every read throw ReadObject until
// it is cleared again, `fail_tree` makes the reads of one tree throw ReadObject. The concurrency
// limit it answers can be set.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "qv/store/backend.h"
#include "qv/store/store.h"

namespace qv::testing {

class MemoryBackend final : public Backend {
 public:
  MemoryBackend();

  std::string debug_string() const override { return "MemoryBackend"; }
  std::string_view name() const override { return "memory"; }
  std::size_t commit_id_byte_len() const override { return 64; }
  std::size_t change_id_byte_len() const override { return 16; }
  const CommitId& root_commit_id() const override { return root_commit_id_; }
  const ChangeId& root_change_id() const override { return root_change_id_; }
  const TreeId& empty_tree_id() const override { return empty_tree_id_; }
  std::size_t concurrency_limit() const override { return concurrency; }

  std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) const override;
  FileId write_file(RepoPathView path, ByteReader& contents) const override;
  std::string read_symlink(RepoPathView path, const SymlinkId& id) const override;
  SymlinkId write_symlink(RepoPathView path, std::string_view target) const override;
  CopyHistory read_copy(const CopyId& id) const override;
  CopyId write_copy(const CopyHistory& copy) const override;
  std::vector<CopyHistory> get_related_copies(const CopyId& id) const override;
  Tree read_tree(RepoPathView path, const TreeId& id) const override;
  TreeId write_tree(RepoPathView path, const Tree& contents) const override;
  Commit read_commit(const CommitId& id) const override;
  WrittenCommit write_commit(Commit contents, const SigningFn& sign_with) const override;
  std::vector<CopyRecordItem> copy_records(const std::vector<RepoPath>* paths, const CommitId& root,
                                           const CommitId& head) const override;
  void gc(const IndexQueries& index,
          std::chrono::system_clock::time_point keep_newer) const override;

  // Calls so far.
  mutable std::atomic<int> read_commit_calls{0};
  mutable std::atomic<int> read_tree_calls{0};
  mutable std::atomic<int> write_commit_calls{0};
  mutable std::atomic<int> write_tree_calls{0};
  mutable std::atomic<bool> fail_reads{false};
  std::atomic<std::size_t> concurrency{1};
  // Whether tree_reads() lists the reads (a test of very deep trees turns it off to save memory).
  std::atomic<bool> record_tree_reads{true};

  void fail_tree(const TreeId& id);

  // The directory each read_tree call named, in order.
  std::vector<std::string> tree_reads() const;
  std::size_t tree_count() const;

 private:
  CommitId root_commit_id_;
  ChangeId root_change_id_;
  TreeId empty_tree_id_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> blobs_;  // file and symlink contents by id bytes
  mutable std::map<TreeId, Tree> trees_;
  mutable std::map<CommitId, Commit> commits_;
  mutable std::vector<std::string> tree_reads_;
  std::set<TreeId> failing_trees_;
};

// A store over a new MemoryBackend; `backend` stays valid as long as the store.
struct MemoryStore {
  std::shared_ptr<Store> store;
  MemoryBackend* backend;
};
MemoryStore make_memory_store(std::unique_ptr<CommitSigner> signer = nullptr,
                              FileMergeSettings merge_settings = {});

// A commit record with the given parents and tree, a fixed change id and author; `description`
// tells commits apart.
Commit test_commit(std::vector<CommitId> parents, TreeId tree, std::string description = "",
                   std::string author_email = "someone@example.com");

}  // namespace qv::testing
