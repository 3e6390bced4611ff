#include "qv/core/leftover_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "support/file_age.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool temp_name(const fs::path&, std::string_view name) { return is_temp_file_name(name); }

bool marked(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & kWriterMark) != 0;
}

// Only a file of a leftover's name that carries our writers' mark, whose flock nobody holds and
// that was left unmodified for the age goes: one without the mark is another program's, which
// may be at work on it without holding it (Git's lock files), and stays however old it is.
TEST(LeftoverFilesTest, RemovesOnlyOurWritersMarkedUnheldOldFiles) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "d";
  fs::create_directory(dir);
  struct Case {
    const char* name;
    bool mark;
    system_clock::duration age;
    bool goes;
  };
  const Case cases[] = {
      {".tmpAAAAAA", true, hours(2), true},      // ours, its writer killed: goes
      {".tmpBBBBBB", true, minutes(10), false},  // ours, young: stays
      {".tmpCCCCCC", false, hours(2), false},    // another program's: stays
      {"0123456789", true, hours(2), false},     // another name: stays
      {".tmpDDDDDDD", true, hours(2), false},    // not a temporary file's name: stays
      {".tmpHELDHH", true, hours(2), false},     // ours, its writer alive: stays while it is
  };
  for (const Case& c : cases) {
    testing::write_file(dir / c.name, "x");
    if (c.mark) testing::mark_as_killed_writers(dir / c.name);
    testing::set_file_age(dir / c.name, c.age);
  }
  fs::create_directory(dir / ".tmpEEEEEE");                    // a directory: stays
  fs::create_symlink(dir / ".tmpAAAAAA", dir / ".tmpFFFFFF");  // a link: stays
  // The live writer holds its file's flock (another description of it, as another process's).
  const File writer(::open((dir / ".tmpHELDHH").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock_retrying(writer.fd(), LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(remove_leftover_files(dir, temp_name, leftover_cutoff()), 1u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.goes) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / ".tmpEEEEEE"));
  EXPECT_TRUE(fs::is_symlink(dir / ".tmpFFFFFF"));

  // Once the writer has ended, its file goes; a cutoff later than the young file's time takes
  // that too; another program's stays whatever the cutoff.
  ASSERT_EQ(flock_retrying(writer.fd(), LOCK_UN), 0);
  EXPECT_EQ(remove_leftover_files(dir, temp_name, leftover_cutoff()), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpHELDHH"));
  EXPECT_EQ(remove_leftover_files(dir, temp_name, system_clock::now() - minutes(5)), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpBBBBBB"));
  EXPECT_EQ(remove_leftover_files(dir, temp_name, system_clock::now()), 0u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".tmpCCCCCC", ".tmpDDDDDDD", ".tmpEEEEEE",
                                                     ".tmpFFFFFF", "0123456789"}));

  EXPECT_EQ(remove_leftover_files(temp.path() / "missing", temp_name, leftover_cutoff()), 0u);
  try {
    remove_leftover_files(dir / "0123456789", temp_name, leftover_cutoff());
    ADD_FAILURE() << "listed a file";
  } catch (const PathError& e) {
    EXPECT_EQ(e.path(), dir / "0123456789");
  }
}

// A temporary file is ours from its creation: marked and held while it is written, so that no
// sweep takes it however old it looks; placed (or kept), it loses the mark.
TEST(LeftoverFilesTest, TemporaryFilesAreMarkedAndHeldUntilPlaced) {
  testing::TempDir temp;
  for (const bool content_named : {false, true}) {
    SCOPED_TRACE(content_named ? "content-named" : "replacing");
    TempFile file = TempFile::create_in(temp.path());
    const fs::path path = file.path();
    EXPECT_TRUE(marked(path));
    testing::set_file_age(path, hours(2));
    EXPECT_EQ(remove_leftover_files(temp.path(), temp_name, leftover_cutoff()), 0u);
    ASSERT_TRUE(fs::exists(path));
    const fs::path target = temp.path() / (content_named ? "named" : "replaced");
    const File placed = content_named ? persist_hash_named_temp_file(std::move(file), target)
                                      : sync_and_persist_temp_file(std::move(file), target);
    EXPECT_FALSE(marked(target));
  }
  TempFile kept = TempFile::create_in(temp.path(), 0600, "editor-", ".txt");
  const fs::path path = std::move(kept).keep();
  EXPECT_FALSE(marked(path));
}

}  // namespace
}  // namespace qv
