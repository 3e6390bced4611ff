// The object store of one repository: every read and write of commits, trees, file contents and
// symlink targets goes through it.
//
// The store area
// --------------
// - `Backend` (backend.h) is the storage; `SimpleBackend` (simple_backend.h) is the native one,
//   the Git-backed one lives beside it.
// - `Store` (this header) owns one backend, one `CommitSigner` (signing/signer.h) and the
//   content-merge settings read when the repository was opened. It caches recently read commit
//   records (100) and tree records (1000) and hands out handles that share the store and the cached
//   record: `StoreCommit` (core/commit.h) and `StoreTree` (store_tree.h).
// - `StoreTree` reads trees by name and path and walks their entries; `TreeBuilder`
//   (tree_builder.h) writes a new root tree from a base tree and per-path changes.
// - The commit handle operations (store_commit.h): parents, merged tree, emptiness, labels.
// - `MergedTree` (merged_tree.h): the tree of a commit as a term merge of root tree ids.
//
// One store is made when a repository is opened or created and shared by reference count between
// the repository, its transactions, every handle and every merged tree; it lives as long as its
// last holder, and its backend and signer exactly as long.
//
// Operations are synchronous and throw BackendError; the store adds no errors of its own, and a
// failed read or write leaves both caches as they were. A read hands out the cached record itself,
// never a copy.
//
// Cache rules: a hit makes the entry the most recently used; inserting into a full cache drops the
// least recently used entry; inserting a key that is present replaces its record. The tree cache
// keys on (directory, tree id): one tree read under two directories takes two entries. Every
// successful write puts its record into the cache, so it is read back without a backend call.
//
// Threading: the store is shared by every thread and every operation is const. Each cache has its
// own lock, held only for one look-up, insert or clear, never both at once and never while the
// backend works. Two threads reading the same uncached object may both call the backend; the later
// insert replaces the earlier (equal) record.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/tree_record.h"
#include "qv/store/backend.h"
#include "qv/store/file_merge_settings.h"
#include "qv/store/lru_cache.h"
#include "qv/store/merged_tree.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store_tree.h"

namespace qv {

struct CommitSigningSettings;

class Store : public std::enable_shared_from_this<Store> {
  struct Private {};

 public:
  static constexpr std::size_t kCommitCacheCapacity = 100;
  static constexpr std::size_t kTreeCacheCapacity = 1000;

  // `new_store`: takes the three over; both caches start empty. A null signer stands for one
  // without backends (signing off, every signature unknown).
  static std::shared_ptr<Store> create(std::unique_ptr<Backend> backend,
                                       std::unique_ptr<CommitSigner> signer,
                                       FileMergeSettings merge_settings);
  Store(Private, std::unique_ptr<Backend> backend, std::unique_ptr<CommitSigner> signer,
        FileMergeSettings merge_settings);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Backend& backend() const { return *backend_; }
  // The backend as implementation `B` (for example GitBackend), or nullptr.
  template <class B>
  const B* backend_as() const {
    return dynamic_cast<const B*>(backend_.get());
  }
  const CommitSigner& signer() const { return *signer_; }
  const FileMergeSettings& merge_settings() const { return merge_settings_; }

  // The backend's answers (backend.h).
  std::size_t commit_id_byte_len() const { return backend_->commit_id_byte_len(); }
  std::size_t change_id_byte_len() const { return backend_->change_id_byte_len(); }
  const CommitId& root_commit_id() const { return backend_->root_commit_id(); }
  const ChangeId& root_change_id() const { return backend_->root_change_id(); }
  const TreeId& empty_tree_id() const { return backend_->empty_tree_id(); }
  std::size_t concurrency_limit() const { return backend_->concurrency_limit(); }

  // `store_commit_sync` / `read_commit_blocking`: through the commit cache.
  StoreCommit read_commit(const CommitId& id) const;
  // `store_root_commit`: the root commit, cached like any other.
  StoreCommit root_commit() const;
  // `read_tree_blocking`: the tree `id` standing for directory `dir`, through the tree cache.
  StoreTree read_tree(RepoPath dir, const TreeId& id) const;
  // Not cached.
  std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) const;
  std::string read_symlink(RepoPathView path, const SymlinkId& id) const;

  // `store_write_commit`: signs when the signer can and `sign_settings` ask for it (drop: never;
  // keep: when `commit` carries a signature and its author's e-mail is the user's; own: when the
  // author's e-mail is the user's; force: always), stores the record without its old signature
  // and caches what the backend stored. A record without parents stops the program: the root
  // commit is never written.
  StoreCommit write_commit(Commit commit, const CommitSigningSettings& sign_settings) const;
  StoreTree write_tree(RepoPath dir, Tree tree) const;
  FileId write_file(RepoPathView path, ByteReader& contents) const;
  SymlinkId write_symlink(RepoPathView path, std::string_view target) const;

  // The empty tree without labels, and its ids.
  MergedTree empty_merged_tree() const;
  TermMerge<TreeId> empty_merged_tree_id() const;

  std::vector<CopyRecordItem> copy_records(const std::vector<RepoPath>* paths, const CommitId& root,
                                           const CommitId& head) const;
  void gc(const IndexQueries& index, std::chrono::system_clock::time_point keep_newer) const;

  // Empties both caches; handles keep their records.
  void clear_caches() const;

 private:
  struct TreeKey {
    RepoPath dir;
    TreeId id;
    friend bool operator==(const TreeKey&, const TreeKey&) = default;
  };
  struct TreeKeyHash {
    std::size_t operator()(const TreeKey& key) const noexcept;
  };

  std::shared_ptr<Store> self() const;
  StoreCommit cache_commit(CommitId id, Commit commit) const;

  std::unique_ptr<CommitSigner> signer_;
  std::unique_ptr<Backend> backend_;
  FileMergeSettings merge_settings_;
  mutable std::mutex commit_cache_mutex_;
  mutable LruCache<CommitId, std::shared_ptr<const Commit>> commit_cache_{kCommitCacheCapacity};
  mutable std::mutex tree_cache_mutex_;
  mutable LruCache<TreeKey, std::shared_ptr<const Tree>, TreeKeyHash> tree_cache_{
      kTreeCacheCapacity};
};

}  // namespace qv
