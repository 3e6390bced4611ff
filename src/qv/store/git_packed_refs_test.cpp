#include "qv/store/git_packed_refs.h"

#include <gtest/gtest.h>

#include <git2/errors.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/store/git_repo.h"
#include "support/file_age.h"
#include "support/git_repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoFixture;
using testing::trim_newline;

using NamedIds = std::vector<std::pair<std::string, CommitId>>;

CommitId id_of(const std::string& hex) { return CommitId(*full_hex_decode(hex)); }

// `count` references "<prefix><i>" (zero-padded, so in name order) to `target`.
NamedIds numbered(const std::string& prefix, std::size_t count, const std::string& target) {
  NamedIds refs;
  for (std::size_t i = 0; i < count; ++i) {
    std::string digits = std::to_string(i);
    digits.insert(0, 4 - std::min<std::size_t>(digits.size(), 4), '0');
    refs.emplace_back(prefix + digits, id_of(target));
  }
  return refs;
}

// "<id> <name>" lines of `git for-each-ref` under `prefix`.
std::string listed(const GitRepoFixture& repo, const std::string& prefix) {
  return repo.git({"for-each-ref", "--format=%(objectname) %(refname)", prefix});
}

std::string lines_of(const NamedIds& refs) {
  std::string out;
  for (const auto& [name, id] : refs) out += id.hex() + " " + name + "\n";
  return out;
}

int library_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const GitLibraryError& e) {
    return e.code();
  }
  return 0;
}

class PackedRefsTest : public ::testing::Test {
 protected:
  PackedRefsTest()
      : a(repo.commit_file("a\n")),
        b(repo.commit_file("b\n")),
        packed(repo.git_dir() / "packed-refs") {}

  GitRepoFixture repo;
  const std::string a;
  const std::string b;
  const fs::path packed;
};

TEST_F(PackedRefsTest, ANewFileIsSortedWithEveryTrait) {
  const NamedIds refs = numbered("refs/qv/keep/", 3, a);
  add_packed_refs(repo.git_dir(), refs);
  EXPECT_EQ(testing::read_file(packed),
            "# pack-refs with: peeled fully-peeled sorted \n" + lines_of(refs));
  EXPECT_EQ(listed(repo, "refs/qv/"), lines_of(refs));
  EXPECT_FALSE(fs::exists(repo.git_dir() / "packed-refs.lock"));
}

// New names go between the packed ones in order; what was there stays byte for byte, peeled lines
// of annotated tags included, and a name packed already with the same id stays once.
TEST_F(PackedRefsTest, MergesIntoASortedFileKeepingItsLines) {
  repo.git({"tag", "-a", "-m", "annotated", "v1", a});
  repo.git({"update-ref", "refs/heads/a", a});
  repo.git({"update-ref", "refs/zz/last", b});
  repo.git({"pack-refs", "--all"});
  const std::string before = testing::read_file(packed);
  ASSERT_NE(before.find("\n^" + a + "\n"), std::string::npos) << before;

  const NamedIds refs = {{"refs/heads/a", id_of(a)},
                         {"refs/heads/b", id_of(b)},
                         {"refs/qv/keep/x", id_of(b)},
                         {"refs/zz/last", id_of(b)},
                         {"refs/zzz", id_of(a)}};
  add_packed_refs(repo.git_dir(), refs);
  const std::string after = testing::read_file(packed);
  std::vector<std::string> names;
  std::size_t pos = 0;
  while ((pos = after.find('\n', pos)) != std::string::npos && pos + 1 < after.size()) {
    ++pos;
    if (after[pos] != '^')
      names.push_back(after.substr(pos + 41, after.find('\n', pos) - pos - 41));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << after;
  EXPECT_EQ(std::count(names.begin(), names.end(), "refs/heads/a"), 1);
  std::istringstream old_lines(before);
  for (std::string line; std::getline(old_lines, line);) {
    EXPECT_NE(after.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(after.size(), before.size() + 3 * 41 +
                              std::string("refs/heads/b\nrefs/qv/keep/x\nrefs/zzz\n").size());
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(refname) %(*objectname)", "refs/tags/"}),
            "refs/tags/v1 " + a + "\n");
  EXPECT_EQ(trim_newline(repo.git({"rev-parse", "refs/qv/keep/x"})), b);
  EXPECT_EQ(trim_newline(repo.git({"rev-parse", "refs/zzz"})), a);
  // The store's own reader sees the same.
  EXPECT_EQ(GitRepo::open(repo.git_dir())->list_refs("refs/").size(), names.size());
  repo.expect_fsck_strict();
}

// Removal takes out the named entries with their peeled lines in one rewrite and leaves every
// other line as it was; nothing is written while another writer holds the lock. GitRepo's
// deletion removes packed and loose references alike.
TEST_F(PackedRefsTest, RemovalTakesOutTheNamedEntriesAlone) {
  repo.git({"tag", "-a", "-m", "annotated", "v1", a});
  repo.git({"update-ref", "refs/heads/a", a});
  repo.git({"update-ref", "refs/qv/keep/x", b});
  repo.git({"update-ref", "refs/zz/last", b});
  repo.git({"pack-refs", "--all"});
  repo.git({"update-ref", "refs/qv/keep/loose", a});
  const std::string before = testing::read_file(packed);
  std::string expected = before;
  for (const std::string& gone : {a + " refs/heads/a\n", b + " refs/qv/keep/x\n"}) {
    ASSERT_NE(expected.find(gone), std::string::npos) << expected;
    expected.erase(expected.find(gone), gone.size());
  }

  const std::vector<std::string> names = {"refs/heads/a", "refs/qv/keep/x", "refs/none"};
  testing::write_file(repo.git_dir() / "packed-refs.lock", "");
  EXPECT_FALSE(remove_packed_refs(repo.git_dir(), names));
  EXPECT_EQ(testing::read_file(packed), before);
  fs::remove(repo.git_dir() / "packed-refs.lock");
  EXPECT_TRUE(remove_packed_refs(repo.git_dir(), names));
  EXPECT_EQ(testing::read_file(packed), expected);
  EXPECT_FALSE(fs::exists(repo.git_dir() / "packed-refs.lock"));

  // The tag and its peeled line go together.
  const std::vector<std::string> tag = {"refs/tags/v1"};
  EXPECT_TRUE(remove_packed_refs(repo.git_dir(), tag));
  EXPECT_EQ(testing::read_file(packed).find("\n^"), std::string::npos);
  const std::vector<std::string> rest = {"refs/zz/last", "refs/qv/keep/loose"};
  GitRepo::open(repo.git_dir())->delete_refs(rest);
  for (const char* prefix : {"refs/heads/a", "refs/qv/", "refs/tags/", "refs/zz/"}) {
    EXPECT_EQ(listed(repo, prefix), "") << prefix;
  }
  repo.expect_fsck_strict();
}

// A file that does not say it is sorted (written by hand, or by an old Git) gets the new lines at
// its end, and its own lines stay where they were.
TEST_F(PackedRefsTest, AppendsToAFileNotSaidToBeSorted) {
  const std::string before = b + " refs/heads/z\n" + a + " refs/heads/a\n";
  testing::write_file(packed, before);
  const NamedIds refs = {{"refs/heads/a", id_of(a)}, {"refs/heads/m", id_of(b)}};
  add_packed_refs(repo.git_dir(), refs);
  EXPECT_EQ(testing::read_file(packed), before + b + " refs/heads/m\n");
  EXPECT_EQ(listed(repo, "refs/heads/"),
            a + " refs/heads/a\n" + b + " refs/heads/m\n" + b + " refs/heads/z\n");
}

TEST_F(PackedRefsTest, ANameThatPointsElsewhereFailsTheWholeCall) {
  repo.git({"update-ref", "refs/heads/packed", a});
  repo.git({"pack-refs", "--all"});
  repo.git({"update-ref", "refs/heads/loose", a});
  const std::string before = testing::read_file(packed);
  for (const std::string name : {"refs/heads/packed", "refs/heads/loose"}) {
    SCOPED_TRACE(name);
    const NamedIds refs = {{"refs/heads/new", id_of(b)}, {name, id_of(b)}};
    EXPECT_EQ(library_code([&] { add_packed_refs(repo.git_dir(), refs); }), GIT_EMODIFIED);
    EXPECT_EQ(testing::read_file(packed), before);
    EXPECT_FALSE(fs::exists(repo.git_dir() / "packed-refs.lock"));
  }
  // A loose reference holding the id already is left alone, and nothing else is to do.
  add_packed_refs(repo.git_dir(), NamedIds{{"refs/heads/loose", id_of(a)}});
  EXPECT_EQ(testing::read_file(packed), before);
}

// A loose file is read as Git and the listing read it: an id in either case, followed by white
// space and anything after it, names that id, so the name is left as it is.
TEST_F(PackedRefsTest, ALooseFileIsReadAsGitReadsIt) {
  std::string upper = a;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const std::string& content : {a + " kept by hand\n", upper + "\n"}) {
    SCOPED_TRACE(content);
    testing::write_file(repo.git_dir() / "refs/heads/loose", content);
    ASSERT_EQ(trim_newline(repo.git({"rev-parse", "refs/heads/loose"})), a);
    EXPECT_TRUE(add_packed_refs(repo.git_dir(), NamedIds{{"refs/heads/loose", id_of(a)}}));
    EXPECT_FALSE(fs::exists(packed));
    EXPECT_EQ(library_code([&] {
                add_packed_refs(repo.git_dir(), NamedIds{{"refs/heads/loose", id_of(b)}});
              }),
              GIT_EMODIFIED);
  }
}

TEST_F(PackedRefsTest, AnotherWritersLockIsLeftAloneAndADamagedFileFails) {
  // Nothing is written while another writer's lock is in place, and its lock stays.
  testing::write_file(repo.git_dir() / "packed-refs.lock", "");
  EXPECT_FALSE(add_packed_refs(repo.git_dir(), numbered("refs/qv/keep/", 1, a)));
  EXPECT_TRUE(fs::exists(repo.git_dir() / "packed-refs.lock"));
  EXPECT_FALSE(fs::exists(packed));
  // GitRepo::create_refs writes loose files then.
  const NamedIds many = numbered("refs/qv/keep/", GitRepo::kManyRefs, a);
  GitRepo::open(repo.git_dir())->create_refs(many, "used by qv", "Test User", "test@example.com");
  EXPECT_EQ(listed(repo, "refs/qv/"), lines_of(many));
  EXPECT_TRUE(fs::exists(repo.git_dir() / "refs/qv/keep/0000"));
  // However old, a lock without our writers' mark is Git's, which may be at work on it: it stays
  // and the references are loose files again.
  testing::set_file_age(repo.git_dir() / "packed-refs.lock", std::chrono::hours(2));
  const NamedIds others = numbered("refs/qv/others/", GitRepo::kManyRefs, b);
  GitRepo::open(repo.git_dir())->create_refs(others, "used by qv", "Test User", "test@example.com");
  EXPECT_TRUE(fs::exists(repo.git_dir() / "packed-refs.lock"));
  EXPECT_TRUE(fs::exists(repo.git_dir() / "refs/qv/others/0000"));
  EXPECT_FALSE(fs::exists(packed));
  // Once it is what our killed writer left (marked, old, held by nobody), it goes and the file is
  // written.
  testing::mark_as_killed_writers(repo.git_dir() / "packed-refs.lock");
  const NamedIds more = numbered("refs/qv/more/", GitRepo::kManyRefs, b);
  GitRepo::open(repo.git_dir())->create_refs(more, "used by qv", "Test User", "test@example.com");
  EXPECT_FALSE(fs::exists(repo.git_dir() / "packed-refs.lock"));
  EXPECT_EQ(testing::read_file(packed),
            "# pack-refs with: peeled fully-peeled sorted \n" + lines_of(more));
  EXPECT_EQ(listed(repo, "refs/qv/more/"), lines_of(more));
  fs::remove(packed);

  testing::write_file(packed, "# pack-refs with: peeled sorted \n^" + a + "\n");
  try {
    add_packed_refs(repo.git_dir(), numbered("refs/qv/other/", 1, a));
    ADD_FAILURE() << "no error";
  } catch (const GitLibraryError& e) {
    EXPECT_EQ(std::string(e.message()),
              "corrupted packed references file '" + packed.string() + "' (line 2)");
  }
  EXPECT_FALSE(fs::exists(repo.git_dir() / "packed-refs.lock"));
}

// Which form GitRepo::create_refs chooses: loose files for a few references, the packed file for
// many unless it is much larger than they are, and loose files where Git keeps reflogs.
TEST_F(PackedRefsTest, CreateRefsChoosesTheForm) {
  struct Case {
    std::string name;
    std::size_t count;
    std::size_t packed_lines_before;
    std::string log_all;
    bool packed;
  };
  const std::vector<Case> cases = {
      {"few", GitRepo::kManyRefs - 1, 0, "", false},
      {"many", GitRepo::kManyRefs, 0, "", true},
      {"many beside a large file", GitRepo::kManyRefs, 20 * GitRepo::kManyRefs, "", false},
      {"many with every reflog kept", GitRepo::kManyRefs, 0, "always", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepoFixture fresh;
    const std::string target = fresh.commit_file("x\n");
    if (!c.log_all.empty()) fresh.git({"config", "core.logAllRefUpdates", c.log_all});
    if (c.packed_lines_before > 0) {
      std::string lines;
      for (const auto& [name, id] : numbered("refs/old/", c.packed_lines_before, target)) {
        lines += "create " + name + " " + id.hex() + "\n";
      }
      fresh.git({"update-ref", "--stdin"}, lines);
      fresh.git({"pack-refs", "--all"});
    }
    const NamedIds refs = numbered("refs/qv/keep/", c.count, target);
    GitRepo::open(fresh.git_dir())
        ->create_refs(refs, "used by qv", "Test User", "test@example.com");
    EXPECT_EQ(listed(fresh, "refs/qv/"), lines_of(refs));
    EXPECT_EQ(fs::exists(fresh.git_dir() / "refs/qv/keep" / refs.front().first.substr(13)),
              !c.packed);
    EXPECT_EQ(fs::exists(fresh.git_dir() / "logs/refs/qv/keep" / refs.front().first.substr(13)),
              c.log_all == "always");
  }
}

}  // namespace
}  // namespace qv
