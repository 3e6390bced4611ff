// Finding the workspace root from a directory inside it.
#include "qvcli/cli/cli_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

TEST(LocateWorkspaceRootTest, NearestDirectoryHoldingAQvDirectory) {
  qv::testing::TempDir temp;
  const fs::path root = temp.path() / "ws";
  const fs::path deep = root / "a" / "b" / "c";
  fs::create_directories(deep);
  fs::create_directories(root / ".qv");
  EXPECT_EQ(locate_workspace_root(root), root);
  EXPECT_EQ(locate_workspace_root(deep), root);

  // A plain file named .qv is no workspace: the search goes on upwards.
  std::ofstream(root / "a" / "b" / ".qv") << "not a directory";
  EXPECT_EQ(locate_workspace_root(deep), root);

  // A link to a directory counts; a dangling link does not.
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", root / "a" / ".qv");
  EXPECT_EQ(locate_workspace_root(deep), root / "a");
  fs::create_directory_symlink(temp.path() / "missing", deep / ".qv");
  EXPECT_EQ(locate_workspace_root(deep), root / "a");
}

TEST(LocateWorkspaceRootTest, StartComesBackWhenNoWorkspaceIsAbove) {
  qv::testing::TempDir temp;
  const fs::path start = temp.path() / "x" / "y";
  fs::create_directories(start);
  EXPECT_EQ(locate_workspace_root(start), start);
  EXPECT_EQ(locate_workspace_root("x/y"), "x/y");
}

}  // namespace
}  // namespace qv::cli
