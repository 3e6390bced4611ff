/*
 * Puts a commit cache and a tree cache in front of a storage backend and wraps the results in
 * handles that keep the store alive. Reads try the cache first and go to the backend on a miss;
 * commit and tree writes go to the backend first and cache the record only once that has
 * succeeded. File contents and symlink targets pass straight through. Whether a commit gets signed
 * is decided here, while the signing itself runs inside the backend's write through a callback.
 */
#include "qv/store/store.h"

#include "qv/config/settings.h"
#include "qv/store/store_tree.h"

namespace qv {

std::shared_ptr<Store> Store::create(std::unique_ptr<Backend> backend,
                                     std::unique_ptr<CommitSigner> signer,
                                     FileMergeSettings merge_settings) {
  // make_shared needs a public constructor, so the Private tag marks it as meant for this
  // function. The store has to be owned by a shared_ptr, because self() depends on it.
  return std::make_shared<Store>(Private{}, std::move(backend), std::move(signer), merge_settings);
}

Store::Store(Private, std::unique_ptr<Backend> backend, std::unique_ptr<CommitSigner> signer,
             FileMergeSettings merge_settings)
    : signer_(signer ? std::move(signer)
                     : std::make_unique<CommitSigner>(
                           nullptr, std::vector<std::unique_ptr<SigningBackend>>())),
      backend_(std::move(backend)),
      merge_settings_(merge_settings) {
  // Other methods dereference backend_ without checking, and signer_ as well, which the
  // initialiser above never leaves null.
  QV_ASSERT(backend_ != nullptr, "a store needs a backend");
}

std::size_t Store::TreeKeyHash::operator()(const TreeKey& key) const noexcept {
  const std::size_t a = std::hash<RepoPath>()(key.dir);
  const std::size_t b = std::hash<TreeId>()(key.id);
  // The shifts and the sum keep the two hashes from cancelling out; a plain a ^ b would be 0
  // whenever they are equal.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// shared_from_this throws bad_weak_ptr when no shared_ptr owns the store yet, so this cannot be
// called from the constructor.
std::shared_ptr<Store> Store::self() const {
  // Every handle shares the store; the store itself is only ever read through them.
  return std::const_pointer_cast<Store>(shared_from_this());
}

StoreCommit Store::cache_commit(CommitId id, Commit commit) const {
  // The cache and the returned handle point to this one record, so the handle stays valid after
  // the cache drops its entry.
  auto data = std::make_shared<const Commit>(std::move(commit));
  {
    std::lock_guard lock(commit_cache_mutex_);
    commit_cache_.insert(id, data);
  }
  return StoreCommit{std::move(id), self(), std::move(data)};
}

StoreCommit Store::read_commit(const CommitId& id) const {
  {
    std::lock_guard lock(commit_cache_mutex_);
    if (auto hit = commit_cache_.get(id)) return StoreCommit{id, self(), std::move(*hit)};
  }
  return cache_commit(id, backend_->read_commit(id));
}

StoreCommit Store::root_commit() const { return read_commit(root_commit_id()); }

StoreTree Store::read_tree(RepoPath dir, const TreeId& id) const {
  TreeKey key{std::move(dir), id};
  {
    std::lock_guard lock(tree_cache_mutex_);
    if (auto hit = tree_cache_.get(key)) {
      return StoreTree{std::move(key.dir), id, self(), std::move(*hit)};
    }
  }
  auto data = std::make_shared<const Tree>(backend_->read_tree(key.dir, id));
  {
    std::lock_guard lock(tree_cache_mutex_);
    tree_cache_.insert(key, data);
  }
  // key.dir is moved out only here, after the insert, which still needs the complete key.
  return StoreTree{std::move(key.dir), id, self(), std::move(data)};
}

std::unique_ptr<ByteReader> Store::read_file(RepoPathView path, const FileId& id) const {
  return backend_->read_file(path, id);
}

std::string Store::read_symlink(RepoPathView path, const SymlinkId& id) const {
  return backend_->read_symlink(path, id);
}

namespace {

bool should_sign(const CommitSigner& signer, const Commit& commit,
                 const CommitSigningSettings& settings) {
  // Comes before the behavior is looked at, so without a usable signer even Force leaves the
  // commit unsigned.
  if (!signer.can_sign()) return false;
  // Only the author counts: a commit by someone else that the user rewrites is not signed under
  // Keep or Own, even if the user is its committer.
  const bool own = commit.author.email == settings.user_email;
  switch (settings.behavior) {
    case SignBehavior::Drop:
      return false;
    case SignBehavior::Keep:
      return commit.secure_sig.has_value() && own;
    case SignBehavior::Own:
      return own;
    case SignBehavior::Force:
      return true;
  }
  return false;
}

}  // namespace

StoreCommit Store::write_commit(Commit commit, const CommitSigningSettings& sign_settings) const {
  // Must run before the reset below, since Keep looks at the old signature and would otherwise
  // never sign.
  const bool sign = should_sign(*signer_, commit, sign_settings);
  commit.secure_sig.reset();
  QV_ASSERT(!commit.parents.empty(), "assertion failed: !commit.parents.is_empty()");
  // Stays empty when nothing is to be signed, which the backend takes as a request for an unsigned
  // commit.
  SigningFn sign_with;
  if (sign) {
    sign_with = [this, key = sign_settings.key](std::span<const std::uint8_t> data) {
      return signer_->sign(data, key);
    };
  }
  WrittenCommit written = backend_->write_commit(std::move(commit), sign_with);
  // Caches the record the backend returned, not the one passed in, because only the former carries
  // the new signature.
  return cache_commit(std::move(written.id), std::move(written.commit));
}

StoreTree Store::write_tree(RepoPath dir, Tree tree) const {
  // The tree is moved from on the next line, so the backend has to be given it first.
  TreeId id = backend_->write_tree(dir, tree);
  auto data = std::make_shared<const Tree>(std::move(tree));
  {
    std::lock_guard lock(tree_cache_mutex_);
    tree_cache_.insert(TreeKey{dir, id}, data);
  }
  return StoreTree{std::move(dir), std::move(id), self(), std::move(data)};
}

FileId Store::write_file(RepoPathView path, ByteReader& contents) const {
  return backend_->write_file(path, contents);
}

SymlinkId Store::write_symlink(RepoPathView path, std::string_view target) const {
  return backend_->write_symlink(path, target);
}

MergedTree Store::empty_merged_tree() const {
  return MergedTree(self(), empty_merged_tree_id(), no_conflict_labels());
}

TermMerge<TreeId> Store::empty_merged_tree_id() const {
  return TermMerge<TreeId>::resolved(empty_tree_id());
}

std::vector<CopyRecordItem> Store::copy_records(const std::vector<RepoPath>* paths,
                                                const CommitId& root, const CommitId& head) const {
  return backend_->copy_records(paths, root, head);
}

void Store::gc(const IndexQueries& index, std::chrono::system_clock::time_point keep_newer) const {
  backend_->gc(index, keep_newer);
}

void Store::clear_caches() const {
  {
    std::lock_guard lock(commit_cache_mutex_);
    commit_cache_.clear();
  }
  // The locks are taken one after the other, so another thread may cache a commit again before the
  // trees are cleared.
  std::lock_guard lock(tree_cache_mutex_);
  tree_cache_.clear();
}

}  // namespace qv
