// The native backend ("Simple"): every object is a file in one store directory, named by the
// lowercase hex of its 64-byte BLAKE2b-512 id.
//
// On-disk layout under the store directory:
//   commits/<hex>    a `Commit` message of proto/simple_store.h
//   trees/<hex>      a `Tree` message of proto/simple_store.h
//   files/<hex>      the file's content, unchanged
//   symlinks/<hex>   the link target's UTF-8 bytes, no terminator
//   conflicts/       made by init and otherwise unused
//   .tmp<6 chars>    an object being written; moved into its directory or deleted
// Ids: a file or symlink id is the digest of its bytes; a tree or commit id is the digest of the
// record's content hash (core/content_hash.h; for a commit its signature included), not of the
// stored bytes. The empty tree id is therefore the digest of eight zero bytes,
// 482ae5a2...72101310, and its file is written by init. The root commit (64 zero bytes) is never
// stored: reading it builds the record.
//
// Commit messages store every tree term in `root_tree` (one id when resolved) and the labels in
// `conflict_labels` only for more than one term; author and committer are always written. A
// signed commit keeps its signature in `secure_sig`, and reading it back gives the signed data as
// the encoding of the message without that field, which is exactly what was signed.
//
// Objects are never replaced or deleted: a write whose file exists already adopts it (same content,
// same name), so repeated and concurrent writes of one object are harmless. `gc` does nothing.
//
// Errors: a missing object file is ObjectNotFound, another failure to read it ReadObject (also a
// symlink target that is not UTF-8, and a stored commit or tree whose content cannot make a valid
// record); a failure after opening a file's content is ReadFile; a message that fails to decode,
// and any failure to write, is Other.
//
// Threading: no mutable state and no lock; every operation may run on any thread at once.
#pragma once

#include <filesystem>

#include "qv/store/backend.h"

namespace qv {

class SimpleBackend final : public Backend {
 public:
  static constexpr std::string_view kName = "Simple";
  static constexpr std::string_view kEmptyTreeHex =
      "482ae5a29fbe856c7272f2071b8b0f0359ee2d89ff392b8a900643fbd0836eccd067b8bf41909e206c90d45d6e7d"
      "8"
      "b6686b93ecaee5fe1a9060d87b672101310";

  // Creates the object directories in `store_dir` (which must exist and hold none of them) and
  // writes the empty tree. Throws BackendInitError.
  static std::unique_ptr<SimpleBackend> init(const std::filesystem::path& store_dir);
  // Opens the store in `store_dir` without touching the disk.
  static std::unique_ptr<SimpleBackend> load(const std::filesystem::path& store_dir);

  explicit SimpleBackend(std::filesystem::path store_dir);

  const std::filesystem::path& path() const { return path_; }

  std::string debug_string() const override;
  std::string_view name() const override { return kName; }
  std::size_t commit_id_byte_len() const override { return 64; }
  std::size_t change_id_byte_len() const override { return 16; }
  const CommitId& root_commit_id() const override { return root_commit_id_; }
  const ChangeId& root_change_id() const override { return root_change_id_; }
  const TreeId& empty_tree_id() const override { return empty_tree_id_; }
  std::size_t concurrency_limit() const override { return 1; }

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

 private:
  std::filesystem::path object_path(std::string_view kind, std::string_view hex) const;
  // Reads the whole object file; ObjectNotFound or ReadObject with `object_type`.
  std::string read_object(std::string_view kind, std::string_view object_type,
                          const std::string& hex) const;
  // Writes `bytes` to a temporary file and moves it to `kind`/`hex`.
  void write_object(std::string_view kind, const std::string& hex, std::string_view bytes) const;

  std::filesystem::path path_;
  CommitId root_commit_id_;
  ChangeId root_change_id_;
  TreeId empty_tree_id_;
};

}  // namespace qv
