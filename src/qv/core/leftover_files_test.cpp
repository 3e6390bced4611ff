#include "qv/core/leftover_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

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

void write_aged(const fs::path& path, system_clock::duration age) {
  testing::write_file(path, "x");
  testing::set_file_age(path, age);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool temp_name(const fs::path&, std::string_view name) { return is_temp_file_name(name); }

// Only files of a leftover's name, left unmodified for the age, and open nowhere, go; the age is
// the file's own modification time against the cutoff.
TEST(LeftoverFilesTest, RemovesOnlyOldClosedFilesOfLeftoverNames) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "d";
  fs::create_directory(dir);
  write_aged(dir / ".tmpAAAAAA", hours(2));                    // old: goes
  write_aged(dir / ".tmpBBBBBB", minutes(10));                 // young: stays
  write_aged(dir / "0123456789", hours(2));                    // another name: stays
  write_aged(dir / ".tmpCCCCCCC", hours(2));                   // not a temporary file's name: stays
  fs::create_directory(dir / ".tmpDDDDDD");                    // a directory: stays
  fs::create_symlink(dir / "0123456789", dir / ".tmpEEEEEE");  // a link: stays
  write_aged(dir / ".tmpFFFFFF", hours(2));                    // old but open: stays while it is
  File open(::open((dir / ".tmpFFFFFF").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open.is_open());

  EXPECT_EQ(remove_leftover_files(dir, temp_name, leftover_cutoff()), 1u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".tmpBBBBBB", ".tmpCCCCCCC", ".tmpDDDDDD",
                                                     ".tmpEEEEEE", ".tmpFFFFFF", "0123456789"}));
  open.close();
  EXPECT_EQ(remove_leftover_files(dir, temp_name, leftover_cutoff()), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpFFFFFF"));
  // A cutoff later than the young file's time takes it too.
  EXPECT_EQ(remove_leftover_files(dir, temp_name, system_clock::now() - minutes(5)), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpBBBBBB"));

  EXPECT_EQ(remove_leftover_files(temp.path() / "missing", temp_name, leftover_cutoff()), 0u);
  try {
    remove_leftover_files(dir / "0123456789", temp_name, leftover_cutoff());
    ADD_FAILURE() << "listed a file";
  } catch (const PathError& e) {
    EXPECT_EQ(e.path(), dir / "0123456789");
  }
}

}  // namespace
}  // namespace qv
