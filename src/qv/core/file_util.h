// File-system operations shared by the stores, the index, the working copy and the command layer.
//
// Durable publication: a file is written to a temporary file in its destination directory, flushed
// to stable storage and then renamed into place, after which the directory is flushed too.
// `sync_and_persist_temp_file` replaces an existing target (state files rewritten in place);
// `persist_hash_named_temp_file` never replaces one: a content-addressed file that already exists
// holds the same bytes, so a writer that loses the race adopts the existing file.
//
// The lexical path operations (normalisation, relative paths, "/"-joined text) never touch the
// file system.
//
// Threading: no shared state; every function may be called from any thread. A File, TempFile or
// reader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/utf8.h"

namespace qv {

// An operating-system I/O error; its message is the system's text for the error code.
class IoError : public Error, public DebugForm {
 public:
  explicit IoError(std::error_code code);
  // From an errno value.
  explicit IoError(int errno_value);
  // From the current errno.
  static IoError last();

  const std::error_code& code() const noexcept { return code_; }
  std::string debug_string() const override;

 private:
  std::error_code code_;
};

// A file-system path and the I/O error met on it: "Cannot access {path}".
class PathError : public Error, public DebugForm {
 public:
  PathError(std::filesystem::path path, const IoError& source);
  PathError(std::filesystem::path path, std::exception_ptr source);

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string debug_string() const override;

 private:
  std::filesystem::path path_;
};

// What could not be done to which path, and why, in one line: "Could not {doing} {path}: {reason}"
// (for example "Could not write the pack file /r/objects/pack/tmp_pack_x: No space left on
// device"), the reason being the I/O error's text; it holds no cause. A PathError for callers
// that look at the path.
class PathOperationError : public PathError {
 public:
  PathOperationError(std::string_view doing, std::filesystem::path path, const IoError& reason);

  const std::error_code& code() const noexcept { return code_; }
  std::string debug_string() const override;

 private:
  std::error_code code_;
};

// A path whose text is not valid UTF-8: "Invalid UTF-8 sequence".
class BadPathEncoding : public Error, public DebugForm {
 public:
  explicit BadPathEncoding(Utf8Error failure);

  const Utf8Error& failure() const noexcept { return failure_; }
  std::string debug_string() const override;

 private:
  Utf8Error failure_;
};

// An owned file descriptor, closed on destruction.
class File {
 public:
  File() noexcept = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading; throws IoError.
  static File open_read(const std::filesystem::path& path);

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  void close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `data`; throws IoError.
void write_all(const File& file, std::string_view data);

// The mark of a file that one of our writers is making and that a sweep may remove once that
// writer has ended (core/leftover_files.h): the sticky bit. It means nothing on a regular file,
// comes with the file in the one step of its creation and is left alone by the umask, so no other
// program's file carries it (Git's and the Git library's lock and pack files never do). The writer
// holds the file's flock (flock(2)) for as long as it is at work on it, and clears the mark once
// the file is in place. Our lock files carry the same bit (core/lock/fallback.h).
inline constexpr unsigned kWriterMark = 01000;

// flock(2) on `fd`, tried again when a signal interrupts it. Returns 0, or -1 with errno set.
int flock_retrying(int fd, int operation);
// Takes the flock of `file`, just created with the writers' mark by this process. False when a
// sweep took it for a leftover in the moment between its creation and its flock (only a file left
// unheld for a leftover's age can be) and holds it or has removed it: the caller makes another.
bool hold_new_writer_file(const File& file);
// Makes `file`, just created for one of our writers by someone else (the Git library's lock
// files), such a file: takes its flock, then sets the mark. Returns whether it did; a file it
// could not hold or mark (a file system without flock) stays unmarked, which no sweep removes.
bool claim_writer_file(const File& file) noexcept;
// Clears the mark of a file placed by one of our writers; a failure leaves it (the bit means
// nothing to anyone but a sweep, which never looks at placed files' names).
void clear_writer_mark(const File& file) noexcept;

// A new, writable file in a given directory, deleted on destruction unless it was persisted. It is
// a writer's file (kWriterMark): marked from its creation, its flock held through this handle and
// the file it is persisted as, the mark cleared once it is in place (or kept).
class TempFile {
 public:
  // Creates `prefix`, six random letters and digits and `suffix` in `dir`, with permission bits
  // `mode` (narrowed by the umask) and the writer's mark; throws IoError. A file whose text must
  // stay private until its final permissions are set is created with 0600: nobody else can open
  // it meanwhile.
  static TempFile create_in(const std::filesystem::path& dir, unsigned mode = 0666,
                            std::string_view prefix = ".tmp", std::string_view suffix = {});

  ~TempFile();
  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  const File& file() const noexcept { return file_; }
  // Closes the file and leaves it where it is, its mark cleared; the caller owns it from now on.
  std::filesystem::path keep() &&;
  // Once persisted, the file keeps its mark until the caller clears it (clear_writer_mark), for a
  // file that is not complete by itself in place (a pack before its index).
  void keep_mark_when_placed() { clear_mark_when_placed_ = false; }

 private:
  TempFile(std::filesystem::path path, File file);
  friend File sync_and_persist_temp_file(TempFile temp, const std::filesystem::path& target);
  friend File persist_hash_named_temp_file(TempFile temp, const std::filesystem::path& target,
                                           bool* placed);

  std::filesystem::path path_;
  File file_;
  bool clear_mark_when_placed_ = true;
};

// Flushes `temp` and renames it onto `target`, replacing an existing file. Returns the open file,
// now at `target`. On failure (IoError) the temporary file is deleted and the target is untouched.
File sync_and_persist_temp_file(TempFile temp, const std::filesystem::path& target);

// For files named by a digest of their content: flushes `temp` and moves it onto `target` without
// replacing anything. When the move fails but `target` can be opened, the existing file is kept,
// `temp` is deleted and the opened target is returned. Otherwise throws the move's IoError.
// `placed`, when given, is set to whether `temp` itself is now at `target`.
File persist_hash_named_temp_file(TempFile temp, const std::filesystem::path& target,
                                  bool* placed = nullptr);

// Writes `bytes` to a new temporary file in `dir` (the directory of `target`) and publishes it at
// `target`: `write_file_replacing` replaces an existing file there (sync_and_persist_temp_file);
// `write_content_named_file`, for files named by a digest of their content, keeps an existing one
// (persist_hash_named_temp_file) and returns the file it placed, still open, or nothing when it
// kept an existing one. Throws PathError naming `dir` (temporary file not created), the temporary
// file (not written) or `target` (not moved into place). With `what` (such as "the commit index
// file") that error is a PathOperationError that says what could not be done: "Could not create a
// temporary file for {what} in {dir}: ...", "Could not write {what} {temporary file}: ...",
// "Could not move {what} into place at {target}: ...".
void write_file_replacing(const std::filesystem::path& dir, const std::filesystem::path& target,
                          std::string_view bytes, std::string_view what = {});
std::optional<File> write_content_named_file(const std::filesystem::path& dir,
                                             const std::filesystem::path& target,
                                             std::string_view bytes, std::string_view what = {});

// The whole content of the file at `path`. Throws IoError.
std::string read_file_bytes(const std::filesystem::path& path);

namespace detail {
// Moves `from` to `to` through a hard link, which never replaces `to`, then removes `from`: the
// no-replace rename on file systems that refuse the direct one. Returns 0 or the errno.
int link_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

// Flushes the directory entry of `target` (its creation, rename or removal) to stable storage by
// flushing its parent directory. Throws IoError.
void sync_parent_dir(const std::filesystem::path& target);

// Creates the single directory `path` (not its parents); an existing directory is fine. Throws
// IoError with the creation error when `path` is not a directory afterwards.
void create_or_reuse_dir(const std::filesystem::path& path);

// Deletes every entry of `dir` as a file, without descending. Throws PathError naming the directory
// (listing failed) or the entry (deletion failed; a subdirectory cannot be deleted).
void remove_dir_contents(const std::filesystem::path& dir);

// Whether `path` is a directory without entries; false when it does not exist or is no directory.
// Throws PathError on other failures.
bool is_empty_dir(const std::filesystem::path& path);

// Resolves "." and ".." without touching the file system. A ".." that has no name to remove stays;
// an empty result is ".".
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The path from directory `from` to `to`, lexically: ".." for each step up to the nearest ancestor
// of `from` that is a prefix of `to`, then the rest of `to`; "." when they are equal; `to`
// unchanged when no ancestor is a prefix (one absolute, one relative).
std::filesystem::path relative_fs_path(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// The components of `path` joined by "/" ("." and ".." kept, a root written as "/").
std::string path_to_slash_string(const std::filesystem::path& path);

// The account running the process, from the account database (which may be a directory service).
struct AccountEntry {
  std::string name;
  std::string home;  // may be empty
};
std::optional<AccountEntry> current_account();

// HOME when it is set and not empty, else the account's home directory; nullopt without either.
std::optional<std::filesystem::path> user_home_dir();

// "~/rest" becomes the home directory joined with "rest". Anything else ("~", "~user/x"), or any
// text when there is no home directory, is returned unchanged as a path.
std::filesystem::path expand_tilde_path(std::string_view text);

// A source of bytes read in chunks.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at most buf.size() bytes into `buf` and returns how many; 0 means the end (or an empty
  // `buf`). Throws IoError.
  virtual std::size_t read(std::span<char> buf) = 0;
};

class FileReader final : public ByteReader {
 public:
  explicit FileReader(File file) : file_(std::move(file)) {}
  std::size_t read(std::span<char> buf) override;

 private:
  File file_;
};

class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  std::size_t read(std::span<char> buf) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// The byte stream handed out for stored file contents: a file or buffer read in blocking reads,
// optionally cut off after `limit` bytes.
class BlockingAsyncReader final : public ByteReader {
 public:
  explicit BlockingAsyncReader(std::unique_ptr<ByteReader> inner,
                               std::optional<std::uint64_t> limit = std::nullopt);
  std::size_t read(std::span<char> buf) override;

 private:
  std::unique_ptr<ByteReader> inner_;
  std::optional<std::uint64_t> limit_;
};

// Copies `reader` to its end into `file` through one 16 KiB buffer; returns the number of bytes.
// Throws IoError; bytes written before a failure stay written.
std::uint64_t copy_async_reader_to_file(ByteReader& reader, const File& file);

// The same loop into any writer.
std::uint64_t copy_async_reader_blocking(ByteReader& reader,
                                         const std::function<void(std::string_view)>& write);

}  // namespace qv
