#include "qv/index/verified_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/index/changed_path.h"
#include "qv/index/index_test_util.h"
#include "qv/index/mutable.h"
#include "qv/index/readonly.h"
#include "qv/index/stacked_table.h"
#include "support/temp_dir.h"

namespace qv {
namespace verified_files_test {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

fs::path record_path(const fs::path& dir) { return dir / VerifiedFiles::kFileName; }

// Waits until a load of `path` may record it: its last change lies in an earlier clock tick.
void wait_until_settled(const fs::path& path) {
  const File file = File::open_read(path);
  while (!settled_stamp_of(file.fd())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool record_holds(const fs::path& dir, const std::string& name) {
  if (!fs::exists(record_path(dir))) return false;
  return read_file(record_path(dir)).find(as_string_view(*full_hex_decode(name))) !=
         std::string::npos;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

struct Kind {
  std::string what;
  // Saves a small segment in `dir` and gives its file name.
  std::function<std::string(const fs::path& dir)> save;
  // Loads it through the record of `dir`, as its store does.
  std::function<void(const fs::path& dir, const std::string& name)> load;
};

std::vector<Kind> kinds() {
  Kind commits{"commit segment", testing::save_small_commit_segment,
               [](const fs::path& dir, const std::string& name) {
                 VerifiedFiles record = VerifiedFiles::read(record_path(dir));
                 load_commit_segment(dir, CommitIndexSegmentId(*full_hex_decode(name)), 20, 16,
                                     &record);
                 record.save();
               }};
  Kind changed_paths{"changed-path segment", testing::save_small_changed_path_segment,
                     [](const fs::path& dir, const std::string& name) {
                       VerifiedFiles record = VerifiedFiles::read(record_path(dir));
                       const std::vector<ChangedPathIndexSegmentId> ids = {
                           ChangedPathIndexSegmentId(*full_hex_decode(name))};
                       load_changed_path_index(dir, GlobalCommitPosition{0}, ids, &record);
                       record.save();
                     }};
  Kind tables{"table segment",
              [](const fs::path& dir) {
                const StackedTableStore store = init_table_store(dir, 4);
                PendingTable table = PendingTable::new_base(4);
                for (const char* k : {"aaaa", "bbbb", "cccc"}) {
                  pending_table_add_entry(table, k, std::string("value of ") + k);
                }
                return write_table_segment(store, table)->name();
              },
              [](const fs::path& dir, const std::string& name) {
                load_table_segment_cached(load_table_store(dir, 4), name);
              }};
  return {commits, changed_paths, tables};
}

// The message chain of the load's failure, or "loaded".
std::string load_outcome(const Kind& kind, const fs::path& dir, const std::string& name) {
  try {
    kind.load(dir, name);
  } catch (const Error& e) {
    return format_error_chain(e, " <- ");
  }
  return "loaded";
}

void flip_byte_in_place(const fs::path& path) {
  const File file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.is_open());
  const off_t at = static_cast<off_t>(fs::file_size(path) / 2);
  char byte = 0;
  ASSERT_EQ(::pread(file.fd(), &byte, 1, at), 1);
  byte = static_cast<char>(byte ^ 0x10);
  ASSERT_EQ(::pwrite(file.fd(), &byte, 1, at), 1);
}

// A file that the record vouches for is loaded without its full checks, but only while it is the
// file that was checked: any change through the file system makes the next load check it again
// and refuse it.
TEST(VerifiedFilesTest, RecordedFilesAreCheckedAgainAfterAnyChange) {
  struct Damage {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Damage> damages = {
      {"a byte changed in place", flip_byte_in_place},
      {"cut short by a byte", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
      {"replaced by an edited copy",
       [](const fs::path& p) {
         std::string bytes = read_file(p);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
         write_file(p.string() + ".copy", bytes);
         fs::rename(p.string() + ".copy", p);
       }},
      {"changed in place with its times put back",
       [](const fs::path& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         flip_byte_in_place(p);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
  };
  for (const Kind& kind : kinds()) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(kind.what + ", " + damage.what);
      TempDir dir;
      const std::string name = kind.save(dir.path());
      wait_until_settled(dir / name);
      ASSERT_EQ(load_outcome(kind, dir.path(), name), "loaded");
      ASSERT_TRUE(record_holds(dir.path(), name));
      // Found in the record: the record stays as it is.
      const ino_t record_inode = inode_of(record_path(dir.path()));
      ASSERT_EQ(load_outcome(kind, dir.path(), name), "loaded");
      EXPECT_EQ(inode_of(record_path(dir.path())), record_inode);

      damage.apply(dir / name);
      EXPECT_NE(load_outcome(kind, dir.path(), name), "loaded");
    }
  }
}

// The record is a cache: whatever its file holds, a load checks what it cannot vouch for and
// writes the record anew.
TEST(VerifiedFilesTest, RecordsThatCannotBeReadCountAsEmpty) {
  const std::string magic = "qvverif1";
  const std::vector<std::pair<const char*, std::string>> records = {
      {"empty", ""},
      {"another format", "qvverif9" + std::string(128, '\0')},
      {"an entry cut short", magic + std::string(127, 'x')},
      {"an entry of zeros", magic + std::string(128, '\0')},
      {"text", "not a record at all\n"},
  };
  const Kind kind = kinds().front();
  for (const auto& [what, bytes] : records) {
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string name = kind.save(dir.path());
    wait_until_settled(dir / name);
    write_file(record_path(dir.path()), bytes);
    ASSERT_EQ(load_outcome(kind, dir.path(), name), "loaded");
    EXPECT_TRUE(record_holds(dir.path(), name));
    flip_byte_in_place(dir / name);
    EXPECT_NE(load_outcome(kind, dir.path(), name).find("does not match its name"),
              std::string::npos);
  }
  // A directory in the record's place: loads check every file and go on.
  TempDir dir;
  const std::string name = kind.save(dir.path());
  fs::create_directory(record_path(dir.path()));
  EXPECT_EQ(load_outcome(kind, dir.path(), name), "loaded");
}

std::vector<std::uint8_t> id_of_byte(std::uint8_t b) { return std::vector<std::uint8_t>(64, b); }

FileStamp stamp_of_number(std::uint64_t n) {
  FileStamp stamp;
  stamp.device = 1;
  stamp.inode = n;
  stamp.size = 100 + n;
  stamp.ctime_sec = static_cast<std::int64_t>(n);
  return stamp;
}

// The files a load used go first; the record keeps at most kMaxEntries, dropping the least
// recently used. A file is vouched for only with the stamp and check parameters it was noted with.
TEST(VerifiedFilesTest, TheRecordKeepsTheFilesInUseAndMatchesWholeStamps) {
  TempDir dir;
  const fs::path path = record_path(dir.path());
  {
    VerifiedFiles record = VerifiedFiles::read(path);
    for (std::uint8_t i = 0; i < VerifiedFiles::kMaxEntries; ++i) {
      record.note(id_of_byte(i), stamp_of_number(i), 7);
    }
    record.save();
  }
  {
    // A load that used file 63 (the oldest) and a new file 200.
    VerifiedFiles record = VerifiedFiles::read(path);
    record.note(id_of_byte(200), stamp_of_number(200), 7);
    record.note(id_of_byte(63), stamp_of_number(63), 7);
    record.save();
  }
  const VerifiedFiles record = VerifiedFiles::read(path);
  EXPECT_EQ(fs::file_size(path), 8 + 128 * VerifiedFiles::kMaxEntries);
  EXPECT_TRUE(record.contains(id_of_byte(200), stamp_of_number(200), 7));
  EXPECT_TRUE(record.contains(id_of_byte(63), stamp_of_number(63), 7));
  EXPECT_TRUE(record.contains(id_of_byte(0), stamp_of_number(0), 7));
  EXPECT_FALSE(record.contains(id_of_byte(62), stamp_of_number(62), 7));

  FileStamp later = stamp_of_number(5);
  later.ctime_nsec = 1;
  EXPECT_FALSE(record.contains(id_of_byte(5), later, 7));
  EXPECT_FALSE(record.contains(id_of_byte(5), stamp_of_number(5), 8));
  EXPECT_FALSE(record.contains(id_of_byte(5), std::nullopt, 7));
}

// A stamp is settled only when the file's last change came before the clock reading taken before
// the stamp: a change later in the same tick could otherwise keep the same change time.
TEST(VerifiedFilesTest, FilesChangedInTheCurrentTickAreNotSettled) {
  TempDir dir;
  const timespec before_write = coarse_clock_now();
  write_file(dir / "f", "content");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_FALSE(settled_stamp(st, before_write).has_value());
  wait_until_settled(dir / "f");
  const std::optional<FileStamp> stamp = settled_stamp(st, coarse_clock_now());
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->inode, st.st_ino);
  EXPECT_EQ(stamp->size, 7u);
  EXPECT_EQ(stamp->ctime_nsec, st.st_ctim.tv_nsec);
}

}  // namespace
}  // namespace verified_files_test
}  // namespace qv
