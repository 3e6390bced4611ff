/*
 * Runs SimpleBackend against a real temporary directory and checks both what its calls return and
 * which files they leave there. Each fixture test starts with a freshly initialised store, so
 * directory counts begin from what init writes. The round-trip tests write records and read them
 * back, and compare file names with digests from the b2sum program or with decoded messages. The
 * damage tests go the other way: they put bytes directly under an object's name and then read
 * through the backend. The remaining tests cover refused input, missing objects and racing
 * writers.
 */
#include "qv/store/simple_backend.h"

#include <gtest/gtest.h>

#include <thread>

#include "qv/proto/simple_store.h"
#include "qv/store/signing/signing_error.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::run_ok;
using qv::testing::TempDir;
using qv::testing::write_file;

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

// The BLAKE2b-512 digest of a file, by b2sum.
std::string b2sum(const fs::path& file) {
  // b2sum prints the digest first and the file name after it. The digest is 64 bytes, so the first
  // 128 hex characters are the digest alone.
  return run_ok(file.parent_path(), {"b2sum", file.string()}).substr(0, 128);
}

std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives entries in no specified order, so without sorting the comparisons
  // with fixed lists could fail at random.
  std::sort(out.begin(), out.end());
  return out;
}

// Truncating a file in place is slow on some file systems; a new file is not.
void replace_file(const fs::path& path, std::string_view content) {
  // remove only returns false when there is no such file, so this also works for a path that has
  // not been written yet, as in DamagedTreesGiveErrors.
  fs::remove(path);
  write_file(path, content);
}

std::string read_all(ByteReader& reader) {
  std::string out;
  // Each chunk is a view, so it is copied into the result inside the callback instead of being
  // kept.
  copy_async_reader_blocking(reader, [&](std::string_view chunk) { out += chunk; });
  return out;
}

Signature person(std::string name) {
  // The first timestamp field needs more than 32 bits and the second is negative, so a round trip
  // fails if storage narrows the one or drops the sign of the other.
  return Signature{std::move(name), "p@example.com", Timestamp{1700000000123, -210}};
}

class SimpleBackendTest : public ::testing::Test {
 protected:
  // init runs in the constructor and writes the empty tree, so every test begins with one file in
  // trees and none in commits.
  SimpleBackendTest() : backend(SimpleBackend::init(dir.path())) {}

  // Gives the path where the store keeps an object, which is the kind's directory and then the id
  // in hex. Tests use it both to inspect stored bytes and to plant their own.
  fs::path object(std::string_view kind, const std::string& hex) { return dir / kind / hex; }

  // Builds a commit that the backend accepts as it stands: one parent, a one-term tree, no labels
  // and a change id of 16 bytes, the length the backend reports. Everything but the description is
  // fixed, so equal descriptions give equal ids. ConcurrentWritesOfOneObject relies on that, and
  // the refusal tests spoil one part of this commit at a time.
  Commit commit_on_root(std::string description) {
    Commit c;
    c.parents = {backend->root_commit_id()};
    c.root_tree = TermMerge<TreeId>::resolved(backend->empty_tree_id());
    c.conflict_labels = no_conflict_labels();
    c.change_id = ChangeId(std::vector<std::uint8_t>(16, 0xab));
    c.description = std::move(description);
    c.author = person("Author");
    c.committer = person("Committer");
    return c;
  }

  // Must stay declared before the backend: members are initialised in this order and the backend's
  // initialiser uses dir.path(). Destruction runs in reverse, so the backend goes before its
  // directory.
  TempDir dir;
  std::unique_ptr<SimpleBackend> backend;
};

// The empty tree id is the digest of eight zero bytes (the content hash of a tree with no
// entries), and init stores that tree.
TEST_F(SimpleBackendTest, InitLaysOutTheStore) {
  // This listing has to come before the next step, which puts an extra file into the same
  // directory.
  EXPECT_EQ(dir_names(dir.path()),
            (std::vector<std::string>{"commits", "conflicts", "files", "symlinks", "trees"}));
  write_file(dir / "eight-zeros", std::string(8, '\0'));
  // The digest comes from an outside program, so the constant is checked independently of the
  // backend's own hashing.
  EXPECT_EQ(b2sum(dir / "eight-zeros"), SimpleBackend::kEmptyTreeHex);
  EXPECT_EQ(backend->empty_tree_id().hex(), SimpleBackend::kEmptyTreeHex);
  EXPECT_EQ(dir_names(dir / "trees"),
            std::vector<std::string>{std::string(SimpleBackend::kEmptyTreeHex)});
  EXPECT_TRUE(backend->read_tree(RepoPath(), backend->empty_tree_id()).empty());

  EXPECT_EQ(backend->name(), "Simple");
  // Ids are counted in bytes here and in hex digits below: 64 bytes make 128 digits and 16 bytes
  // make 32.
  EXPECT_EQ(backend->commit_id_byte_len(), 64u);
  EXPECT_EQ(backend->change_id_byte_len(), 16u);
  EXPECT_EQ(backend->root_commit_id().hex(), std::string(128, '0'));
  EXPECT_EQ(backend->root_change_id().hex(), std::string(32, '0'));
  EXPECT_EQ(backend->concurrency_limit(), 1u);
  EXPECT_EQ(backend->debug_string(), "SimpleBackend { path: \"" + dir.path().string() +
                                         "\", root_commit_id: CommitId(\"" + std::string(128, '0') +
                                         "\"), root_change_id: ChangeId(\"" + std::string(32, '0') +
                                         "\"), empty_tree_id: TreeId(\"" +
                                         std::string(SimpleBackend::kEmptyTreeHex) + "\") }");

  // A second init over it fails; load touches nothing.
  EXPECT_THROW(SimpleBackend::init(dir.path()), BackendInitError);
  // The directory does not exist, yet load returns a backend that holds the path. A wrong path is
  // therefore not reported at this point.
  EXPECT_EQ(SimpleBackend::load(dir / "nowhere")->path(), dir / "nowhere");
}

TEST_F(SimpleBackendTest, RootCommitIsBuiltNotStored) {
  // Nothing has been written to commits, so this read can succeed only if the backend makes the
  // record itself. The check at the end of the test confirms that reading did not store it either.
  const Commit root = backend->read_commit(backend->root_commit_id());
  EXPECT_EQ(root, build_root_commit(backend->root_change_id(), backend->empty_tree_id()));
  EXPECT_TRUE(root.parents.empty());
  EXPECT_EQ(root.author, (Signature{"", "", Timestamp{0, 0}}));
  EXPECT_TRUE(fs::is_empty(dir / "commits"));
}

// File and symlink ids are the digests of their bytes (b2sum of the stored files); the same bytes
// as file and as symlink get the same id in different directories; writing twice keeps one file.
TEST_F(SimpleBackendTest, FilesAndSymlinks) {
  // The contents are empty, a short line, and 40001 bytes ending in a NUL. The last byte would be
  // lost if any step treated the content as a C string.
  for (const std::string& content :
       {std::string(), std::string("hello\n"), std::string(40000, 'x') + std::string(1, '\0')}) {
    StringReader reader(content);
    const FileId id = backend->write_file(p("a/f"), reader);
    // The first write has consumed its reader, so the second needs a new one over the same
    // content. It also uses another path, which shows that the path does not enter the id.
    StringReader again(content);
    EXPECT_EQ(backend->write_file(p("elsewhere"), again), id);
    // Hashing the stored file gives its own name, so the file holds the bare content with no
    // header around it.
    EXPECT_EQ(b2sum(object("files", id.hex())), id.hex());
    EXPECT_EQ(read_all(*backend->read_file(p("a/f"), id)), content);

    const SymlinkId link = backend->write_symlink(p("l"), content);
    EXPECT_EQ(link.hex(), id.hex());
    EXPECT_EQ(read_file(object("symlinks", link.hex())), content);
    EXPECT_EQ(backend->read_symlink(p("l"), link), content);
  }
  // Each of the three contents was written twice as a file, so three names here mean the second
  // writes added nothing.
  EXPECT_EQ(dir_names(dir / "files").size(), 3u);
  EXPECT_EQ(dir_names(dir / "symlinks").size(), 3u);
  // No temporary file is left behind.
  for (const std::string& name : dir_names(dir.path())) EXPECT_FALSE(name.starts_with(".tmp"));
}

TEST_F(SimpleBackendTest, TreesRoundTrip) {
  // from_sorted_entries needs the entries already in name order, and the order is by byte: "B"
  // (0x42) comes before "a" (0x61), "a" before the longer names it begins, and "a.txt" before "a0"
  // because '.' (0x2e) is below '0' (0x30). An entry added here must keep to that.
  std::vector<TreeEntry> entries;
  entries.push_back({repo_path_component_new("B"),
                     TreeValue::Symlink{SymlinkId(std::vector<std::uint8_t>(64, 2))}});
  entries.push_back({repo_path_component_new("a"), TreeValue::Tree{backend->empty_tree_id()}});
  // The two file entries differ in both the flag and the copy id, set in one and unset in the
  // other, so a field lost in storage shows up as a difference.
  entries.push_back({repo_path_component_new("a.txt"),
                     TreeValue::File{FileId(std::vector<std::uint8_t>(64, 1)), true,
                                     CopyId(std::vector<std::uint8_t>{9, 9})}});
  entries.push_back({repo_path_component_new("a0"),
                     TreeValue::File{FileId(std::vector<std::uint8_t>(64, 3)), false, CopyId()}});
  const Tree tree = Tree::from_sorted_entries(std::move(entries));
  const TreeId id = backend->write_tree(p("d"), tree);
  // The same tree written for another directory must get the same id, since the directory is not
  // part of the record.
  EXPECT_EQ(backend->write_tree(RepoPath(), tree), id);
  EXPECT_EQ(backend->read_tree(p("other"), id), tree);
  // One file is the empty tree from init and the other is this tree, which was written twice.
  EXPECT_EQ(dir_names(dir / "trees").size(), 2u);
}

TEST_F(SimpleBackendTest, CommitsRoundTrip) {
  Commit c = commit_on_root("message\n");
  c.predecessors = {CommitId(std::vector<std::uint8_t>(64, 5))};
  // Three different terms make a swap or a dropped term visible. No objects with these ids exist,
  // so the write must not depend on finding them.
  c.root_tree = TermMerge<TreeId>::from_terms({TreeId(std::vector<std::uint8_t>(64, 1)),
                                               TreeId(std::vector<std::uint8_t>(64, 2)),
                                               TreeId(std::vector<std::uint8_t>(64, 3))});
  // The empty middle label has to survive, because a label belongs to a tree term by position.
  c.conflict_labels = TermLabels::from_terms({"left", "", "right"});
  const WrittenCommit written = backend->write_commit(c, SigningFn());
  EXPECT_EQ(written.commit, c);
  EXPECT_FALSE(written.commit.secure_sig);
  EXPECT_EQ(backend->read_commit(written.id), c);
  EXPECT_EQ(backend->write_commit(c, SigningFn()).id, written.id);
  // The commit was written twice, so a single name shows that the second write ended at the same
  // file.
  EXPECT_EQ(dir_names(dir / "commits"), std::vector<std::string>{written.id.hex()});

  // What is stored: every tree term, labels only for a conflicted tree.
  auto stored = [&](const CommitId& id) {
    // Decodes the file directly instead of going through read_commit, so the checks see the stored
    // message and not what reading rebuilds from it.
    return proto::decode<proto::simple_store::Commit>(read_file(object("commits", id.hex())));
  };
  EXPECT_EQ(stored(written.id).root_tree.size(), 3u);
  EXPECT_EQ(stored(written.id).conflict_labels, (std::vector<std::string>{"left", "", "right"}));
  Commit plain = commit_on_root("plain");
  const proto::simple_store::Commit plain_message = stored(backend->write_commit(plain, {}).id);
  EXPECT_EQ(plain_message.root_tree.size(), 1u);
  EXPECT_TRUE(plain_message.conflict_labels.empty());
  EXPECT_FALSE(plain_message.secure_sig);
}

TEST_F(SimpleBackendTest, SignedCommitsCarryWhatWasSigned) {
  std::vector<std::uint8_t> given;
  SigningFn sign = [&](std::span<const std::uint8_t> data) {
    // The span is only a view of the caller's bytes, so they are copied for comparison after the
    // call.
    given.assign(data.begin(), data.end());
    return std::vector<std::uint8_t>{'s', 'i', 'g'};
  };
  const Commit c = commit_on_root("signed");
  const WrittenCommit written = backend->write_commit(c, sign);
  ASSERT_TRUE(written.commit.secure_sig);
  EXPECT_EQ(written.commit.secure_sig->data, given);
  EXPECT_EQ(written.commit.secure_sig->sig, (std::vector<std::uint8_t>{'s', 'i', 'g'}));
  // The signed bytes are the stored form without the signature.
  const std::string unsigned_form = proto::encode(proto::decode<proto::simple_store::Commit>(
      read_file(object("commits", backend->write_commit(c, {}).id.hex()))));
  // The right side comes from the same commit written without a signing function, decoded and
  // encoded again. A verifier can thus rebuild the signed bytes from a record by leaving out the
  // signature.
  EXPECT_EQ(given, std::vector<std::uint8_t>(unsigned_form.begin(), unsigned_form.end()));
  const Commit read = backend->read_commit(written.id);
  EXPECT_EQ(read, written.commit);
  // The signature is part of the id.
  EXPECT_NE(written.id, backend->write_commit(c, {}).id);

  // A signing failure fails the write and stores nothing.
  const std::size_t before = dir_names(dir / "commits").size();
  // The return type must be spelled out: a body that only throws is deduced as returning void,
  // which does not fit a signing function.
  SigningFn failing = [](std::span<const std::uint8_t>) -> std::vector<std::uint8_t> {
    throw SigningError::backend(std::make_exception_ptr(Error("no key")));
  };
  try {
    backend->write_commit(commit_on_root("x"), failing);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    // The message stays general; the inner text "no key" does not appear in it.
    EXPECT_EQ(e.message(), "Signing error");
  }
  EXPECT_EQ(dir_names(dir / "commits").size(), before);
}

TEST_F(SimpleBackendTest, RefusedWrites) {
  Commit orphan = commit_on_root("o");
  // At this level a commit without parents is an ordinary error that can be caught.
  // Store::write_commit asserts on the same input before it gets to the backend.
  orphan.parents.clear();
  try {
    backend->write_commit(orphan, {});
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    EXPECT_EQ(e.message(), "Cannot write a commit with no parents");
  }
  struct CopyCase {
    std::string name;
    std::function<void()> call;
  };
  for (const CopyCase& c : std::vector<CopyCase>{
           {"read_copy", [&] { backend->read_copy(CopyId()); }},
           {"write_copy", [&] { backend->write_copy(CopyHistory{}); }},
           {"get_related_copies", [&] { backend->get_related_copies(CopyId()); }}}) {
    try {
      c.call();
      // ADD_FAILURE records the failure and lets the loop go on to the next case, while FAIL would
      // leave the test.
      ADD_FAILURE() << c.name;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::Unsupported) << c.name;
      EXPECT_EQ(e.message(), "The simple backend doesn't support copies") << c.name;
    }
  }
  EXPECT_TRUE(
      backend->copy_records(nullptr, backend->root_commit_id(), backend->root_commit_id()).empty());
}

// The stored messages keep texts as protobuf strings, which reading takes only as UTF-8, and
// reading refuses labels that do not match the tree's terms: such records are not written.
TEST_F(SimpleBackendTest, RecordsReadingWouldRefuseAreNotWritten) {
  // 0xc3 starts a two-byte UTF-8 sequence and the string ends right after it, so the text is
  // invalid only in its last byte.
  const std::string bad = "caf\xc3";
  struct Case {
    std::string name;
    std::function<void(Commit&)> edit;
  };
  const std::vector<Case> cases = {
      {"description", [&](Commit& c) { c.description = bad; }},
      {"author name", [&](Commit& c) { c.author.name = bad; }},
      {"committer e-mail address", [&](Commit& c) { c.committer.email = bad; }},
      {"label",
       [&](Commit& c) {
         // The tree gets three terms so that the three labels match in number, which leaves the
         // broken text in the second label as the only reason to refuse.
         c.root_tree = TermMerge<TreeId>::from_terms(
             {backend->empty_tree_id(), backend->empty_tree_id(), backend->empty_tree_id()});
         c.conflict_labels = TermLabels::from_terms({"a", bad, "c"});
       }},
      {"label count",
       [&](Commit& c) {
         // The tree still has one term here, so three well-formed labels are refused for their
         // number alone.
         c.conflict_labels = TermLabels::from_terms({"a", "b", "c"});
       }},
  };
  for (const Case& c : cases) {
    Commit commit = commit_on_root("fine");
    c.edit(commit);
    try {
      backend->write_commit(commit, {});
      ADD_FAILURE() << c.name;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::WriteObject) << c.name;
      EXPECT_EQ(e.message(), "Could not write object of type commit") << c.name;
    }
  }
  // Init stores no commit, so an empty directory shows that none of the refused writes got as far
  // as a file.
  EXPECT_TRUE(dir_names(dir / "commits").empty());

  const std::size_t trees = dir_names(dir / "trees").size();
  std::vector<TreeEntry> entries;
  entries.push_back({RepoPathComponent(bad), TreeValue::Tree{backend->empty_tree_id()}});
  try {
    backend->write_tree(RepoPath(), Tree::from_sorted_entries(std::move(entries)));
    ADD_FAILURE() << "tree written";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::WriteObject);
    EXPECT_EQ(e.message(), "Could not write object of type tree");
  }
  EXPECT_EQ(dir_names(dir / "trees").size(), trees);
}

// Covers misuse by the caller, which ends the process instead of throwing. EXPECT_DEATH runs its
// statement in a child process and matches the text against its error output, so this test carries
// on afterwards. Googletest runs suites whose names end in DeathTest before the others, ahead of
// tests that start threads.
TEST(SimpleBackendDeathTest, ProgrammingErrorsStop) {
  TempDir dir;
  auto backend = SimpleBackend::init(dir.path());
  Commit signed_commit;
  signed_commit.parents = {backend->root_commit_id()};
  // A signature may only come from the signing function, so a record that already carries one is a
  // caller's error. Store::write_commit clears the field before it calls the backend.
  signed_commit.secure_sig = SecureSig{};
  EXPECT_DEATH(backend->write_commit(signed_commit, {}), "commit.secure_sig was set");
  std::vector<TreeEntry> entries;
  entries.push_back({repo_path_component_new("m"), TreeValue::GitSubmodule{CommitId()}});
  EXPECT_DEATH(backend->write_tree(RepoPath(), Tree::from_sorted_entries(std::move(entries))),
               "cannot store git submodules");
}

// A missing object names its type and id; an id of any other length names no file.
TEST_F(SimpleBackendTest, MissingObjects) {
  struct Case {
    std::string type;
    std::function<void()> read;
    std::string hash;
  };
  // This id has the right length but no object: 64 bytes of 0x77 are 128 times the digit 7 in hex.
  const std::vector<std::uint8_t> absent(64, 0x77);
  const std::string absent_hex(128, '7');
  const std::vector<Case> cases = {
      {"commit", [&] { backend->read_commit(CommitId(absent)); }, absent_hex},
      {"tree", [&] { backend->read_tree(RepoPath(), TreeId(absent)); }, absent_hex},
      {"file", [&] { backend->read_file(p("f"), FileId(absent)); }, absent_hex},
      {"symlink", [&] { backend->read_symlink(p("l"), SymlinkId(absent)); }, absent_hex},
      {"commit",
       [&] {
         // Two bytes print as "0102". An id of the wrong length is reported as a missing object,
         // in the same words as a well-formed one, and not as a separate kind of error.
         backend->read_commit(CommitId(std::vector<std::uint8_t>{1, 2}));
       },
       "0102"},
      {"tree", [&] { backend->read_tree(RepoPath(), TreeId()); }, ""},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.type;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::ObjectNotFound) << c.type << " " << c.hash;
      EXPECT_EQ(e.message(), "Object " + c.hash + " of type " + c.type + " not found");
    }
  }
}

// Whatever a stored commit or tree file holds, reading it gives an error or a valid record: cut at
// every length, with bytes flipped, or with content no writer makes.
TEST_F(SimpleBackendTest, DamagedObjectsGiveErrors) {
  Commit c = commit_on_root("a commit whose file is cut at every length");
  c.root_tree = TermMerge<TreeId>::from_terms({TreeId(std::vector<std::uint8_t>(64, 1)),
                                               TreeId(std::vector<std::uint8_t>(64, 2)),
                                               TreeId(std::vector<std::uint8_t>(64, 3))});
  c.conflict_labels = TermLabels::from_terms({"a", "b", "c"});
  const CommitId id =
      backend
          ->write_commit(
              c, [](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{'s'}; })
          .id;
  // The rest of the test swaps the content under this one name and keeps reading the same id.
  const fs::path file = object("commits", id.hex());
  const std::string whole = read_file(file);
  int errors = 0;
  // Only BackendError is caught, so any other exception fails the test. A cut may also fall where
  // the rest still decodes, which is why errors are counted instead of demanded for each length.
  for (std::size_t len = 0; len < whole.size(); ++len) {
    replace_file(file, whole.substr(0, len));
    try {
      backend->read_commit(id);
    } catch (const BackendError&) {
      ++errors;
    }
    // Flips bits 0, 3 and 6 in turn (masks 1, 8 and 64) of the byte at offset len, each time
    // starting from the whole content. The first byte is left out.
    for (std::size_t bit = 0; bit < 8 && len > 0; bit += 3) {
      std::string flipped = whole;
      flipped[len] = static_cast<char>(flipped[len] ^ (1 << bit));
      replace_file(file, flipped);
      try {
        backend->read_commit(id);
      } catch (const BackendError&) {
      }
    }
  }
  // Makes sure the loop did reach the error path; without this the test would pass even if every
  // cut were accepted.
  EXPECT_GT(errors, 0);

  // Content that decodes but cannot be a record.
  namespace m = proto::simple_store;
  struct CommitCase {
    std::string name;
    m::Commit message;
    std::string cause;
  };
  // A message that reads without error: one parent and one tree id, both of full length. Every
  // case below changes one part of it, so the expected cause can only come from that change.
  m::Commit base;
  base.parents = {std::string(64, '\1')};
  base.root_tree = {std::string(64, '\2')};
  m::Commit even = base;
  even.root_tree.push_back(std::string(64, '\3'));
  m::Commit none = base;
  none.root_tree.clear();
  m::Commit labels = base;
  labels.root_tree = {std::string(64, '\2'), std::string(64, '\3'), std::string(64, '\4')};
  // Five is an odd number, so it is refused only because it differs from the three tree ids. The
  // next case covers an even number.
  labels.conflict_labels = {"x", "y", "z", "w", "v"};
  m::Commit even_labels = labels;
  even_labels.conflict_labels = {"x", "y"};
  for (const CommitCase& k : std::vector<CommitCase>{
           {"even tree ids", even, "Invalid number of tree ids 2"},
           {"no tree id", none, "Invalid number of tree ids 0"},
           {"labels for other trees", labels, "Invalid number of conflict labels 5 for 3 tree ids"},
           {"even labels", even_labels, "Invalid number of conflict labels 2 for 3 tree ids"}}) {
    replace_file(file, proto::encode(k.message));
    try {
      backend->read_commit(id);
      ADD_FAILURE() << k.name;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::ReadObject) << k.name;
      // Has to be an ASSERT, since the next line dereferences the cause.
      ASSERT_NE(e.cause(), nullptr) << k.name;
      EXPECT_EQ(error_message(*e.cause()), k.cause) << k.name;
    }
  }
  // A lone label is no label; a message that is not one is Other with the decoder's text.
  m::Commit lone = base;
  // One label for a one-term tree is accepted but read back as no labels, so the record equals one
  // stored without any.
  lone.conflict_labels = {"only"};
  replace_file(file, proto::encode(lone));
  EXPECT_EQ(backend->read_commit(id).conflict_labels, no_conflict_labels());
  // In protobuf 0x0a opens a length-delimited field 1, and 0xff is the start of a length whose
  // continuation bit announces another byte. The input ends there, so decoding itself fails,
  // before any of the record checks above.
  replace_file(file, std::string("\x0a\xff", 2));
  try {
    backend->read_commit(id);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Other);
    EXPECT_TRUE(e.message().starts_with("failed to decode Protobuf message")) << e.message();
  }
}

TEST_F(SimpleBackendTest, DamagedTreesGiveErrors) {
  namespace m = proto::simple_store;
  // The value is optional so that an entry with no value at all can be built, which the first case
  // needs.
  auto entry = [](std::string name, std::optional<m::TreeValue> value) {
    return m::Tree::Entry{std::move(name), std::move(value)};
  };
  m::TreeValue file;
  // A valid file value, so that the cases about names have nothing else wrong with them.
  file.value.emplace<m::TreeValue::kFile>(m::TreeValue::File{std::string(64, '\1'), false, ""});
  // No write produced this id. The test places its own messages under the name, and the content
  // need not hash to it.
  const TreeId id(std::vector<std::uint8_t>(64, 0x55));
  const fs::path path = object("trees", id.hex());
  struct Case {
    std::string name;
    m::Tree tree;
    std::string cause;
  };
  // An entry can lack a value in two ways, with the field absent or present with no alternative
  // chosen, and both must give the same cause.
  for (const Case& k : std::vector<Case>{
           {"no value", m::Tree{{entry("a", std::nullopt)}}, "Tree entry \"a\" has no value"},
           {"no alternative", m::Tree{{entry("a", m::TreeValue{})}},
            "Tree entry \"a\" has no value"},
           {"empty name", m::Tree{{entry("", file)}}, "Invalid tree entry name \"\""},
           {"slash", m::Tree{{entry("a/b", file)}}, "Invalid tree entry name \"a/b\""},
           {"twice", m::Tree{{entry("a", file), entry("a", file)}}, "Tree has an entry name twice"},
       }) {
    replace_file(path, proto::encode(k.tree));
    try {
      backend->read_tree(RepoPath(), id);
      ADD_FAILURE() << k.name;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::ReadObject) << k.name;
      EXPECT_EQ(e.message(), "Error when reading object " + id.hex() + " of type tree");
      ASSERT_NE(e.cause(), nullptr) << k.name;
      EXPECT_EQ(error_message(*e.cause()), k.cause) << k.name;
    }
  }
  // Entries stored out of order are read in name order.
  replace_file(path, proto::encode(m::Tree{{entry("b", file), entry("a", file)}}));
  const Tree read = backend->read_tree(RepoPath(), id);
  // An ASSERT, because the next line indexes into the entries.
  ASSERT_EQ(read.entries().size(), 2u);
  EXPECT_EQ(read.entries()[0].name.as_string(), "a");

  // A symlink target that is not UTF-8, and a file whose content cannot be read after opening.
  const SymlinkId link(std::vector<std::uint8_t>(64, 0x66));
  // The byte 0xff occurs nowhere in valid UTF-8.
  write_file(object("symlinks", link.hex()), "\xff");
  try {
    backend->read_symlink(p("l"), link);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::ReadObject);
  }
  const FileId unreadable(std::vector<std::uint8_t>(64, 0x67));
  // A directory stands in for the unreadable file: on Linux it can be opened for reading, but
  // reading from it fails. Unlike a file without read permission, this also works when the tests
  // run as root.
  fs::create_directory(object("files", unreadable.hex()));
  try {
    backend->read_file(p("dir/f"), unreadable);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::ReadFile);
    // Errors about file content name the path the caller passed as well as the id, unlike the tree
    // error above, which gives only id and type.
    EXPECT_EQ(e.message(),
              "Error when reading file content for file dir/f with id " + unreadable.hex());
  }
}

// Writers racing on one object all succeed and leave one file.
TEST_F(SimpleBackendTest, ConcurrentWritesOfOneObject) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, and each thread assigns only its own
  // element, so no lock is needed.
  std::vector<CommitId> ids(6);
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Every thread goes through the same 50 descriptions, so each object has six writers. A
        // slot ends up with the id for description "49", which is why all six must be equal.
        ids[t] = backend->write_commit(commit_on_root(std::to_string(i)), {}).id;
        StringReader r("same content");
        backend->write_file(p("f"), r);
      }
    });
  }
  // The joins must come before the ids are read, since they make the threads' assignments visible
  // here.
  for (auto& t : threads) t.join();
  for (const CommitId& id : ids) EXPECT_EQ(id, ids[0]);
  // The 300 commit writes (6 threads times 50) must leave one file for each of the 50
  // descriptions.
  EXPECT_EQ(dir_names(dir / "commits").size(), 50u);
  EXPECT_EQ(dir_names(dir / "files").size(), 1u);
  for (const std::string& name : dir_names(dir.path())) EXPECT_FALSE(name.starts_with(".tmp"));
}

}  // namespace
}  // namespace qv
