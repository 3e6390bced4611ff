/*
 * Keeps a small on-disk table that maps workspace names to paths, stored as one encoded message in
 * a directory under the repository. Each change rereads the whole table, edits it in memory and
 * writes it back while holding a lock file, so concurrent changes do not overwrite one another.
 * Lookups read the table without that lock. File, lock and decoding failures reach callers as
 * WorkspaceStoreError, with the file and lock errors kept as nested exceptions.
 */
#include "qv/repo/workspace_store.h"

#include <algorithm>
#include <cerrno>

#include "qv/core/file_util.h"
#include "qv/core/lock/fallback.h"
#include "qv/core/utf8.h"
#include "qv/proto/workspace_store.h"

namespace qv {

namespace fs = std::filesystem;
namespace pb = proto::workspace_store;

WorkspaceStoreError WorkspaceStoreError::path(std::exception_ptr path_error) {
  return WorkspaceStoreError(Kind::Path, ShowInner{}, path_error);
}

WorkspaceStoreError WorkspaceStoreError::lock(std::exception_ptr lock_error) {
  return WorkspaceStoreError(Kind::Lock, "Failed to lock workspace store", std::move(lock_error));
}

WorkspaceStoreError WorkspaceStoreError::prost_decode(const Error& decode_error) {
  return WorkspaceStoreError(Kind::ProstDecode, decode_error.message());
}

WorkspaceStoreError WorkspaceStoreError::bad_path_encoding() {
  return WorkspaceStoreError(Kind::BadPathEncoding, "Invalid UTF-8 sequence");
}

std::string WorkspaceStoreError::debug_string() const {
  switch (kind()) {
    case Kind::Path:
      return debug_variant("Path");
    case Kind::Lock:
      return debug_variant("Lock");
    case Kind::ProstDecode:
      return "ProstDecode(" + debug_text(message()) + ")";
    case Kind::BadPathEncoding:
      return "BadPathEncoding";
  }
  return debug_variant("Unknown");
}

namespace {

FileLock take_lock(const fs::path& lock_file) {
  try {
    return acquire_file_lock(lock_file);
  } catch (const FileLockError&) {
    throw WorkspaceStoreError::lock(std::current_exception());
  }
}

}  // namespace

WorkspaceRecordStore workspace_record_store_at(const fs::path& repo_path) {
  const fs::path dir = repo_path / "workspace_store";
  return WorkspaceRecordStore(dir / "index", dir / "index.lock");
}

// An existing directory is returned as it is, without reading or checking the table inside.
WorkspaceRecordStore open_workspace_record_store(const fs::path& repo_path) {
  WorkspaceRecordStore store = workspace_record_store_at(repo_path);
  const fs::path dir = store.records_file().parent_path();
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  // A failed status check also falls through, so the creation attempt below reports the actual
  // error.
  if (!ec && status.type() != fs::file_type::not_found) return store;
  // create_directory also returns false, with no error set, when the directory already exists;
  // only a set error code means failure.
  if (!fs::create_directory(dir, ec) && ec) {
    throw WorkspaceStoreError::path(std::make_exception_ptr(PathError(dir, IoError(ec))));
  }
  // The lock file lives inside the directory, so locking has to wait until the directory exists.
  const FileLock lock = take_lock(store.lock_file());
  store.write_workspace_records_file({});
  return store;
}

std::vector<WorkspaceRecord> WorkspaceRecordStore::read_workspace_records_file() const {
  std::string bytes;
  try {
    bytes = read_file_bytes(records_file_);
  } catch (const IoError& e) {
    // A missing table reads as an empty one; other read errors are reported with the path.
    if (e.code() == std::errc::no_such_file_or_directory) return {};
    throw WorkspaceStoreError::path(std::make_exception_ptr(PathError(records_file_, e)));
  }
  pb::Workspaces message;
  try {
    message = proto::decode<pb::Workspaces>(std::string_view(bytes));
  } catch (const proto::DecodeError& e) {
    throw WorkspaceStoreError::prost_decode(e);
  }
  std::vector<WorkspaceRecord> records;
  records.reserve(message.workspaces.size());
  for (pb::Workspace& workspace : message.workspaces) {
    records.push_back({std::move(workspace.name), std::move(workspace.path)});
  }
  return records;
}

void WorkspaceRecordStore::write_workspace_records_file(
    const std::vector<WorkspaceRecord>& records) const {
  pb::Workspaces message;
  message.workspaces.reserve(records.size());
  for (const WorkspaceRecord& record : records) {
    message.workspaces.push_back({record.name, record.path});
  }
  try {
    write_file_replacing(records_file_.parent_path(), records_file_, proto::encode(message));
  } catch (const PathError&) {
    throw WorkspaceStoreError::path(std::current_exception());
  }
}

std::optional<fs::path> WorkspaceRecordStore::lookup_workspace_path(std::string_view name) const {
  const std::vector<WorkspaceRecord> records = read_workspace_records_file();
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const WorkspaceRecord& r) { return r.name == name; });
  if (found == records.end()) return std::nullopt;
  // The encoding is checked only for the record asked for, so a bad path in another record does
  // not stop this lookup.
  if (!is_valid_utf8(found->path)) throw WorkspaceStoreError::bad_path_encoding();
  return fs::path(found->path);
}

// The lock is held from before the read until after the write, when it is released on return. If
// `change` throws, the write is skipped and the file keeps its old content.
template <class Change>
void WorkspaceRecordStore::update(const Change& change) const {
  const FileLock lock = take_lock(lock_file_);
  std::vector<WorkspaceRecord> records = read_workspace_records_file();
  change(records);
  write_workspace_records_file(records);
}

void WorkspaceRecordStore::register_workspace(std::string_view name, const fs::path& path) const {
  update([&](std::vector<WorkspaceRecord>& records) {
    // Dropping the old record first keeps one record per name and moves the name to the end:
    // registering a at /z in [a /x, b /y] gives [b /y, a /z].
    std::erase_if(records, [&](const WorkspaceRecord& r) { return r.name == name; });
    std::string text = path.native();
    // Throwing here is harmless to the old record: it was erased only from the in-memory list,
    // which is then never written.
    if (!is_valid_utf8(text)) throw WorkspaceStoreError::bad_path_encoding();
    records.push_back({std::string(name), std::move(text)});
  });
}

// Names without a record are ignored, and the table is rewritten even if nothing matched.
void WorkspaceRecordStore::forget_workspace_records(std::span<const std::string> names) const {
  update([&](std::vector<WorkspaceRecord>& records) {
    std::erase_if(records, [&](const WorkspaceRecord& r) {
      return std::find(names.begin(), names.end(), r.name) != names.end();
    });
  });
}

// The record keeps its path and its position; only the name changes. An unknown `old_name` is not
// an error.
void WorkspaceRecordStore::rename_workspace_record(std::string_view old_name,
                                                   std::string_view new_name) const {
  update([&](std::vector<WorkspaceRecord>& records) {
    for (WorkspaceRecord& record : records) {
      if (record.name == old_name) record.name = std::string(new_name);
    }
  });
}

}  // namespace qv
