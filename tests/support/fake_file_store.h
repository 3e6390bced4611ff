// An in-memory object store for the file merges, conflict reading and conflict parsing: files and
// symbolic links by a one-byte id, a record of what was opened and written, and failures to
// inject per id.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/merge/file_merge_store.h"

namespace qv::testing {

// The id whose only byte is `n`.
FileId file_id(std::uint8_t n);
SymlinkId symlink_id(std::uint8_t n);

class FakeFileStore : public FileMergeStore {
 public:
  std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) override;
  std::string read_symlink(RepoPathView path, const SymlinkId& id) override;
  // Writes under fresh ids from `next` on.
  FileId write_file(RepoPathView path, std::string_view content) override;
  FileMergeSettings merge_settings() const override { return settings; }

  std::map<std::uint8_t, std::string> contents;
  std::map<std::uint8_t, std::string> symlinks;
  // Opening (or reading the link) `id` throws the error held here.
  std::map<std::uint8_t, std::exception_ptr> open_failures;
  // The stream of these files gives half of the content, then fails with an I/O error.
  std::set<std::uint8_t> failing_streams;
  FileMergeSettings settings;

  // Files opened and links read, in order.
  std::vector<std::uint8_t> reads;
  std::vector<std::uint8_t> written;
  std::string last_path;
  std::uint8_t next = 100;
};

}  // namespace qv::testing
