/*
 * Wraps POSIX file calls with typed errors, and writes files so that a target appears complete or
 * not at all. Writers fill a locked and marked TempFile, flush it, rename it to the target and
 * then flush the directory; a TempFile that is dropped on the way deletes its file. Low-level
 * steps throw IoError, which the outer functions turn into errors that name the path. The rest
 * covers lexical path arithmetic, the user's home directory and the byte readers with their copy
 * loops.
 */
#include "qv/core/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "qv/core/dir_handle.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 16384;

// Components in the usual model: repeated and trailing separators collapse, a root is "/", and
// "." survives only at the start of a relative path.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = part.string();
    // Iterating a path with a trailing separator yields an empty last part, which is dropped here.
    if (text.empty()) continue;
    if (text == "/" || text.find_first_not_of('/') == std::string::npos) {
      out.emplace_back("/");
      continue;
    }
    // "./a/./b" becomes ".", "a", "b".
    if (text == "." && !out.empty()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Renames without replacing an existing `to`. Where the file system refuses the no-replace rename,
// a hard link (which never replaces) followed by removing the old name does the same. Returns 0 or
// the errno of the failure.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // These codes can mean that the kernel or file system lacks the no-replace flag. Others, such as
  // EEXIST, are real answers and go back to the caller.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  return detail::link_noreplace(from, to);
}

}  // namespace

void sync_parent_dir(const fs::path& target) {
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent, and open would refuse an empty path.
  if (dir.empty()) dir = ".";
  File d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.is_open()) throw IoError::last();
  // Some file systems cannot flush a directory and say so with EINVAL; nothing more can be done.
  if (::fsync(d.fd()) != 0 && errno != EINVAL) throw IoError::last();
}

int detail::link_noreplace(const fs::path& from, const fs::path& to) {
  // link fails with EEXIST when `to` is present, which gives the same no-replace guarantee as the
  // rename flag.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // The content is safely at `to`; a leftover second name would only waste space.
  ::unlink(from.c_str());
  return 0;
}

// ---- errors ----

IoError::IoError(std::error_code code) : Error(code.message()), code_(code) {}

IoError::IoError(int errno_value)
    : IoError(std::error_code(errno_value, std::generic_category())) {}

// Reads errno at once, so it has to be called before any other call that might overwrite it.
IoError IoError::last() { return IoError(errno); }

std::string IoError::debug_string() const {
  return fmt::format("Os {{ code: {}, message: {} }}", code_.value(), debug_text(message()));
}

PathError::PathError(fs::path path, const IoError& source)
    : PathError(std::move(path), std::make_exception_ptr(source)) {}

PathError::PathError(fs::path path, std::exception_ptr source)
    : Error("Cannot access " + path.string(), std::move(source)), path_(std::move(path)) {}

std::string PathError::debug_string() const {
  return fmt::format("PathError {{ path: {}, source: {} }}", debug_text(path_.string()),
                     debug_of(cause_exception()));
}

// The cause is left empty because the reason is already part of the message; a chain printer would
// otherwise show it twice. The path is copied into the base since the body still formats it.
PathOperationError::PathOperationError(std::string_view doing, fs::path path, const IoError& reason)
    : PathError(path, std::exception_ptr()), code_(reason.code()) {
  set_message(fmt::format("Could not {} {}: {}", doing, path.string(), reason.message()));
}

std::string PathOperationError::debug_string() const {
  return fmt::format("PathOperationError {{ path: {}, message: {} }}", debug_text(path().string()),
                     debug_text(message()));
}

BadPathEncoding::BadPathEncoding(Utf8Error failure)
    : Error("Invalid UTF-8 sequence"), failure_(failure) {}

std::string BadPathEncoding::debug_string() const {
  return fmt::format("BadPathEncoding(Utf8Error {{ valid_up_to: {}, error_len: {} }})",
                     failure_.valid_up_to,
                     failure_.error_len ? fmt::format("Some({})", *failure_.error_len) : "None");
}

// ---- files ----

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

File File::open_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError::last();
  return File(fd);
}

// The caller takes over the descriptor and must close it; this object no longer refers to it.
int File::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close() harmless, which matters because the number may be
  // reused by another open.
  fd_ = -1;
}

void write_all(const File& file, std::string_view data) {
  while (!data.empty()) {
    // write may accept only part of the data. With 10 bytes given and 4 taken, the loop goes on
    // with the remaining 6.
    ssize_t put = ::write(file.fd(), data.data(), data.size());
    if (put < 0) {
      // A signal that arrives before anything was written is no failure, so the same bytes are
      // offered again.
      if (errno == EINTR) continue;
      throw IoError::last();
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Returns flock's own result and leaves errno set for the caller to inspect.
int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Returns whether a freshly created file is still ours. EWOULDBLOCK means that another descriptor
// already holds the lock, so the caller must give this file up.
bool hold_new_writer_file(const File& file) {
  // Without flock on this file system no sweep can take the file's flock either, and so none
  // removes it.
  if (flock_retrying(file.fd(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat st {};
  // The file could have been removed between its creation and the lock. A link count of 0 shows
  // that its name is gone; if fstat itself fails, the file is taken as present.
  return ::fstat(file.fd(), &st) != 0 || st.st_nlink != 0;
}

// The lock comes first, and the mark is set only once it is held. Masking with 07777 keeps the
// permission bits and drops the file type that st_mode also carries.
bool claim_writer_file(const File& file) noexcept {
  struct stat st {};
  return flock_retrying(file.fd(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.fd(), &st) == 0 &&
         ::fchmod(file.fd(), (st.st_mode & 07777) | kWriterMark) == 0;
}

void clear_writer_mark(const File& file) noexcept {
  // Works on the descriptor, so it reaches the same file after a rename. A failure is ignored, and
  // the mark then stays.
  struct stat st {};
  if (::fstat(file.fd(), &st) == 0 && (st.st_mode & kWriterMark) != 0) {
    ::fchmod(file.fd(), st.st_mode & 07777 & ~static_cast<mode_t>(kWriterMark));
  }
}

TempFile::TempFile(fs::path path, File file) : path_(std::move(path)), file_(std::move(file)) {}

TempFile TempFile::create_in(const fs::path& dir, unsigned mode, std::string_view prefix,
                            std::string_view suffix) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread avoids sharing its state between threads without a lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  // A name already taken is tried again with fresh letters; after many collisions something else
  // is wrong and the last error is reported.
  int err = EEXIST;
  // Six letters out of 62 allow about 56.8 billion names, so repeated collisions are unlikely. An
  // error other than EEXIST ends the loop at once.
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) {
      name += kChars[pick(rng)];
    }
    name += suffix;
    fs::path path = dir / name;
    // O_EXCL makes creation fail if the name exists, so no other file is opened or overwritten by
    // chance.
    File file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                     static_cast<mode_t>(mode | kWriterMark)));
    if (file.is_open()) {
      if (hold_new_writer_file(file)) return TempFile(std::move(path), std::move(file));
      // The file was locked or removed by someone else before we held it, which is handled like a
      // name already taken.
      err = EEXIST;
      continue;
    }
    err = errno;
  }
  throw IoError(err);
}

fs::path TempFile::keep() && {
  // The mark has to go while the descriptor is still open; closing the file afterwards also tells
  // the destructor to leave it in place.
  clear_writer_mark(file_);
  file_.close();
  return std::move(path_);
}

TempFile::~TempFile() {
  // An open descriptor means that the file was neither kept nor handed on. The name is removed
  // before the close, while the lock is still held.
  if (file_.is_open()) {
    ::unlink(path_.c_str());
    file_.close();
  }
}

// The order gives the durability: the data is flushed before the rename, so that after a crash the
// target does not name unwritten content, and the directory is flushed last to make the new name
// itself last. The rename replaces an existing target in one step.
File sync_and_persist_temp_file(TempFile temp, const fs::path& target) {
  // Every failure below leaves `temp` to its destructor, which deletes the temporary file.
  if (::fsync(temp.file_.fd()) != 0) throw IoError::last();
  if (::rename(temp.path_.c_str(), target.c_str()) != 0) throw IoError::last();
  File file = std::move(temp.file_);
  // The mark is cleared after the rename, so the file carries it for as long as it has its
  // temporary name.
  if (temp.clear_mark_when_placed_) clear_writer_mark(file);
  sync_parent_dir(target);
  return file;
}

// The target's name must be derived from the content, because an existing file is accepted in
// place of the new one without comparing bytes.
File persist_hash_named_temp_file(TempFile temp, const fs::path& target, bool* placed) {
  if (placed != nullptr) *placed = false;
  if (::fsync(temp.file_.fd()) != 0) throw IoError::last();
  int err = rename_noreplace(temp.path_, target);
  if (err == 0) {
    File file = std::move(temp.file_);
    if (temp.clear_mark_when_placed_) clear_writer_mark(file);
    sync_parent_dir(target);
    // Set last, so a failed directory flush leaves it false even though the file has already been
    // renamed.
    if (placed != nullptr) *placed = true;
    return file;
  }
  // Same name, same digest: whatever is there already holds these bytes.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failed rename gets this second chance, not just EEXIST. The temporary file is then deleted
  // by its destructor, and if the target cannot be opened the rename's error is the one reported.
  if (fd >= 0) return File(fd);
  throw IoError(err);
}

namespace {

// The failure of a step of writing `what` (empty: a file not named) at `path`.
[[noreturn]] void throw_write_failure(std::string_view what, std::string_view doing,
                                      const fs::path& path, const IoError& e) {
  if (what.empty()) throw PathError(path, e);
  // `doing` is a pattern with one placeholder for `what`, chosen at run time and hence wrapped in
  // fmt::runtime. "write {}" with "the index" reads "Could not write the index", followed by the
  // path and the reason.
  throw PathOperationError(fmt::format(fmt::runtime(doing), what), path, e);
}

// Each of the three steps has its own try block, so that the error names the path at fault: the
// directory, the temporary file or the target.
template <class Persist>
File write_through_temp_file(const fs::path& dir, const fs::path& target, std::string_view bytes,
                             std::string_view what, Persist persist) {
  // Optional because the file is created inside one try block and used in the next two.
  std::optional<TempFile> temp;
  try {
    temp.emplace(TempFile::create_in(dir));
  } catch (const IoError& e) {
    throw_write_failure(what, "create a temporary file for {} in", dir, e);
  }
  try {
    write_all(temp->file(), bytes);
  } catch (const IoError& e) {
    throw_write_failure(what, "write {}", temp->path(), e);
  }
  try {
    // Ownership moves into `persist`, whose parameter cleans up the temporary file if placing it
    // fails.
    return persist(std::move(*temp), target);
  } catch (const IoError& e) {
    throw_write_failure(what, "move {} into place at", target, e);
  }
}

}  // namespace

// `dir` has to be on the same file system as `target`, since rename cannot cross from one to
// another.
void write_file_replacing(const fs::path& dir, const fs::path& target, std::string_view bytes,
                          std::string_view what) {
  write_through_temp_file(dir, target, bytes, what, sync_and_persist_temp_file);
}

std::optional<File> write_content_named_file(const fs::path& dir, const fs::path& target,
                                             std::string_view bytes, std::string_view what) {
  bool placed = false;
  File file =
      write_through_temp_file(dir, target, bytes, what, [&](TempFile temp, const fs::path& to) {
        return persist_hash_named_temp_file(std::move(temp), to, &placed);
      });
  // An empty result tells the caller that the content was already there and nothing new was put in
  // place.
  if (!placed) return std::nullopt;
  return file;
}

std::string read_file_bytes(const fs::path& path) {
  // No fstat for a size hint: most files read this way are small records, and on a busy machine
  // the extra system call costs more than growing the string.
  FileReader reader(File::open_read(path));
  std::string out;
  std::array<char, 16 * 1024> buf;
  while (std::size_t n = reader.read(buf)) out.append(buf.data(), n);
  return out;
}

// ---- directories ----

void create_or_reuse_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  // Saved before stat can overwrite it, as the caller should see why mkdir failed.
  int err = errno;
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted. The permissions of an
  // existing directory are left as they are.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throw IoError(err);
}

// Does not descend: unlink refuses a subdirectory, and the resulting error leaves the entries
// removed so far gone.
void remove_dir_contents(const fs::path& dir) {
  DirHandle d(::opendir(dir.c_str()));
  if (!d) throw PathError(dir, IoError::last());
  while (true) {
    // readdir returns null both at the end and on failure, and only a changed errno tells them
    // apart, so it is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (!entry) {
      if (errno != 0) throw PathError(dir, IoError::last());
      return;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path entry_path = dir / name;
    if (::unlink(entry_path.c_str()) != 0) throw PathError(entry_path, IoError::last());
  }
}

bool is_empty_dir(const fs::path& path) {
  DirHandle d(::opendir(path.c_str()));
  if (!d) {
    // A missing path or a plain file is simply not an empty directory; other failures are thrown.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw PathError(path, IoError::last());
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (!entry) {
      if (errno != 0) throw PathError(path, IoError::last());
      return true;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return false;
  }
}

// ---- lexical paths ----

fs::path normalize_path_lexically(const fs::path& path) {
  // Acts as a stack: "a/../../b" pushes and pops "a", keeps the second ".." because nothing is
  // left to cancel, and gives "../b". The file system is not consulted, so a symbolic link before
  // ".." is treated like a plain directory.
  std::vector<std::string> out;
  for (auto& comp : components(path)) {
    if (comp == ".") continue;
    if (comp == "..") {
      if (!out.empty() && out.back() != ".." && out.back() != "/") {
        out.pop_back();
      } else {
        out.push_back(std::move(comp));
      }
      continue;
    }
    out.push_back(std::move(comp));
  }
  if (out.empty()) return ".";
  fs::path result;
  for (const auto& comp : out) result /= comp;
  return result;
}

fs::path relative_fs_path(const fs::path& from, const fs::path& to) {
  const auto base = components(from);
  const auto target = components(to);
  const bool from_absolute = !base.empty() && base.front() == "/";
  // An absolute path's last ancestor is its root; a relative path's is the empty path.
  const std::size_t shortest = from_absolute ? 1 : 0;
  // Shortens `from` one component at a time until it is a prefix of `to`, counting the steps up.
  // From "/a/b/c" to "/a/d" the prefix "/a" matches after 2 steps, which gives "../../d".
  for (std::size_t len = base.size(), steps = 0; len >= shortest; --len, ++steps) {
    // The length test protects std::equal, which would otherwise read past the end of a shorter
    // target.
    if (len <= target.size() && std::equal(base.begin(), base.begin() + len, target.begin())) {
      if (steps == 0 && len == target.size()) return ".";
      // With a relative `from` and an absolute `to`, only the empty prefix matches, and no number
      // of ".." steps can express the way to the root.
      if (len < target.size() && target[len] == "/") return to;
      fs::path out;
      for (std::size_t i = 0; i < steps; ++i) out /= "..";
      for (std::size_t i = len; i < target.size(); ++i) out /= target[i];
      return out;
    }
    // len is unsigned and `shortest` may be 0, so without this exit the decrement would wrap
    // around and the loop would go on.
    if (len == 0) break;
  }
  // Reached when `from` is absolute and `to` is relative, as the two then share no root.
  return to;
}

std::string path_to_slash_string(const fs::path& path) {
  std::string out;
  for (const auto& comp : components(path)) {
    // The root component already ends in a slash, so "/" and "a" join to "/a" rather than "//a".
    if (!out.empty() && out.back() != '/') out += '/';
    out += comp;
  }
  return out;
}

std::optional<AccountEntry> current_account() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  // The suggested size is only a hint: a large entry (directory services) needs more room.
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (std::size_t{1} << 20)) {
    // Doubling ends once the buffer has reached 1 MiB, so an ERANGE that keeps coming back cannot
    // grow it forever.
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
  return AccountEntry{found->pw_name, found->pw_dir ? found->pw_dir : ""};
}

std::optional<fs::path> user_home_dir() {
  // A HOME that is set but empty counts as unset and falls through to the account entry.
  if (const char* env = std::getenv("HOME"); env && *env) return fs::path(env);
  if (auto account = current_account(); account && !account->home.empty()) {
    return fs::path(account->home);
  }
  return std::nullopt;
}

fs::path expand_tilde_path(std::string_view text) {
  // Just the "~/" form is expanded; a lone "~" and "~name" stay as written, as does the text when
  // no home is known.
  if (!text.starts_with("~/")) return fs::path(text);
  std::optional<fs::path> home = user_home_dir();
  if (!home) return fs::path(text);
  // Both leading characters are cut, because appending a path that starts with a slash would
  // replace the home directory instead of extending it.
  return *home / text.substr(2);
}

// ---- readers ----

std::size_t FileReader::read(std::span<char> buf) {
  while (true) {
    ssize_t got = ::read(file_.fd(), buf.data(), buf.size());
    // Zero means the end of the file, provided that the buffer was not empty.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw IoError::last();
  }
}

std::size_t StringReader::read(std::span<char> buf) {
  // Once everything has been handed out the minimum is 0, which signals the end like the other
  // readers do.
  std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::copy_n(data_.data() + pos_, n, buf.data());
  pos_ += n;
  return n;
}

BlockingAsyncReader::BlockingAsyncReader(std::unique_ptr<ByteReader> inner,
                                         std::optional<std::uint64_t> limit)
    : inner_(std::move(inner)), limit_(limit) {}

std::size_t BlockingAsyncReader::read(std::span<char> buf) {
  if (limit_) {
    if (*limit_ == 0) return 0;
    // Shrinks the request rather than trimming the result, so the inner reader is not asked for
    // bytes beyond the limit.
    if (buf.size() > *limit_) buf = buf.first(static_cast<std::size_t>(*limit_));
  }
  std::size_t got = inner_->read(buf);
  // Subtracts what arrived, not what was asked for. With a limit of 10 and a 16-byte buffer, a
  // read of 4 leaves 6.
  if (limit_) *limit_ -= got;
  return got;
}

std::uint64_t copy_async_reader_blocking(ByteReader& reader,
                                         const std::function<void(std::string_view)>& write) {
  // Not zeroed: every call would otherwise clear the whole buffer for what may be a few bytes.
  std::array<char, kCopyBufferSize> buf;
  std::uint64_t total = 0;
  while (true) {
    std::size_t got = reader.read(buf);
    if (got == 0) return total;
    // The view points into the reused buffer, so its bytes are valid only until `write` returns.
    write(std::string_view(buf.data(), got));
    total += got;
  }
}

std::uint64_t copy_async_reader_to_file(ByteReader& reader, const File& file) {
  return copy_async_reader_blocking(reader,
                                    [&](std::string_view chunk) { write_all(file, chunk); });
}

}  // namespace qv
