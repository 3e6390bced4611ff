/*
 * Keeps objects in maps keyed by ids derived from their content, so writing the same thing twice
 * yields one entry and the same id. Writers compute the id first and take the mutex only to
 * insert; readers copy the object out under the same mutex. The call counters and switches are
 * atomics outside the lock, which lets tests change or read them while other threads use the
 * store. The root commit is never stored but built on request, and the copy methods are
 * unsupported.
 */
#include "support/memory_backend.h"

#include "qv/core/content_hash.h"

namespace qv::testing {

namespace {

// For raw bytes: files and symlinks share this digest and the blobs_ map, so a file and a symlink
// with equal content have the same id and one entry.
template <class Id>
Id digest_id(std::string_view bytes) {
  ContentHasher h;
  h.update(bytes);
  const ContentDigest d = h.finish();
  return Id(ByteView(d));
}

// For structured records, hashed through content_hash_digest() rather than from a serialized form.
template <class Id, class Record>
Id record_id(const Record& record) {
  const ContentDigest d = content_hash_digest(record);
  return Id(ByteView(d));
}

}  // namespace

// The empty tree is stored at once, so read_tree() finds it without a special case.
MemoryBackend::MemoryBackend()
    : root_commit_id_(std::vector<std::uint8_t>(64, 0)),
      root_change_id_(std::vector<std::uint8_t>(16, 0)),
      empty_tree_id_(record_id<TreeId>(Tree())) {
  trees_.emplace(empty_tree_id_, Tree());
}

std::unique_ptr<ByteReader> MemoryBackend::read_file(RepoPathView, const FileId& id) const {
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(std::string(id.byte_string()));
  if (it == blobs_.end()) throw BackendError::object_not_found("file", id.hex(), nullptr);
  return std::make_unique<StringReader>(it->second);
}

// The reader is drained before the lock is taken, so slow input does not hold up other calls. If
// the id is known, emplace keeps the old entry.
FileId MemoryBackend::write_file(RepoPathView, ByteReader& contents) const {
  std::string data;
  copy_async_reader_blocking(contents, [&](std::string_view chunk) { data += chunk; });
  FileId id = digest_id<FileId>(data);
  std::lock_guard lock(mutex_);
  blobs_.emplace(std::string(id.byte_string()), std::move(data));
  return id;
}

std::string MemoryBackend::read_symlink(RepoPathView, const SymlinkId& id) const {
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(std::string(id.byte_string()));
  if (it == blobs_.end()) throw BackendError::object_not_found("symlink", id.hex(), nullptr);
  return it->second;
}

SymlinkId MemoryBackend::write_symlink(RepoPathView, std::string_view target) const {
  SymlinkId id = digest_id<SymlinkId>(target);
  std::lock_guard lock(mutex_);
  blobs_.emplace(std::string(id.byte_string()), std::string(target));
  return id;
}

CopyHistory MemoryBackend::read_copy(const CopyId&) const {
  throw BackendError::unsupported("no copies");
}
CopyId MemoryBackend::write_copy(const CopyHistory&) const {
  throw BackendError::unsupported("no copies");
}
std::vector<CopyHistory> MemoryBackend::get_related_copies(const CopyId&) const {
  throw BackendError::unsupported("no copies");
}

Tree MemoryBackend::read_tree(RepoPathView path, const TreeId& id) const {
  ++read_tree_calls;
  std::lock_guard lock(mutex_);
  // Recorded before the failure checks, so tree_reads() also lists reads that throw. Appending
  // under the lock gives the list one order across threads.
  if (record_tree_reads) tree_reads_.emplace_back(path.as_internal_string());
  // Checked before the lookup: a tree marked by fail_tree() throws ReadObject whether or not it is
  // stored.
  if (fail_reads || failing_trees_.contains(id)) {
    throw BackendError::read_object("tree", id.hex(), nullptr);
  }
  auto it = trees_.find(id);
  if (it == trees_.end()) throw BackendError::object_not_found("tree", id.hex(), nullptr);
  return it->second;
}

TreeId MemoryBackend::write_tree(RepoPathView, const Tree& contents) const {
  ++write_tree_calls;
  TreeId id = record_id<TreeId>(contents);
  std::lock_guard lock(mutex_);
  trees_.emplace(id, contents);
  return id;
}

Commit MemoryBackend::read_commit(const CommitId& id) const {
  ++read_commit_calls;
  // Comes before the root check, so `fail_reads` makes even the root commit unreadable.
  if (fail_reads) throw BackendError::read_object("commit", id.hex(), nullptr);
  if (id == root_commit_id_) return build_root_commit(root_change_id_, empty_tree_id_);
  std::lock_guard lock(mutex_);
  auto it = commits_.find(id);
  if (it == commits_.end()) throw BackendError::object_not_found("commit", id.hex(), nullptr);
  return it->second;
}

// The caller must leave `secure_sig` unset; with a signer it is filled in here, before the id is
// computed. The returned record carries the signature, so callers should go on with that one and
// not with their own copy.
WrittenCommit MemoryBackend::write_commit(Commit contents, const SigningFn& sign_with) const {
  ++write_commit_calls;
  QV_ASSERT(!contents.secure_sig, "commit.secure_sig was set");
  if (sign_with) {
    // The signed bytes are not the whole commit: for the description "fix" they are
    // "MemoryBackendfix". Commits with equal descriptions therefore hand the signer equal data.
    std::string hashed = debug_string() + contents.description;
    std::vector<std::uint8_t> data(hashed.begin(), hashed.end());
    try {
      std::vector<std::uint8_t> sig = sign_with(data);
      contents.secure_sig = SecureSig{std::move(data), std::move(sig)};
    } catch (const Error&) {
      // Wraps the signer's Error as a BackendError with the original inside; exceptions of other
      // types pass through unchanged.
      throw BackendError::other(std::current_exception());
    }
  }
  CommitId id = record_id<CommitId>(contents);
  std::lock_guard lock(mutex_);
  commits_.emplace(id, contents);
  return WrittenCommit{std::move(id), std::move(contents)};
}

std::vector<CopyRecordItem> MemoryBackend::copy_records(const std::vector<RepoPath>*,
                                                        const CommitId&, const CommitId&) const {
  return {};
}

void MemoryBackend::gc(const IndexQueries&, std::chrono::system_clock::time_point) const {}

std::vector<std::string> MemoryBackend::tree_reads() const {
  std::lock_guard lock(mutex_);
  return tree_reads_;
}

// Lasts for the life of the backend, as no method takes an id out again, and the tree need not
// have been written yet.
void MemoryBackend::fail_tree(const TreeId& id) {
  std::lock_guard lock(mutex_);
  failing_trees_.insert(id);
}

// Counts distinct trees, with the empty one included: a new backend answers 1, and writing one
// other tree twice makes it 2 while write_tree_calls is 2.
std::size_t MemoryBackend::tree_count() const {
  std::lock_guard lock(mutex_);
  return trees_.size();
}

MemoryStore make_memory_store(std::unique_ptr<CommitSigner> signer,
                              FileMergeSettings merge_settings) {
  auto backend = std::make_unique<MemoryBackend>();
  // Taken before the move, which leaves `backend` null; the store owns the object from then on.
  MemoryBackend* raw = backend.get();
  return {Store::create(std::move(backend), std::move(signer), merge_settings), raw};
}

// All fields not given by the caller are constant, so equal arguments produce equal records and,
// through write_commit() without a signer, the same commit id.
Commit test_commit(std::vector<CommitId> parents, TreeId tree, std::string description,
                   std::string author_email) {
  Commit c;
  c.parents = std::move(parents);
  c.root_tree = TermMerge<TreeId>::resolved(std::move(tree));
  c.conflict_labels = no_conflict_labels();
  c.change_id = ChangeId(std::vector<std::uint8_t>(16, 0x42));
  c.description = std::move(description);
  c.author = Signature{"Someone", std::move(author_email), Timestamp{1700000000000, 60}};
  c.committer = c.author;
  return c;
}

}  // namespace qv::testing
