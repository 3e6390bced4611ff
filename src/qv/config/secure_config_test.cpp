// Per-repository configuration in the user's directory: creation, migration of the old file,
// moved and copied repositories, damaged files. Stored metadata is read back with protoc.
#include "qv/config/secure_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/proto/proto_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;

// The fixture's generator and expected_ids share this seed, so a test can work out an id before or
// after the load that draws it.
constexpr std::uint64_t kSeed = 3;

// Each test works in its own temporary tree, with repo_ standing for the repository directory and
// root_ for the user's configuration folder. The tests compare files on disk as well as returned
// values, because most of the contract is about what a load writes or leaves alone.
class SecureConfigTest : public ::testing::Test {
 protected:
  // root_ is deliberately not created: several tests assert that a load which finds nothing, or
  // refuses what it finds, leaves it absent.
  SecureConfigTest() : rng_(ChaCha20Generator::from_seed(kSeed)) { fs::create_directories(repo_); }

  // Each call gives an object with an empty cache, so the next load goes to the disk as a new run
  // would. Tests that need the cache keep one object instead.
  SecureConfig repo_config(const fs::path& repo_dir) const {
    return SecureConfig(repo_dir, "config-id", "config.toml");
  }

  // The ids the test's generator hands out, in order.
  static std::vector<std::string> expected_ids(size_t count) {
    // A separate generator replays the sequence, so asking for ids does not advance rng_. Ten
    // bytes give 20 hex digits. The match holds while ids are the only thing drawn: one extra draw
    // by a load would shift every later id.
    ChaCha20Generator gen = ChaCha20Generator::from_seed(kSeed);
    std::vector<std::string> ids;
    for (size_t i = 0; i < count; ++i) ids.push_back(hex_encode(gen.draw_bytes(10)));
    return ids;
  }

  // What protoc makes of a metadata file.
  static std::string raw_metadata(const fs::path& dir) {
    // Decoding without the schema prints bare field numbers, so a stored path appears as 1:
    // "/some/path". This checks the bytes on disk independently of the project's own reader.
    return proto::testing::protoc_decode_raw(read_file(dir / "metadata.binpb"));
  }

  // Runs a load and returns its error and causes as one line, outermost first. An exception of
  // another type is not caught here and fails the test.
  static std::string load_error(const std::function<void()>& load) {
    try {
      load();
    } catch (const SecureConfigLoadError& e) {
      return format_error_chain(e, " | ");
    }
    return "no error";
  }

  // tmp_ must stay declared before repo_ and root_: members are initialised in declaration order,
  // and both paths are built from it.
  qv::testing::TempDir tmp_;
  fs::path repo_ = tmp_ / "work/proj/.qv/repo";
  fs::path root_ = tmp_ / "config/repos";
  ChaCha20Generator rng_;
};

TEST_F(SecureConfigTest, NothingToFindCreatesNothingUntilAskedTo) {
  // The plain load must not draw from rng_ either: the creation below is expected to receive the
  // first id of the sequence.
  const SecureConfigLoad found = repo_config(repo_).load_secure_config(rng_, root_);
  EXPECT_FALSE(found.files.config_file);
  EXPECT_TRUE(found.warnings.empty());
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(repo_ / "config-id"));

  const std::string id = expected_ids(1)[0];
  const SecureConfigLoad created = repo_config(repo_).load_secure_repo_config(rng_, root_);
  EXPECT_TRUE(created.warnings.empty());
  EXPECT_EQ(created.files.config_file, root_ / id / "config.toml");
  EXPECT_EQ(created.files.metadata.path, repo_.string());
  EXPECT_EQ(read_file(repo_ / "config-id"), id);
  // Creation writes the id and the metadata but no config.toml; the returned path names a file
  // that does not exist yet.
  EXPECT_FALSE(fs::exists(root_ / id / "config.toml"));
  EXPECT_EQ(raw_metadata(root_ / id), "1: \"" + repo_.string() + "\"\n");
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / id), fs::directory_iterator()), 1);
  // The single entry is config-id.
  EXPECT_EQ(std::distance(fs::directory_iterator(repo_), fs::directory_iterator()), 1);

  // A later run finds it again, silently.
  ChaCha20Generator other = ChaCha20Generator::from_seed(99);
  // A differently seeded generator makes reuse visible: an id drawn now would not match the one
  // already stored.
  const SecureConfigLoad again = repo_config(repo_).load_secure_config(other, root_);
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(again.files, created.files);
}

// The id becomes a directory name under the config root, so length and alphabet are both checked
// before it is used.
TEST_F(SecureConfigTest, ConfigIdFileMustHoldExactlyTwentyHexDigits) {
  const std::string lower = "0123456789abcdef0123";
  const std::string upper = "0123456789ABCDEF0123";
  // The last digit replaced by g and the leading space keep the length at 20, so those two cases
  // fail on the character alone. The others fail on length, with 21, 19, 21 and 0 characters.
  const std::vector<std::pair<std::string, bool>> cases = {
      {lower, true},         {upper, true},
      {lower + "\n", false}, {lower.substr(1), false},
      {lower + "0", false},  {"0123456789abcdef012g", false},
      {"", false},           {" " + lower.substr(1), false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    write_file(repo_ / "config-id", text);
    const SecureConfig config = repo_config(repo_);
    if (ok) {
      // The directory has no metadata yet: it is completed under the id as written.
      const SecureConfigLoad load = config.load_secure_config(rng_, root_);
      // Upper-case digits are accepted and kept: the directory is named by the text of the file,
      // not by a lower-case form of it.
      EXPECT_EQ(load.files.config_file, root_ / text / "config.toml");
      EXPECT_EQ(read_file(repo_ / "config-id"), text);
    } else {
      EXPECT_EQ(load_error([&] { config.load_secure_config(rng_, root_); }),
                "Found an invalid config ID");
    }
  }
}

TEST_F(SecureConfigTest, ConfigIdFileThatIsNoFileIsRefusedWithoutHanging) {
  const fs::path id_path = repo_ / "config-id";
  // Each case would trap a reader that opens or reads without limits: opening a pipe blocks until
  // a writer appears, /dev/zero has no end, and the last file begins with a valid id but has
  // 1,048,576 more characters. The last case also shows that reading just the first 20 characters
  // and accepting them is not enough.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(id_path.c_str(), 0600), 0); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", id_path); }},
      {"an id followed by a huge tail",
       [&] { write_file(id_path, "0123456789abcdef0123" + std::string(1 << 20, 'a')); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    // Removes the link itself and not its target, so the device is untouched and the next case can
    // reuse the name.
    fs::remove(id_path);
    plant();
    EXPECT_EQ(load_error([&] { repo_config(repo_).load_secure_config(rng_, root_); }),
              "Found an invalid config ID");
    EXPECT_FALSE(fs::exists(root_));
  }
}

TEST_F(SecureConfigTest, DirectoryWithoutMetadataIsCompletedWithAWarning) {
  const std::string id = "00112233445566778899";
  write_file(repo_ / "config-id", id);
  // The settings file exists but metadata.binpb does not, as when only part of the user's
  // directory was carried over.
  write_file(root_ / id / "config.toml", "a = 1\n");
  const SecureConfigLoad load = repo_config(repo_).load_secure_config(rng_, root_);
  ASSERT_EQ(load.warnings, std::vector<std::string>{std::string(kMissingMetadataWarning)});
  // The comparison above uses the constant on both sides, so this length check is what notices
  // text lost from or added to the message.
  EXPECT_EQ(kMissingMetadataWarning.size(), 237u);
  EXPECT_EQ(load.files.config_file, root_ / id / "config.toml");
  // Completing the directory adds metadata only; settings already there survive, although the
  // warning speaks of an empty configuration.
  EXPECT_EQ(read_file(root_ / id / "config.toml"), "a = 1\n");
  EXPECT_EQ(read_file(repo_ / "config-id"), id);
  EXPECT_EQ(raw_metadata(root_ / id), "1: \"" + repo_.string() + "\"\n");
}

TEST_F(SecureConfigTest, MetadataWithoutAPathGetsOne) {
  const std::string id = "00112233445566778899";
  write_file(repo_ / "config-id", id);
  // Zero bytes are a valid protobuf message with no fields. The path is therefore absent rather
  // than damaged, and it is filled in without the warning that a missing metadata file causes.
  write_file(root_ / id / "metadata.binpb", "");
  const SecureConfigLoad load = repo_config(repo_).load_secure_config(rng_, root_);
  EXPECT_TRUE(load.warnings.empty());
  EXPECT_EQ(load.files.metadata.path, repo_.string());
  EXPECT_EQ(raw_metadata(root_ / id), "1: \"" + repo_.string() + "\"\n");
}

TEST_F(SecureConfigTest, MovedRepositoryKeepsItsConfigAndUpdatesThePath) {
  const SecureConfigLoad created = repo_config(repo_).load_secure_repo_config(rng_, root_);
  const fs::path moved = tmp_ / "elsewhere/repo";
  fs::create_directories(moved.parent_path());
  // The rename carries config-id along and leaves nothing at the old path, which is what tells a
  // move from a copy.
  fs::rename(repo_, moved);

  const SecureConfigLoad load = repo_config(moved).load_secure_config(rng_, root_);
  EXPECT_TRUE(load.warnings.empty());
  // The id is unchanged, so the directory is too; only the path stored in it follows the
  // repository.
  EXPECT_EQ(load.files.config_file, created.files.config_file);
  EXPECT_EQ(load.files.metadata.path, moved.string());
  EXPECT_EQ(raw_metadata(created.files.config_file->parent_path()),
            "1: \"" + moved.string() + "\"\n");
}

TEST_F(SecureConfigTest, SamePathSpelledDifferentlyIsNoMove) {
  const SecureConfigLoad created = repo_config(repo_).load_secure_repo_config(rng_, root_);
  // The two spellings end in "repo/" and ".qv//./repo". Both name the directory already stored, so
  // comparing the path texts alone would report a change that did not happen.
  for (const fs::path& spelling :
       {fs::path(repo_.string() + "/"), fs::path(repo_.parent_path().string() + "//./repo")}) {
    const SecureConfigLoad load = repo_config(spelling).load_secure_config(rng_, root_);
    EXPECT_TRUE(load.warnings.empty());
    // The files include the metadata path, so this also shows that the path first stored is
    // returned and not the new spelling.
    EXPECT_EQ(load.files, created.files) << spelling;
  }
}

TEST_F(SecureConfigTest, CopiedRepositoryGetsItsOwnCopyOfTheConfig) {
  // The second round covers a repository whose config.toml was never written: the copy must still
  // get its own id and metadata, and the absent source must not be an error.
  for (const bool with_config : {true, false}) {
    SCOPED_TRACE(with_config);
    qv::testing::TempDir tmp;
    const fs::path original = tmp / "original";
    const fs::path copy = tmp / "copy";
    const fs::path root = tmp / "repos";
    fs::create_directories(original);
    // Restarting the sequence in each round makes ids[0] the original's id and ids[1] the copy's.
    ChaCha20Generator rng = ChaCha20Generator::from_seed(kSeed);
    const std::vector<std::string> ids = expected_ids(2);

    const SecureConfigLoad created = repo_config(original).load_secure_repo_config(rng, root);
    if (with_config) write_file(*created.files.config_file, "user.name = \"o\"\n");
    // The copy includes config-id, so until the next load both directories name the same
    // configuration and a setting changed for one would reach the other.
    fs::copy(original, copy, fs::copy_options::recursive);

    const SecureConfigLoad load = repo_config(copy).load_secure_config(rng, root);
    // The wording is the same in both rounds, even when there was no config.toml to copy.
    EXPECT_EQ(load.warnings,
              std::vector<std::string>{"Your repo appears to have been copied from " +
                                       original.string() + " to " + copy.string() +
                                       ". The corresponding repo config file has also been "
                                       "copied."});
    EXPECT_EQ(load.files.config_file, root / ids[1] / "config.toml");
    EXPECT_EQ(load.files.metadata.path, copy.string());
    EXPECT_EQ(read_file(copy / "config-id"), ids[1]);
    EXPECT_EQ(raw_metadata(root / ids[1]), "1: \"" + copy.string() + "\"\n");
    if (with_config) {
      EXPECT_EQ(read_file(root / ids[1] / "config.toml"), "user.name = \"o\"\n");
    } else {
      EXPECT_FALSE(fs::exists(root / ids[1] / "config.toml"));
    }
    // The original keeps its own directory, untouched; the probe file is gone.
    EXPECT_EQ(read_file(original / "config-id"), ids[0]);
    EXPECT_EQ(raw_metadata(root / ids[0]), "1: \"" + original.string() + "\"\n");
    // The one entry left is config-id, now holding the new id.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy), fs::directory_iterator()), 1);
    // Loading the original afterwards proves that the copy did not take over its metadata: had the
    // stored path been changed to the copy's, this load would see a different directory there.
    EXPECT_EQ(repo_config(original).load_secure_config(rng, root).files, created.files);
  }
}

// The stored path still exists here, just as it does for a copy. Existence alone cannot decide the
// case; the two paths must be recognised as one directory.
TEST_F(SecureConfigTest, SameDirectoryThroughALinkIsNoCopy) {
  const SecureConfigLoad created = repo_config(repo_).load_secure_repo_config(rng_, root_);
  const fs::path link = tmp_ / "link";
  fs::create_directory_symlink(repo_, link);
  const SecureConfigLoad load = repo_config(link).load_secure_config(rng_, root_);
  EXPECT_TRUE(load.warnings.empty());
  EXPECT_EQ(load.files, created.files);
  // The link's path is not recorded, so the metadata keeps naming the directory used at creation.
  EXPECT_EQ(raw_metadata(created.files.config_file->parent_path()),
            "1: \"" + repo_.string() + "\"\n");
  // Whatever the comparison of the two directories needs must be cleaned up when they turn out to
  // be the same, too.
  EXPECT_EQ(std::distance(fs::directory_iterator(repo_), fs::directory_iterator()), 1);
}

TEST_F(SecureConfigTest, OldFileIsMigratedAndKeptBehindAHeader) {
  const std::string old = "[user]\nname = \"Old\"\n";
  write_file(repo_ / "config.toml", old);
  const std::string id = expected_ids(1)[0];
  const SecureConfigLoad load = repo_config(repo_).load_secure_config(rng_, root_);
  const fs::path new_file = root_ / id / "config.toml";
  EXPECT_EQ(load.warnings,
            std::vector<std::string>{"Your config file has been migrated from " +
                                     (repo_ / "config.toml").string() + " to " + new_file.string() +
                                     ". You can edit the new file with `qv config edit`"});
  EXPECT_EQ(load.files.config_file, new_file);
  // The new file receives the old text without the header, which belongs only in the file left in
  // the repository.
  EXPECT_EQ(read_file(new_file), old);
  EXPECT_EQ(kLegacyConfigHeader.size(), 163u);
  // The header consists of TOML comments and a blank line, so the old file still parses to the
  // same settings for versions that read it.
  EXPECT_EQ(read_file(repo_ / "config.toml"), std::string(kLegacyConfigHeader) + old);
  EXPECT_EQ(read_file(repo_ / "config-id"), id);
  EXPECT_EQ(raw_metadata(root_ / id), "1: \"" + repo_.string() + "\"\n");

  // The id file now leads to the new directory; the old file is not migrated twice.
  const SecureConfigLoad again = repo_config(repo_).load_secure_config(rng_, root_);
  // The old file is still present, so it is the id file that stops a second migration; otherwise
  // the header would be added again and travel into the new configuration.
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(again.files.config_file, new_file);
}

TEST_F(SecureConfigTest, OldFileNotOwnedByTheUserIsLeftAlone) {
  const fs::path legacy = repo_ / "config.toml";
  // This file lies outside the repository and is the target of the link case. Its text is checked
  // after each case to show that nothing wrote through the link.
  const fs::path outside = tmp_ / "precious.toml";
  write_file(outside, "mine = true\n");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      // A link would make us read and then rewrite a file of the user's that the repository's
      // author chose.
      {"symbolic link", [&] { fs::create_symlink(outside, legacy); }},
      {"directory", [&] { fs::create_directory(legacy); }},
  };
  // Giving a file to another user normally needs root, so this case is added only when the test
  // runs as root.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file", [&] {
                       write_file(legacy, "[ui]\npager = \"evil\"\n");
                       ASSERT_EQ(::chown(legacy.c_str(), 4242, 4242), 0);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the directory case, and removes a link without following it, so the outside file
    // survives.
    fs::remove_all(legacy);
    c.plant();
    // is_regular_file follows links, so in the link case this is the text of the outside file; for
    // the directory it is empty and the check at the end of the loop is skipped.
    const std::string before = fs::is_regular_file(legacy) ? read_file(legacy) : "";
    const SecureConfigLoad load = repo_config(repo_).load_secure_config(rng_, root_);
    EXPECT_EQ(load.warnings,
              std::vector<std::string>{
                  "Not migrating " + legacy.string() +
                  " because it is not a regular file owned by the current user.\nIf you trust "
                  "its settings, copy them into the per-repo config with `qv config edit`."});
    EXPECT_FALSE(load.files.config_file);
    EXPECT_FALSE(fs::exists(root_));
    // With no id written, the next case again starts as a repository that has not been set up.
    EXPECT_FALSE(fs::exists(repo_ / "config-id"));
    EXPECT_EQ(read_file(outside), "mine = true\n");
    if (fs::is_regular_file(legacy)) {
      EXPECT_EQ(read_file(legacy), before);
    }
  }
  // Asked for a file to write to, the repository gets an empty secure configuration and the
  // planted file stays out of it.
  const SecureConfigLoad created = repo_config(repo_).load_secure_repo_config(rng_, root_);
  // An assertion that stops the test, because the next line dereferences the path.
  ASSERT_TRUE(created.files.config_file);
  EXPECT_FALSE(fs::exists(*created.files.config_file));
}

TEST_F(SecureConfigTest, RepositoryPathThatIsNotUnicode) {
  // The byte 0xff cannot occur in UTF-8, while Linux accepts it in a file name.
  const fs::path odd = tmp_ / "r\xff";
  fs::create_directories(odd);
  const SecureConfigLoad created = repo_config(odd).load_secure_repo_config(rng_, root_);
  EXPECT_FALSE(created.files.metadata.path);
  // With no path to store, the message has no fields and encodes to zero bytes. A stored
  // approximation would later look like a different, vanished directory.
  EXPECT_EQ(read_file(created.files.config_file->parent_path() / "metadata.binpb"), "");
  // Nothing to compare against: found again unchanged.
  const SecureConfigLoad again = repo_config(odd).load_secure_config(rng_, root_);
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(again.files, created.files);
}

TEST_F(SecureConfigTest, DamagedFilesAndUnreachablePathsFail) {
  const std::string id = "00112233445566778899";
  const fs::path dir = root_ / id;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  // In the byte strings, 0x0a is the tag of field 1 with a length prefix (1 * 8 + 2 = 10). The
  // first case announces 5 bytes but supplies one; the second is complete, with length 1, but its
  // byte is not UTF-8. They separate an error in the encoding from an error in the text.
  const std::vector<Case> cases = {
      {"metadata cut short", [&] { write_file(dir / "metadata.binpb", "\x0a\x05/"); },
       "failed to decode Protobuf message: ConfigMetadata.path: buffer underflow"},
      {"stored path not UTF-8", [&] { write_file(dir / "metadata.binpb", "\x0a\x01\xff"); },
       "Invalid UTF-8 sequence"},
      {"metadata is a directory", [&] { fs::create_directories(dir / "metadata.binpb"); },
       "Cannot access " + (dir / "metadata.binpb").string() + " | Is a directory"},
      {"config root is a file",
       [&] {
         // The path below a plain file cannot be looked up, which is reported as an error and not
         // taken for missing metadata, so no attempt is made to complete the directory.
         fs::remove_all(root_);
         write_file(root_, "");
       },
       "Cannot access " + (dir / "metadata.binpb").string() + " | Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a config root, whether the previous one left a directory or a plain
    // file there.
    fs::remove_all(root_);
    write_file(repo_ / "config-id", id);
    c.prepare();
    EXPECT_EQ(load_error([&] { repo_config(repo_).load_secure_config(rng_, root_); }), c.error);
  }
  fs::remove(repo_ / "config-id");
  fs::create_directory(repo_ / "config-id");
  // A directory gives the I/O error with its path, unlike the pipe and the device, which count as
  // an invalid id.
  EXPECT_EQ(load_error([&] { repo_config(repo_).load_secure_config(rng_, root_); }),
            "Cannot access " + (repo_ / "config-id").string() + " | Is a directory");

  // Creation stops at the directory it cannot make, before the repository names it.
  fs::remove(repo_ / "config-id");
  fs::remove_all(root_);
  write_file(root_, "");
  // The expected path uses the first id of the sequence, so this also shows that none of the
  // failed loads above drew one.
  EXPECT_EQ(load_error([&] { repo_config(repo_).load_secure_repo_config(rng_, root_); }),
            "Cannot access " + (root_ / expected_ids(1)[0]).string() + " | Not a directory");
  // The id file has to come after the directory: written first, it would leave the repository
  // naming a configuration that was not created.
  EXPECT_FALSE(fs::exists(repo_ / "config-id"));
}

TEST_F(SecureConfigTest, LaterLoadsAnswerFromTheCache) {
  write_file(repo_ / "config.toml", "a = 1\n");
  const SecureConfig config = repo_config(repo_);
  const SecureConfigLoad first = config.load_secure_config(rng_, root_);
  // The first load must have warned, or the empty warnings below would prove nothing about the
  // cache.
  ASSERT_EQ(first.warnings.size(), 1u);
  // Copied after the load, so the copy is expected to carry the cached files with it.
  const SecureConfig copied = config;
  // Not even files removed meanwhile are noticed.
  fs::remove_all(root_);
  fs::remove(repo_ / "config-id");
  for (const SecureConfig* c : {&config, &copied}) {
    const SecureConfigLoad again = c->load_secure_config(rng_, root_);
    EXPECT_TRUE(again.warnings.empty());
    EXPECT_EQ(again.files, first.files);
    // The cached answer already has a config_file, so the creating call has nothing to create and
    // must not draw a new id.
    EXPECT_EQ(c->load_secure_repo_config(rng_, root_).files, first.files);
  }
  EXPECT_FALSE(fs::exists(root_));

  // A load that found nothing is cached too; asking for a file then creates one, once.
  const fs::path empty_repo = tmp_ / "empty";
  fs::create_directories(empty_repo);
  const SecureConfig empty = repo_config(empty_repo);
  EXPECT_FALSE(empty.load_secure_config(rng_, root_).files.config_file);
  const SecureConfigFiles made = empty.load_secure_repo_config(rng_, root_).files;
  ASSERT_TRUE(made.config_file);
  EXPECT_EQ(empty.load_secure_repo_config(rng_, root_).files, made);
  // Creation must replace the cached empty answer; otherwise the plain load would go on reporting
  // no configuration from the same object.
  EXPECT_EQ(empty.load_secure_config(rng_, root_).files, made);
}

TEST(SecureConfigLoadErrorTest, DebugForms) {
  // The debug form is the bare name of the kind, separate from the message shown to the user.
  EXPECT_EQ(SecureConfigLoadError::bad_config_id().debug_string(), "BadConfigIdError");
  EXPECT_EQ(SecureConfigLoadError::bad_path_encoding().debug_string(), "BadPathEncoding");
  const auto e = SecureConfigLoadError::path_error(
      std::make_exception_ptr(qv::PathError("/x", IoError(ENOENT))));
  EXPECT_EQ(e.kind(), SecureConfigLoadError::Kind::PathError);
  // The path error supplies the outer message, and the I/O error it holds stays a separate link,
  // so the path and the reason are each shown once.
  EXPECT_EQ(error_chain(e),
            (std::vector<std::string>{"Cannot access /x", "No such file or directory"}));
}

}  // namespace
}  // namespace qv
