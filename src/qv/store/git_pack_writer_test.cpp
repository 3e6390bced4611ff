/*
 * Runs GitPackWriter against a real repository and lets the git command line judge the result. The
 * first test writes one pack with every object type, checks the files it leaves, has git read each
 * object back, then writes the same pack again. The second covers a writer that cannot start and
 * one that is dropped before finish().
 */
#include "qv/store/git_pack_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "support/git_repo_fixture.h"

namespace qv {
namespace {

using testing::GitRepoFixture;
using testing::trim_newline;

// `hex` starts empty and is filled in when the object is added, for the git calls that look it up
// afterwards.
struct PackObject {
  GitObjectType type;
  std::string data;
  std::string hex;
};

std::vector<std::filesystem::path> pack_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Objects of every kind and of sizes around the edges of the size encoding (4 bits, then 7 bits
// a byte) and of the two compressors, written as a pack that git reads, verifies and lists.
TEST(GitPackWriterTest, GitReadsEveryObjectBack) {
  GitRepoFixture repo;
  const std::filesystem::path pack_dir = repo.git_dir() / "objects/pack";
  std::vector<PackObject> objects;
  std::mt19937 random(5);
  // 15 is the last size that fits one header byte and 16 needs two; 2047 (11 bits) is the last for
  // two and 2048 needs three. 4096 is the last size for the small compressor, 4097 the first for
  // the large one.
  for (const std::size_t size : {0u, 1u, 15u, 16u, 2047u, 2048u, 4096u, 4097u, 300000u}) {
    std::string data(size, '\0');
    // Half of each object random (little to compress), half repeated text.
    for (std::size_t i = 0; i < size; ++i) {
      data[i] = i < size / 2 ? static_cast<char>(random()) : static_cast<char>('a' + i % 7);
    }
    objects.push_back({GitObjectType::Blob, data, {}});
  }
  const std::string blob = objects[2].data;
  const std::string tree_line = "100644 f";
  // A tree entry holds the mode, the name, a zero byte and the 20 raw id bytes. The zero is added
  // as a string of its own since a C string literal would end at it.
  objects.push_back({GitObjectType::Tree,
                     tree_line + std::string(1, '\0') +
                         std::string(as_string_view(GitRepo::hash(GitObjectType::Blob, blob))),
                     {}});
  // Each of these objects names the one before it through objects.back(), so tree, commit and tag
  // must be pushed in this order.
  objects.push_back({GitObjectType::Commit,
                     "tree " + hex_encode(GitRepo::hash(GitObjectType::Tree, objects.back().data)) +
                         "\nauthor A <a@example.com> 1 +0000\ncommitter A <a@example.com> 1 "
                         "+0000\n\nmessage\n",
                     {}});
  objects.push_back({GitObjectType::Tag,
                     "object " +
                         hex_encode(GitRepo::hash(GitObjectType::Commit, objects.back().data)) +
                         "\ntype commit\ntag t\ntagger A <a@example.com> 1 +0000\n\nt\n",
                     {}});

  GitPackWriter writer(pack_dir, static_cast<std::uint32_t>(objects.size()));
  for (PackObject& o : objects) {
    const std::vector<std::uint8_t> id = GitRepo::hash(o.type, o.data);
    o.hex = hex_encode(id);
    writer.add(id, o.type, o.data);
  }
  const std::string name = writer.finish();
  EXPECT_EQ(pack_files(pack_dir),
            (std::vector<std::filesystem::path>{pack_dir / ("pack-" + name + ".idx"),
                                                pack_dir / ("pack-" + name + ".pack")}));
  for (const auto& file : pack_files(pack_dir)) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << file;
  }
  // The checksum at the end of the pack is its name.
  const std::string pack = testing::read_file(pack_dir / ("pack-" + name + ".pack"));
  EXPECT_EQ(hex_encode(as_byte_view(pack.substr(pack.size() - 20))), name);

  const std::string verified =
      repo.git({"verify-pack", "-v", (pack_dir / ("pack-" + name + ".idx")).string()});
  EXPECT_NE(verified.find("non delta: " + std::to_string(objects.size()) + " objects"),
            std::string::npos)
      << verified;
  // Indexed by the numeric value of GitObjectType, so the order here must match the enum's.
  static constexpr const char* kTypes[] = {"commit", "tree", "blob", "tag"};
  for (const PackObject& o : objects) {
    EXPECT_EQ(trim_newline(repo.git({"cat-file", "-t", o.hex})), kTypes[static_cast<int>(o.type)]);
    EXPECT_EQ(repo.git({"cat-file", kTypes[static_cast<int>(o.type)], o.hex}), o.data) << o.hex;
  }
  repo.expect_fsck_strict();

  // The same objects again make the same pack, which is kept as it is.
  GitPackWriter again(pack_dir, static_cast<std::uint32_t>(objects.size()));
  // Added in the same order as before: objects are stored in the order of the add() calls, so
  // another order would change the checksum and the name.
  for (const PackObject& o : objects) again.add(GitRepo::hash(o.type, o.data), o.type, o.data);
  EXPECT_EQ(again.finish(), name);
  EXPECT_EQ(pack_files(pack_dir).size(), 2u);
}

TEST(GitPackWriterTest, FailuresNameTheDirectoryAndLeaveNothing) {
  GitRepoFixture repo;
  const std::filesystem::path missing = repo.dir() / "no-such-dir";
  try {
    // The constructor already creates the temporary pack file, so a missing directory fails here,
    // before any add().
    GitPackWriter writer(missing, 1);
    ADD_FAILURE() << "no error";
  } catch (const PathError& e) {
    EXPECT_EQ(e.path(), missing);
  }
  // A pack given up before it is finished leaves no temporary file.
  const std::filesystem::path pack_dir = repo.git_dir() / "objects/pack";
  {
    // Two objects are announced and one added. The inner scope destroys the writer, and its
    // temporary file with it, before the directory is checked.
    GitPackWriter writer(pack_dir, 2);
    writer.add(GitRepo::hash(GitObjectType::Blob, "x"), GitObjectType::Blob, "x");
  }
  EXPECT_TRUE(pack_files(pack_dir).empty());
}

}  // namespace
}  // namespace qv
