// What the stack commands say when the setup keeps them from their work: a remote forge detection
// leaves out (its address is not owner/repo), a declared forge type that is none, a records file
// that cannot be read. Each is named with what to do, and `stack log` still draws, with one
// warning. Run as a user runs the program, against the fake GitHub and GitLab.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/op/view.h"
#include "support/forge_fixture.h"
#include "support/repo_fixture.h"
#include "support/stack_workspace.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"
#include "vanto/forge/change_request_store.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::ProgramEnv;
using qv::testing::ProgramRun;
using qv::testing::StackWorkspace;
using vanto::GitHubMeta;

const std::string kNoForge = "error: no forge detected \u2014 is a git remote configured?\n";

bool shows(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

GitHubMeta pr(std::uint64_t number, std::string branch) {
  return {.number = number,
          .source_branch = branch,
          .target_branch = "main",
          .source_repo = "owner/repo",
          .target_repo = "owner/repo"};
}

class StackUnusableSetupTest : public qv::testing::ForgeTest {
 protected:
  const ProgramEnv tokens_ = {
      {"GH_TOKEN", "gh-token"}, {"GH_ENTERPRISE_TOKEN", "ghe-token"}, {"GITLAB_TOKEN", "gl-token"}};

  static void store(const StackWorkspace& ws, const vanto::ChangeRequests& records) {
    fs::create_directories(ws.store_dir());
    vanto::save_change_requests(ws.store_dir(), records);
  }
};

TEST_F(StackUnusableSetupTest, ARemoteLeftOutByDetectionIsNamedWithWhy) {
  struct Case {
    std::string url;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"https://gitlab.com/acme/sub/widgets.git",
       "Hint: Remote origin (gitlab.com/acme/sub/widgets.git) has no forge: acme/sub/widgets.git "
       "is a project in a subgroup, and GitLab projects in subgroups are not supported\n"},
      {"git@github.com:widgets",
       "Hint: Remote origin (github.com/widgets) has no forge: its path \"widgets\" does not name "
       "an owner and a repository (owner/repo)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    StackWorkspace ws(QV_VANTO_BINARY, c.url);
    store(ws, {{"stack-1", pr(1, "stack-1")}});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stack", "clean"},
          std::vector<std::string>{"stack", "untrack", "--all-inactive"},
          std::vector<std::string>{"stack", "submit", "--auto-track-bookmarks", "--auto-accept"}}) {
      const ProgramRun r = ws.run(args, tokens_);
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_EQ(r.err, kNoForge + c.hint) << args[1];
    }
    // Drawn, with the reason once.
    const ProgramRun log = ws.run({"stack", "log", "-r", "stack-1"}, tokens_);
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(shows(log.out, "stack-1 ")) << log.out;
    EXPECT_EQ(log.err,
              "Warning: Could not look up the change request of stack-1\n"
              "  caused by: no forge detected\n" +
                  c.hint);
    // `stack sync` has nothing to ask about such a remote: it says why it has no forge.
    const ProgramRun sync = ws.run({"stack", "sync"}, tokens_);
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(qv::testing::count_of(sync.err, c.hint), 1u) << sync.err;
  }
  EXPECT_EQ(forge().requests().size(), 0u);
}

// Git takes a repository's address with a "/" at its end; so does detection.
TEST_F(StackUnusableSetupTest, AnAddressEndingInASlashNamesItsRepository) {
  forge().set_token("github.com", "gh-token");
  forge().add_github_repo("github.com", "owner/repo", {"main", "stack-1"});
  const std::uint64_t closed = forge().add_pull_request(
      "github.com", "owner/repo", {.title = "one", .head_ref = "stack-1", .state = "closed"});
  StackWorkspace ws(QV_VANTO_BINARY, "https://github.com/owner/repo/");
  store(ws, {{"stack-1", pr(closed, "stack-1")}});
  const ProgramRun r = ws.run({"stack", "clean"}, tokens_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(shows(r.err, fmt::format("Removing stack-1: GitHub PR #{} (stack-1 \u2192 main) "
                                       "(change request is closed)\n",
                                       closed)))
      << r.err;
}

// A declared type is taken only as "github" or "gitlab"; any other value is named with the key
// and the values it takes, by the commands that need a forge and by `stack sync` without a
// terminal, which cannot ask.
TEST_F(StackUnusableSetupTest, ADeclaredTypeThatIsNoneIsNamedWithTheValuesItTakes) {
  const std::string key = "`vanto.forges.\"github.example.test\".type`";
  const auto declared = [&](const std::string& value) {
    return "Hint: Remote origin is on github.example.test, whose " + key + " is " + value +
           ", which is not a forge type: set it to \"github\" or \"gitlab\" (in lower case), or "
           "run `qv-vanto stack sync` on a terminal to choose\n";
  };
  struct Case {
    std::optional<std::string> value;  // as written in the configuration; none: not declared
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"\"GitHub\"", declared("\"GitHub\"")},
      {"\"\"", declared("\"\"")},
      {"true", declared("true")},
      {std::nullopt,
       "Hint: Remote origin is on github.example.test, a host of unknown forge "
       "type: set " +
           key +
           " to \"github\" or \"gitlab\" in the configuration, or run `qv-vanto "
           "stack sync` on a terminal to choose\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(not declared)"));
    StackWorkspace ws(QV_VANTO_BINARY, "https://github.example.test/owner/repo.git");
    if (c.value) {
      ws.append_user_config("[vanto.forges.\"github.example.test\"]\ntype = " + *c.value + "\n");
    }
    const ProgramRun clean = ws.run({"stack", "clean"}, tokens_);
    EXPECT_EQ(clean.status, 1);
    EXPECT_EQ(clean.err, kNoForge + c.hint);
    const ProgramRun sync = ws.run({"stack", "sync"}, tokens_);
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_TRUE(shows(sync.err,
                      "Remote origin (github.example.test): select forge type: (skip)\n" + c.hint))
        << sync.err;
  }
}

// A records file that is cut short, garbage, a directory or a symbolic link (dangling, or to a
// records file elsewhere, which is not read through): `stack log` draws every bookmark without a
// change request and says why, once; every other command stops, naming the file, with the way out
// as a hint, and never writes over or through the link. The way out works as printed: with the
// file moved aside, the hinted `stack sync --allow-inactive`, pasted into a shell, finds the open
// change request again and the merged one too.
TEST_F(StackUnusableSetupTest, AnUnreadableRecordsFileIsNamedWithTheWayOut) {
  forge().set_token("github.com", "gh-token");
  forge().add_github_repo("github.com", "owner/repo", {"main", "stack-1", "stack-2"});
  const std::uint64_t open =
      forge().add_pull_request("github.com", "owner/repo", {.title = "one", .head_ref = "stack-1"});
  const std::uint64_t merged = forge().add_pull_request(
      "github.com", "owner/repo",
      {.title = "two", .head_ref = "stack-2", .state = "closed", .merged = true});
  const vanto::ChangeRequests found = {{"stack-1", pr(open, "stack-1")},
                                       {"stack-2", pr(merged, "stack-2")}};
  const std::string records = vanto::encode_change_requests(found);
  enum class Kind { Bytes, Directory, DanglingLink, LinkToRecords };
  struct Case {
    const char* name;
    Kind kind;
    std::string bytes;
    const char* error;
  };
  const std::string loop = "I/O error: Too many levels of symbolic links";
  const std::vector<Case> cases = {
      {"cut short", Kind::Bytes, records.substr(0, records.size() - 1),
       "failed to decode protobuf: "},
      {"garbage", Kind::Bytes, std::string("\x0f\x01\x02", 3),
       "failed to decode protobuf: failed to decode Protobuf message: invalid wire type value: 7"},
      {"a directory", Kind::Directory, "", "I/O error: Is a directory"},
      {"a dangling symbolic link", Kind::DanglingLink, "", loop.c_str()},
      {"a symbolic link to a records file", Kind::LinkToRecords, records, loop.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackWorkspace ws(QV_VANTO_BINARY);
    ws.repo().record_operation("stack on origin", [&](qv::View& view) {
      qv::testing::set_remote_bookmark(view, "origin", "stack-1", ws.stack().s1);
      qv::testing::set_remote_bookmark(view, "origin", "stack-2", ws.stack().s2);
    });
    ws.init_working_copy();
    fs::create_directories(ws.store_dir());
    const fs::path elsewhere = ws.home() / "records.pb";
    switch (c.kind) {
      case Kind::Bytes:
        qv::testing::write_file(ws.store_file(), c.bytes);
        break;
      case Kind::Directory:
        fs::create_directories(ws.store_file() / "x");
        break;
      case Kind::LinkToRecords:
        qv::testing::write_file(elsewhere, c.bytes);
        [[fallthrough]];
      case Kind::DanglingLink:
        fs::create_symlink(elsewhere, ws.store_file());
        break;
    }
    const bool link = c.kind == Kind::DanglingLink || c.kind == Kind::LinkToRecords;
    const std::string way_out = fmt::format(
        "  caused by: Could not read the change-request records {}{}\n"
        "Hint: Move the file aside, then run `qv-vanto stack sync --allow-inactive`, which finds "
        "the change requests of the stack again, the merged ones too\n",
        ws.store_file().string(), link ? ": a symbolic link stands in its place" : "");

    const ProgramRun log = ws.run({"stack", "log"}, tokens_);
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(shows(log.out, "stack-1 (no change request)")) << log.out;
    EXPECT_TRUE(
        log.err.starts_with("Warning: Every bookmark is shown without its change "
                            "request\n  caused by: " +
                            std::string(c.error)))
        << log.err;
    EXPECT_TRUE(log.err.ends_with(way_out)) << log.err;
    EXPECT_EQ(qv::testing::count_of(log.err, "Warning: "), 1u) << log.err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stack", "clean"},
          std::vector<std::string>{"stack", "untrack", "stack-1"},
          std::vector<std::string>{"stack", "sync"},
          std::vector<std::string>{"stack", "submit", "--auto-track-bookmarks", "--auto-accept"}}) {
      const ProgramRun r = ws.run(args, tokens_);
      EXPECT_EQ(r.status, 1) << args[1];
      // `stack sync` has fetched the trunk before it reads the records.
      const std::size_t error = r.err.find("error: ");
      ASSERT_NE(error, std::string::npos) << args[1] << r.err;
      EXPECT_TRUE(r.err.substr(error).starts_with("error: " + std::string(c.error)))
          << args[1] << r.err;
      EXPECT_TRUE(r.err.ends_with(way_out)) << args[1] << r.err;
    }
    if (link) {
      EXPECT_TRUE(fs::is_symlink(ws.store_file()));
      EXPECT_EQ(fs::read_symlink(ws.store_file()), elsewhere);
      EXPECT_EQ(fs::exists(elsewhere), c.kind == Kind::LinkToRecords);
      if (c.kind == Kind::LinkToRecords) {
        EXPECT_EQ(qv::testing::read_file(elsewhere), records);
      }
    }

    fs::rename(ws.store_file(), ws.store_file().string() + ".damaged");
    const std::optional<std::string> command =
        qv::testing::hinted_command(log.err, "qv-vanto stack sync");
    ASSERT_TRUE(command) << log.err;
    const ProgramRun sync = ws.run_pasted(*command, tokens_);
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_TRUE(shows(sync.err, "stack-1: tracked\n")) << sync.err;
    EXPECT_TRUE(shows(sync.err, "stack-2: tracked\n")) << sync.err;
    EXPECT_EQ(vanto::load_change_requests(ws.store_dir()), found);
  }
}

}  // namespace
