/*
 * Checks what the Git interop errors show to users and keep for callers: message text, cause
 * chain, held error and debug form. A large table pairs small factories with the chain each must
 * yield, and one loop runs it after reducing each error to the base Error. The later tests keep
 * the concrete types instead, because they inspect kinds, payloads, held() and cause(). The
 * helpers in the anonymous namespace supply the lower errors, built fresh on each call, so the
 * tests share no mutable state and can run in any order.
 */
#include "qv/git/git_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

namespace qv {
namespace {

// A subprocess failure as Git interop reports it: a message and a cause of its own.
class FakeSubprocessFailure : public Error {
 public:
  // The inner Error is passed as the cause, so error_chain on this failure gives two entries.
  // Wrappers that show it must reproduce both, with no entry of their own in front.
  FakeSubprocessFailure()
      : Error("Git process failed: exit status 128",
              std::make_exception_ptr(Error("fatal: repository not found"))) {}
};

// make_exception_ptr stores a copy under its static type, so the pointer still leads to a
// FakeSubprocessFailure, which the dynamic_cast in HeldErrorsStayInspectable depends on.
std::exception_ptr subprocess_failure() { return std::make_exception_ptr(FakeSubprocessFailure()); }

// Stands in for the operating-system error of a failed spawn or wait. It is a standard exception
// rather than a qv Error, so the chains that use it also show that foreign exceptions work as
// causes.
std::exception_ptr no_such_file() {
  // The generic category takes its wording from the platform, so the "No such file or directory"
  // expected below is tied to the C library's text for ENOENT.
  return std::make_exception_ptr(std::system_error(ENOENT, std::generic_category()));
}

// Shared by the push, fetch and edit rows, which must show the rejection's text unchanged. At
// namespace scope it needs no lambda capture.
const char* const kReserved = "Git remote named 'git' is reserved for local Git repository";

// One table row. The error is built inside the loop, not while the table is being filled.
struct Case {
  std::string label;
  // Returning Error by value converts the concrete failure to its base, so the message and cause
  // must survive in the base part alone.
  std::function<Error()> make;
  // Expected texts from the outermost message down to the last cause. The whole vector is
  // compared, so an extra, missing or reordered entry fails the row.
  std::vector<std::string> chain;
};

// The messages users read, with their causes, for every variant.
TEST(GitErrorTest, MessagesAndCauseChains) {
  // A plain identifier, printed without quotes. Rows capture these names by reference, so they
  // must be declared before the table and outlive the loop.
  const RemoteNameBuf origin("origin");
  // The space forces the double-quoted form, which then sits inside the message's own quotes: '"my
  // remote"'.
  const RemoteNameBuf spaced("my remote");
  // The embedded quote must come out escaped. The name has no slash, yet with_slash accepts it,
  // since this row is about how the name is printed.
  const RemoteNameBuf quoted("up\"stream");
  // Expected for both a glob and an exact pattern, since the message does not include the
  // offending pattern.
  const std::string not_fetchable =
      "Invalid branch pattern provided. When fetching, branch names and globs may not contain the "
      "characters `:`, `^`, `?`, `[`, `]`";
  // A row with one expected entry also asserts that there is no cause. A row with two either adds
  // a sentence above its cause or shows a held error and passes that error's cause on.
  const std::vector<Case> cases = {
      {"push no remote",
       [&] { return GitPushFailure::no_such_remote(origin); },
       {"No git remote named 'origin'"}},
      {"push no remote quoted",
       [&] { return GitPushFailure::no_such_remote(spaced); },
       {"No git remote named '\"my remote\"'"}},
      {"push reserved",
       [] {
         return GitPushFailure::remote_name(RemoteNameRejection::reserved_for_local_git_repo());
       },
       {kReserved}},
      {"push subprocess",
       [] { return GitPushFailure::subprocess(subprocess_failure()); },
       {"Git process failed: exit status 128", "fatal: repository not found"}},
      {"push backend",
       [] { return GitPushFailure::unexpected_backend(); },
       {"The repo is not backed by a Git repo"}},
      {"fetch reserved",
       [] {
         return GitFetchFailure::remote_name(RemoteNameRejection::reserved_for_local_git_repo());
       },
       {kReserved}},
      {"fetch slash",
       [&] { return GitFetchFailure::remote_name(RemoteNameRejection::with_slash(quoted)); },
       {"Git remotes with slashes are incompatible with qv: \"up\\\"stream\""}},
      {"fetch no remote",
       [&] { return GitFetchFailure::no_such_remote(spaced); },
       {"No git remote named '\"my remote\"'"}},
      {"fetch one rejected",
       [] { return GitFetchFailure::rejected_updates({RefNameBuf("main")}); },
       {"Failed to update refs: main"}},
      {"fetch three rejected",
       [] {
         // Each name is quoted on its own before joining, so only the one with a space gains
         // quotes: main, "a b", feature.
         return GitFetchFailure::rejected_updates(
             {RefNameBuf("main"), RefNameBuf("a b"), RefNameBuf("feature")});
       },
       {"Failed to update refs: main, \"a b\", feature"}},
      {"fetch subprocess",
       [] { return GitFetchFailure::subprocess(subprocess_failure()); },
       {"Git process failed: exit status 128", "fatal: repository not found"}},
      {"config no remote",
       [&] { return GitRemoteConfigFailure::no_such_remote(origin); },
       {"No git remote named 'origin'"}},
      {"config invalid",
       [&] {
         return GitRemoteConfigFailure::invalid_remote_configuration(
             spaced, std::make_exception_ptr(Error("invalid url")));
       },
       {"Invalid configuration for remote `\"my remote\"`", "invalid url"}},
      {"edit no remote",
       [&] { return GitRemoteEditFailure::no_such_remote(origin); },
       {"No git remote named 'origin'"}},
      {"edit exists",
       [&] { return GitRemoteEditFailure::remote_already_exists(spaced); },
       {"Git remote named '\"my remote\"' already exists"}},
      {"edit reserved",
       [] {
         return GitRemoteEditFailure::remote_name(
             RemoteNameRejection::reserved_for_local_git_repo());
       },
       {kReserved}},
      {"edit nonstandard",
       [&] { return GitRemoteEditFailure::nonstandard_configuration(origin); },
       {"Git remote named 'origin' has nonstandard configuration"}},
      {"edit save",
       [] {
         return GitRemoteEditFailure::git_config_save_error(
             std::make_exception_ptr(Error("Permission denied")));
       },
       {"Error saving Git configuration", "Permission denied"}},
      {"edit internal",
       [] {
         return GitRemoteEditFailure::internal_git_error(
             std::make_exception_ptr(Error("config locked")));
       },
       {"Unexpected Git error when managing remotes", "config locked"}},
      {"edit backend",
       [] { return GitRemoteEditFailure::unexpected_backend(); },
       {"The repo is not backed by a Git repo"}},
      {"edit ref expansion",
       [] {
         // Two wrappers deep: the shape error is shown by the pattern error, which is shown by the
         // edit failure. Neither adds words, so the chain stays at one entry.
         return GitRemoteEditFailure::ref_expansion_error(FetchRefPatternError::expression(
             RefPatternShapeError(RefPatternShapeError::Kind::NestedIntersection)));
       },
       {"Cannot use `&` in sub expression"}},
      {"pattern glob",
       [] { return FetchRefPatternError::invalid_branch_pattern(string_pattern_glob("a[bc]")); },
       {not_fetchable}},
      {"pattern exact",
       [] { return FetchRefPatternError::invalid_branch_pattern(StringPattern::exact("x:y")); },
       {not_fetchable}},
      {"shape not in",
       [] {
         return FetchRefPatternError::expression(
             RefPatternShapeError(RefPatternShapeError::Kind::NestedNotIn));
       },
       {"Cannot use `~` in sub expression"}},
      {"shape positive",
       [] { return RefPatternShapeError(RefPatternShapeError::Kind::PositiveIntersection); },
       {"Cannot use `&` for positive expressions"}},
      {"export delete",
       [] {
         return RefExportFailureKind::failed_to_delete(std::make_exception_ptr(Error("locked")));
       },
       {"Failed to delete", "locked"}},
      {"export set",
       [] { return RefExportFailureKind::failed_to_set(std::make_exception_ptr(Error("locked"))); },
       {"Failed to set", "locked"}},
      {"import git",
       [] { return GitImportFailure::git(subprocess_failure()); },
       {"Git process failed: exit status 128", "fatal: repository not found"}},
      {"import index",
       [] { return GitImportFailure::index(IndexQueryError::all_heads_for_gc_unsupported()); },
       {"Cannot collect all heads by index of this type"}},
      {"import backend",
       [] { return GitImportFailure::unexpected_backend(); },
       {"The repo is not backed by a Git repo"}},
      {"export git",
       [] { return GitExportFailure::git(subprocess_failure()); },
       {"Git process failed: exit status 128", "fatal: repository not found"}},
      {"export backend",
       [] { return GitExportFailure::unexpected_backend(); },
       {"The repo is not backed by a Git repo"}},
      {"subprocess no repository",
       [] { return GitSubprocessFailure::no_such_repository("my remote"); },
       {"Could not find repository at 'my remote'"}},
      {"subprocess spawn in path",
       [] { return GitSubprocessFailure::spawn_in_path("git", no_such_file()); },
       {"Could not execute the git process, found in the OS path 'git'",
        "No such file or directory"}},
      {"subprocess spawn",
       [] { return GitSubprocessFailure::spawn("/opt/git/bin/git", no_such_file()); },
       {"Could not execute git process at specified path '/opt/git/bin/git'",
        "No such file or directory"}},
      {"subprocess wait",
       [] { return GitSubprocessFailure::wait(no_such_file()); },
       {"Failed to wait for the git process", "No such file or directory"}},
      {"subprocess option",
       [] { return GitSubprocessFailure::unsupported_git_option("porcelain"); },
       {"Git does not recognize required option: porcelain (note: supported version is 2.41.0)"}},
      {"subprocess external",
       [] { return GitSubprocessFailure::external("External git program failed:\nfatal: x\n"); },
       {"Git process failed: External git program failed:\nfatal: x\n"}},
      {"push shows the subprocess failure",
       [] {
         // Uses a real GitSubprocessFailure rather than the fake. The chain has two entries, not
         // three, because the push failure takes over the spawn message instead of adding its own.
         return GitPushFailure::subprocess(std::make_exception_ptr(
             GitSubprocessFailure::spawn("/opt/git/bin/git", no_such_file())));
       },
       {"Could not execute git process at specified path '/opt/git/bin/git'",
        "No such file or directory"}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports all the failing rows, each identified by
  // its label.
  for (const auto& c : cases) {
    Error e = c.make();
    EXPECT_EQ(error_chain(e), c.chain) << c.label;
  }
}

TEST(GitErrorTest, ImportFailuresAboutCommits) {
  // Forty hex digits spelling the same twenty bytes given to CommitId below; the two must be
  // changed together.
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  CommitId id(std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                                        0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                        0xcd, 0xef, 0x01, 0x23, 0x45, 0x67});
  // Has both a message and a cause, which makes it possible to tell adding a sentence (three
  // entries) from showing the error (two entries).
  auto not_found = BackendError::object_not_found(
      "commit", hex, std::make_exception_ptr(Error("odb: object not found")));

  auto head = GitImportFailure::missing_head_target(id, not_found);
  EXPECT_EQ(error_chain(head),
            (std::vector<std::string>{"Failed to read Git HEAD target commit " + hex,
                                      not_found.message(), "odb: object not found"}));
  // The backend error must remain reachable by type as the cause, not merely as copied text.
  EXPECT_NE(dynamic_cast<const BackendError*>(head.cause()), nullptr);
  EXPECT_EQ(head.id(), id);

  // The two halves of the symbol are quoted separately: the ref has a space and gets quotes, while
  // the remote stays bare, giving "feature x"@origin.
  auto ancestor = GitImportFailure::missing_ref_ancestor(
      RemoteRefSymbolBuf{RefNameBuf("feature x"), RemoteNameBuf("origin")}, not_found);
  EXPECT_EQ(ancestor.message(), "Ancestor of Git ref \"feature x\"@origin is missing");
  EXPECT_EQ(ancestor.cause()->what(), not_found.message());

  // Backend adds no words: the backend error's message, then the backend error's cause.
  auto backend = GitImportFailure::backend(not_found);
  EXPECT_EQ(error_chain(backend),
            (std::vector<std::string>{not_found.message(), "odb: object not found"}));
  // For a shown error the BackendError is found through held(), since cause() has already moved on
  // to the error beneath it.
  EXPECT_NE(dynamic_cast<const BackendError*>(backend.held()), nullptr);
}

// Covers the reasons built from a kind alone. FailedToDelete and FailedToSet carry an error, so
// they have their own factories and are checked in the table above.
TEST(GitErrorTest, ReasonsOfRefExport) {
  using K = RefExportFailureKind::Kind;
  const std::pair<K, const char*> cases[] = {
      {K::InvalidGitName, "Name is not allowed in Git"},
      {K::ConflictedOldState, "Ref was in a conflicted state from the last import"},
      {K::OnRootCommit, "Ref cannot point to the root commit in Git"},
      {K::DeletedInQvModifiedInGit, "Deleted ref had been modified in Git"},
      {K::AddedInQvAddedInGit, "Added ref had been added with a different target in Git"},
      {K::ModifiedInQvDeletedInGit, "Modified ref had been deleted in Git"},
  };
  for (const auto& [kind, text] : cases) {
    RefExportFailureKind reason(kind);
    EXPECT_EQ(reason.message(), text);
    // These reasons describe a state of the refs, not a failed operation, so there is no lower
    // error to report.
    EXPECT_EQ(reason.cause(), nullptr);
    EXPECT_EQ(reason.kind(), kind);
  }
}

// Variants that show a held error keep that error whole for callers that branch on it.
TEST(GitErrorTest, HeldErrorsStayInspectable) {
  auto push = GitPushFailure::subprocess(subprocess_failure());
  EXPECT_EQ(push.kind(), GitPushFailure::Kind::Subprocess);
  EXPECT_NE(dynamic_cast<const FakeSubprocessFailure*>(push.held()), nullptr);
  // The std::string wrapper makes this a comparison of text rather than of pointers.
  EXPECT_EQ(push.cause()->what(), std::string("fatal: repository not found"));

  // The rejection is a temporary that dies at the end of this statement, so the failure must keep
  // its own copy for the checks below.
  auto fetch = GitFetchFailure::remote_name(RemoteNameRejection::with_slash(RemoteNameBuf("a/b")));
  const auto* rejection = dynamic_cast<const RemoteNameRejection*>(fetch.held());
  // Must be an ASSERT, because the next lines dereference the pointer.
  ASSERT_NE(rejection, nullptr);
  EXPECT_EQ(rejection->kind(), RemoteNameRejection::Kind::WithSlash);
  // An empty optional equals no name, so this also proves that the remote is present.
  EXPECT_EQ(rejection->remote(), RemoteNameBuf("a/b"));
  // The rejection has no cause, so there is none to pass on; the rejection itself must not appear
  // as the cause.
  EXPECT_EQ(fetch.cause(), nullptr);

  auto rejected = GitFetchFailure::rejected_updates({RefNameBuf("main"), RefNameBuf("x y")});
  EXPECT_EQ(rejected.rejected_names().size(), 2u);
  // The debug form quotes both names, unlike the message, which leaves main bare.
  EXPECT_EQ(rejected.debug_string(),
            "RejectedUpdates([RefNameBuf(\"main\"), RefNameBuf(\"x y\")])");

  auto pattern = FetchRefPatternError::invalid_branch_pattern(StringPattern::exact("x:y"));
  ASSERT_TRUE(pattern.pattern());
  EXPECT_EQ(pattern.pattern()->text(), "x:y");
}

// A single payload is written in parentheses, while a path with its error is written as named
// fields in braces. Strings are quoted and escaped in both.
TEST(GitErrorTest, SubprocessFailureDebugForms) {
  EXPECT_EQ(GitSubprocessFailure::no_such_repository("o\"x").debug_string(),
            "NoSuchRepository(\"o\\\"x\")");
  EXPECT_EQ(GitSubprocessFailure::spawn("/bin/g", no_such_file()).debug_string(),
            "Spawn { path: \"/bin/g\", error: Error(\"No such file or directory\") }");
  EXPECT_EQ(GitSubprocessFailure::spawn_in_path("g", no_such_file()).debug_string(),
            "SpawnInPath { path: \"g\", error: Error(\"No such file or directory\") }");
  EXPECT_EQ(GitSubprocessFailure::wait(no_such_file()).debug_string(),
            "Wait(Error(\"No such file or directory\"))");
  EXPECT_EQ(GitSubprocessFailure::unsupported_git_option("x").debug_string(),
            "UnsupportedGitOption(\"x\")");
  // The line break is escaped in the debug form, but text() returns it raw.
  auto external = GitSubprocessFailure::external("a\nb");
  EXPECT_EQ(external.debug_string(), "External(\"a\\nb\")");
  EXPECT_EQ(external.text(), "a\nb");
  EXPECT_EQ(GitSubprocessFailure::spawn("/bin/g", no_such_file()).path(),
            std::filesystem::path("/bin/g"));
}

}  // namespace
}  // namespace qv
