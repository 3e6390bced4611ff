/*
 * Exercises the Git-backed commit store from outside, with the git command line as an independent
 * judge of what the backend writes and reads. The main fixture binds a fresh store directory to a
 * repository made by git; its tests write through the backend, then question git, the live backend
 * or a second one loaded from the same directory. New objects, keep references and extras stay in
 * memory until finish_writes, so a test must call it, directly or through reload, before git can
 * be expected to see them. Later groups cover creating and loading stores, copy records, and
 * garbage collection driven by a fake index that supplies nothing but heads.
 */
#include "qv/store/git_backend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qv/config/default_config.h"
#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/core/process.h"
#include "qv/core/shell_word.h"
#include "qv/index/index_queries.h"
#include "qv/store/extra_metadata_error.h"
#include "qv/store/git_backend_error.h"
#include "qv/store/git_repo.h"
#include "support/error_text.h"
#include "support/file_age.h"
#include "support/git_repo_fixture.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::GitRepoFixture;
using testing::trim_newline;

// Parses `extra` as part of the same user layer as the name and e-mail. Both fixed lines end in a
// newline, so `extra` starts on a line of its own and can be a plain "key = value".
ConfigSettings test_settings(const std::string& extra = "") {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User,
                                             "user.name = \"Test User\"\n"
                                             "user.email = \"test@example.com\"\n" +
                                                 extra));
  return settings_from_config(std::move(stack));
}

// Dereferences the decoder's result unchecked, so the text must be valid hex of whole bytes. The
// id need not exist in the repository; several tests use made-up ones as predecessors.
CommitId commit_id(const std::string& hex) { return CommitId(*full_hex_decode(hex)); }
TreeId tree_id(const std::string& hex) { return TreeId(*full_hex_decode(hex)); }

using testing::error_text;

// Runs `f` and hands back a copy of the BackendError it throws, so a test can look at kind,
// message and held cause after the stack has unwound. Exceptions of other types pass through and
// fail the test by themselves.
template <class F>
BackendError backend_error(F&& f) {
  try {
    f();
  } catch (const BackendError& e) {
    return e;
  }
  // A non-fatal failure is recorded because the fatal macros need a function returning void. The
  // made-up error returned next lets the caller's remaining checks run and fail too.
  ADD_FAILURE() << "no BackendError";
  return BackendError::unsupported("none");
}

// A store directory beside a bare Git repository made by git, bound to it as an external one.
class GitBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Starts the store over with other settings. The old backend is destroyed before its directory
  // is deleted, and the Git repository is left as it is: after a second call the objects and
  // references of the first store are still in Git, while its extras are gone.
  void open(const std::string& settings = "") {
    backend.reset();
    store_dir = repo.dir() / "store";
    std::filesystem::remove_all(store_dir);
    std::filesystem::create_directory(store_dir);
    backend = git_backend_init_external_repo(test_settings(settings), store_dir, repo.git_dir());
  }

  // The backend of the same store, loaded again (nothing cached), once `backend` has saved the
  // extras of what it wrote, as a transaction does before it publishes its commits.
  std::unique_ptr<GitBackend> reload() const {
    if (backend) backend->finish_writes();
    return git_backend_load(test_settings(), store_dir);
  }

  // Change id, author and time are fixed, so equal arguments give records that encode to the same
  // Git object. Tests that need distinct commits must vary the parents, the tree or the
  // description; the collision tests rely on not doing so. The time is a whole number of seconds,
  // so storing it in Git loses nothing.
  Commit new_commit(std::vector<CommitId> parents, TreeId tree, std::string description) const {
    Commit c;
    c.parents = std::move(parents);
    c.root_tree = TermMerge<TreeId>::resolved(std::move(tree));
    c.change_id = ChangeId(std::vector<std::uint8_t>(16, 0x42));
    c.description = std::move(description);
    c.author = Signature{"Some One", "some@example.com", Timestamp{1700000000000, 60}};
    c.committer = c.author;
    return c;
  }

  // Writes one blob and one tree whose single entry is named "file", and returns the tree's id.
  // Different content therefore always means two new objects, which together with the commit makes
  // the three per commit that the pack test counts.
  TreeId file_tree(const std::string& content) const {
    StringReader reader(content);
    const FileId file = backend->write_file(RepoPath(), reader);
    std::vector<TreeEntry> entries;
    entries.push_back(TreeEntry{RepoPathComponent("file"), TreeValue::File{file, false, CopyId()}});
    return backend->write_tree(RepoPath(), Tree::from_sorted_entries(std::move(entries)));
  }

  // Counts as a segment any regular file with a name of 128 characters, which leaves out the heads
  // directory, the lock and temporary files. The names come in directory order, unsorted; tests
  // compare the list before and after a step to show that the step saved nothing.
  std::vector<std::string> segment_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(store_dir / "extra")) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.size() == 128) names.push_back(std::move(name));
    }
    return names;
  }

  // Members are destroyed in reverse order, so the backend declared last goes before the
  // repository it has open.
  GitRepoFixture repo;
  std::filesystem::path store_dir;
  std::unique_ptr<GitBackend> backend;
};

// The root commit is the all-zero id, for which Git has no object: reading it must give the value
// build_root_commit computes from the root change id and the empty tree. The empty tree likewise
// reads as having no entries though nothing here wrote it.
TEST_F(GitBackendTest, ConstantsAndTheRootCommitNeedNoRepositoryAccess) {
  EXPECT_EQ(backend->name(), "git");
  EXPECT_EQ(backend->commit_id_byte_len(), 20u);
  EXPECT_EQ(backend->change_id_byte_len(), 16u);
  EXPECT_EQ(backend->concurrency_limit(), 1u);
  EXPECT_EQ(backend->root_commit_id(), CommitId(std::vector<std::uint8_t>(20, 0)));
  EXPECT_EQ(backend->root_change_id(), ChangeId(std::vector<std::uint8_t>(16, 0)));
  // Git's well-known SHA-1 of a tree object without entries, fixed by Git's format and not by this
  // store.
  EXPECT_EQ(backend->empty_tree_id().hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(backend->read_commit(backend->root_commit_id()),
            build_root_commit(backend->root_change_id(), backend->empty_tree_id()));
  EXPECT_TRUE(backend->read_tree(RepoPath(), backend->empty_tree_id()).empty());
  // The path is expected in canonical form, so the check also holds when the temporary directory
  // is reached through a symlink.
  EXPECT_EQ(backend->debug_string(),
            "GitBackend { path: \"" + std::filesystem::canonical(repo.git_dir()).string() + "\" }");

  // An id of the wrong length has an error kind of its own carrying both lengths, here 20 expected
  // and 19 given, so it cannot be mistaken for an object that is merely absent.
  const BackendError e =
      backend_error([&] { backend->read_commit(CommitId(std::vector<std::uint8_t>(19, 1))); });
  EXPECT_EQ(e.kind(), BackendError::Kind::InvalidHashLength);
  EXPECT_EQ(e.expected(), 20u);
  EXPECT_EQ(e.actual(), 19u);
  EXPECT_EQ(e.object_type(), "commit");

  const std::string unsupported = "The Git backend doesn't support tracked copies yet";
  EXPECT_EQ(error_text([&] { backend->read_copy(CopyId()); }), unsupported);
  EXPECT_EQ(error_text([&] { backend->write_copy(CopyHistory{}); }), unsupported);
  EXPECT_EQ(error_text([&] { backend->get_related_copies(CopyId()); }), unsupported);
}

// Each content goes through the whole path: written, compared with the id git computes, written
// again, read back while still held, then looked up by git after finish_writes.
TEST_F(GitBackendTest, FilesAndSymlinksAreBlobsWithGitsIds) {
  // The length is passed for the last content because a string built from the bare literal would
  // stop at the NUL and be just "a".
  for (const std::string& content :
       {std::string(), std::string("hello\n"), std::string("a\0b", 3)}) {
    StringReader reader(content);
    const FileId id = backend->write_file(RepoPath(), reader);
    EXPECT_EQ(id.hex(), repo.blob_id(content));
    // Ids follow from content alone, so writing the same bytes a second time must return the same
    // id and not fail on the object already held.
    StringReader again(content);
    EXPECT_EQ(backend->write_file(RepoPath(), again), id);
    std::string back;
    auto stream = backend->read_file(RepoPath(), id);
    copy_async_reader_blocking(*stream, [&](std::string_view chunk) { back += chunk; });
    EXPECT_EQ(back, content);
    // The read above was answered before Git had the object; cat-file can find it once the held
    // objects are written out.
    backend->finish_writes();
    EXPECT_EQ(trim_newline(repo.git({"cat-file", "-t", id.hex()})), "blob");
  }
  // A symlink is stored as a blob whose content is the target text, which is why its id must equal
  // the blob id of "../target". The empty target is kept as an empty blob.
  const SymlinkId link = backend->write_symlink(RepoPath(), "../target");
  EXPECT_EQ(link.hex(), repo.blob_id("../target"));
  EXPECT_EQ(backend->read_symlink(RepoPath(), link), "../target");
  const SymlinkId empty = backend->write_symlink(RepoPath(), "");
  EXPECT_EQ(backend->read_symlink(RepoPath(), empty), "");
  repo.expect_fsck_strict();
}

// Tells apart the ways a read can fail: an object of another type gives ReadObject, an absent one
// ObjectNotFound, a symlink target that is not text InvalidUtf8, and an id of the wrong size
// InvalidHashLength. The message names the type that was asked for, not the type found.
TEST_F(GitBackendTest, ReadsOfMissingOrMismatchedObjectsFail) {
  // These objects are made by git, so the backend holds nothing of them in memory and has to read
  // the repository.
  const std::string blob = repo.write_object("x");
  const std::string not_utf8 = repo.write_object("\xff\xfe");
  const std::string tree = repo.mktree({"100644 blob " + blob + "\tx"});
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::function<void()> read;
    BackendError::Kind kind;
    std::string message;
  };
  // The missing id is asked for as file, symlink and commit, to show that the type in the message
  // follows the call. The last id is 21 bytes of value 1, so its message must show 42 hex digits.
  const Case cases[] = {
      {[&] { backend->read_file(RepoPath(), FileId(*full_hex_decode(tree))); },
       BackendError::Kind::ReadObject, "Error when reading object " + tree + " of type file"},
      {[&] { backend->read_tree(RepoPath(), tree_id(blob)); }, BackendError::Kind::ReadObject,
       "Error when reading object " + blob + " of type tree"},
      {[&] { backend->read_commit(commit_id(tree)); }, BackendError::Kind::ReadObject,
       "Error when reading object " + tree + " of type commit"},
      {[&] { backend->read_file(RepoPath(), FileId(*full_hex_decode(missing))); },
       BackendError::Kind::ObjectNotFound, "Object " + missing + " of type file not found"},
      {[&] { backend->read_symlink(RepoPath(), SymlinkId(*full_hex_decode(missing))); },
       BackendError::Kind::ObjectNotFound, "Object " + missing + " of type symlink not found"},
      {[&] { backend->read_commit(commit_id(missing)); }, BackendError::Kind::ObjectNotFound,
       "Object " + missing + " of type commit not found"},
      {[&] { backend->read_symlink(RepoPath(), SymlinkId(*full_hex_decode(not_utf8))); },
       BackendError::Kind::InvalidUtf8,
       "Invalid UTF-8 for object " + not_utf8 + " of type symlink"},
      {[&] { backend->read_tree(RepoPath(), TreeId(std::vector<std::uint8_t>(21, 1))); },
       BackendError::Kind::InvalidHashLength,
       "Invalid hash length for object of type tree (expected 20 bytes, got 21 bytes): " +
           std::string(42, '0').replace(0, 42, "010101010101010101010101010101010101010101")},
  };
  for (const Case& c : cases) {
    const BackendError e = backend_error(c.read);
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
}

// Git compares a directory's name as if it ended in '/'. Here "a" is a directory, so it sorts as
// "a/": after "a.txt", since '.' is 0x2e and '/' is 0x2f, and before "a0", since '0' is 0x30. In
// memory plain byte order holds, with "a" before "a.txt", so writing and reading must each
// reorder.
TEST_F(GitBackendTest, TreesAreWrittenInGitOrderAndReadInByteOrder) {
  const std::string blob = repo.write_object("content\n");
  const std::string sub = repo.mktree({"100644 blob " + blob + "\tinner"});
  // The commit a submodule entry names belongs to another repository, so this id need not exist
  // here for the tree to be valid.
  const std::string gitlink = "0123456789abcdef0123456789abcdef01234567";
  std::vector<TreeEntry> entries;
  // Gives files a copy id that is not empty, so that its loss on the way through Git can be seen
  // in the value read back.
  const auto file = [&](bool exec) {
    return TreeValue::File{FileId(*full_hex_decode(blob)), exec,
                           CopyId(std::vector<std::uint8_t>{9})};
  };
  entries.push_back({RepoPathComponent("B"), file(false)});
  entries.push_back({RepoPathComponent("a"), TreeValue::Tree{tree_id(sub)}});
  entries.push_back({RepoPathComponent("a.txt"), file(true)});
  entries.push_back(
      {RepoPathComponent("a0"), TreeValue::Symlink{SymlinkId(*full_hex_decode(blob))}});
  entries.push_back({RepoPathComponent("m"), TreeValue::GitSubmodule{commit_id(gitlink)}});
  // The entries must already be in byte order when passed in; "B" comes first because upper-case
  // letters have lower byte values than lower-case ones.
  const Tree tree = Tree::from_sorted_entries(entries);
  const TreeId id = backend->write_tree(RepoPath(), tree);

  // Oracle: git mktree of the same entries gives the same id and ls-tree shows Git's order.
  EXPECT_EQ(id.hex(),
            repo.mktree({"100644 blob " + blob + "\tB", "040000 tree " + sub + "\ta",
                         "100755 blob " + blob + "\ta.txt", "120000 blob " + blob + "\ta0",
                         "160000 commit " + gitlink + "\tm"}));
  // git can list this tree without a finish_writes because the mktree call just above stored the
  // identical object itself.
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", id.hex()}), "B\na.txt\na\na0\nm\n");

  const Tree back = backend->read_tree(RepoPath(), id);
  std::vector<std::string> names;
  for (const auto& e : back.entries()) names.push_back(std::string(e.name.as_string()));
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a.txt", "a0", "m"}));
  // The copy id is not stored.
  EXPECT_EQ(back.entries()[2].value,
            (TreeValue(TreeValue::File{FileId(*full_hex_decode(blob)), true, CopyId()})));
  EXPECT_EQ(backend->write_tree(RepoPath(), Tree()), backend->empty_tree_id());
  repo.expect_fsck_strict();
}

// What reading refuses is refused when written, and nothing is stored: a name with a NUL (which
// would end the name inside Git's encoding: git fsck calls the tree bad) or that is not UTF-8,
// conflict labels that do not match the tree's terms or are not UTF-8.
TEST_F(GitBackendTest, RecordsReadingWouldRefuseAreNotWritten) {
  const TreeId tree = file_tree("content\n");
  // Taken while the valid tree from file_tree is still held in memory. None of the refused writes
  // may add a loose object or a segment, so both values must be the same at the end.
  const std::string objects = repo.git({"count-objects"});
  const std::vector<std::string> segments = segment_files();
  // 0xff cannot occur in UTF-8 at all, while 0xc3 opens a two-byte sequence that the name ends
  // without completing. Together with the embedded NUL they cover a name that is cut short, one
  // that is wrong and one that is incomplete.
  for (const std::string& name :
       {std::string("a\0b", 3), std::string("\xff"), std::string("caf\xc3")}) {
    std::vector<TreeEntry> entries;
    entries.push_back({RepoPathComponent(name), TreeValue::Tree{tree}});
    const BackendError e = backend_error(
        [&] { backend->write_tree(RepoPath(), Tree::from_sorted_entries(std::move(entries))); });
    EXPECT_EQ(e.kind(), BackendError::Kind::WriteObject) << debug_text(name);
    // The error is thrown again so that error_text can render the whole chain; message() alone
    // would give the part before the bar and not the reason.
    EXPECT_EQ(error_text([&] { throw e; }),
              "Could not write object of type tree | Invalid tree entry name " + debug_text(name));
  }
  // Three terms is the smallest conflict, and reusing two existing trees keeps the cases from
  // writing anything new.
  const auto three = TermMerge<TreeId>::from_terms({tree, backend->empty_tree_id(), tree});
  struct Case {
    std::string name;
    TermMerge<TreeId> trees;
    TermLabels labels;
  };
  // The first two cases differ from their trees in the number of labels, 5 against 3 and 3 against
  // 1. The third has the right number, so nothing but the encoding of its middle label can be the
  // reason for refusing it.
  const std::vector<Case> cases = {
      {"five labels, three trees", three, TermLabels::from_terms({"a", "b", "c", "d", "e"})},
      {"three labels, one tree", TermMerge<TreeId>::resolved(tree),
       TermLabels::from_terms({"a", "b", "c"})},
      {"a label that is not UTF-8", three, TermLabels::from_terms({"a", "\xfe", "c"})},
  };
  // Starts from a valid commit and replaces the trees and labels alone, so a refusal must come
  // from those two fields.
  for (const Case& c : cases) {
    Commit commit = new_commit({backend->root_commit_id()}, tree, c.name);
    commit.root_tree = c.trees;
    commit.conflict_labels = c.labels;
    const BackendError e = backend_error([&] { backend->write_commit(commit, {}); });
    EXPECT_EQ(e.kind(), BackendError::Kind::WriteObject) << c.name;
    EXPECT_EQ(e.message(), "Could not write object of type commit") << c.name;
  }
  EXPECT_EQ(repo.git({"count-objects"}), objects);
  EXPECT_EQ(segment_files(), segments);
  repo.expect_fsck_strict();
}

// The names git fsck reports in a tree ("." as hasDot, ".." as hasDotdot, whatever Windows or
// macOS may take for ".git" as hasDotgit) are refused as NUL is; their near misses are written.
// Which is which is asked of git fsck itself, on trees written past every check of ours.
TEST_F(GitBackendTest, NamesGitFsckReportsAreNotWritten) {
  // Refused are ".git" in any mix of case, also followed by dots and spaces, by ':' or by a
  // backslash; the short name "git~1" in similar forms; and ".git" with code points mixed in that
  // macOS ignores, such as U+200C. The near misses change one thing: U+200B is not ignored, U+0131
  // is not an 'i', "git~2" is another short name. The macOS and Windows rules do not add up:
  // ".git", U+200C and a dot would need both, and is accepted.
  const struct {
    std::string name;
    bool refused;
  } cases[] = {
      {".", true},
      {"..", true},
      {".git", true},
      {".GiT", true},
      {".git. . ", true},
      {".git:stream", true},
      {".git::$INDEX_ALLOCATION", true},
      {".git\\hooks", true},
      {"git~1", true},
      {"GIT~1 .", true},
      {"git~1\\x", true},
      {".g\u200cit", true},
      {"\ufeff.GI\u206ft\u200d", true},
      {".gi\u202at", true},
      {"...", false},
      {"..a", false},
      {". ", false},
      {".gitx", false},
      {".git..x", false},
      {".gitignore", false},
      {".gitmodules", false},
      {"x.git", false},
      {".git~1", false},
      {"git~2", false},
      {"git~1 x", false},
      {"git", false},
      {".gi\u200bt", false},
      {".git\u00a0", false},
      {".git\u200c.", false},
      {".\u0131t", false},
      {"g", false},
  };
  const std::string blob = repo.write_object("x");
  // The bad trees go into a repository of their own, so the strict fsck of the main one at the end
  // of the test still means something.
  GitRepoFixture oracle;
  std::vector<std::pair<std::string, std::string>> literal_trees;
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> id = *full_hex_decode(blob);
    // One raw tree entry: the mode, a space, the name, a NUL and the 20 bytes of the id. Building
    // it by hand lets a name through that a tree-writing command might reject.
    const std::string raw =
        "100644 " + c.name + std::string(1, '\0') + std::string(id.begin(), id.end());
    // Appended in the order of `cases`, so index i means the same name in both lists below.
    literal_trees.emplace_back(c.name, oracle.write_object(raw, "tree"));
  }
  // fsck is expected to find errors, so its exit status is not checked. A tree counts as reported
  // when its id appears in the error output.
  const std::string fsck = oracle.git_unchecked({"fsck", "--strict", "--no-dangling"}).stderr_data;
  const std::string objects = repo.git({"count-objects"});
  const TreeValue file = TreeValue::File{FileId(*full_hex_decode(blob)), false, CopyId()};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(debug_text(c.name));
    const bool git_reports = fsck.find(literal_trees[i].second) != std::string::npos;
    // Checks the table itself against the git that is installed. If a git release changes its mind
    // about a name, this line fails first and shows fsck's output, apart from the check of the
    // backend below.
    EXPECT_EQ(git_reports, c.refused) << fsck;
    std::vector<TreeEntry> entries;
    entries.push_back({RepoPathComponent(c.name), file});
    const Tree tree = Tree::from_sorted_entries(std::move(entries));
    if (!c.refused) {
      EXPECT_NO_THROW(backend->write_tree(RepoPath(), tree));
      continue;
    }
    EXPECT_EQ(
        error_text([&] { backend->write_tree(RepoPath(), tree); }),
        "Could not write object of type tree | Invalid tree entry name " + debug_text(c.name));
  }
  repo.expect_fsck_strict();
}

// Git trees made by old or foreign tools carry permission bits other than 644 and 755. What an
// entry is must come from the type part of the mode, and for a file the executable flag from the
// permission part.
TEST_F(GitBackendTest, TreesWithOddModesReadByTheirTypeBits) {
  const std::string blob = repo.write_object("x");
  // Joins the entries exactly as given, without sorting or checking, and uses the same blob id for
  // each. That is what allows the bad names, modes and orders further down.
  const auto raw_tree = [&](std::vector<std::pair<std::string, std::string>> entries) {
    std::string raw;
    for (const auto& [mode, name] : entries) {
      raw += mode + " " + name + std::string(1, '\0') +
             std::string(as_string_view(*full_hex_decode(blob)));
    }
    return repo.write_object(raw, "tree");
  };
  // 100664 is a file without execute permission and 100775 one with it. 160000 is a submodule, and
  // 140000, in which the directory bit 040000 is set, reads as a tree.
  const std::string odd =
      raw_tree({{"100664", "a"}, {"100775", "b"}, {"160000", "c"}, {"140000", "d"}});
  const Tree tree = backend->read_tree(RepoPath(), tree_id(odd));
  // Fatal, because the next lines index into the entries.
  ASSERT_EQ(tree.entries().size(), 4u);
  EXPECT_EQ(tree.entries()[0].value,
            TreeValue(TreeValue::File{FileId(*full_hex_decode(blob)), false, CopyId()}));
  EXPECT_EQ(tree.entries()[1].value,
            TreeValue(TreeValue::File{FileId(*full_hex_decode(blob)), true, CopyId()}));
  EXPECT_EQ(tree.entries()[2].value, TreeValue(TreeValue::GitSubmodule{commit_id(blob)}));
  EXPECT_EQ(tree.entries()[3].value, TreeValue(TreeValue::Tree{tree_id(blob)}));

  // Trees made elsewhere can hold anything; each of these is refused, never taken as a tree.
  const std::vector<std::pair<std::string, BackendError::Kind>> damaged = {
      {raw_tree({{"100644", "a/b"}}), BackendError::Kind::ReadObject},
      {raw_tree({{"100644", ""}}), BackendError::Kind::ReadObject},
      {raw_tree({{"1006x4", "a"}}), BackendError::Kind::ReadObject},
      {raw_tree({{"100644", "a"}, {"100644", "a"}}), BackendError::Kind::ReadObject},
      {raw_tree({{"100644", "b"}, {"100644", "a"}, {"100644", "b"}}),
       BackendError::Kind::ReadObject},
      {repo.write_object("100644 a", "tree"), BackendError::Kind::ReadObject},
      {raw_tree({{"100644", "\xff"}}), BackendError::Kind::InvalidUtf8},
  };
  // Two inputs repeat a name: in "a", "a" the copies are neighbours, in "b", "a", "b" they are
  // not, so comparing adjacent raw entries would miss the second. The object "100644 a" ends
  // before its NUL and id. A name that is not UTF-8 is the one defect here with a kind of its own;
  // the others all give ReadObject.
  for (const auto& [id, kind] : damaged) {
    const BackendError e = backend_error([&] { backend->read_tree(RepoPath(), tree_id(id)); });
    EXPECT_EQ(e.kind(), kind) << id;
    // The error names the tree that was asked for, not the entry inside it, so the caller learns
    // which object to look at.
    EXPECT_EQ(e.object_type(), "tree");
    EXPECT_EQ(e.hash(), id);
  }
}

// Follows three commits through write, git's own view, the live backend and a reloaded one. The
// merge gathers the awkward values: two parents, a predecessor, an author without name or address,
// and times with a fraction of a second.
TEST_F(GitBackendTest, CommitsRoundTripThroughGitObjects) {
  const TreeId tree = file_tree("one\n");
  const TreeId tree2 = file_tree("two\n");
  const CommitId root = backend->root_commit_id();
  const WrittenCommit first = backend->write_commit(new_commit({root}, tree, "first\n"), {});
  const WrittenCommit second = backend->write_commit(new_commit({first.id}, tree2, "second"), {});

  // Predecessors have no place in the Git commit, as the exact text expected below shows, so they
  // can come back from the extras alone.
  Commit merge = new_commit({first.id, second.id}, tree, "merge\n");
  merge.predecessors = {first.id};
  // An empty name and address are written to Git as QV_EMPTY_STRING and turned back into empty
  // strings on reading; both directions are checked below. The time of 1500 ms becomes second 1,
  // and the offset of 60 minutes becomes +0100.
  merge.author = Signature{"", "", Timestamp{1500, 60}};
  merge.committer = Signature{"C", "c@example.com", Timestamp{1500, 60}};
  const WrittenCommit written = backend->write_commit(merge, {});
  // The stored committer time is whole seconds; the author keeps what was given.
  EXPECT_EQ(written.commit.committer.timestamp, (Timestamp{1000, 60}));
  EXPECT_EQ(written.commit.author.timestamp, (Timestamp{1500, 60}));
  EXPECT_FALSE(written.commit.secure_sig);

  // cat_file asks git, which sees none of the three commits until they are written out.
  backend->finish_writes();
  const std::string shown = repo.cat_file(written.id.hex());
  // Pins the object byte for byte, since any change in header order or spelling would change the
  // ids of new commits. The change id is written in its reversed letter alphabet, not in ordinary
  // hex.
  EXPECT_EQ(shown, "tree " + tree.hex() + "\nparent " + first.id.hex() + "\nparent " +
                       second.id.hex() +
                       "\nauthor QV_EMPTY_STRING <QV_EMPTY_STRING> 1 +0100\n"
                       "committer C <c@example.com> 1 +0100\n"
                       "change-id " +
                       merge.change_id.reverse_hex() + "\n\nmerge\n");
  // A commit on the root commit is a Git root commit.
  EXPECT_EQ(repo.cat_file(first.id.hex()).find("parent"), std::string::npos);

  const auto reloaded = reload();
  // The live backend may answer from what it remembers; the reloaded one has to rebuild the commit
  // from the Git object and the extras table. Both must give the same record.
  for (auto* b : {backend.get(), reloaded.get()}) {
    const Commit back = b->read_commit(written.id);
    EXPECT_EQ(back.parents, merge.parents);
    EXPECT_EQ(back.predecessors, merge.predecessors);
    EXPECT_EQ(back.change_id, merge.change_id);
    // Reading gives the time as Git stored it, 1000 ms, although the record returned by
    // write_commit still carried the author's 1500. Callers that compare the two must expect this
    // difference.
    EXPECT_EQ(back.author, (Signature{"", "", Timestamp{1000, 60}}));
    EXPECT_EQ(back.committer, written.commit.committer);
    EXPECT_EQ(back.description, "merge\n");
    // The Git object has no parent line, and the reader supplies the root id in its place.
    EXPECT_EQ(b->read_commit(first.id).parents, std::vector<CommitId>{root});
    EXPECT_EQ(b->read_commit(second.id).description, "second");
  }
  // The root commit has no Git object, so it can be expressed only as the absence of parents.
  // Beside a real parent there would be no way to record it, and the write is refused.
  const std::string merge_of_root = error_text([&] {
    backend->write_commit(new_commit({first.id, root}, tree, "m"), {});
  });
  EXPECT_EQ(merge_of_root,
            "The Git backend does not support creating merge commits with the root commit as one "
            "of the parents.");
  // Every commit written gets a reference named after its own id, not just the newest, so git does
  // not prune one whose descendants are later dropped.
  std::vector<std::string> keep = {"refs/qv/keep/" + first.id.hex(),
                                   "refs/qv/keep/" + second.id.hex(),
                                   "refs/qv/keep/" + written.id.hex()};
  // The ids are hashes, so their order is not known beforehand; the list is sorted to match the
  // sorted names from git.
  std::sort(keep.begin(), keep.end());
  EXPECT_EQ(repo.refs("refs/qv/keep/"), keep);
  EXPECT_EQ(trim_newline(repo.git({"rev-parse", "refs/qv/keep/" + written.id.hex()})),
            written.id.hex());
  repo.expect_fsck_strict();
}

// Shows the order that makes a transaction recoverable: nothing reaches Git or the table while
// writing, then finish_writes puts out objects and references first and the extras last.
TEST_F(GitBackendTest, WritesAreHeldUntilWritingFinishes) {
  const TreeId tree = file_tree("t\n");
  std::vector<WrittenCommit> written;
  CommitId parent = backend->root_commit_id();
  for (int i = 0; i < 3; ++i) {
    Commit c = new_commit({parent}, tree, "c" + std::to_string(i));
    // 39 fixed digits and the loop counter make a 40-digit id that differs per commit. Because no
    // such commit exists, a match on reading can only come from the extras.
    c.predecessors = {commit_id("0123456789abcdef0123456789abcdef0123456" + std::to_string(i))};
    written.push_back(backend->write_commit(c, {}));
    parent = written.back().id;
  }
  // The backend reads every commit back whole, while Git has none of the new objects and no keep
  // reference, and the table holds only the empty segment written when it was first read.
  const std::vector<std::string> before = segment_files();
  EXPECT_EQ(before.size(), 1u);
  for (const WrittenCommit& w : written) {
    EXPECT_EQ(backend->read_commit(w.id).predecessors, w.commit.predecessors);
    // `cat-file -e` reports by exit status whether an object exists, so a failure here means that
    // git does not have the commit yet.
    EXPECT_FALSE(repo.git_unchecked({"cat-file", "-e", w.id.hex()}).success());
  }
  EXPECT_FALSE(repo.git_unchecked({"cat-file", "-e", tree.hex()}).success());
  EXPECT_TRUE(repo.refs("refs/qv/keep/").empty());
  // The store's files as they are now: what a crash after the objects and keep references were
  // written, but before the entries were saved, leaves of it.
  const std::filesystem::path crashed = repo.dir() / "crashed-store";
  // The copy works as a store in another place because the store was set up with the repository's
  // full path, which is recorded as given and does not depend on where the store lies.
  std::filesystem::copy(store_dir, crashed, std::filesystem::copy_options::recursive);

  // Five objects go out here: one blob, one tree and three commits. That is few enough to be
  // written singly, so no pack may appear.
  backend->finish_writes();
  // A few objects are loose, as Git keeps a few, and so are a few keep references.
  EXPECT_NE(repo.git({"count-objects", "-v"}).find("\npacks: 0\n"), std::string::npos);
  for (const WrittenCommit& w : written) {
    EXPECT_EQ(trim_newline(repo.git({"rev-parse", "refs/qv/keep/" + w.id.hex()})), w.id.hex());
    EXPECT_TRUE(std::filesystem::is_regular_file(repo.git_dir() / "refs/qv/keep" / w.id.hex()));
  }
  // The three commits share one new segment: the table grows by one per finish_writes, not by one
  // per commit.
  EXPECT_EQ(segment_files().size(), before.size() + 1);
  backend->finish_writes();  // nothing left to write
  EXPECT_EQ(segment_files().size(), before.size() + 1);
  repo.expect_fsck_strict();
  const auto reloaded = git_backend_load(test_settings(), store_dir);
  for (const WrittenCommit& w : written) {
    EXPECT_EQ(reloaded->read_commit(w.id).predecessors, w.commit.predecessors);
  }
  // Without the entries the commits are imported from Git like any commit Git made, with the
  // change id of their header.
  const Commit imported = git_backend_load(test_settings(), crashed)->read_commit(parent);
  // The change id survives since the commit carries it in a header. Predecessors have no header,
  // so with the entries lost they are lost too.
  EXPECT_EQ(imported.change_id, written.back().commit.change_id);
  EXPECT_TRUE(imported.predecessors.empty());
}

// A transaction of many commits: its objects become one pack, and the keep references of its
// commits are added to packed-refs in one rewrite, beside the references already packed there.
TEST_F(GitBackendTest, ManyNewObjectsAreOnePackAndTheirKeepReferencesOnePackedFile) {
  // Prepares a packed-refs file that is harder to rewrite than a flat list. An annotated tag adds
  // a second line with the commit it points to, and that line must stay directly behind the tag's
  // own.
  const std::string tag_target = repo.commit_file("tagged\n");
  repo.git({"tag", "-a", "-m", "annotated", "v1", tag_target});
  // "refs/heads/" sorts before "refs/qv/" and "refs/tags/" after it, so the new keep references
  // have to be merged into the middle of the file and cannot simply be appended.
  repo.git({"update-ref", "refs/heads/zz", tag_target});
  repo.git({"pack-refs", "--all"});
  const std::string packed_before = testing::read_file(repo.git_dir() / "packed-refs");
  const std::string counted_before = repo.git({"count-objects", "-v"});
  // The first line of the output holds the number of loose objects. Keeping just that line lets
  // the test see that it does not change while the pack figures do.
  const std::string loose_before = counted_before.substr(0, counted_before.find('\n') + 1);

  std::vector<WrittenCommit> written;
  CommitId parent = backend->root_commit_id();
  // Comfortably above the number from which references are written in bulk, so that path is taken
  // and not the one with a file per reference.
  const std::size_t count = GitRepo::kManyRefs + 20;
  for (std::size_t i = 0; i < count; ++i) {
    // Every fifth content is large enough for the pack's other compressor.
    const std::string content = i % 5 == 0 ? std::string(5000 + i, 'x') : "c" + std::to_string(i);
    // Every round has its own content, either a run of 5000 + i letters or "c" and the number. No
    // blob or tree is shared, so each commit accounts for exactly three new objects.
    written.push_back(backend->write_commit(
        new_commit({parent}, file_tree(content), "c" + std::to_string(i)), {}));
    parent = written.back().id;
  }
  backend->finish_writes();

  const std::string counted = repo.git({"count-objects", "-v"});
  // Not one new loose object.
  EXPECT_TRUE(counted.starts_with(loose_before)) << counted;
  EXPECT_NE(counted.find("\npacks: 1\n"), std::string::npos) << counted;
  std::vector<std::filesystem::path> indexes;
  // A pack is built under a temporary name and then moved into place; a name still starting with
  // "tmp_" would mean that the last step was missed.
  for (const auto& e : std::filesystem::directory_iterator(repo.git_dir() / "objects/pack")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("tmp_")) << e.path();
    if (e.path().extension() == ".idx") indexes.push_back(e.path());
  }
  ASSERT_EQ(indexes.size(), 1u);
  // verify-pack checks the pack and sums up its objects. All 3 * count must be listed as "non
  // delta", which shows both that none is missing and that each is stored whole.
  const std::string verified = repo.git({"verify-pack", "-v", indexes.front().string()});
  EXPECT_NE(verified.find("non delta: " + std::to_string(3 * count) + " objects"),
            std::string::npos)
      << verified;
  repo.expect_fsck_strict();

  // The packed file keeps its header and what it held, the annotated tag's peeled line too.
  const std::string packed = testing::read_file(repo.git_dir() / "packed-refs");
  EXPECT_TRUE(packed.starts_with("# pack-refs with: peeled fully-peeled sorted \n")) << packed;
  // Skips the old header line, which is checked on its own above, and looks for each remaining
  // line unchanged in the new file.
  std::istringstream before_lines(packed_before.substr(packed_before.find('\n') + 1));
  for (std::string line; std::getline(before_lines, line);) {
    EXPECT_NE(packed.find(line + "\n"), std::string::npos) << line;
  }
  // The references went straight into the packed file. A directory here would mean that loose ones
  // had been written first.
  EXPECT_FALSE(std::filesystem::exists(repo.git_dir() / "refs/qv/keep"));
  // The starred field is what the tag points to, so this reads the peeled line back through git:
  // the tag object's id, then the commit's.
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(objectname) %(*objectname)", "refs/tags/v1"}),
            repo.rev_parse("v1") + " " + tag_target + "\n");
  std::string expected;
  // Ordering by id bytes is the same as ordering by hex name, which is the order for-each-ref
  // prints.
  std::vector<WrittenCommit> by_id = written;
  std::sort(by_id.begin(), by_id.end(),
            [](const WrittenCommit& a, const WrittenCommit& b) { return a.id < b.id; });
  for (const WrittenCommit& w : by_id) {
    expected += w.id.hex() + " refs/qv/keep/" + w.id.hex() + "\n";
  }
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(objectname) %(refname)", "refs/qv/keep/"}),
            expected);
  // Git checks that a file claiming order is in order; the store's own reader sees them too.
  EXPECT_EQ(repo.git_unchecked({"show-ref", "--verify", "refs/qv/keep/" + parent.hex()}).exit_code,
            0);
  // Opens the repository afresh, so the count comes from the file just written and not from
  // anything the backend remembers.
  EXPECT_EQ(GitRepo::open(repo.git_dir())->list_refs("refs/qv/keep/").size(), count);

  const auto reloaded = reload();
  for (const WrittenCommit& w : written) {
    EXPECT_EQ(reloaded->read_commit(w.id).description, w.commit.description);
  }
}

// More content than the backend holds is written out before the transaction ends.
TEST_F(GitBackendTest, HeldObjectsAreWrittenOutPastTheLimit) {
  const std::string small = file_tree("small\n").hex();
  // One small blob and its tree stay in memory, far below the limit, so git must not know them
  // yet.
  EXPECT_FALSE(repo.git_unchecked({"cat-file", "-e", small}).success());
  // This one blob has the size of the whole limit, and with what is held already the total is
  // above it. The write itself must then put everything out: the older small tree as well as the
  // large blob, though finish_writes is never called.
  StringReader reader(std::string(GitBackend::kHeldObjectBytesLimit, 'z'));
  const FileId large = backend->write_file(RepoPath(), reader);
  EXPECT_TRUE(repo.git_unchecked({"cat-file", "-e", large.hex()}).success());
  EXPECT_TRUE(repo.git_unchecked({"cat-file", "-e", small}).success());
}

// The extras table's head files deleted: its segments are still there, and every commit keeps
// the metadata Git cannot hold (an empty table would leave each of them imported afresh, without
// predecessors and with a derived change id).
TEST_F(GitBackendTest, ExtrasSurviveTheLossOfTheTablesHeadFiles) {
  const TreeId tree = file_tree("t\n");
  std::vector<WrittenCommit> written;
  CommitId parent = backend->root_commit_id();
  // One transaction per commit, so that the table has several segments.
  for (int i = 0; i < 4; ++i) {
    Commit c = new_commit({parent}, tree, "c" + std::to_string(i));
    // Each commit gets its own change id, 0x50 to 0x53 repeated, so an entry attached to the wrong
    // commit would be noticed.
    c.change_id = ChangeId(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(0x50 + i)));
    c.predecessors = {commit_id("0123456789abcdef0123456789abcdef0123456" + std::to_string(i))};
    written.push_back(backend->write_commit(c, {}));
    backend->finish_writes();
    parent = written.back().id;
  }
  const std::filesystem::path heads = store_dir / "extra" / "heads";
  // With no head file to delete the rest of the test would prove nothing, hence the fatal check.
  ASSERT_FALSE(std::filesystem::is_empty(heads));
  for (const auto& head : std::filesystem::directory_iterator(heads)) {
    std::filesystem::remove(head.path());
  }

  const auto reloaded = git_backend_load(test_settings(), store_dir);
  for (const WrittenCommit& w : written) {
    const Commit back = reloaded->read_commit(w.id);
    EXPECT_EQ(back.predecessors, w.commit.predecessors);
    EXPECT_EQ(back.change_id, w.commit.change_id);
  }
  // Reading has put a head file back, a single one that stands for all the segments found, so the
  // next load need not search for them again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(heads), {}), 1);
}

// Two backends on one store each write the same Git object with different predecessors. Within one
// backend the second writer would be moved to another id, but here each is unaware of the other
// until it saves, so the one that saves last must fail and not overwrite.
TEST_F(GitBackendTest, SavingFailsForACommitAnotherProcessSavedWithOtherExtras) {
  const TreeId tree = file_tree("t\n");
  Commit mine = new_commit({backend->root_commit_id()}, tree, "same");
  mine.predecessors = {commit_id("1111111111111111111111111111111111111111")};
  // Differs from `mine` in predecessors alone. Those are not part of the Git object, so both
  // writes arrive at one id.
  Commit theirs = mine;
  theirs.predecessors = {commit_id("2222222222222222222222222222222222222222")};
  const WrittenCommit written = backend->write_commit(mine, {});
  // The second backend is loaded, writes, saves and is destroyed inside this lambda, all while the
  // first still holds its own entry unsaved.
  const WrittenCommit other_written = [&] {
    const auto other = git_backend_load(test_settings(), store_dir);
    WrittenCommit w = other->write_commit(theirs, {});
    other->finish_writes();
    return w;
  }();
  // The same Git object: neither process saw the other's entry when it wrote.
  ASSERT_EQ(other_written.id, written.id);
  // The first to save has won. The entry held here contradicts the one in the table, and that is
  // noticed at this point.
  const BackendError e = backend_error([&] { backend->finish_writes(); });
  // The BackendError is a wrapper; the table's own error is carried inside it and has to be
  // fetched by type to tell a failed write from a failed read.
  const auto* held = dynamic_cast<const ExtraMetadataError*>(e.held());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->kind(), ExtraMetadataError::Kind::WriteMetadata);
  const std::string text = format_error_chain(e, " | ");
  EXPECT_NE(text.find(written.id.hex()), std::string::npos) << text;
  // The saved entry stays, and the failed one is not tried again.
  backend->finish_writes();
  // reload calls finish_writes once more on the live backend, which must not throw now that the
  // failed entry has been dropped. The predecessors read are those of the backend that saved
  // first.
  EXPECT_EQ(reload()->read_commit(written.id).predecessors, theirs.predecessors);
}

// A Git commit has room for one tree, so a conflicted commit keeps its term list in a header and
// points to a generated tree that holds every term as a directory. Through that tree git reaches
// the terms too, and its own collection does not prune them.
TEST_F(GitBackendTest, ConflictedTreesGetHeadersAndAConflictTree) {
  const TreeId base = file_tree("base\n");
  const TreeId left = file_tree("left\n");
  Commit c = new_commit({backend->root_commit_id()}, base, "conflict");
  // Terms alternate between side and base: `left` is side 0, `base` is base 0 and the empty tree
  // is side 1, as the directory names below show.
  c.root_tree = TermMerge<TreeId>::from_terms({left, base, backend->empty_tree_id()});
  c.conflict_labels = TermLabels::from_terms({"a", "b", "c"});
  const WrittenCommit written = backend->write_commit(c, {});
  backend->finish_writes();
  const std::string shown = repo.cat_file(written.id.hex());
  // Labels are one per line, and in a Git header every line after the first starts with a space,
  // hence "a\n b\n c". The trees stand on a single line in term order, and the change id follows.
  EXPECT_NE(shown.find("\nqv:conflict-labels a\n b\n c\nqv:trees " + left.hex() + " " + base.hex() +
                       " " + backend->empty_tree_id().hex() + "\nchange-id "),
            std::string::npos)
      << shown;
  // Asks git for the tree the commit really points to, which is the generated one and none of the
  // three terms.
  const std::string git_tree = trim_newline(repo.git({"rev-parse", written.id.hex() + "^{tree}"}));
  // The README's blob id is worked out from the text git returns, so this check fixes the layout
  // of the tree and leaves the wording free.
  EXPECT_EQ(repo.git({"ls-tree", git_tree}),
            "040000 tree " + base.hex() + "\t.qvconflict-base-0\n040000 tree " + left.hex() +
                "\t.qvconflict-side-0\n040000 tree " + backend->empty_tree_id().hex() +
                "\t.qvconflict-side-1\n100644 blob " +
                repo.blob_id(repo.cat_file(git_tree + ":README")) + "\tREADME\n");
  // Pins no more than the first 29 characters, so the explanation can be reworded after them.
  EXPECT_EQ(repo.cat_file(git_tree + ":README").substr(0, 29), "This commit was made by qv, h");
  const auto reloaded = reload();
  // The merged value must come back from the headers, with the order of terms intact; the
  // generated directories are never taken for the commit's content.
  for (auto* b : {backend.get(), reloaded.get()}) {
    const Commit back = b->read_commit(written.id);
    EXPECT_EQ(back.root_tree, c.root_tree);
    EXPECT_EQ(back.conflict_labels, c.conflict_labels);
  }
  // A resolved tree writes neither header.
  const WrittenCommit plain = backend->write_commit(new_commit({written.id}, base, "plain"), {});
  backend->finish_writes();
  EXPECT_EQ(repo.cat_file(plain.id.hex()).find("qv:"), std::string::npos);
  repo.expect_fsck_strict();
}

// Two records that differ only in what Git cannot store would share one id and one extras entry.
// The second to come gets another id by having its committer time lowered in steps of a second
// until the id is free.
TEST_F(GitBackendTest, ACommitOwnedByAnotherChangeMovesBackOneSecond) {
  const TreeId tree = file_tree("same\n");
  Commit a = new_commit({backend->root_commit_id()}, tree, "same");
  Commit b = a;
  b.predecessors = {commit_id("0123456789abcdef0123456789abcdef01234567")};
  const WrittenCommit wa = backend->write_commit(a, {});
  const WrittenCommit wb = backend->write_commit(b, {});
  EXPECT_NE(wa.id, wb.id);
  // One step is 1000 ms, as Git counts whole seconds: 1700000000000 becomes 1699999999000. The
  // caller must go on with the returned record, because its time is no longer the one passed in.
  EXPECT_EQ(wb.commit.committer.timestamp.timestamp, a.committer.timestamp.timestamp - 1000);
  // Writing the same record again is not a collision: `a` finds its own entry at the first id, and
  // `b` steps back once and finds its own there. No further ids are used up.
  EXPECT_EQ(backend->write_commit(a, {}).id, wa.id);
  EXPECT_EQ(backend->write_commit(b, {}).id, wb.id);
  EXPECT_EQ(reload()->read_commit(wb.id).predecessors, b.predecessors);

  // Without the change-id header, records differing only in change id collide the same way.
  open("git.write-change-id-header = false");
  // With the header on, a different change id alone would make a different object. With it off the
  // id leaves no trace in Git, so `c` meets the entry of `a` and has to step back.
  Commit c = a;
  c.change_id = ChangeId(std::vector<std::uint8_t>(16, 0x77));
  const WrittenCommit wc = backend->write_commit(a, {});
  const WrittenCommit wd = backend->write_commit(c, {});
  backend->finish_writes();
  EXPECT_EQ(repo.cat_file(wc.id.hex()).find("change-id"), std::string::npos);
  EXPECT_EQ(wd.commit.committer.timestamp.timestamp, a.committer.timestamp.timestamp - 1000);
  // Git has no record of this change id, so it can come only from the extras table.
  EXPECT_EQ(reload()->read_commit(wd.id).change_id, c.change_id);
  repo.expect_fsck_strict();
}

// Shows that the signature covers precisely the commit without its signature header, by recording
// the bytes given to the signer and letting git verify the finished object.
TEST_F(GitBackendTest, SignedCommitsVerifyWithGit) {
  testing::TempDir keys;
  const testing::SshKey key = testing::make_ssh_key(keys.path(), "some@example.com");
  std::vector<std::uint8_t> signed_bytes;
  // Keeps the bytes to be signed and pipes them to ssh-keygen. The "-n git" namespace is the one
  // git uses for SSH signatures; with another one verify-commit would reject the result.
  const SigningFn sign = [&](std::span<const std::uint8_t> data) {
    signed_bytes.assign(data.begin(), data.end());
    const std::string sig = testing::run_ok(
        keys.path(),
        {"ssh-keygen", "-q", "-Y", "sign", "-n", "git", "-f", key.private_key.string()},
        as_string_view(data));
    return std::vector<std::uint8_t>(sig.begin(), sig.end());
  };
  const WrittenCommit written = backend->write_commit(
      new_commit({backend->root_commit_id()}, file_tree("s\n"), "signed\n"), sign);
  ASSERT_TRUE(written.commit.secure_sig);
  // The record returned must expose the very bytes that were signed, so that a later check of the
  // signature can use them without building the object again.
  EXPECT_EQ(written.commit.secure_sig->data, signed_bytes);
  EXPECT_EQ(std::string(as_string_view(signed_bytes)).find("gpgsig"), std::string::npos);
  backend->finish_writes();
  // An SSH signature verifies only against a list of accepted keys, so the format and that file
  // are passed for this one command and no configuration is changed.
  repo.git({"-c", "gpg.format=ssh", "-c",
            "gpg.ssh.allowedSignersFile=" + key.allowed_signers.string(), "verify-commit",
            written.id.hex()});
  const Commit back = reload()->read_commit(written.id);
  ASSERT_TRUE(back.secure_sig);
  EXPECT_EQ(back.secure_sig->data, signed_bytes);
  EXPECT_EQ(back.secure_sig->sig, written.commit.secure_sig->sig);

  // The return type is spelled out because a body that does nothing but throw would be deduced as
  // returning void. The signer's own message must survive as the cause behind the write error.
  const SigningFn failing = [](std::span<const std::uint8_t>) -> std::vector<std::uint8_t> {
    throw Error("no key");
  };
  EXPECT_EQ(error_text([&] {
              backend->write_commit(new_commit({backend->root_commit_id()}, file_tree("t\n"), "x"),
                                    failing);
            }),
            "Could not write object of type commit | no key");
  repo.expect_fsck_strict();
}

// A commit carries a signature exactly when Git reads one in it: `git verify-commit` says nothing
// and fails for a commit without one, and complains about a signature it cannot use. A bare
// "gpgsig" line is no signature (a commit that has one must still be signed on push), and it
// stays in the data the signature would cover.
TEST_F(GitBackendTest, ACommitIsSignedWhenGitReadsASignatureInIt) {
  // With empty input this stores the empty tree, which gives the hand-written commits below an
  // object they can point to.
  const std::string tree =
      trim_newline(repo.git({"hash-object", "-w", "-t", "tree", "--stdin"}, ""));
  const std::string base = "tree " + tree + "\nauthor A <a@x> 1 +0000\ncommitter C <c@x> 2 +0000\n";
  struct Case {
    std::string headers;
    // The signature as read; nullopt for none.
    std::optional<std::string> sig;
  };
  // A signature begins with "gpgsig" and a space. "gpgsig" alone is not one, even with a
  // continuation line, and neither is "gpgsigx". "gpgsig " with nothing after it is one whose text
  // is empty, and in the last case the bare line is passed over and the second counts.
  const std::vector<Case> cases = {
      {"gpgsig\n", std::nullopt},      {"gpgsig\n continued\n", std::nullopt},
      {"gpgsigx y\n", std::nullopt},   {"gpgsig \n", ""},
      {"gpgsig garbage\n", "garbage"}, {"gpgsig\ngpgsig second\n", "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string raw = base + c.headers + "\nmsg\n";
    const CommitId id = commit_id(repo.write_object(raw, "commit"));
    // Verification fails in each case, since no signature here is genuine. What tells the cases
    // apart is the error output: silence when git saw no signature, a complaint when it saw one.
    const ProcessOutput verified = repo.git_unchecked({"verify-commit", id.hex()});
    EXPECT_FALSE(verified.success());
    EXPECT_EQ(!verified.stderr_data.empty(), c.sig.has_value()) << verified.stderr_data;
    const Commit read = backend->read_commit(id);
    ASSERT_EQ(read.secure_sig.has_value(), c.sig.has_value());
    if (!c.sig) continue;
    EXPECT_EQ(std::string(as_string_view(read.secure_sig->sig)), *c.sig);
    const std::string data(as_string_view(read.secure_sig->data));
    // The signed data must not contain the header that carries the signature, otherwise the
    // signature would have to cover itself.
    EXPECT_EQ(data.find("gpgsig " + *c.sig), std::string::npos) << data;
    // Exactly that one line is cut out: 15 bytes for "gpgsig garbage" and its newline, 14 for
    // "gpgsig second", with the bare line before it kept.
    EXPECT_EQ(data.size(), raw.size() - ("gpgsig " + *c.sig + "\n").size()) << data;
  }
}

// Separates two policies. A header that decides the commit's content must be right, or the whole
// commit is refused; a change id or a time that makes no sense is replaced by a derived value or
// by zero, so the commit can still be read.
TEST_F(GitBackendTest, DamagedCommitHeadersAreRefusedOrIgnored) {
  const std::string tree =
      trim_newline(repo.git({"hash-object", "-w", "-t", "tree", "--stdin"}, ""));
  const std::string t1 = repo.mktree({"100644 blob " + repo.write_object("1") + "\tf"});
  const std::string base = "tree " + tree + "\nauthor A <a@x> 1 +0000\ncommitter C <c@x> 2 +0000\n";
  // Puts the given headers after the committer line, where extra headers belong; the newline
  // before "msg" makes the empty line that ends them.
  const auto commit = [&](const std::string& headers) {
    return commit_id(repo.write_object(base + headers + "\nmsg", "commit"));
  };
  const std::string three = t1 + " " + tree + " " + t1;
  // Refused: never taken as a commit.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"qv:trees " + t1 + "\n", "Invalid qv:trees header"},
      {"qv:trees " + t1 + " " + tree + "\n", "Invalid qv:trees header"},
      {"qv:trees " + t1 + " " + tree + " " + t1.substr(0, 38) + "\n", "Invalid qv:trees header"},
      {"qv:trees " + three + " \n", "Invalid qv:trees header"},
      {"qv:trees " + three + "\nqv:conflict-labels a\n b\n c\n d\n e\n",
       "The conflict labels do not match the terms of the tree"},
      {"qv:conflict-labels a\n b\n c\n", "The conflict labels do not match the terms of the tree"},
      {"qv:trees " + three + "\nqv:conflict-labels a\n b\n", "Invalid qv:conflict-labels header"},
  };
  // One tree or two are refused, while three are accepted far enough to have their labels counted.
  // The others have an id of 38 digits, a space too many at the end, five labels for three trees,
  // and labels with no tree list, which leaves one term for three labels. Two labels are invalid
  // by themselves and so get the other message.
  for (const auto& [headers, cause] : refused) {
    const CommitId id = commit(headers);
    const BackendError e = backend_error([&] { backend->read_commit(id); });
    EXPECT_EQ(e.kind(), BackendError::Kind::ReadObject) << headers;
    EXPECT_EQ(error_text([&] { throw e; }),
              "Error when reading object " + id.hex() + " of type commit | " + cause);
  }
  // Author and committer are both required, so leaving one out is refused and not filled in.
  const CommitId no_author =
      commit_id(repo.write_object("tree " + tree + "\ncommitter C <c@x> 2 +0000\n\nm", "commit"));
  EXPECT_EQ(backend_error([&] { backend->read_commit(no_author); }).kind(),
            BackendError::Kind::ReadObject);

  // Ignored: the change id is derived instead.
  const std::string letters(32, 'k');
  // A change id is 32 letters for 16 bytes. The values tried have 31 letters, 30 letters followed
  // by two characters outside the alphabet, 34 letters, and 4.
  for (const std::string& value :
       {letters.substr(1), letters.substr(0, 30) + "00", letters + "kk", std::string("zzzz")}) {
    const CommitId id = commit("change-id " + value + "\n");
    EXPECT_EQ(backend->read_commit(id).change_id, derive_change_id(id)) << value;
  }
  // With two headers the first is taken. In this alphabet 'z' stands for the digit 0 and 'k' for
  // f, so 32 times 'z' gives 16 zero bytes.
  const CommitId first_counts =
      commit("change-id " + std::string(32, 'z') + "\nchange-id " + letters + "\n");
  EXPECT_EQ(backend->read_commit(first_counts).change_id,
            ChangeId(std::vector<std::uint8_t>(16, 0)));
  // Capitals are read like small letters: each pair "KK" is 0xff.
  const CommitId upper = commit("change-id " + std::string(32, 'K') + "\n");
  EXPECT_EQ(backend->read_commit(upper).change_id, ChangeId(std::vector<std::uint8_t>(16, 0xff)));
  // A time that does not parse reads as zero.
  const CommitId bad_time = commit_id(repo.write_object(
      "tree " + tree + "\nauthor A <a@x> soon +0000\ncommitter C <c@x> 2 +01\n\nm", "commit"));
  const Commit c = backend->read_commit(bad_time);
  EXPECT_EQ(c.author.timestamp, (Timestamp{0, 0}));
  // The second count, 2, would be fine, but the offset "+01" is too short. One bad part makes the
  // whole time zero, offset included.
  EXPECT_EQ(c.committer.timestamp, (Timestamp{0, 0}));
}

// The derived id must never change, or commits imported in different clones would get different
// change ids. It depends on nothing but the commit id, so it can be computed again at any time.
TEST(DeriveChangeIdTest, ReversesBytesFourToNineteenAndTheirBits) {
  // The result starts from the last byte: 0x13 is 00010011, which reversed is 11001000 or 0xc8,
  // and 0x12 becomes 0x48. The end is byte four, where 0x04 becomes 0x20.
  EXPECT_EQ(derive_change_id(commit_id("000102030405060708090a0b0c0d0e0f10111213")).hex(),
            "c8488808f070b030d0509010e060a020");
  // The first four bytes do not count.
  EXPECT_EQ(derive_change_id(commit_id("ffffffff0405060708090a0b0c0d0e0f10111213")),
            derive_change_id(commit_id("000102030405060708090a0b0c0d0e0f10111213")));
}

// Commits made by git have no extras entry. The first read of one imports it with all its
// ancestors in a single save, so reading on through the history costs no further imports.
TEST_F(GitBackendTest, GitCommitsAreImportedWhenFirstRead) {
  const std::vector<std::string> ids = repo.linear_history(5);
  ASSERT_EQ(ids.size(), 5u);
  auto log = std::make_shared<LogCapture>();
  ScopedLogSink sink(log);
  // Only the newest commit is asked for, which is enough to have the other four imported along
  // with it.
  const Commit head = backend->read_commit(commit_id(ids[4]));
  EXPECT_EQ(head.change_id, derive_change_id(commit_id(ids[4])));
  EXPECT_EQ(head.parents, std::vector<CommitId>{commit_id(ids[3])});
  // Git's seconds are held as milliseconds: the fifth commit is dated five minutes after the base,
  // at 1700000300 seconds, which makes 1700000300000.
  EXPECT_EQ(head.committer, (Signature{"Test User", "test@example.com",
                                       Timestamp{(1700000000 + 5 * 60) * 1000LL, 0}}));
  EXPECT_EQ(head.description, "commit 5\n");
  // Only the head gets a keep reference; the ancestors got entries in the same segment.
  EXPECT_EQ(repo.refs("refs/qv/keep/"), std::vector<std::string>{"refs/qv/keep/" + ids[4]});
  const std::size_t segments_after_import = segment_files().size();
  // The oldest commit is known by now, so this read adds no segment and, as the count further down
  // shows, no second "unimported" event.
  EXPECT_EQ(backend->read_commit(commit_id(ids[0])).parents,
            std::vector<CommitId>{backend->root_commit_id()});
  EXPECT_EQ(segment_files().size(), segments_after_import);
  std::size_t found = 0;
  for (const LogRecord& r : log->events("qv_lib::git_backend")) {
    found += r.message == "unimported Git commit found";
  }
  EXPECT_EQ(found, 1u);

  // Importing a known head again adds no entry but writes its reference again.
  const std::string other = repo.commit_file("other\n", {ids[4]});
  // Mixes a new commit with one that is known already but has no reference of its own. Both end up
  // with a keep reference, because callers name heads they want kept, whatever the table says.
  backend->import_head_commits(std::vector<CommitId>{commit_id(other), commit_id(ids[2])});
  std::vector<std::string> keep = {"refs/qv/keep/" + ids[2], "refs/qv/keep/" + ids[4],
                                   "refs/qv/keep/" + other};
  std::sort(keep.begin(), keep.end());
  EXPECT_EQ(repo.refs("refs/qv/keep/"), keep);
  const auto segments = segment_files();
  // Repeating the import must not grow the table, since it may be done every time the repository's
  // references are looked at.
  backend->import_head_commits(std::vector<CommitId>{commit_id(other)});
  EXPECT_EQ(segment_files(), segments);
  repo.expect_fsck_strict();
}

// A keep reference's lock file in place that is not a leftover of ours (core/leftover_files.h: a
// Git process may still be at work) is kept: the import fails naming what it was writing, the
// file, when to remove it and the command that does, and succeeds once that has run, as `git
// update-ref` does.
TEST_F(GitBackendTest, KeepReferenceLockFileInThePlaceIsReported) {
  const std::vector<std::string> ids = repo.linear_history(2);
  const std::filesystem::path lock = repo.git_dir() / ("refs/qv/keep/" + ids[1] + ".lock");
  // No keep reference has been written yet, so the directory for the lock has to be made by hand.
  std::filesystem::create_directories(lock.parent_path());
  testing::write_file(lock, "");
  const BackendError e = backend_error(
      [&] { backend->import_head_commits(std::vector<CommitId>{commit_id(ids[1])}); });
  EXPECT_EQ(e.kind(), BackendError::Kind::Other);
  const std::vector<std::string> chain = error_chain(e);
  // Fatal, because back() on an empty chain would be undefined.
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.back(),
            "Could not write the keep reference of 1 commit in " + repo.git_dir().string() +
                ": Cannot lock reference refs/qv/keep/" + ids[1] + ": the lock file " +
                lock.string() +
                " exists. Another Git process may be updating the reference, or be stopped (as "
                "Ctrl-Z stops it) while it does; if none is running, one that was killed left the "
                "file behind: remove it to continue (`rm -- " +
                shell_word(lock.string()) + "`)");
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_TRUE(repo.refs("refs/qv/keep/").empty());

  // The command, pasted as printed.
  const std::size_t open = chain.back().find('`');
  // The command is the one part of the message in backquotes, so the first and the last of them
  // enclose it.
  const std::size_t close = chain.back().rfind('`');
  ProcessSpec bash;
  // Going through a real shell checks the quoting of the path as well; a path that needs quotes
  // would otherwise break for the user who pastes it.
  bash.argv = {"bash", "-c", chain.back().substr(open + 1, close - open - 1)};
  ASSERT_TRUE(run_process(bash).success());
  EXPECT_FALSE(std::filesystem::exists(lock));
  // The same backend is used again, so the failed attempt must not have left behind a state that
  // makes it skip or refuse this commit.
  backend->import_head_commits(std::vector<CommitId>{commit_id(ids[1])});
  EXPECT_EQ(repo.refs("refs/qv/keep/"), std::vector<std::string>{"refs/qv/keep/" + ids[1]});
  repo.expect_fsck_strict();
}

// An import with nothing to import must leave no mark on disk. The root commit counts as nothing,
// since it has no Git object that a reference could keep.
TEST_F(GitBackendTest, ImportingNothingTouchesNothing) {
  backend->import_head_commits({});
  backend->import_head_commits(std::vector<CommitId>{backend->root_commit_id()});
  // Even the first look into the table would write an empty segment, so finding none shows that
  // the table was not opened.
  EXPECT_TRUE(segment_files().empty());
  EXPECT_TRUE(repo.refs("refs/").empty());
  EXPECT_FALSE(std::filesystem::exists(store_dir / "extra" / "lock"));
}

// A shallow clone names commits whose parents were not fetched. The import must stop there and not
// fail on the gap, whereas a commit that is missing without being listed makes the whole import
// fail.
TEST_F(GitBackendTest, ImportStopsAtShallowCommitsAndFailsWholeOnAMissingCommit) {
  const std::vector<std::string> ids = repo.linear_history(4);
  // Git's own list of such commits, one id per line. It cuts the history between the second commit
  // and the first.
  testing::write_file(repo.git_dir() / "shallow", ids[1] + "\n");
  // The store is opened anew so that nothing read before the list was written can play a part.
  open();
  backend->import_head_commits(std::vector<CommitId>{commit_id(ids[3])});
  // The Git object of this commit names a parent, but at a shallow boundary the record gets the
  // root commit in its place.
  EXPECT_EQ(backend->read_commit(commit_id(ids[1])).parents,
            std::vector<CommitId>{backend->root_commit_id()});
  // ids[0] was never reached: reading it imports it on the spot.
  auto log = std::make_shared<LogCapture>();
  ScopedLogSink sink(log);
  backend->read_commit(commit_id(ids[0]));
  EXPECT_EQ(log->events("qv_lib::git_backend").size(), 2u);  // found, then the import's count

  const auto segments = segment_files();
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  // The missing id is known from the first lookup, before a keep reference is written; a reference
  // to an object that does not exist would make the repository fail fsck.
  const BackendError e = backend_error(
      [&] { backend->import_head_commits(std::vector<CommitId>{commit_id(missing)}); });
  EXPECT_EQ(e.kind(), BackendError::Kind::ObjectNotFound);
  EXPECT_EQ(segment_files(), segments);
  EXPECT_TRUE(repo.refs("refs/qv/keep/" + missing).empty());

  // A commit whose parent is missing fails the whole import: nothing of it is saved.
  const std::string orphan =
      repo.write_object("tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent " + missing +
                            "\nauthor A <a@x> 1 +0000\ncommitter A <a@x> 1 +0000\n\nm",
                        "commit");
  // Here the walk finds the commit and then fails on its parent. Entries are saved after the whole
  // walk, so the good commit is not saved either.
  EXPECT_EQ(backend_error([&] { backend->read_commit(commit_id(orphan)); }).kind(),
            BackendError::Kind::ObjectNotFound);
  // A saved half would be taken as fully imported next time, and the gap in its ancestry would go
  // unnoticed.
  EXPECT_EQ(segment_files(), segments);
}

// A shallow list that cannot be read fails the import and is not remembered: once mended, the
// next import reads it.
TEST_F(GitBackendTest, UnreadableShallowListIsReadAgainNextTime) {
  const std::vector<std::string> ids = repo.linear_history(3);
  // Content that is no commit id makes the list unreadable. Guessing that there is no boundary
  // could record wrong parents for good, so the import fails.
  testing::write_file(repo.git_dir() / "shallow", "not an id\n");
  open();
  const BackendError e = backend_error(
      [&] { backend->import_head_commits(std::vector<CommitId>{commit_id(ids[2])}); });
  EXPECT_EQ(e.kind(), BackendError::Kind::Other);
  testing::write_file(repo.git_dir() / "shallow", ids[1] + "\n");
  // The backend is deliberately not reopened: success here shows that the earlier failure was not
  // stored as the answer.
  backend->import_head_commits(std::vector<CommitId>{commit_id(ids[2])});
  EXPECT_EQ(backend->read_commit(commit_id(ids[1])).parents,
            std::vector<CommitId>{backend->root_commit_id()});
}

// Without a readable table the backend cannot tell whether a commit has extras, so reading,
// writing and importing must all fail. Carrying on as if the table were empty would give commits
// new change ids.
TEST_F(GitBackendTest, TableFailuresAreReportedAsMetadataErrors) {
  const TreeId tree = file_tree("x\n");
  const WrittenCommit written =
      backend->write_commit(new_commit({backend->root_commit_id()}, tree, "a"), {});
  backend->finish_writes();
  // The files keep their names and lose their content, so they are still found as segments and
  // fail when they are read.
  for (const std::string& segment : segment_files()) {
    testing::write_file(store_dir / "extra" / segment, "damaged");
  }
  // Loading succeeds in spite of the damage, since the table is first read when a call needs it.
  const auto damaged = reload();
  // The calls are kept as closures and run one after another on the same backend, so each must
  // report the failure anew and not rely on a half-loaded table.
  const std::vector<std::function<void()>> calls = {
      [&] { damaged->read_commit(written.id); },
      [&] { damaged->write_commit(new_commit({backend->root_commit_id()}, tree, "b"), {}); },
      [&] { damaged->import_head_commits(std::vector<CommitId>{written.id}); },
  };
  for (const auto& call : calls) {
    const BackendError e = backend_error(call);
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    // The wrapped error tells that reading was at fault, even for the write, which looks into the
    // table before it stores anything.
    const auto* held = dynamic_cast<const ExtraMetadataError*>(e.held());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->kind(), ExtraMetadataError::Kind::ReadMetadata);
    EXPECT_EQ(e.message(), "Failed to read non-git metadata");
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

using testing::GitRepoFixture;

// The store owns its repository in this set-up: "git_target" holds a path relative to the store,
// so the directory can be moved as a whole.
TEST(GitBackendSetupTest, InternalRepositoryIsBareInsideTheStore) {
  testing::TempDir dir;
  const auto store = dir / "store";
  std::filesystem::create_directory(store);
  auto backend = git_backend_init_internal_repo(test_settings(), store);
  // The whole content is compared, so there is no newline at the end; loading takes the file's
  // text literally as a path.
  EXPECT_EQ(testing::read_file(store / "git_target"), "git");
  EXPECT_EQ(testing::run_git(dir.path(), {"--git-dir=" + (store / "git").string(), "rev-parse",
                                          "--is-bare-repository"}),
            "true\n");
  EXPECT_TRUE(std::filesystem::is_directory(store / "extra" / "heads"));
  EXPECT_EQ(backend->git_repo_path(), std::filesystem::canonical(store / "git"));
  // The first backend is closed before loading, so the second depends on nothing but the files.
  backend.reset();
  EXPECT_NE(git_backend_load(test_settings(), store), nullptr);
  // Never set up over an existing store or repository.
  EXPECT_EQ(
      error_text([&] { git_backend_init_internal_repo(test_settings(), store); }).substr(0, 37),
      "Failed to initialize git repository |");
}

// The repository lies in the workspace directory, where git itself finds it, and the store refers
// to it by the relative path it was given.
TEST(GitBackendSetupTest, ColocatedRepositoryRecordsTheRootAsPassed) {
  testing::TempDir dir;
  const auto store = dir / "ws" / ".qv" / "repo" / "store";
  std::filesystem::create_directories(store);
  // Counted from the store, the three steps up lead to repo, .qv and then ws, the directory that
  // gets the .git.
  auto backend = git_backend_init_colocated_repo(test_settings(), store, "../../..");
  EXPECT_EQ(testing::read_file(store / "git_target"), "../../../.git");
  EXPECT_EQ(backend->git_repo_path(), std::filesystem::canonical(dir / "ws" / ".git"));
  EXPECT_EQ(testing::run_git(dir / "ws", {"rev-parse", "--show-toplevel"}),
            std::filesystem::canonical(dir / "ws").string() + "\n");
  backend.reset();
  EXPECT_NE(git_backend_load(test_settings(), store), nullptr);

  // A workspace that holds .git already is refused before the store is touched.
  const auto store2 = dir / "ws" / "store2";
  std::filesystem::create_directories(store2);
  // Returns the kind of the error, or Config when nothing was thrown. Config is not the kind
  // expected below, so a call that succeeds fails the test.
  const auto error = [&] {
    try {
      git_backend_init_colocated_repo(test_settings(), store2, "..");
    } catch (const GitBackendInitError& e) {
      return e.kind();
    }
    return GitBackendInitError::Kind::Config;
  }();
  EXPECT_EQ(error, GitBackendInitError::Kind::InitRepository);
  // The refusal comes before anything is written, so the same directory can be used for another
  // attempt.
  EXPECT_TRUE(std::filesystem::is_empty(store2));
}

// A .git can be a file that names the real repository, as linked worktrees have it. The store
// records the path to that file, and opening it follows the link.
TEST(GitBackendSetupTest, ExternalRepositoryThroughAGitFile) {
  GitRepoFixture repo;
  const auto linked = repo.dir() / "linked";
  testing::write_file(linked / ".git", "gitdir: " + repo.git_dir().string() + "\n");
  const auto store = repo.dir() / "store";
  std::filesystem::create_directory(store);
  auto backend = git_backend_init_external_repo(test_settings(), store, "../linked/.git");
  EXPECT_EQ(testing::read_file(store / "git_target"), "../linked/.git");
  // Resolves the directory part and leaves the last name ".git" alone, so the path still points at
  // the file and not at the repository behind it.
  EXPECT_EQ(canonicalize_git_repo_path(store / "../linked/.git"),
            std::filesystem::canonical(linked) / ".git");
  backend.reset();
  auto loaded = git_backend_load(test_settings(), store);
  // After opening, the backend reports the repository the file led to.
  EXPECT_EQ(loaded->git_repo_path(), std::filesystem::canonical(repo.git_dir()));

  // An absolute path is recorded as given.
  const auto store2 = repo.dir() / "store2";
  std::filesystem::create_directory(store2);
  git_backend_init_external_repo(test_settings(), store2, repo.git_dir());
  EXPECT_EQ(testing::read_file(store2 / "git_target"), repo.git_dir().string());
}

// Each way of failing must give a message with its own first part, so a user can tell a lost
// target file from a bad path, a path to something else or a bad setting.
TEST(GitBackendSetupTest, SetUpAndLoadingErrors) {
  GitRepoFixture repo;
  const auto store = repo.dir() / "store";
  std::filesystem::create_directory(store);
  const auto target = store / "git_target";
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string settings;
    std::string expected;
  };
  const std::string key = "git.write-change-id-header";
  // The cases share one target file, and each one's `prepare` puts it into the state it needs, so
  // none depends on the case before. A trailing newline is taken as part of the path, and the last
  // case has a good target, which leaves the setting as the sole reason to fail.
  const Case cases[] = {
      {"missing target", [&] { std::filesystem::remove(target); }, "",
       "Cannot access " + target.string() + " | No such file or directory"},
      {"not UTF-8", [&] { testing::write_file(target, "\xff"); }, "",
       "Failed to decode git repository path | Invalid UTF-8 sequence"},
      {"line end kept", [&] { testing::write_file(target, repo.git_dir().string() + "\n"); }, "",
       "Cannot access " + (repo.git_dir().string() + "\n") + " | No such file or directory"},
      {"not a repository", [&] { testing::write_file(target, repo.dir().string()); }, "",
       "Failed to open git repository | "},
      {"bad setting", [&] { testing::write_file(target, repo.git_dir().string()); },
       key + " = \"yes\"", "Invalid type or value for " + key},
  };
  for (const Case& c : cases) {
    c.prepare();
    const std::string text =
        error_text([&] { git_backend_load(test_settings(c.settings), store); });
    // Compared as a prefix, since the rest of some messages comes from the libraries below and may
    // change with them.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.what << ": " << text;
  }

  // Set-up: a bad setting, and a store that exists already.
  const auto fresh = repo.dir() / "fresh";
  std::filesystem::create_directory(fresh);
  // 29 is the length of the fixed text around the key: 26 characters before it and 3 for the bar
  // and its spaces.
  EXPECT_EQ(error_text([&] {
              git_backend_init_external_repo(test_settings(key + " = 1"), fresh, repo.git_dir());
            }).substr(0, 29 + key.size()),
            "Invalid type or value for " + key + " | ");
  // An "extra" directory marks a store that exists already. Setting up over it would mix the
  // entries of two stores, so it is refused.
  std::filesystem::create_directory(store / "extra");
  EXPECT_EQ(
      error_text([&] { git_backend_init_external_repo(test_settings(), store, repo.git_dir()); }),
      "Cannot access " + (store / "extra").string() + " | File exists");
  EXPECT_EQ(error_text([&] {
              git_backend_init_external_repo(test_settings(), fresh, repo.dir() / "nowhere");
            }),
            "Cannot access " + (fresh / repo.dir() / "nowhere").string() +
                " | No such file or directory");
  // Succeeds in the same directory in which two set-ups have just been refused, so neither of them
  // left an "extra" directory behind. The setting also reaches the backend as false.
  auto settings_off =
      git_backend_init_external_repo(test_settings(key + " = false"), fresh, repo.git_dir());
  EXPECT_FALSE(settings_off->write_change_id_header());
}

// The Git format records no copies, so they are found by comparing the trees of two commits. Both
// commits here come straight from git.
TEST_F(GitBackendTest, CopyRecordsComeFromRenameDetection) {
  const std::string text = "line one\nline two\nline three\nline four\n";
  const std::string blob = repo.write_object(text);
  const std::string link = repo.write_object("target");
  const std::string before =
      repo.mktree({"100644 blob " + blob + "\told.txt", "120000 blob " + link + "\tlink"});
  const std::string after =
      repo.mktree({"100644 blob " + blob + "\tnew.txt", "120000 blob " + link + "\tlink2"});
  const CommitId root = commit_id(repo.commit_tree(before, {}, "before"));
  const CommitId head = commit_id(repo.commit_tree(after, {root.hex()}, "after"));
  // A null path list means that no filter is applied.
  const std::vector<CopyRecordItem> items = backend->copy_records(nullptr, root, head);
  // A file and a symlink were both renamed with their content unchanged, yet there is one record:
  // the symlink is not reported as a copy.
  ASSERT_EQ(items.size(), 1u);
  const CopyRecord* record = std::get_if<CopyRecord>(&items[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, (CopyRecord{repo_path_from_internal_string("new.txt"), head,
                                 repo_path_from_internal_string("old.txt"),
                                 FileId(*full_hex_decode(blob)), root}));
  // The filter applies to the path a file has now, so naming just the old path selects nothing.
  const std::vector<RepoPath> only_source = {repo_path_from_internal_string("old.txt")};
  EXPECT_TRUE(backend->copy_records(&only_source, root, head).empty());
  // Comparing a commit with itself finds no change and so no record, without being an error.
  EXPECT_TRUE(backend->copy_records(nullptr, head, head).empty());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Garbage collection asks the index only for its heads.
class HeadsOnlyIndex : public IndexQueries {
 public:
  // Every query here ends in unused(), so a collection that begins to ask the index for something
  // more stops with a clear error and does not work on an invented answer. The heads themselves
  // are left to the subclasses.
  std::size_t shortest_unique_prefix_length(const CommitId&) const override { unused(); }
  IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix&) const override { unused(); }
  bool contains_commit(const CommitId&) const override { unused(); }
  bool is_ancestor_of(const CommitId&, const CommitId&) const override { unused(); }
  std::vector<CommitId> common_ancestor_heads(std::span<const CommitId>,
                                              std::span<const CommitId>) const override {
    unused();
  }
  std::vector<CommitId> heads_of(std::span<const CommitId>) const override { unused(); }
  std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId&) const override {
    unused();
  }
  std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression&,
                                             std::shared_ptr<Store>) const override {
    unused();
  }

 private:
  // Being marked as never returning is what lets the overrides above have no return statement
  // although they promise a value.
  [[noreturn]] static void unused() { throw std::logic_error("not asked by garbage collection"); }
};

// Serves a fixed list of heads. Each call makes a new iterator with its own copy of the list, so
// the iterator stays valid on its own and one index could be collected with repeatedly.
class FakeHeads final : public HeadsOnlyIndex {
 public:
  explicit FakeHeads(std::vector<CommitId> heads) : heads_(std::move(heads)) {}
  std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override {
    // Hands out the ids in the order given and then nullopt for good, as `pos` never moves past
    // the end.
    struct It final : CommitIdIterator {
      std::vector<CommitId> ids;
      std::size_t pos = 0;
      std::optional<CommitId> next() override {
        if (pos == ids.size()) return std::nullopt;
        return ids[pos++];
      }
      // Lower and upper bound are the same, because the number of ids left is known exactly.
      std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override {
        return {ids.size() - pos, ids.size() - pos};
      }
    };
    auto it = std::make_unique<It>();
    it->ids = heads_;
    return it;
  }

 private:
  std::vector<CommitId> heads_;
};

// Adds what the collection tests need: commits that are already in Git with their keep reference,
// and two times that put everything made in the test clearly on one side of the age limit.
class GitBackendGcTest : public GitBackendTest {
 protected:
  // A commit written and finished, as its transaction would.
  CommitId write(std::vector<CommitId> parents, const std::string& content) {
    // `content` serves both as the file's content and as the description, so commits with
    // different content never share an object and can be recognized when read back.
    CommitId id =
        backend->write_commit(new_commit(std::move(parents), file_tree(content), content), {}).id;
    backend->finish_writes();
    return id;
  }
  std::string keep(const CommitId& id) const { return "refs/qv/keep/" + id.hex(); }
  // Asks git and not the backend, which might still remember an object that has been pruned.
  bool has_object(const CommitId& id) const {
    return repo.git_unchecked({"cat-file", "-e", id.hex()}).success();
  }

  // Passed as keep_newer, this makes everything in the test old enough to be collected. The hour
  // keeps clear of coarse file times.
  const std::chrono::system_clock::time_point future =
      std::chrono::system_clock::now() + std::chrono::hours(1);
  // Passed as keep_newer, this protects everything the test has just made, unless its time is set
  // back on purpose.
  const std::chrono::system_clock::time_point past =
      std::chrono::system_clock::now() - std::chrono::hours(1);
};

TEST_F(GitBackendGcTest, KeepsExactlyTheHeadsReferencesAndLetsGitPrune) {
  // `b` is built on `a`, while `c` stands alone. With `b` as the one head, `a` lives on as its
  // ancestor and `c` has nothing left to hold it.
  const CommitId a = write({backend->root_commit_id()}, "a\n");
  const CommitId b = write({a}, "b\n");
  const CommitId c = write({backend->root_commit_id()}, "c\n");
  // A reference whose name does not match its target goes, and a good one is written instead.
  repo.git({"update-ref", "refs/qv/keep/" + std::string(40, 'e'), b.hex()});

  // Loose references newer than keep_newer stay.
  backend->gc(FakeHeads({b, backend->root_commit_id()}), past);
  std::vector<std::string> all = {keep(a), keep(b), keep(c),
                                  "refs/qv/keep/" + std::string(40, 'e')};
  // The head `b` had a reference already and the root commit gets none, so the list is just what
  // was there before.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(repo.refs("refs/qv/keep/"), all);

  // Now everything is old enough. The reference of `a` goes too, although `a` is still needed: the
  // reference of `b` is enough to keep all its ancestors.
  backend->gc(FakeHeads({b}), future);
  EXPECT_EQ(repo.refs("refs/qv/keep/"), std::vector<std::string>{keep(b)});
  // git's own prune has run by now. `a` is reached through `b`, and `c`, which lost its only
  // reference, is gone.
  EXPECT_TRUE(has_object(a));
  EXPECT_TRUE(has_object(b));
  EXPECT_FALSE(has_object(c));
  repo.expect_fsck_strict();
  // The backend still reads what it kept, after git gc packed the objects and references.
  EXPECT_EQ(backend->read_commit(b).parents, std::vector<CommitId>{a});
  // The extras table must still serve `a`, which no longer has a reference of its own.
  EXPECT_EQ(reload()->read_commit(a).description, "a\n");

  // Packed references go whatever keep_newer says; with no heads none is written.
  backend->gc(FakeHeads({}), past);
  EXPECT_TRUE(repo.refs("refs/qv/keep/").empty());
  repo.expect_fsck_strict();
}

// What our killed writers leave (made here, marked as they mark their files and held by nobody,
// their times set back as `touch -d` does) goes where a later write meets it and in garbage
// collection; what is younger than an hour, a whole pack, anything newer than keep_newer, and
// every file of those names without our writers' mark (Git's, which a stopped Git may still
// move into place) stay. A lock in the way that is not ours to remove fails the write, naming
// the file and the command that removes it.
TEST_F(GitBackendGcTest, LeftoversOfKilledWritersGoWhereAWriteMeetsThemAndInGc) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using testing::set_file_age;
  namespace fs = std::filesystem;
  const CommitId a = write({backend->root_commit_id()}, "a\n");
  const fs::path pack_dir = repo.git_dir() / "objects/pack";
  const fs::path keep_dir = repo.git_dir() / "refs/qv/keep";
  // Ours (marked) unless `gits`.
  const auto make = [](const fs::path& path, std::chrono::system_clock::duration age,
                       bool gits = false) {
    testing::write_file(path, "left\n");
    // The mark is what tells a file of the backend's writers from one of git's with the same kind
    // of name, and without it age does not matter.
    if (!gits) testing::mark_as_killed_writers(path);
    // The age is set last, because writing the file gives it the current time.
    set_file_age(path, age);
  };
  // A whole pack, old: Git's, and kept.
  repo.git({"repack", "-a", "-d", "-q"});
  // These files are made older than the limit on purpose: age alone would condemn them, so they
  // survive only because they form a complete pack.
  std::vector<fs::path> whole;
  for (const auto& e : fs::directory_iterator(pack_dir)) {
    whole.push_back(e.path());
    set_file_age(e.path(), hours(3));
  }
  ASSERT_FALSE(whole.empty());
  // A .pack without its .idx is what remains when a writer stops between the two; git cannot use
  // it. The two names tell the marked one from the unmarked one.
  const std::string orphan = "pack-" + std::string(40, 'f');
  const std::string gits_orphan = "pack-" + std::string(40, 'e');
  // The limit lies at one hour, so two hours is old enough to go and five minutes is not. Each
  // place has its old files, and the pack and reference directories each have a young one beside
  // them that must stay.
  make(pack_dir / "tmp_pack_Abc123", hours(2));
  make(pack_dir / "tmp_idx_Abc123", hours(2));
  make(pack_dir / (orphan + ".pack"), hours(2));
  make(pack_dir / "tmp_pack_Young1", minutes(5));
  make(keep_dir / (a.hex() + ".lock"), hours(2));
  make(keep_dir / (std::string(40, '1') + ".lock"), hours(2));
  make(keep_dir / (std::string(40, '2') + ".lock"), minutes(5));
  make(store_dir / "extra" / ".tmpAbc123", hours(2));
  // All of these are two hours old but unmarked. The order matters, since the end of the test
  // picks the reference lock and the extras file by their positions 3 and 4.
  const std::vector<fs::path> gits = {
      pack_dir / "tmp_pack_Git123", pack_dir / "tmp_idx_Git123", pack_dir / (gits_orphan + ".pack"),
      keep_dir / (std::string(40, '4') + ".lock"), store_dir / "extra" / ".tmpGit123"};
  for (const fs::path& path : gits) make(path, hours(2), true);

  // Writing a's keep reference again meets its lock: the lock and the other old one of ours go.
  backend->import_head_commits(std::vector<CommitId>{a});
  // Removing the lock in the way lets the write go on, and the sweep it starts covers the whole
  // directory, so the other old lock goes as well while the young one stays.
  EXPECT_FALSE(fs::exists(keep_dir / (a.hex() + ".lock")));
  EXPECT_FALSE(fs::exists(keep_dir / (std::string(40, '1') + ".lock")));
  EXPECT_TRUE(fs::exists(keep_dir / (std::string(40, '2') + ".lock")));
  EXPECT_EQ(repo.rev_parse(keep(a)), a.hex());
  // A young lock in the way is a live writer's, an unmarked one Git's however old: the write
  // fails, naming it and how to remove it.
  for (const bool young : {true, false}) {
    SCOPED_TRACE(young ? "young" : "Git's");
    const fs::path lock = keep_dir / (a.hex() + ".lock");
    // Each round fails one of the two conditions: the young lock is marked but five minutes old,
    // the other is two hours old but has no mark. Either alone must be enough to leave it.
    make(lock, young ? minutes(5) : hours(2), !young);
    EXPECT_EQ(error_text([&] { backend->import_head_commits(std::vector<CommitId>{a}); }),
              "Could not write the keep reference of 1 commit in " + repo.git_dir().string() +
                  ": Cannot lock reference " + keep(a) + ": the lock file " + lock.string() +
                  " exists. Another Git process may be updating the reference, or be stopped (as "
                  "Ctrl-Z stops it) while it does; if none is running, one that was killed left "
                  "the file behind: remove it to continue (`rm -- " +
                  shell_word(lock.string()) + "`)");
    EXPECT_TRUE(fs::exists(lock));
    // Cleared by hand, or it would block the next round and the writes that follow.
    fs::remove(lock);
  }

  // The first pack written sweeps the pack directory.
  CommitId parent = a;
  // Each round adds a blob, a tree and a commit, so this many rounds go well past the number of
  // objects written singly, and finish_writes has to make a pack.
  for (std::size_t i = 0; i < GitRepo::kLooseObjectLimit; ++i) {
    parent =
        backend->write_commit(new_commit({parent}, file_tree("p" + std::to_string(i)), "p"), {}).id;
  }
  backend->finish_writes();
  // Both old temporary files of the pack writer are gone. The young one, checked below, may belong
  // to a writer that is still at work.
  for (const char* gone : {"tmp_pack_Abc123", "tmp_idx_Abc123"})
    EXPECT_FALSE(fs::exists(pack_dir / gone)) << gone;
  EXPECT_FALSE(fs::exists(pack_dir / (orphan + ".pack")));
  EXPECT_TRUE(fs::exists(pack_dir / "tmp_pack_Young1"));
  // A wrong removal here would lose stored objects, so every file of the complete pack is checked
  // by name.
  for (const fs::path& path : whole) EXPECT_TRUE(fs::exists(path)) << path;
  for (const fs::path& path : gits) EXPECT_TRUE(fs::exists(path)) << path;
  repo.expect_fsck_strict();

  // Garbage collection: nothing newer than keep_newer goes, then what is an hour old.
  backend->gc(FakeHeads({parent}), std::chrono::system_clock::now() - hours(3));
  // The file is two hours old and keep_newer lies three hours back, so it counts as newer and
  // stays, although it is past the one-hour limit. The next collection, with keep_newer an hour
  // back, takes it.
  EXPECT_TRUE(fs::exists(store_dir / "extra" / ".tmpAbc123"));
  // Made at this point because the earlier import has already swept this directory; it shows that
  // the collection sweeps the reference locks by itself.
  make(keep_dir / (std::string(40, '3') + ".lock"), hours(2));
  backend->gc(FakeHeads({parent}), past);
  EXPECT_FALSE(fs::exists(store_dir / "extra" / ".tmpAbc123"));
  EXPECT_FALSE(fs::exists(keep_dir / (std::string(40, '3') + ".lock")));
  EXPECT_TRUE(fs::exists(keep_dir / (std::string(40, '2') + ".lock")));
  EXPECT_TRUE(fs::exists(pack_dir / "tmp_pack_Young1"));
  // Git's own `gc` prunes its temporary files and stray packs in the pack directory by its own
  // rule; the others are left to Git.
  for (const fs::path& path : {gits[3], gits[4]}) EXPECT_TRUE(fs::exists(path)) << path;
  repo.expect_fsck_strict();
  EXPECT_EQ(reload()->read_commit(parent).description, "p");
}

// Keep references packed by Git go in one rewrite of packed-refs (the Git library would rewrite
// it once for each). A "packed-refs.lock" in the way that our killed writer left (marked, held by
// nobody, old) is removed; Git's however old, and ours while young or held, are not: the
// collection fails, naming the file and the command that removes it, which works as printed.
TEST_F(GitBackendGcTest, PackedReferencesGoInOneRewriteAndALeftPackedRefsLockIsRemoved) {
  namespace fs = std::filesystem;
  using std::chrono::hours;
  using std::chrono::minutes;
  const CommitId a = write({backend->root_commit_id()}, "a\n");
  const CommitId b = write({a}, "b\n");
  // Names that no head needs, packed and loose, beside those of a and b.
  std::string packed_input, loose_input;
  // The numbers interleave: odd ones from 1 to 299 are to be packed, even ones from 2 to 300 stay
  // loose. They are padded to 40 digits to look like commit ids, but none is the id of its target.
  // With those of `a` and `b` that makes 302.
  for (int i = 0; i < 150; ++i) {
    packed_input += fmt::format("create refs/qv/keep/{:040x} {}\n", 2 * i + 1, b.hex());
    loose_input += fmt::format("create refs/qv/keep/{:040x} {}\n", 2 * i + 2, a.hex());
  }
  repo.git({"update-ref", "--stdin"}, packed_input);
  // Packs what exists at this moment, the references of `a` and `b` among them. The second batch
  // is created afterwards and therefore stays loose.
  repo.git({"pack-refs", "--all"});
  repo.git({"update-ref", "--stdin"}, loose_input);
  ASSERT_EQ(repo.refs("refs/qv/keep/").size(), 302u);

  const fs::path lock = repo.git_dir() / "packed-refs.lock";
  // Expected in full, because the message is all a user has to go by when the collection is
  // blocked.
  const std::string in_the_way =
      "failed to lock file '" + lock.string() +
      "' for writing: the file exists. Another Git process may be writing it, or be stopped (as "
      "Ctrl-Z stops it) while it does; if none is running, one that was killed left it behind: "
      "remove it to continue (`rm -- " +
      shell_word(lock.string()) + "`)";
  // A lock may be removed only if it carries the mark, is old enough and is held by nobody.
  struct Case {
    const char* name;
    bool ours;
    std::chrono::system_clock::duration age;
    bool held;
  };
  // Each case fails exactly one of the three conditions and meets the other two, so dropping any
  // one of the checks in the backend would make its case fail.
  for (const Case& c :
       {Case{"Git's", false, hours(2), false}, Case{"ours, young", true, minutes(5), false},
        Case{"ours, held", true, hours(2), true}}) {
    SCOPED_TRACE(c.name);
    testing::write_file(lock, "");
    if (c.ours) testing::mark_as_killed_writers(lock);
    testing::set_file_age(lock, c.age);
    // Its writer's hold, as another process's: another description of the file.
    const File holder = File::open_read(lock);
    // A flock belongs to the opened file and not to the process, so this hold also stands in the
    // way of the backend in the same process. LOCK_NB makes a hold that cannot be had fail at once
    // and not hang the test.
    if (c.held) {
      ASSERT_EQ(flock_retrying(holder.fd(), LOCK_EX | LOCK_NB), 0);
    }
    const std::string refused = error_text([&] { backend->gc(FakeHeads({b}), future); });
    EXPECT_EQ(refused, in_the_way);
    EXPECT_TRUE(fs::exists(lock));
    // The command, pasted as printed.
    const std::size_t open = refused.find('`');
    // The first and the last backquote enclose the command, as in the message about a reference
    // lock.
    const std::size_t close = refused.rfind('`');
    // Without a command both searches return npos and are equal; stopping here avoids running an
    // unrelated piece of the message in a shell.
    ASSERT_NE(open, close);
    ProcessSpec bash;
    bash.argv = {"bash", "-c", refused.substr(open + 1, close - open - 1)};
    // Works in the held case too, since a flock does not keep a file from being unlinked.
    ASSERT_TRUE(run_process(bash).success());
    EXPECT_FALSE(fs::exists(lock));
  }
  // Ours, its writer killed.
  testing::write_file(lock, "");
  testing::mark_as_killed_writers(lock);
  testing::set_file_age(lock, hours(2));
  // Marked, old and held by nobody, the lock is now removed and the collection runs through. Of
  // the 302 references the one of `b` remains, and `a` stays readable as its parent.
  backend->gc(FakeHeads({b}), future);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(repo.refs("refs/qv/keep/"), std::vector<std::string>{keep(b)});
  repo.expect_fsck_strict();
  EXPECT_EQ(reload()->read_commit(b).parents, std::vector<CommitId>{a});
}

// Walks through the points at which a collection can fail: a reference it cannot judge, git ending
// with an error, git not starting, and an index that cannot list its heads.
TEST_F(GitBackendGcTest, FailuresOfTheCollection) {
  const CommitId a = write({backend->root_commit_id()}, "a\n");
  // A symbolic reference follows another one and has no commit of its own, so it cannot be
  // compared with the heads. Nothing in the backend makes one here; git is used to plant it.
  repo.git({"symbolic-ref", "refs/qv/keep/sym", keep(a)});
  EXPECT_EQ(error_text([&] { backend->gc(FakeHeads({}), future); }),
            "Symbolic no-gc ref found: refs/qv/keep/sym");
  // With no heads and a time in the future both references would otherwise have gone, so finding
  // two shows that the refusal comes before any removal.
  EXPECT_EQ(repo.refs("refs/qv/keep/").size(), 2u);
  repo.git({"symbolic-ref", "--delete", "refs/qv/keep/sym"});

  // The command line, its directory and exit status, through a stand-in for git.
  const auto script = repo.dir() / "fake-git";
  // Writes its working directory and arguments to a file beside itself, then ends with 128, so one
  // run shows both how git is called and how its failure is reported.
  testing::write_file(script, "#!/bin/sh\necho \"$PWD|$*\" > \"$0.log\"\nexit 128\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The store is made anew with this setting, while the repository and the commit `a` in it
  // remain.
  open("git.executable-path = \"" + script.string() + "\"");
  const std::string failed = error_text([&] {
    backend->gc(FakeHeads({a}), std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  });
  EXPECT_EQ(failed, "git gc command exited with an error: exit code: 128");
  // git is started inside the repository, hence "--git-dir=.". The time given was five seconds
  // before 1970, and the prune date comes out as @0 instead of a negative number.
  EXPECT_EQ(
      testing::read_file(repo.dir() / "fake-git.log"),
      std::filesystem::canonical(repo.git_dir()).string() + "|--git-dir=. gc --prune=@0 +0000\n");

  // A program that does not exist is a different failure from one that ran and reported an error,
  // and it has its own message, with the cause held inside.
  open("git.executable-path = \"" + (repo.dir() / "no-such-git").string() + "\"");
  const BackendError e = backend_error([&] { backend->gc(FakeHeads({}), future); });
  EXPECT_EQ(e.message(), "Failed to run git gc command");
  ASSERT_NE(dynamic_cast<const GitGcError*>(e.held()), nullptr);
  // The references were collected before git was started.
  EXPECT_TRUE(repo.refs("refs/qv/keep/").empty());

  // The index's own error must reach the caller with its message unchanged, as a BackendError of
  // kind Other, and not be hidden behind a text about git.
  struct Failing final : HeadsOnlyIndex {
    std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override {
      throw Error("This index cannot list its heads");
    }
  };
  const BackendError failing = backend_error([&] { backend->gc(Failing(), future); });
  EXPECT_EQ(failing.kind(), BackendError::Kind::Other);
  EXPECT_EQ(failing.message(), "This index cannot list its heads");
}

}  // namespace
}  // namespace qv
