/*
 * Serves files and links from in-memory maps, taking the first byte of an id as the key. A read is
 * logged before any injected failure is raised, so a failed open still shows in `reads`. Written
 * content goes back into `contents`, where a later read by the returned id finds it.
 */
#include "support/fake_file_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace qv::testing {
namespace {

// Half is rounded down: 5 bytes give 2 and then EIO, while content of 0 or 1 byte fails on the
// first read.
class HalfThenFailReader final : public ByteReader {
 public:
  explicit HalfThenFailReader(std::string data) : data_(std::move(data)) {}
  std::size_t read(std::span<char> buf) override {
    const std::size_t half = data_.size() / 2;
    if (pos_ >= half) throw IoError(EIO);
    const std::size_t n = std::min(buf.size(), half - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace

FileId file_id(std::uint8_t n) { return FileId(std::vector<std::uint8_t>{n}); }
SymlinkId symlink_id(std::uint8_t n) { return SymlinkId(std::vector<std::uint8_t>{n}); }

std::unique_ptr<ByteReader> FakeFileStore::read_file(RepoPathView path, const FileId& id) {
  const std::uint8_t n = id.bytes()[0];
  reads.push_back(n);
  last_path = std::string(path.as_internal_string());
  if (auto failure = open_failures.find(n); failure != open_failures.end()) {
    std::rethrow_exception(failure->second);
  }
  if (failing_streams.contains(n)) return std::make_unique<HalfThenFailReader>(contents.at(n));
  return std::make_unique<StringReader>(contents.at(n));
}

std::string FakeFileStore::read_symlink(RepoPathView path, const SymlinkId& id) {
  const std::uint8_t n = id.bytes()[0];
  reads.push_back(n);
  last_path = std::string(path.as_internal_string());
  if (auto failure = open_failures.find(n); failure != open_failures.end()) {
    std::rethrow_exception(failure->second);
  }
  return symlinks.at(n);
}

FileId FakeFileStore::write_file(RepoPathView path, std::string_view content) {
  last_path = std::string(path.as_internal_string());
  // Counting starts at 100, so a test's own lower ids are not overwritten by the first writes.
  const std::uint8_t n = next++;
  contents[n] = std::string(content);
  written.push_back(n);
  return file_id(n);
}

}  // namespace qv::testing
