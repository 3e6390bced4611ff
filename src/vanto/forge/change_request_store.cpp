#include "vanto/forge/change_request_store.h"

#include <fcntl.h>

#include <optional>
#include <system_error>

#include "qv/core/file_util.h"
#include "qv/core/lock/fallback.h"
#include "qv/proto/decode_error.h"

namespace vanto {

namespace {

// Not through a symbolic link in the file's place: followed, a link to some other file would pass
// for the records, and a dangling one for none at all.
std::string read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw qv::IoError::last();
  qv::FileReader reader{qv::File(fd)};
  std::string data;
  char buf[16384];
  while (const std::size_t n = reader.read(buf)) data.append(buf, n);
  return data;
}

}  // namespace

std::filesystem::path ensure_store_dir(const std::filesystem::path& dir) {
  std::filesystem::path store = dir / "vanto";
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  if (ec) throw ChangeRequestStoreError::io(std::make_exception_ptr(qv::IoError(ec)));
  return store;
}

std::string encode_change_requests(const ChangeRequests& records) {
  stored::ChangeRequests message;
  for (const auto& [name, meta] : records)
    message.by_bookmark.emplace(name, stored::ForgeMeta{meta});
  return qv::proto::encode(message);
}

namespace {

// Throws qv::proto::DecodeError.
ChangeRequests decode_records(std::string_view bytes) {
  stored::ChangeRequests message = qv::proto::decode<stored::ChangeRequests>(bytes);
  // Names come out in order and are moved, not copied: a store holds a record per bookmark, and
  // every stack command reads all of them.
  ChangeRequests records;
  while (!message.by_bookmark.empty()) {
    auto node = message.by_bookmark.extract(message.by_bookmark.begin());
    records.emplace_hint(records.end(), std::move(node.key()), std::move(node.mapped().forge));
  }
  return records;
}

}  // namespace

ChangeRequests decode_change_requests(std::string_view bytes) {
  try {
    return decode_records(bytes);
  } catch (const qv::proto::DecodeError&) {
    throw ChangeRequestStoreError::decode(std::current_exception());
  }
}

ChangeRequests load_change_requests(const std::filesystem::path& store_dir) {
  const std::filesystem::path file = store_dir / kChangeRequestsFile;
  std::string bytes;
  try {
    bytes = read_whole_file(file);
  } catch (const qv::IoError& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return {};
    throw ChangeRequestStoreError::unreadable_file(ChangeRequestStoreError::Kind::Io, file,
                                                   std::current_exception());
  }
  try {
    return decode_records(bytes);
  } catch (const qv::proto::DecodeError&) {
    throw ChangeRequestStoreError::unreadable_file(ChangeRequestStoreError::Kind::Decode, file,
                                                   std::current_exception());
  }
}

namespace {

qv::FileLock lock_store(const std::filesystem::path& store_dir) {
  try {
    return qv::acquire_file_lock(store_dir / (std::string(kChangeRequestsFile) + ".lock"));
  } catch (const qv::FileLockError&) {
    throw ChangeRequestStoreError::lock(std::current_exception());
  }
}

void write_store_file(const std::filesystem::path& store_dir, const ChangeRequests& records) {
  const std::filesystem::path file = store_dir / kChangeRequestsFile;
  // The move below would put the records in the link's place; they are never written over one (nor
  // through it). Checked under the store's lock, which every writer of the file holds.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    throw ChangeRequestStoreError::unreadable_file(ChangeRequestStoreError::Kind::Io, file,
                                                   std::make_exception_ptr(qv::IoError(ELOOP)));
  }
  try {
    qv::TempFile temp = qv::TempFile::create_in(store_dir);
    qv::write_all(temp.file(), encode_change_requests(records));
    qv::sync_and_persist_temp_file(std::move(temp), file);
  } catch (const qv::IoError&) {
    throw ChangeRequestStoreError::io(std::current_exception());
  }
}

}  // namespace

void save_change_requests(const std::filesystem::path& store_dir, const ChangeRequests& records) {
  const qv::FileLock lock = lock_store(store_dir);
  write_store_file(store_dir, records);
}

ChangeRequests save_change_request_changes(const std::filesystem::path& store_dir,
                                           const ChangeRequests& loaded,
                                           const ChangeRequests& current) {
  const qv::FileLock lock = lock_store(store_dir);
  ChangeRequests merged = load_change_requests(store_dir);
  for (const auto& [name, meta] : loaded) {
    if (!current.contains(name)) merged.erase(name);
  }
  for (const auto& [name, meta] : current) {
    auto before = loaded.find(name);
    if (before == loaded.end() || before->second != meta) merged.insert_or_assign(name, meta);
  }
  write_store_file(store_dir, merged);
  return merged;
}

}  // namespace vanto
