/*
 * Brings the recorded tree and file states of a working copy up to date with the files on disk.
 * snapshot() narrows the walk with the sparse and monitor matchers; SnapshotWalker then runs a
 * task per directory, which compares the listing with the recorded entries and writes changed
 * contents to the store. The tasks only read the TreeState and hand their results over through
 * channels and an error slot. After wait() the calling thread drains the channels, writes the new
 * tree and only then updates file states, tree and clock, so a failed walk leaves the TreeState as
 * it was.
 */
#include "qv/working_copy/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/fsmonitor/fsmonitor.h"
#include "qv/merge/conflict_parse.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/merged_tree_builder.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/trivial_merge.h"
#include "qv/working_copy/eol.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

using fsmonitor::kLocalWorkingCopyLogTarget;

// Entries with these names are skipped at every level, and a subdirectory that contains one of
// them is not entered at all (has_reserved_entry).
constexpr std::string_view kReserved[] = {".git", ".qv"};
// Used when no marker length was recorded for the conflicted file.
constexpr std::uint32_t kDefaultConflictMarkerLen = 7;
// A directory's entries are split over workers in pieces of at least this many.
constexpr std::size_t kMinEntriesPerPiece = 100;

bool is_reserved_name(std::string_view name) {
  return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
}

[[noreturn]] void throw_other(std::string message, std::exception_ptr cause) {
  throw SnapshotError::other(std::move(message), std::move(cause));
}

// Takes the errno value as an argument, so that it becomes the nested cause while the message
// names the operation and the path.
[[noreturn]] void throw_other_io(std::string message, int errno_value) {
  throw_other(std::move(message), std::make_exception_ptr(IoError(errno_value)));
}

// What the walk makes of an lstat result.
enum class EntryKind { Directory, File, Unsupported };

// Expects an lstat result: a symlink counts as a file of its own, whatever it points to. FIFOs,
// sockets and devices are Unsupported.
EntryKind entry_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return EntryKind::File;
  return EntryKind::Unsupported;
}

// Where the executable bit is not respected, a file keeps the bit recorded for it (new files
// have none), so that a bit that differs on disk neither counts as a change nor reaches the tree.
FileType file_type_of(const struct stat& st, bool respect_exec_bit,
                      const std::optional<FileState>& current) {
  if (S_ISLNK(st.st_mode)) return FileType::symlink();
  // Only the owner's execute bit counts: mode 0755 gives an executable file, 0644 and 0655 do not.
  if (respect_exec_bit) return FileType::normal((st.st_mode & S_IXUSR) != 0);
  return FileType::normal(current && current->file_type.is_normal() && current->file_type.exec_bit);
}

// Builds the state to record from the lstat result alone, without opening the file. The conflict
// data stays empty here; process_present_file carries it over when it still applies.
FileState new_file_state(const TreeState& state, const struct stat& st, const fs::path& disk_dir,
                         std::string_view name, const std::optional<FileState>& current) {
  // A time that does not fit the millisecond type fails the snapshot, since a made-up value could
  // later make a changed file look unchanged.
  const std::optional<MillisSinceEpoch> mtime = millis_since_epoch(st.st_mtim);
  if (!mtime) {
    throw_other("Failed to process file metadata " + display_fs_path(disk_dir / name),
                std::make_exception_ptr(MtimeOutOfRange()));
  }
  return FileState{file_type_of(st, state.respect_exec_bit(), current),
                   *mtime,
                   static_cast<std::uint64_t>(st.st_size),
                   {}};
}

// A file the walk saw that was gone when it came to read it (an editor's temporary file, say):
// the walk takes it as deleted, like one already gone when it was looked at.
struct FileVanished {
  // Kept so that vanished_is_error can name the file.
  fs::path disk_path;
};

// Opens a regular file for reading without following a link and without blocking on a FIFO
// that took the file's place since the walk looked at it. Throws FileVanished when it is gone.
File open_regular_file(const fs::path& disk_path) {
  // With O_NOFOLLOW a link that took the file's place makes the open fail, so that its target's
  // contents are not recorded under this path. Only ENOENT counts as vanished; other failures end
  // the snapshot.
  const int fd = ::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) throw FileVanished{disk_path};
  if (fd < 0) throw_other_io("Failed to open file " + display_fs_path(disk_path), errno);
  File file(fd);
  struct stat st {};
  // Asks the open descriptor and not the path, which may name something else by now, so the check
  // holds for exactly what will be read.
  if (::fstat(fd, &st) != 0)
    throw_other_io("Failed to open file " + display_fs_path(disk_path), errno);
  if (!S_ISREG(st.st_mode)) {
    throw_other_io("Failed to open file " + display_fs_path(disk_path), EINVAL);
  }
  // The flag was needed for the open only; the reads that follow expect ordinary blocking
  // behaviour.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw_other_io("Failed to open file " + display_fs_path(disk_path), errno);
  }
  return file;
}

// The try block covers only the setup of the conversion. FileVanished and the errors of
// open_regular_file pass through unchanged, and errors of later reads are the caller's to handle.
std::unique_ptr<ByteReader> open_converted(const TreeState& state, const fs::path& disk_path) {
  File file = open_regular_file(disk_path);
  try {
    return eol_for_snapshot(state.eol_conversion_mode(),
                            std::make_unique<FileReader>(std::move(file)));
  } catch (const IoError& e) {
    throw_other("Failed to convert the EOL", std::make_exception_ptr(e));
  }
}

std::string read_all(ByteReader& reader) {
  std::string out;
  char buf[65536];
  for (;;) {
    // A read of zero bytes is the end of the content; short reads before it are simply appended.
    const std::size_t n = reader.read(buf);
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// Runs a store operation and turns its BackendError into a SnapshotError, so that callers of the
// snapshot see one error type for store failures. Other exceptions, FileVanished among them, pass
// through.
template <class F>
auto store_call(F&& f) {
  try {
    return f();
  } catch (const BackendError& e) {
    throw SnapshotError::backend_error(e);
  }
}

// Where the executable bit is not respected, the bit comes from the file in the current tree
// value; a path that is absent, conflicted or not a file there gets false.
bool new_exec_bit_for(const TreeState& state, bool observed, const TreeValueMerge& current) {
  if (state.respect_exec_bit()) return observed;
  if (const auto* resolved = current.as_resolved(); resolved && *resolved) {
    if (const TreeValue::File* file = (*resolved)->as_file()) return file->executable;
  }
  return false;
}

TreeValueMerge write_plain_file(const TreeState& state, RepoPathView path,
                                const fs::path& disk_path, const TreeValueMerge& current,
                                bool exec_bit) {
  std::unique_ptr<ByteReader> content = open_converted(state, disk_path);
  const FileId id = store_call([&] { return state.store()->write_file(path, *content); });
  CopyId copy_id;
  // A file keeps its copy id when its contents change. A new path, or one that held something else
  // such as a symlink, starts with a default one.
  if (const auto* resolved = current.as_resolved(); resolved && *resolved) {
    if (const TreeValue::File* file = (*resolved)->as_file()) copy_id = file->copy_id;
  }
  return TreeValueMerge::resolved(
      TreeValue::File{id, new_exec_bit_for(state, exec_bit, current), std::move(copy_id)});
}

// Reads the edited text back into the terms of the conflict. If its markers are gone the result is
// one resolved file; if they remain, the terms take their new file ids and the path stays
// conflicted.
TreeValueMerge write_conflict_file(const TreeState& state, RepoPathView path,
                                   const fs::path& disk_path, const TreeValueMerge& current,
                                   const TermMerge<std::optional<FileId>>& old_ids, bool exec_bit,
                                   const std::optional<MaterializedConflictData>& conflict_data) {
  const TermMerge<std::optional<CopyId>> copy_ids =
      current.map([](const std::optional<TreeValue>& term) -> std::optional<CopyId> {
        if (term && term->as_file()) return term->as_file()->copy_id;
        return std::nullopt;
      });
  // The copy id survives only when the terms' ids merge trivially to a present one; otherwise a
  // default id is used. It matters only for the resolved result below.
  const std::optional<CopyId>* merged_copy = trivial_merge(copy_ids, SameChange::Accept);
  const CopyId copy_id = merged_copy && *merged_copy ? **merged_copy : CopyId();

  std::string content;
  {
    std::unique_ptr<ByteReader> reader = open_converted(state, disk_path);
    try {
      content = read_all(*reader);
    } catch (const IoError& e) {
      throw_other("Failed to read the EOL converted contents", std::make_exception_ptr(e));
    }
  }
  // The length must be the one the file was written with, because the parser tells real markers
  // from similar text in the content by it.
  const std::size_t marker_len =
      conflict_data ? conflict_data->conflict_marker_len : kDefaultConflictMarkerLen;
  StoreFileMergeStore merge_store(*state.store());
  const RepoPath owned_path(path);
  const TermMerge<std::optional<FileId>> new_ids = store_call([&] {
    return rebuild_merge_from_marked_text(merge_store, owned_path, old_ids, content, marker_len);
  });
  if (const auto* id = new_ids.as_resolved(); id && *id) {
    bool executable = exec_bit;
    // The bit on disk means nothing here, so the terms' own flags are merged; if they are missing
    // or do not agree on an answer, the file is not executable.
    if (!state.respect_exec_bit()) {
      const auto flags = tree_value_merge_executable_flags(current);
      executable = flags ? resolve_executable_bit(*flags).value_or(false) : false;
    }
    return TreeValueMerge::resolved(TreeValue::File{**id, executable, copy_id});
  }
  // Returning the very same value lets process_present_file see that nothing changed and send no
  // tree entry.
  if (new_ids == old_ids) return current;
  return replace_file_ids(current, new_ids);
}

TreeValueMerge write_changed_file(const TreeState& state, RepoPathView path,
                                  const fs::path& disk_path, const TreeValueMerge& current,
                                  bool exec_bit,
                                  const std::optional<MaterializedConflictData>& conflict_data) {
  if (current.is_resolved()) return write_plain_file(state, path, disk_path, current, exec_bit);
  const std::optional<TermMerge<std::optional<FileId>>> old_ids =
      tree_value_merge_file_ids(current);
  // Without file ids for the terms there is nothing to parse the text against, so the conflict
  // stays as recorded.
  if (!old_ids) return current;
  return write_conflict_file(state, path, disk_path, current, *old_ids, exec_bit, conflict_data);
}

// Stores the link's target text. Where symlinks are not supported, the link is represented on disk
// by a plain file whose bytes are the target, so that file is read instead.
TreeValueMerge write_symlink(const TreeState& state, RepoPathView path, const fs::path& disk_path) {
  std::string target;
  if (state.symlinks_supported()) {
    std::error_code ec;
    target = fs::read_symlink(disk_path, ec).native();
    if (ec == std::errc::no_such_file_or_directory) throw FileVanished{disk_path};
    if (ec) {
      throw_other("Failed to read symlink " + display_fs_path(disk_path),
                  std::make_exception_ptr(IoError(ec)));
    }
  } else {
    try {
      target = read_file_bytes(disk_path);
    } catch (const std::exception&) {
      throw_other("Failed to read file " + display_fs_path(disk_path), std::current_exception());
    }
  }
  // The target is checked in both cases, before the store is touched.
  if (!is_valid_utf8(target)) throw SnapshotError::invalid_utf8_symlink_target(disk_path);
  const SymlinkId id = store_call([&] { return state.store()->write_symlink(path, target); });
  return TreeValueMerge::resolved(TreeValue::Symlink{id});
}

// Outside the walk a vanished file is the failure to open it.
template <class F>
TreeValueMerge vanished_is_error(F&& f) {
  // FileVanished does not derive from std::exception, so it must not leave this file: a caller
  // catching std::exception would miss it.
  try {
    return f();
  } catch (const FileVanished& vanished) {
    throw_other_io("Failed to open file " + display_fs_path(vanished.disk_path), ENOENT);
  }
}

}  // namespace

const Matcher& SnapshotOptions::everything() {
  // Built on first use, which the language makes thread-safe, and alive until the program ends, so
  // options may keep a pointer to it.
  static const EverythingMatcher matcher;
  return matcher;
}

const Matcher& SnapshotOptions::nothing() {
  static const NothingMatcher matcher;
  return matcher;
}

// For callers that handle a single path without a walk. The contents go to the store and the new
// tree value is returned; the TreeState is const here, so recording the value is left to the
// caller.
TreeValueMerge write_changed_file_to_store(
    const TreeState& state, RepoPathView path, const fs::path& disk_path,
    const TreeValueMerge& current, bool exec_bit,
    const std::optional<MaterializedConflictData>& conflict_data) {
  return vanished_is_error(
      [&] { return write_changed_file(state, path, disk_path, current, exec_bit, conflict_data); });
}

TreeValueMerge write_symlink_to_store(const TreeState& state, RepoPathView path,
                                      const fs::path& disk_path) {
  return vanished_is_error([&] { return write_symlink(state, path, disk_path); });
}

namespace {

// An unbounded channel of many senders whose single receiver takes everything at once after the
// senders are done; a send never waits for the receiver.
template <class T>
class Channel {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Called once the tasks have finished; an item pushed later would be lost to the caller. The
  // order of the items depends on how the workers were scheduled, so the receiver must sort them
  // or not care.
  std::vector<T> drain() {
    std::lock_guard lock(mutex_);
    return std::move(items_);
  }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
};

// The state every task of one walk shares; only the channels and the error slot change.
class SnapshotWalker {
 public:
  // Keeps references only: state, matcher and options must outlive the walker and its tasks.
  SnapshotWalker(const TreeState& state, const Matcher& matcher, const SnapshotOptions& options)
      : state_(state), matcher_(matcher), options_(options) {}

  // What one directory's task needs. `ignores` is the parent's chain, to which visit_directory
  // adds the directory's own .gitignore; `file_states` is the run of recorded entries at or below
  // the directory.
  struct DirectoryJob {
    RepoPath dir;
    fs::path disk_dir;
    GitIgnoreChainPtr ignores;
    FileStates file_states;
  };

  void spawn_directory(DirectoryJob job) {
    // Called from inside running tasks as well: a directory's task queues its subdirectories and
    // does not wait for them, so depth on disk costs no stack. The job is moved into the task,
    // which keeps it alive for the whole visit.
    group_.run([this, job = std::move(job)] { run_job([&] { visit_directory(job); }); });
  }
  void spawn_tracked_files(FileStates file_states) {
    group_.run([this, file_states] { run_job([&] { visit_tracked_files(file_states); }); });
  }
  // Returns when the queued tasks and those they queued in turn are done. It does not throw a
  // task's error, since run_job catches everything; first_error() has to be asked afterwards.
  void wait() { group_.wait(); }

  std::exception_ptr first_error() const {
    std::lock_guard lock(error_mutex_);
    return first_error_;
  }

  // A path may have a changed state without a tree entry, as when a file was only touched. Deleted
  // paths carry no value; snapshot() makes them absent in the tree.
  Channel<std::pair<RepoPath, TreeValueMerge>> tree_entries;
  Channel<std::pair<RepoPath, FileState>> changed_file_states;
  Channel<std::pair<RepoPath, UntrackedReason>> untracked;
  Channel<RepoPath> deleted_files;

 private:
  // The recorded entries of one directory's run, grouped by their first component below the
  // directory: found by name for each listing entry (names are short, full paths are not), and
  // walked once at the end to report what was not seen.
  struct RecordedChild {
    // A view into the recorded entry's path, valid as long as the job that holds the entries.
    std::string_view name;
    // The entry of exactly this path, if any.
    const FileStates::Entry* file = nullptr;
    // The group: this path and everything below it.
    std::span<const FileStates::Entry> run;
  };
  struct Recorded {
    // The directory itself, recorded as a file before it became a directory.
    const FileStates::Entry* self = nullptr;
    // In name order: component order keeps a group together and puts groups in byte order.
    std::vector<RecordedChild> children;

    // Groups the sorted run in one pass. For directory "src" the prefix length is 4, and the
    // entries "src/a/x", "src/a/y" and "src/b" give two children: "a" with a run of two and no
    // file, and "b" with a run of one and `file` set.
    explicit Recorded(const DirectoryJob& job) {
      const std::size_t prefix_len =
          job.dir.is_root() ? 0 : job.dir.as_internal_string().size() + 1;
      const std::span<const FileStates::Entry> run = job.file_states.entries();
      for (std::size_t i = 0; i < run.size(); ++i) {
        const std::string_view path = run[i].path;
        // Only the directory's own path is shorter than the prefix: "src" has 3 characters against
        // 4. For the root the length is 0 and this never holds.
        if (path.size() < prefix_len) {
          self = &run[i];
          continue;
        }
        const std::string_view rest = path.substr(prefix_len);
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        // Comparing with the last child is enough, because entries with the same first component
        // are adjacent.
        if (children.empty() || children.back().name != name) {
          // The run starts empty but already points at entry i; the line that follows the lookup
          // of the child grows it by one for each entry, this one included.
          children.push_back({name, nullptr, run.subspan(i, 0)});
        }
        RecordedChild& child = children.back();
        child.run = std::span<const FileStates::Entry>(child.run.data(), child.run.size() + 1);
        if (slash == std::string_view::npos) child.file = &run[i];
      }
    }
    // The index of the child `name`, or -1.
    std::ptrdiff_t find(std::string_view name) const {
      // The binary search relies on the byte order of the children's names.
      const auto it = std::lower_bound(
          children.begin(), children.end(), name,
          [](const RecordedChild& child, std::string_view wanted) { return child.name < wanted; });
      if (it == children.end() || it->name != name) return -1;
      return it - children.begin();
    }
  };
  // What the listing showed of each recorded child: a bit per kind. Each child is written by the
  // one worker that met its name.
  static constexpr std::uint8_t kPresentFile = 1;
  static constexpr std::uint8_t kPresentDir = 2;

  template <class F>
  void run_job(F&& body) {
    // After the first error the tasks still queued do nothing, so no new ones are spawned and
    // wait() returns soon.
    if (has_error_.load(std::memory_order_acquire)) return;
    try {
      body();
    } catch (...) {
      std::lock_guard lock(error_mutex_);
      // The first error to get the lock wins and later ones are dropped; with several bad files,
      // which one is reported depends on timing.
      if (!first_error_) first_error_ = std::current_exception();
      has_error_.store(true, std::memory_order_release);
    }
  }

  // Lists one directory, handles each entry, then reports the recorded paths that the listing did
  // not confirm. Subdirectories become tasks of their own, each reporting on its own entries.
  void visit_directory(const DirectoryJob& job) {
    const std::string prefix =
        job.dir.is_root() ? std::string() : std::string(job.dir.as_internal_string()) + "/";
    GitIgnoreChainPtr ignores;
    try {
      ignores = chain_ignore_file(job.ignores, prefix, job.disk_dir / ".gitignore");
    } catch (const GitIgnoreError&) {
      throw SnapshotError::git_ignore_error(std::current_exception());
    }
    const Listing listing(job.disk_dir);
    const std::vector<std::string>& names = listing.names();

    const Recorded recorded(job);
    // Bytes and not vector<bool>, whose neighbouring bits share a word: workers may write
    // different elements at the same time without a lock.
    std::vector<std::uint8_t> present(recorded.children.size());
    auto process_range = [&](std::size_t begin, std::size_t end) {
      // The entries' paths are built in one buffer; only what is sent on gets a path of its own.
      std::string path = prefix;
      for (std::size_t i = begin; i < end; ++i) {
        // Cuts the buffer back to the directory's prefix, so an entry's path is valid only until
        // the next entry. Each piece of the loop has its own buffer.
        path.resize(prefix.size());
        path += names[i];
        process_dir_entry(job, recorded, present, ignores, listing.fd(), names[i], path);
      }
    };
    // Up to 199 entries are handled in this task; from 200 on the range is split with a grain size
    // of 100.
    if (names.size() < 2 * kMinEntriesPerPiece) {
      process_range(0, names.size());
    } else {
      // Isolated so that a worker waiting for this loop never picks up another directory's task
      // on its stack.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, names.size(), kMinEntriesPerPiece),
            [&](const tbb::blocked_range<std::size_t>& r) { process_range(r.begin(), r.end()); });
      });
    }
    // Must come after every entry is processed: a child whose bit is not set yet would be reported
    // as deleted.
    report_deleted(recorded, present);
  }

  // A directory's entries, read whole, with the directory kept open for the entries' lstat.
  class Listing {
   public:
    explicit Listing(const fs::path& disk_dir) {
      // Built before the system calls, so that composing the text cannot overwrite errno.
      const std::string message = "Failed to read directory " + display_fs_path(disk_dir);
      handle_ = ::opendir(disk_dir.c_str());
      if (handle_ == nullptr) throw_other_io(message, errno);
      for (;;) {
        // readdir returns null both at the end and on failure; only an errno that was cleared
        // beforehand tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(handle_);
        if (entry == nullptr) {
          if (errno != 0) throw_other_io(message, errno);
          return;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names_.emplace_back(name);
      }
    }
    ~Listing() {
      if (handle_ != nullptr) ::closedir(handle_);
    }
    // The destructor closes the handle, so a copy would close it twice.
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    // Belongs to the directory stream: usable while the Listing lives, and not to be closed by the
    // caller.
    int fd() const { return ::dirfd(handle_); }

   private:
    DIR* handle_ = nullptr;
    std::vector<std::string> names_;
  };

  // Tells whether the subdirectory holds an entry with a reserved name of whatever kind, a plain
  // file or a link included. A failed lookup counts as absent.
  static bool has_reserved_entry(int dir_fd, const std::string& name) {
    for (std::string_view reserved : kReserved) {
      struct stat st {};
      const std::string inner = name + "/" + std::string(reserved);
      if (::fstatat(dir_fd, inner.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    }
    return false;
  }

  // Decides what one listing entry is and sets its present bit. Returning early without the bit
  // makes report_deleted treat the recorded paths under that name as gone. Runs on several workers
  // at once for a large directory.
  void process_dir_entry(const DirectoryJob& job, const Recorded& recorded,
                         std::vector<std::uint8_t>& present, const GitIgnoreChainPtr& ignores,
                         int dir_fd, const std::string& name, const std::string& path_text) {
    // One such name fails the whole snapshot, even if an ignore pattern would cover it, since a
    // repository path cannot express it.
    if (!is_valid_utf8(name)) throw SnapshotError::invalid_utf8_path(fs::path(name));
    if (is_reserved_name(name)) return;
    // Needs no further check: a recorded directory prefix plus a single name from the listing,
    // which cannot contain a slash and was just found to be UTF-8.
    const RepoPathView path = detail::unchecked_repo_path_view(path_text);
    const std::ptrdiff_t child = recorded.find(name);
    std::optional<FileState> current;
    if (child >= 0 && recorded.children[child].file != nullptr) {
      current = FileStates::state_of(*recorded.children[child].file);
    }
    // Submodules are left to themselves: neither read here nor reported deleted later.
    if (current && current->file_type.kind == FileType::Kind::GitSubmodule) return;

    struct stat st {};
    // Looked up relative to the open directory, so no full path is built for entries that turn out
    // unchanged.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: whatever was recorded there is reported deleted.
      if (errno == ENOENT) return;
      throw_other_io("Failed to read directory " + display_fs_path(job.disk_dir), errno);
    }
    switch (entry_kind(st)) {
      case EntryKind::Unsupported:
        return;
      case EntryKind::Directory: {
        if (has_reserved_entry(dir_fd, name)) return;
        const FileStates sub_run(child >= 0 ? recorded.children[child].run
                                            : std::span<const FileStates::Entry>());
        process_directory_entry(ignores, path, job.disk_dir / name, sub_run);
        // Set even if the directory was not queued for a visit. A file recorded under this very
        // name is still reported, because that needs the file bit.
        if (child >= 0) present[child] |= kPresentDir;
        return;
      }
      case EntryKind::File:
        if (process_file_entry(ignores, path, job.disk_dir, name, current, st) && child >= 0) {
          present[child] |= kPresentFile;
        }
        return;
    }
  }

  void process_directory_entry(const GitIgnoreChainPtr& ignores, RepoPathView path,
                               fs::path disk_path, const FileStates& sub_run) {
    // The trailing slash is what lets a directory-only pattern such as "build/" match.
    const std::string dir_form = std::string(path.as_internal_string()) + "/";
    if (ignores->matches(dir_form) &&
        dir_visit_is_nothing(options_.force_track_matcher->visit_dir(path))) {
      // An ignored directory with nothing to force-track is not listed, which spares reading large
      // build trees; only the files already recorded below it are looked at, one by one.
      spawn_tracked_files(sub_run);
    } else if (!dir_visit_is_nothing(matcher_.visit_dir(path))) {
      spawn_directory(DirectoryJob{path.to_owned(), std::move(disk_path), ignores, sub_run});
    }
  }

  // Whether the entry counts as present.
  bool process_file_entry(const GitIgnoreChainPtr& ignores, RepoPathView path,
                          const fs::path& disk_dir, const std::string& name,
                          const std::optional<FileState>& current, const struct stat& st) {
    // A false here does not report the file as deleted, because report_deleted applies the same
    // matcher.
    if (!matcher_.matches_path(path)) return false;
    // Called on the worker threads, possibly by several at once, so the callback has to cope with
    // that.
    if (options_.progress) options_.progress(path);
    // Ignore patterns, auto-tracking and the size limit apply to new files only; a file already
    // recorded stays tracked whatever they say.
    if (!current) {
      const bool forced = options_.force_track_matcher->matches_path(path);
      // Ignored files are passed over silently, while the two cases below are listed in the
      // summary.
      if (ignores->matches(path.as_internal_string()) && !forced) return false;
      if (!options_.auto_track_matcher->matches_path(path)) {
        untracked.push({path.to_owned(), UntrackedReason{UntrackedReason::NotAutoTracked{}}});
        return false;
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // The limit itself is allowed: with a maximum of 1000 bytes a file of 1000 is tracked and
      // one of 1001 is reported as too large, unless it is force-tracked.
      if (size > options_.max_new_file_size && !forced) {
        untracked.push({path.to_owned(), UntrackedReason{UntrackedReason::TooLarge{
                                             size, options_.max_new_file_size}}});
        return false;
      }
    }
    try {
      process_present_file(path, disk_dir, name, current,
                           new_file_state(state_, st, disk_dir, name, current));
    } catch (const FileVanished&) {
      // Not present: a recorded file is then reported deleted with its directory's others.
      return false;
    }
    return true;
  }

  // Checks recorded files without listing their directory, so new files beside them go unnoticed,
  // as they should in an ignored directory.
  void visit_tracked_files(const FileStates& file_states) {
    for (const FileStates::Entry& entry : file_states) {
      const RepoPathView path = FileStates::path_of(entry);
      const FileState current = FileStates::state_of(entry);
      if (current.file_type.kind == FileType::Kind::GitSubmodule) continue;
      if (!matcher_.matches_path(path)) continue;
      fs::path disk_path;
      try {
        disk_path = repo_path_to_fs_path(path, state_.working_copy_path());
      } catch (const InvalidRepoPathError& e) {
        throw SnapshotError::invalid_repo_path(e);
      }
      struct stat st {};
      if (::lstat(disk_path.c_str(), &st) != 0) {
        // ENOTDIR means that a parent directory has been replaced by a file, so the recorded path
        // is gone as well.
        if (errno == ENOENT || errno == ENOTDIR) {
          deleted_files.push(path.to_owned());
          continue;
        }
        throw_other_io("Failed to stat file " + display_fs_path(disk_path), errno);
      }
      // A directory or special file now stands where the file was, so the recorded file counts as
      // deleted.
      if (entry_kind(st) != EntryKind::File) {
        deleted_files.push(path.to_owned());
        continue;
      }
      const fs::path disk_dir = disk_path.parent_path();
      const std::string name = disk_path.filename().native();
      try {
        process_present_file(path, disk_dir, name, current,
                             new_file_state(state_, st, disk_dir, name, current));
      } catch (const FileVanished&) {
        deleted_files.push(path.to_owned());
      }
    }
  }

  // The file's disk path is built only when the file is read.
  void process_present_file(RepoPathView path, const fs::path& disk_dir, std::string_view name,
                            const std::optional<FileState>& current, FileState new_state) {
    // Type, time and size must match, and the time must be strictly older than the state file's. A
    // file stamped 5000 with the state file also at 5000 is read again, because a later write
    // within that same millisecond would show no difference; at 5001 the record is enough.
    const bool unchanged = current && current->file_type == new_state.file_type &&
                           current->mtime == new_state.mtime && current->size == new_state.size &&
                           current->mtime < state_.state_file_mtime();
    std::optional<TreeValueMerge> new_value;
    if (!unchanged) {
      TreeValueMerge current_value =
          store_call([&] { return merged_tree_path_value(state_.tree(), path); });
      TreeValueMerge written =
          write_new_value(path, disk_dir / name, current_value, new_state, current);
      // A file rewritten with the same contents gives an equal value and no tree entry; only its
      // new state is sent below.
      if (!(written == current_value)) new_value = std::move(written);
    }
    // The conflict data stays with the file unless this snapshot resolved the conflict. It is
    // filled in before the comparison with `current`, which would otherwise differ for an
    // untouched conflicted file.
    if (new_state.file_type.is_normal() && !(new_value && new_value->is_resolved())) {
      new_state.materialized_conflict_data =
          current ? current->materialized_conflict_data : std::nullopt;
    }
    if (new_value) tree_entries.push({path.to_owned(), std::move(*new_value)});
    if (!current || !(*current == new_state))
      changed_file_states.push({path.to_owned(), new_state});
  }

  TreeValueMerge write_new_value(RepoPathView path, const fs::path& disk_path,
                                 const TreeValueMerge& current_value, const FileState& new_state,
                                 const std::optional<FileState>& current) {
    if (new_state.file_type.kind == FileType::Kind::Symlink) {
      return write_symlink(state_, path, disk_path);
    }
    // Without symlink support a recorded link is a regular file on disk. It has to be stored as a
    // link again, or every snapshot would turn links into plain files.
    if (!state_.symlinks_supported()) {
      if (const auto* resolved = current_value.as_resolved();
          resolved && *resolved && (*resolved)->as_symlink()) {
        return write_symlink(state_, path, disk_path);
      }
    }
    return write_changed_file(state_, path, disk_path, current_value, new_state.file_type.exec_bit,
                              current ? current->materialized_conflict_data : std::nullopt);
  }

  // A recorded path whose first component below the directory was not seen as present of the
  // same kind is gone (or became something the walk does not record).
  void report_deleted(const Recorded& recorded, const std::vector<std::uint8_t>& present) {
    const auto report = [&](const FileStates::Entry& entry) {
      if (FileStates::state_of(entry).file_type.kind == FileType::Kind::GitSubmodule) return;
      const RepoPathView path = FileStates::path_of(entry);
      // The walk did not look at paths outside the matcher, so their absence from the listing says
      // nothing.
      if (!matcher_.matches_path(path)) return;
      deleted_files.push(path.to_owned());
    };
    // The directory was once recorded as a file; as its task runs, that file is gone.
    if (recorded.self != nullptr) report(*recorded.self);
    for (std::size_t k = 0; k < recorded.children.size(); ++k) {
      const RecordedChild& child = recorded.children[k];
      const bool file_seen = (present[k] & kPresentFile) != 0;
      const bool dir_seen = (present[k] & kPresentDir) != 0;
      for (const FileStates::Entry& entry : child.run) {
        // The entry of exactly the child's name needs the file bit, those below it the directory
        // bit. If "a" became a file, "a/x" and "a/y" are reported; if the file "a" became a
        // directory, "a" itself is.
        if (&entry == child.file ? !file_seen : !dir_seen) report(entry);
      }
    }
  }

  const TreeState& state_;
  const Matcher& matcher_;
  const SnapshotOptions& options_;
  tbb::task_group group_;
  // Mutable so that the const first_error() can lock it.
  mutable std::mutex error_mutex_;
  std::exception_ptr first_error_;
  std::atomic<bool> has_error_{false};
};

// Labels are compared too, so a change in them alone still counts as a change of the tree.
bool same_tree(const MergedTree& a, const MergedTree& b) {
  return a.tree_ids() == b.tree_ids() && a.labels() == b.labels();
}

}  // namespace

// Updates the TreeState in memory only. The returned flag tells the caller whether there is
// something to save; the summary lists the files left untracked. An exception from the walk or
// from writing the tree comes before the first change to the state.
std::pair<bool, SnapshotSummary> snapshot(TreeState& state, const SnapshotOptions& options) {
  LogSpan span(LogLevel::Info, kLocalWorkingCopyLogTarget, "snapshot");
  const std::unique_ptr<Matcher> sparse_matcher = state.sparse_path_matcher();
  // With a monitor configured the result always counts as changed, since the clock may move even
  // if no file did.
  bool changed = !std::holds_alternative<fsmonitor::NoFsmonitor>(state.fsmonitor_kind());
  fsmonitor::FsmonitorOutcome monitor = fsmonitor::make_fsmonitor_matcher(
      state.working_copy_path(), state.watchman_clock(), state.fsmonitor_kind());
  std::unique_ptr<Matcher> monitor_matcher = std::move(monitor.matcher);
  // No matcher from the monitor means that it cannot narrow the walk, so everything within the
  // sparse patterns is looked at.
  if (!monitor_matcher) monitor_matcher = std::make_unique<EverythingMatcher>();
  // Borrows the sparse matcher, which therefore has to stay alive as long as this one, and owns
  // the monitor's.
  const IntersectionMatcher matcher(MatcherInput::borrowed(*sparse_matcher),
                                    std::move(monitor_matcher));
  // Nothing can have changed, so the walk is skipped and only the clock is recorded.
  if (dir_visit_is_nothing(matcher.visit_dir(RepoPathView()))) {
    state.set_watchman_clock(std::move(monitor.clock));
    return {changed, {}};
  }

  SnapshotWalker walker(state, matcher, options);
  {
    LogSpan walk_span(LogLevel::Trace, kLocalWorkingCopyLogTarget, "traverse filesystem");
    walker.spawn_directory(SnapshotWalker::DirectoryJob{
        RepoPath(), state.working_copy_path(), options.base_ignores, state.file_states().all()});
    walker.wait();
  }
  // Checked before the channels are drained: after an error they hold the results of a partial
  // walk.
  if (const std::exception_ptr error = walker.first_error()) std::rethrow_exception(error);

  SnapshotSummary summary;
  for (auto& [path, reason] : walker.untracked.drain()) {
    summary.untracked_paths.emplace(std::move(path), std::move(reason));
  }
  MergedTreeOverlay overlay(state.tree().clone());
  {
    LogSpan step(LogLevel::Trace, kLocalWorkingCopyLogTarget, "process tree entries");
    for (auto& [path, value] : walker.tree_entries.drain()) {
      overlay.set_path(std::move(path), std::move(value));
    }
  }
  // A set, because a path can be reported twice: a file that became a directory is reported by its
  // parent's visit and again as `self` by its own.
  std::unordered_set<RepoPath> deleted;
  {
    LogSpan step(LogLevel::Trace, kLocalWorkingCopyLogTarget, "process deleted tree entries");
    for (RepoPath& path : walker.deleted_files.drain()) deleted.insert(std::move(path));
    if (!deleted.empty()) changed = true;
    for (const RepoPath& path : deleted) {
      // An absent value removes the path from the new tree.
      overlay.set_path(path, TreeValueMerge::resolved(std::nullopt));
    }
  }
  std::vector<std::pair<RepoPath, FileState>> changed_states = walker.changed_file_states.drain();
  // The channel's order varies with scheduling, while the table is given its changes in path
  // order.
  std::sort(changed_states.begin(), changed_states.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!changed_states.empty()) changed = true;
  // The file states are replaced only once the tree holding the new contents is written: states
  // that call new files clean while the recorded tree lacks them would let the next checkout
  // delete those files.
  MergedTree new_tree = [&] {
    LogSpan step(LogLevel::Trace, kLocalWorkingCopyLogTarget, "write tree");
    return store_call([&] { return std::move(overlay).write(); });
  }();
  {
    LogSpan step(LogLevel::Trace, kLocalWorkingCopyLogTarget, "process file states");
    if (!changed_states.empty() || !deleted.empty()) {
      state.mutable_file_states().apply_file_state_changes(changed_states, deleted);
    }
  }
  // Has to be compared before set_tree replaces the old tree and takes the new one.
  if (!same_tree(new_tree, state.tree())) changed = true;
  state.set_tree(std::move(new_tree));

  // The old clock is kept so that the monitor names these files again next time. With the new
  // clock they would not count as changed, and the next summary would leave them out.
  if (monitor.clock && !summary.untracked_paths.empty()) {
    QV_LOG_EVENT(LogLevel::Info, kLocalWorkingCopyLogTarget,
                 "not updating watchman clock because there are untracked files");
  } else {
    state.set_watchman_clock(std::move(monitor.clock));
  }
  return {changed, std::move(summary)};
}

}  // namespace qv
