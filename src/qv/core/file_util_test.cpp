/*
 * Exercises the file helpers against a real file system and checks what is left on disk as well as
 * what is returned. Most of the disk tests make a TempDir, build a temporary file with
 * `temp_with`, hand it to one of the persist functions and then compare content, inode numbers and
 * the set of names left in the directory. Leftover temporary files show up in that set, so cleanup
 * after success and failure is tested too. The lexical path operations run through tables of input
 * and expected output. One test changes HOME, which the whole process shares, and puts it back at
 * its end.
 */
#include "qv/core/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

// Lists one level only, dot files included, so a forgotten ".tmp" file makes a comparison fail.
// The set makes the result independent of the order in which the directory is read.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The file is written but neither flushed nor renamed. The returned TempFile owns it, so it
// disappears unless it is passed on to a persist function.
TempFile temp_with(const fs::path& dir, std::string_view content) {
  TempFile t = TempFile::create_in(dir);
  write_all(t.file(), content);
  return t;
}

// Comparing this with `inode_of_path` tells whether an open handle and a name refer to the same
// file, which equal content could not show.
ino_t inode_of_fd(const File& f) {
  struct stat st {};
  EXPECT_EQ(::fstat(f.fd(), &st), 0);
  return st.st_ino;
}

ino_t inode_of_path(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

// Returns -1, which is no errno value, when `e` is null or is not an IoError, so a wrong cause
// fails the comparison instead of crashing.
int io_code(const std::exception* e) {
  const auto* io = dynamic_cast<const IoError*>(e);
  return io ? io->code().value() : -1;
}

TEST(FileUtilTest, TempFileIsCreatedInItsDirectoryAndRemovedWhenDropped) {
  TempDir dir;
  fs::path path;
  {
    TempFile t = TempFile::create_in(dir.path());
    path = t.path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(path.filename().string().starts_with(".tmp"));
    // Four characters of ".tmp", six random ones and an empty suffix.
    EXPECT_EQ(path.filename().string().size(), 10u);
    EXPECT_TRUE(fs::exists(path));
  }
  // The path was copied out because the TempFile is gone here; its destructor deleted the file at
  // the end of the block.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(names_in(dir.path()).empty());

  try {
    TempFile::create_in(dir / "missing");
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(FileUtilTest, SyncAndPersistReplacesTheTarget) {
  TempDir dir;
  fs::path target = dir / "state";
  write_file(target, "old");
  File f = sync_and_persist_temp_file(temp_with(dir.path(), "new"), target);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(inode_of_fd(f), inode_of_path(target));
  // The temporary name is gone because the file was renamed, not copied.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state"});
}

TEST(FileUtilTest, SyncAndPersistFailureRemovesTheTempFileAndKeepsTheTarget) {
  TempDir dir;
  // A non-empty directory cannot be replaced by a file.
  fs::path target = dir / "busy";
  write_file(target / "inside", "keep");
  try {
    sync_and_persist_temp_file(temp_with(dir.path(), "new"), target);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    // rename(2) refuses to put a regular file onto a directory with EISDIR.
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  EXPECT_EQ(read_file(target / "inside"), "keep");
  // The persist function takes the TempFile by value, so its destruction during the throw removes
  // the temporary file.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"busy"});
}

TEST(FileUtilTest, HashNamedPersistCreatesOrAdoptsButNeverReplaces) {
  TempDir dir;
  fs::path target = dir / "abc123";
  File first = persist_hash_named_temp_file(temp_with(dir.path(), "content"), target);
  EXPECT_EQ(read_file(target), "content");
  EXPECT_EQ(inode_of_fd(first), inode_of_path(target));

  // The second writer's bytes differ here only to show which file survives.
  ino_t before = inode_of_path(target);
  File second = persist_hash_named_temp_file(temp_with(dir.path(), "other"), target);
  EXPECT_EQ(read_file(target), "content");
  EXPECT_EQ(inode_of_path(target), before);
  // The returned handle is the surviving file, not the second writer's deleted one.
  EXPECT_EQ(inode_of_fd(second), before);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"abc123"});
}

TEST(FileUtilTest, HashNamedPersistReportsTheMoveErrorWhenTheTargetCannotBeOpened) {
  TempDir dir;
  // A dangling symbolic link occupies the name but cannot be opened.
  fs::path target = dir / "abc123";
  fs::create_symlink(dir / "nowhere", target);
  try {
    persist_hash_named_temp_file(temp_with(dir.path(), "content"), target);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    // EEXIST comes from the move. Opening the dangling link would give ENOENT, so this shows which
    // of the two errors is reported.
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"abc123"});
  // `is_symlink` looks at the link itself, whereas `exists` would follow it and return false.
  EXPECT_TRUE(fs::is_symlink(target));
}

// The fallback where the file system refuses a no-replace rename.
TEST(FileUtilTest, LinkFallbackNeverReplaces) {
  TempDir dir;
  write_file(dir / "a", "first");
  EXPECT_EQ(detail::link_noreplace(dir / "a", dir / "t"), 0);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"t"});
  EXPECT_EQ(read_file(dir / "t"), "first");

  write_file(dir / "b", "second");
  // The link step fails before the source is removed, so "b" must still be there with its content.
  EXPECT_EQ(detail::link_noreplace(dir / "b", dir / "t"), EEXIST);
  EXPECT_EQ(read_file(dir / "t"), "first");
  EXPECT_EQ(read_file(dir / "b"), "second");
}

TEST(FileUtilTest, ConcurrentWritersOfOneContentAddressedFileAllSucceed) {
  TempDir dir;
  fs::path target = dir / "same";
  std::vector<std::thread> threads;
  // One slot per thread: each thread writes only its own int, and the slots are read after the
  // joins, so no lock is needed.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        File f = persist_hash_named_temp_file(temp_with(dir.path(), "payload"), target);
        if (f.is_open()) ++ok[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  // Of the 160 calls one places the file and the others adopt it, yet each must return an open
  // handle.
  for (int n : ok) EXPECT_EQ(n, 20);
  EXPECT_EQ(read_file(target), "payload");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"same"});
}

TEST(FileUtilTest, CreateOrReuseDir) {
  TempDir dir;
  create_or_reuse_dir(dir / "d");
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  create_or_reuse_dir(dir / "d");

  write_file(dir / "file", "x");
  struct Case {
    fs::path path;
    int err;
  };
  // "file" exists but is no directory, so the creation error is thrown. "no/parent" fails because
  // missing parents are not created.
  for (const Case& c : {Case{dir / "file", EEXIST}, Case{dir / "no" / "parent", ENOENT}}) {
    try {
      create_or_reuse_dir(c.path);
      ADD_FAILURE() << c.path;
    } catch (const IoError& e) {
      EXPECT_EQ(e.code().value(), c.err) << c.path;
    }
  }
}

TEST(FileUtilTest, RemoveDirContents) {
  TempDir dir;
  write_file(dir / "d" / "a", "1");
  write_file(dir / "d" / ".hidden", "2");
  remove_dir_contents(dir / "d");
  EXPECT_TRUE(names_in(dir / "d").empty());

  write_file(dir / "e" / "sub" / "x", "1");
  try {
    remove_dir_contents(dir / "e");
    FAIL() << "expected an error";
  } catch (const PathError& e) {
    // The error names the entry that could not be deleted, not the directory that was passed in.
    EXPECT_EQ(e.path(), dir / "e" / "sub");
    EXPECT_EQ(e.message(), "Cannot access " + (dir / "e" / "sub").string());
    // Linux answers unlink(2) on a directory with EISDIR, where POSIX names EPERM.
    EXPECT_EQ(io_code(e.cause()), EISDIR);
  }

  try {
    remove_dir_contents(dir / "missing");
    FAIL() << "expected an error";
  } catch (const PathError& e) {
    EXPECT_EQ(e.path(), dir / "missing");
    EXPECT_EQ(io_code(e.cause()), ENOENT);
  }
}

TEST(FileUtilTest, IsEmptyDir) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  write_file(dir / "full" / ".x", "");
  write_file(dir / "file", "");
  struct Case {
    const char* name;
    bool expected;
  };
  // "full" holds only a dot file, which still counts as an entry. "file/below" passes through a
  // regular file, a lookup that fails with ENOTDIR rather than ENOENT, and must also give false.
  for (const Case& c : {Case{"empty", true}, Case{"full", false}, Case{"file", false},
                        Case{"missing", false}, Case{"file/below", false}}) {
    EXPECT_EQ(is_empty_dir(dir / c.name), c.expected) << c.name;
  }
}

TEST(FileUtilTest, NormalizePathLexically) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "a/b/../../../c" the first two ".." remove "b" and "a"; the third finds no name and stays,
  // giving "../c". The same rule keeps the ".." in "/..", although the root has no parent.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"a/./b/../c", "a/c"},
      {"../x/..", ".."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"/a/../..", "/.."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"../../a", "../../a"},
      {"./a/.", "a"},
      {"/a/b/../../c", "/c"},
      {"a/b/../../../c", "../c"},
  };
  for (const auto& c : cases) {
    // Paths compare by component and a trailing slash adds an empty one, so "a//b/" passes only if
    // that slash was dropped.
    EXPECT_EQ(normalize_path_lexically(c.in), fs::path(c.out)) << c.in;
  }
}

TEST(FileUtilTest, RelativeFsPath) {
  struct Case {
    const char* from;
    const char* to;
    const char* out;
  };
  // From "/r/a/b" to "/r/c" the nearest common ancestor is "/r", two steps up, hence "../../c".
  // Prefixes are matched by whole components: "/r/a" is not an ancestor of "/r/ab", although its
  // text is a prefix.
  const Case cases[] = {
      {"/r/a/b", "/r/c", "../../c"},
      {"/r/a", "/r/a", "."},
      {"/r/a", "/r", ".."},
      {"/r/a/b", "/r", "../.."},
      {"/r", "/r/a/b", "a/b"},
      {"/x", "/y/z", "../y/z"},
      {"/", "/a", "a"},
      {"r/a", "r/b", "../b"},
      {"a", "b", "../b"},
      {"a/b", "a/b/c", "c"},
      {"a", "/abs", "/abs"},
      {"/abs", "rel", "rel"},
      {"/r/ab", "/r/a", "../a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_fs_path(c.from, c.to), fs::path(c.out)) << c.from << " -> " << c.to;
  }
}

TEST(FileUtilTest, PathToSlashString) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A leading "." stays while the one inside "a/./b" drops out; ".." is kept and not resolved.
  const Case cases[] = {
      {"../../repo/.git", "../../repo/.git"},
      {"a//b/", "a/b"},
      {"/abs/path", "/abs/path"},
      {"./a", "./a"},
      {"a/./b", "a/b"},
      {".", "."},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_slash_string(c.in), c.out) << c.in;
}

TEST(FileUtilTest, ExpandTildePath) {
  const char* old = std::getenv("HOME");
  // Copied because `setenv` may invalidate the text that `getenv` returned. Later only the null
  // check on `old` is used.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* in;
    const char* out;
  };
  // Only a leading "~/" is expanded. With nothing after it, joining the empty rest leaves the
  // trailing slash.
  const Case cases[] = {
      {"~/a/b", "/home/someone/a/b"},
      {"~/", "/home/someone/"},
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"~\\x", "~\\x"},
      {"a/~/b", "a/~/b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tilde_path(c.in), fs::path(c.out)) << c.in;

  // Without HOME the account database names the home directory.
  std::string account_home = qv::testing::run_ok(
      ".", {"python3", "-c", "import os, pwd; print(pwd.getpwuid(os.getuid()).pw_dir, end='')"});
  ::unsetenv("HOME");
  EXPECT_EQ(expand_tilde_path("~/x"), fs::path(account_home) / "x");
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(FileUtilTest, CopyReaderToFile) {
  TempDir dir;
  std::mt19937 rng(7);
  // The sizes surround the 16384-byte copy buffer: nothing, one byte, one below, exactly full and
  // one above. 100000 bytes take six full buffers and 1696 bytes more.
  for (std::size_t size : {0u, 1u, 16383u, 16384u, 16385u, 100000u}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    fs::path path = dir / fmt::format("out{}", size);
    TempFile t = TempFile::create_in(dir.path());
    StringReader reader(data);
    EXPECT_EQ(copy_async_reader_to_file(reader, t.file()), size);
    // The TempFile can only be moved, and `t` must not be used afterwards. The returned File is
    // dropped, which closes it before the content is read back.
    sync_and_persist_temp_file(std::move(t), path);
    EXPECT_EQ(read_file(path), data) << size;
  }
}

TEST(FileUtilTest, CopyReportsWriteFailure) {
  TempDir dir;
  write_file(dir / "ro", "");
  File read_only = File::open_read(dir / "ro");
  StringReader reader("data");
  try {
    copy_async_reader_to_file(reader, read_only);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    // Writing to a descriptor opened only for reading fails with EBADF.
    EXPECT_EQ(e.code().value(), EBADF);
  }
}

TEST(FileUtilTest, BlockingAsyncReaderHonoursItsLimit) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  struct Case {
    std::optional<std::uint64_t> limit;
    const char* expected;
  };
  // A limit of 0 ends the stream at once, 10 equals the file's length, and 50 lies beyond it, so
  // the file's own end stops the copy.
  for (const Case& c : {Case{std::nullopt, "0123456789"}, Case{0, ""}, Case{4, "0123"},
                        Case{10, "0123456789"}, Case{50, "0123456789"}}) {
    BlockingAsyncReader reader(std::make_unique<FileReader>(File::open_read(dir / "f")), c.limit);
    std::string out;
    copy_async_reader_blocking(reader, [&](std::string_view chunk) { out += chunk; });
    EXPECT_EQ(out, c.expected);
  }
  // Small reads advance through the limit.
  BlockingAsyncReader reader(std::make_unique<StringReader>("abcdef"), 5);
  // With two bytes per read the limit of 5 gives reads of 2, 2 and 1, then 0 although "f" is still
  // unread. The limit therefore counts across calls.
  char buf[2];
  std::string out;
  while (std::size_t n = reader.read(buf)) out.append(buf, n);
  EXPECT_EQ(out, "abcde");
}

TEST(FileUtilTest, ErrorTexts) {
  PathError e("/some/where", IoError(ENOENT));
  EXPECT_EQ(e.message(), "Cannot access /some/where");
  EXPECT_EQ(io_code(e.cause()), ENOENT);
  // The chain runs from the outermost message to its cause.
  EXPECT_EQ(error_chain(e),
            (std::vector<std::string>{"Cannot access /some/where", "No such file or directory"}));
  EXPECT_EQ(e.debug_string(),
            "PathError { path: \"/some/where\", source: Os { code: 2, message: \"No such file or "
            "directory\" } }");

  BadPathEncoding bad(Utf8Error{3, 1});
  EXPECT_EQ(bad.message(), "Invalid UTF-8 sequence");
  EXPECT_EQ(bad.cause(), nullptr);
  EXPECT_EQ(bad.debug_string(),
            "BadPathEncoding(Utf8Error { valid_up_to: 3, error_len: Some(1) })");
}

}  // namespace
}  // namespace qv
