/*
 * Tracks operation heads purely through file names in one directory, so a head is added by
 * creating a file, dropped by unlinking it and listed by decoding names. The object holds nothing
 * but the directory path, which means each call works on the disk as it is then and sees what
 * other processes did. Updating does not take the lock itself: a caller that must exclude other
 * writers first calls lock() and keeps the result alive across the update. System failures are
 * wrapped as the cause of a store error.
 */
#include "qv/op/simple_op_heads_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/string_escape.h"
#include "qv/core/utf8.h"
#include "qv/op/dir_entries.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A file name as a quoted debug text, with each byte that is not part of valid UTF-8 as \xNN.
std::string debug_file_name(std::string_view name) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::optional<Utf8Error> error = find_utf8_error(name.substr(pos));
    const std::size_t valid = error ? error->valid_up_to : name.size() - pos;
    append_escaped(out, name.substr(pos, valid), EscapeStyle::Debug);
    pos += valid;
    if (!error) break;
    // Without an error length, the whole rest of the name counts as bad, so the loop still ends.
    const std::size_t bad = error->error_len.value_or(name.size() - pos);
    for (std::size_t i = 0; i < bad; ++i) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(name[pos + i]));
    }
    pos += bad;
  }
  return out + "\"";
}

}  // namespace

// ---- errors ----

SimpleOpHeadsStoreInitError::SimpleOpHeadsStoreInitError(std::exception_ptr path_error)
    : Error("Failed to initialize simple operation heads store", std::move(path_error)) {}

std::string SimpleOpHeadsStoreInitError::debug_string() const {
  return fmt::format("SimpleOpHeadsStoreInitError({})", debug_of(cause_exception()));
}

// ---- the store ----

std::shared_ptr<SimpleOpHeadsStore> SimpleOpHeadsStore::init(const fs::path& path) {
  const fs::path dir = path / "heads";
  // mkdir makes only the last component, so `path` itself must already exist, and an existing
  // `heads` fails with EEXIST.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    throw SimpleOpHeadsStoreInitError(std::make_exception_ptr(PathError(dir, IoError::last())));
  }
  return std::make_shared<SimpleOpHeadsStore>(dir);
}

std::shared_ptr<SimpleOpHeadsStore> SimpleOpHeadsStore::load(const fs::path& path) {
  return std::make_shared<SimpleOpHeadsStore>(path / "heads");
}

void SimpleOpHeadsStore::update_op_heads(std::span<const OperationId> old_ids,
                                         const OperationId& new_id) const {
  // The loop below would otherwise unlink the very file that was just created for the new head.
  QV_ASSERT(std::find(old_ids.begin(), old_ids.end(), new_id) == old_ids.end(),
            "assertion failed: !old_ids.contains(new_id)");
  auto fail = [&new_id](const IoError& e) {
    return OpHeadsStoreError::write(new_id, std::make_exception_ptr(e));
  };
  const fs::path new_path = dir_ / new_id.hex();
  // Without O_EXCL, recording a head that already exists succeeds, and O_TRUNC leaves its file
  // empty.
  File file(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.is_open()) throw fail(IoError::last());
  file.close();
  // The new head must be on disk before an old one can disappear: a crash in between would
  // otherwise leave a log whose newest operations no head reaches.
  try {
    sync_parent_dir(new_path);
  } catch (const IoError& e) {
    throw fail(e);
  }
  for (const OperationId& old_id : old_ids) {
    const fs::path old_path = dir_ / old_id.hex();
    // An old head that is already gone counts as removed. Any other failure stops here with the
    // new head recorded and the remaining old ones still listed.
    if (::unlink(old_path.c_str()) != 0 && errno != ENOENT) throw fail(IoError::last());
  }
}

std::vector<OperationId> SimpleOpHeadsStore::get_op_heads() const {
  auto fail = [](const std::error_code& ec) {
    return OpHeadsStoreError::read(std::make_exception_ptr(IoError(ec)));
  };
  std::vector<OperationId> heads;
  visit_dir_entries(dir_, fail, [&heads](const fs::directory_entry&, const std::string& name) {
    if (!is_valid_utf8(name)) {
      throw OpHeadsStoreError::read(std::make_exception_ptr(
          Error("Non-utf8 in op head file name: " + debug_file_name(name))));
    }
    // Only names made of hex digits are heads; they never reach a path unless re-encoded.
    if (std::optional<std::vector<std::uint8_t>> bytes = full_hex_decode(name)) {
      heads.emplace_back(std::move(*bytes));
    }
    // Returning true keeps the walk going to the next entry.
    return true;
  });
  return heads;
}

std::unique_ptr<OpHeadsStoreLock> SimpleOpHeadsStore::lock() const {
  try {
    // The returned object owns the file lock, so its lifetime is the span in which the store is
    // held.
    return std::make_unique<SimpleOpHeadsStoreLock>(acquire_file_lock(dir_ / "lock"));
  } catch (const FileLockError&) {
    throw OpHeadsStoreError::lock(std::current_exception());
  }
}

std::string SimpleOpHeadsStore::debug_string() const {
  return fmt::format("SimpleOpHeadsStore {{ dir: {} }}", debug_text(dir_.string()));
}

}  // namespace qv
