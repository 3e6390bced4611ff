// What merging file contents, materialising conflicts and parsing them back need of the object
// store: opening a file's content stream, reading a link target, writing a new file, and the
// store's merge settings. `StoreFileMergeStore` serves it from a repository's Store; tests put
// a store of their own behind it to inject failures.
//
// Failures are the store's own errors (BackendError), thrown and passed through unchanged; a
// content stream throws whatever its source reports while it is read.
//
// Threading: as the implementation says; the callers here use a store from one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qv/core/file_util.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/store/file_merge_settings.h"
#include "qv/store/store.h"

namespace qv {

class FileMergeStore {
 public:
  virtual ~FileMergeStore() = default;

  // The content stream of the file `id` at `path`, opened but not read.
  virtual std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) = 0;
  // The target of the symbolic link `id` at `path`.
  virtual std::string read_symlink(RepoPathView path, const SymlinkId& id) = 0;
  // Writes `content` as a new file at `path`.
  virtual FileId write_file(RepoPathView path, std::string_view content) = 0;
  // The hunk level and same-change rule the repository was opened with.
  virtual FileMergeSettings merge_settings() const = 0;
};

class StoreFileMergeStore final : public FileMergeStore {
 public:
  explicit StoreFileMergeStore(const Store& store) : store_(store) {}

  std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) override {
    return store_.read_file(path, id);
  }
  std::string read_symlink(RepoPathView path, const SymlinkId& id) override {
    return store_.read_symlink(path, id);
  }
  FileId write_file(RepoPathView path, std::string_view content) override {
    StringReader reader{std::string(content)};
    return store_.write_file(path, reader);
  }
  FileMergeSettings merge_settings() const override { return store_.merge_settings(); }

 private:
  const Store& store_;
};

}  // namespace qv
