/*
 * Builds the errors that Git remote, subprocess, push, fetch, import and export code throws or
 * passes on. Named factories write the user's message and attach what the failure is about, such
 * as a remote, a path or a ref, or the exception that caused it. Factories that wrap another error
 * pass ShowInner instead of a message of their own. debug_string() then picks its form by kind and
 * reads just the members that kind's factory has set, so a factory and its branch there must
 * change together. Several tables are indexed by the numeric value of a kind and depend on the
 * order of the enumerators.
 */
#include "qv/git/git_error.h"

#include <fmt/format.h>

namespace qv {

namespace {

// Shared by the classes below that report this condition, so that the wording does not differ
// between operations.
constexpr std::string_view kUnexpectedBackend = "The repo is not backed by a Git repo";
// Spelled out because the errors of this kind are built without an inner exception from which a
// debug form could be taken.
constexpr std::string_view kUnexpectedBackendDebug = "UnexpectedBackend(UnexpectedGitBackendError)";

// Takes the name by reference, so callers can build the message first and move the name into the
// error afterwards.
std::string no_such_remote_message(const RemoteNameBuf& remote) {
  return fmt::format("No git remote named '{}'", remote);
}

}  // namespace

UnexpectedGitBackendError::UnexpectedGitBackendError() : Error(std::string(kUnexpectedBackend)) {}

// ---- RemoteNameRejection ----

RemoteNameRejection RemoteNameRejection::reserved_for_local_git_repo() {
  // The remote stays unset, since this kind always concerns the one reserved name. debug_string()
  // has to respect that.
  return RemoteNameRejection(
      Kind::ReservedForLocalGitRepo,
      fmt::format("Git remote named '{}' is reserved for local Git repository",
                  kReservedGitRemoteName));
}

RemoteNameRejection RemoteNameRejection::with_slash(RemoteNameBuf remote) {
  RemoteNameRejection e(
      Kind::WithSlash,
      fmt::format("Git remotes with slashes are incompatible with qv: {}", remote));
  // Moved only now, after the message has been formatted from it.
  e.remote_ = std::move(remote);
  return e;
}

std::string RemoteNameRejection::debug_string() const {
  // Tested first because this kind holds no remote to dereference below.
  if (kind() == Kind::ReservedForLocalGitRepo) return "ReservedForLocalGitRepo";
  return fmt::format("WithSlash({})", qv::debug_string(*remote_));
}

// ---- GitSubprocessFailure ----

GitSubprocessFailure GitSubprocessFailure::with_text(Kind kind, std::string message,
                                                     std::string text) {
  // For kinds that keep a string and have no causing exception. The string is stored apart from
  // the message so that debug_string() can show it without the surrounding sentence.
  GitSubprocessFailure e(kind, std::move(message));
  e.text_ = std::move(text);
  return e;
}

GitSubprocessFailure GitSubprocessFailure::no_such_repository(std::string remote) {
  // The message is a statement of its own on purpose. Inside the call below, the order in which
  // arguments are evaluated is unspecified, so `remote` could be moved from before it was
  // formatted. The other factories that move an argument on keep to the same order.
  std::string message = fmt::format("Could not find repository at '{}'", remote);
  return with_text(Kind::NoSuchRepository, std::move(message), std::move(remote));
}

GitSubprocessFailure GitSubprocessFailure::with_path(Kind kind, std::string message,
                                                     std::filesystem::path path,
                                                     std::exception_ptr error) {
  // For the two kinds about starting git, which keep both the executable's path and the exception
  // that explains the failure.
  GitSubprocessFailure e(kind, std::move(message), std::move(error));
  e.path_ = std::move(path);
  return e;
}

GitSubprocessFailure GitSubprocessFailure::spawn_in_path(std::filesystem::path path,
                                                         std::exception_ptr error) {
  std::string message =
      fmt::format("Could not execute the git process, found in the OS path '{}'", path.string());
  return with_path(Kind::SpawnInPath, std::move(message), std::move(path), std::move(error));
}

GitSubprocessFailure GitSubprocessFailure::spawn(std::filesystem::path path,
                                                 std::exception_ptr error) {
  std::string message =
      fmt::format("Could not execute git process at specified path '{}'", path.string());
  return with_path(Kind::Spawn, std::move(message), std::move(path), std::move(error));
}

GitSubprocessFailure GitSubprocessFailure::wait(std::exception_ptr error) {
  // Neither path nor text is set here; the cause is the one detail this kind carries.
  return GitSubprocessFailure(Kind::Wait, "Failed to wait for the git process", std::move(error));
}

GitSubprocessFailure GitSubprocessFailure::unsupported_git_option(std::string option) {
  // The minimum version appears in the message alone. The stored text is just the option, and that
  // is what the debug form shows.
  std::string message =
      fmt::format("Git does not recognize required option: {} (note: supported version is {})",
                  option, kMinimumGitVersion);
  return with_text(Kind::UnsupportedGitOption, std::move(message), std::move(option));
}

GitSubprocessFailure GitSubprocessFailure::external(std::string text) {
  // For the text "fatal: x" the message is "Git process failed: fatal: x", while the stored text
  // stays "fatal: x".
  std::string message = fmt::format("Git process failed: {}", text);
  return with_text(Kind::External, std::move(message), std::move(text));
}

std::string GitSubprocessFailure::debug_string() const {
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // without a debug form. The return after the switch is reached by no listed kind.
  switch (kind()) {
    case Kind::NoSuchRepository:
      return fmt::format("NoSuchRepository({})", debug_text(text_));
    case Kind::SpawnInPath:
    case Kind::Spawn:
      // Doubled braces print as single ones, which gives "Spawn { path: ..., error: ... }". Both
      // kinds come from with_path(), so the path is set in either case.
      return fmt::format("{} {{ path: {}, error: {} }}",
                         kind() == Kind::Spawn ? "Spawn" : "SpawnInPath",
                         debug_text(path_->string()), debug_of(held_exception()));
    case Kind::Wait:
      return debug_variant("Wait");
    case Kind::UnsupportedGitOption:
      return fmt::format("UnsupportedGitOption({})", debug_text(text_));
    case Kind::External:
      return fmt::format("External({})", debug_text(text_));
  }
  return {};
}

// ---- GitPushFailure ----

GitPushFailure GitPushFailure::no_such_remote(RemoteNameBuf remote) {
  // The name is formatted here and moved on the next line; swapping the two would leave the
  // message without it.
  GitPushFailure e(Kind::NoSuchRemote, no_such_remote_message(remote));
  e.remote_ = std::move(remote);
  return e;
}

GitPushFailure GitPushFailure::remote_name(const RemoteNameRejection& rejection) {
  // make_exception_ptr copies the rejection by its static type, so the caller's object may end
  // before this error does, and a class derived from it would be cut down to RemoteNameRejection.
  return GitPushFailure(Kind::RemoteName, ShowInner{}, std::make_exception_ptr(rejection));
}

GitPushFailure GitPushFailure::subprocess(std::exception_ptr subprocess_failure) {
  // The cause arrives as an exception_ptr already, so the same exception object is shared and not
  // copied.
  return GitPushFailure(Kind::Subprocess, ShowInner{}, subprocess_failure);
}

GitPushFailure GitPushFailure::unexpected_backend() {
  return GitPushFailure(Kind::UnexpectedBackend, std::string(kUnexpectedBackend));
}

std::string GitPushFailure::debug_string() const {
  switch (kind()) {
    case Kind::NoSuchRemote:
      // no_such_remote() is the one factory of this class that sets the remote, so it is
      // dereferenced in this branch alone.
      return fmt::format("NoSuchRemote({})", qv::debug_string(*remote_));
    case Kind::RemoteName:
      return debug_variant("RemoteName");
    case Kind::Subprocess:
      return debug_variant("Subprocess");
    case Kind::UnexpectedBackend:
      return std::string(kUnexpectedBackendDebug);
  }
  return {};
}

// ---- GitFetchFailure ----

GitFetchFailure GitFetchFailure::no_such_remote(RemoteNameBuf remote) {
  GitFetchFailure e(Kind::NoSuchRemote, no_such_remote_message(remote));
  e.remote_ = std::move(remote);
  return e;
}

GitFetchFailure GitFetchFailure::remote_name(const RemoteNameRejection& rejection) {
  return GitFetchFailure(Kind::RemoteName, ShowInner{}, std::make_exception_ptr(rejection));
}

GitFetchFailure GitFetchFailure::rejected_updates(std::vector<RefNameBuf> names) {
  // Names "a" and "b" give "Failed to update refs: a, b"; an empty list leaves nothing after the
  // colon and blank. The names are moved into the error after this has been built.
  GitFetchFailure e(Kind::RejectedUpdates,
                    fmt::format("Failed to update refs: {}", fmt::join(names, ", ")));
  e.names_ = std::move(names);
  return e;
}

GitFetchFailure GitFetchFailure::subprocess(std::exception_ptr subprocess_failure) {
  return GitFetchFailure(Kind::Subprocess, ShowInner{}, subprocess_failure);
}

std::string GitFetchFailure::debug_string() const {
  switch (kind()) {
    case Kind::NoSuchRemote:
      return fmt::format("NoSuchRemote({})", qv::debug_string(*remote_));
    case Kind::RemoteName:
      return debug_variant("RemoteName");
    case Kind::RejectedUpdates: {
      // Names are turned into their debug form one by one, because joining them directly would use
      // the display form, as the message does. No names give "RejectedUpdates([])".
      std::vector<std::string> items;
      for (const auto& name : names_) items.push_back(qv::debug_string(name));
      return fmt::format("RejectedUpdates([{}])", fmt::join(items, ", "));
    }
    case Kind::Subprocess:
      return debug_variant("Subprocess");
  }
  return {};
}

// ---- GitRemoteConfigFailure ----

GitRemoteConfigFailure::GitRemoteConfigFailure(Kind kind, std::string message, RemoteNameBuf remote,
                                               std::exception_ptr cause)
    : VariantError(kind, std::move(message), std::move(cause)), remote_(std::move(remote)) {}

GitRemoteConfigFailure GitRemoteConfigFailure::no_such_remote(RemoteNameBuf remote) {
  std::string message = no_such_remote_message(remote);
  // No cause is passed, since the absence of the remote is the whole failure. The remote itself is
  // a constructor argument because both kinds of this class have one.
  return GitRemoteConfigFailure(Kind::NoSuchRemote, std::move(message), std::move(remote), nullptr);
}

GitRemoteConfigFailure GitRemoteConfigFailure::invalid_remote_configuration(
    RemoteNameBuf remote, std::exception_ptr err) {
  // Says which remote is affected but not what is wrong with it; that detail is left to the
  // exception passed along.
  std::string message = fmt::format("Invalid configuration for remote `{}`", remote);
  return GitRemoteConfigFailure(Kind::InvalidRemoteConfiguration, std::move(message),
                                std::move(remote), std::move(err));
}

std::string GitRemoteConfigFailure::debug_string() const {
  // Whatever is not NoSuchRemote is printed as an invalid configuration, so a further kind would
  // need a branch of its own.
  if (kind() == Kind::NoSuchRemote) {
    return fmt::format("NoSuchRemote({})", qv::debug_string(remote_));
  }
  return fmt::format("InvalidRemoteConfiguration({}, {})", qv::debug_string(remote_),
                     debug_of(held_exception()));
}

// ---- RefPatternShapeError, FetchRefPatternError ----

namespace {

// Indexed by the kind's numeric value, as is the table of names below, so the two tables and the
// enum must keep one order. A kind of value 1 has the second text here and "NestedIntersection"
// there.
constexpr std::string_view kShapeMessages[] = {
    "Cannot use `~` in sub expression",
    "Cannot use `&` in sub expression",
    "Cannot use `&` for positive expressions",
};
constexpr std::string_view kShapeNames[] = {"NestedNotIn", "NestedIntersection",
                                            "PositiveIntersection"};

}  // namespace

// The kind determines the whole message, so it must be a value the table covers; the lookup does
// not check.
RefPatternShapeError::RefPatternShapeError(Kind kind)
    : VariantError(kind, std::string(kShapeMessages[static_cast<int>(kind)])) {}

std::string RefPatternShapeError::debug_string() const {
  return std::string(kShapeNames[static_cast<int>(kind())]);
}

FetchRefPatternError FetchRefPatternError::invalid_branch_pattern(StringPattern pattern) {
  // The characters a refspec cannot carry in a branch name or glob.
  static constexpr std::string_view kForbidden[] = {":", "^", "?", "[", "]"};
  // The separator closes one pair of backticks and opens the next, while the format string
  // supplies the outermost two. The list therefore reads `:`, `^`, `?`, `[`, `]`, each character
  // in its own pair.
  FetchRefPatternError e(
      Kind::InvalidBranchPattern,
      fmt::format("Invalid branch pattern provided. When fetching, branch names and globs may not "
                  "contain the characters `{}`",
                  fmt::join(kForbidden, "`, `")));
  // The pattern is kept for the debug form; the message lists the forbidden characters without
  // quoting the pattern.
  e.pattern_ = std::move(pattern);
  return e;
}

FetchRefPatternError FetchRefPatternError::expression(const RefPatternShapeError& err) {
  return FetchRefPatternError(Kind::Expression, ShowInner{}, std::make_exception_ptr(err));
}

std::string FetchRefPatternError::debug_string() const {
  // The pattern is set for this kind alone. An expression error has the wrapped shape error
  // instead.
  if (kind() == Kind::InvalidBranchPattern) {
    return fmt::format("InvalidBranchPattern({})", pattern_->debug_string());
  }
  return debug_variant("Expression");
}

// ---- GitRemoteEditFailure ----

GitRemoteEditFailure GitRemoteEditFailure::with_remote(Kind kind, std::string message,
                                                       RemoteNameBuf remote) {
  // Setting the remote also decides the output of debug_string(), which prints the name whenever
  // one is present. A kind that should show its inner exception must not be built through here.
  GitRemoteEditFailure e(kind, std::move(message));
  e.remote_ = std::move(remote);
  return e;
}

GitRemoteEditFailure GitRemoteEditFailure::no_such_remote(RemoteNameBuf remote) {
  std::string message = no_such_remote_message(remote);
  return with_remote(Kind::NoSuchRemote, std::move(message), std::move(remote));
}

GitRemoteEditFailure GitRemoteEditFailure::remote_already_exists(RemoteNameBuf remote) {
  std::string message = fmt::format("Git remote named '{}' already exists", remote);
  return with_remote(Kind::RemoteAlreadyExists, std::move(message), std::move(remote));
}

GitRemoteEditFailure GitRemoteEditFailure::remote_name(const RemoteNameRejection& rejection) {
  // The rejection carries the name already, so the remote is left unset and the debug form goes to
  // the inner exception.
  return GitRemoteEditFailure(Kind::RemoteName, ShowInner{}, std::make_exception_ptr(rejection));
}

GitRemoteEditFailure GitRemoteEditFailure::nonstandard_configuration(RemoteNameBuf remote) {
  std::string message = fmt::format("Git remote named '{}' has nonstandard configuration", remote);
  return with_remote(Kind::NonstandardConfiguration, std::move(message), std::move(remote));
}

GitRemoteEditFailure GitRemoteEditFailure::git_config_save_error(std::exception_ptr io_error) {
  // Has a message of its own where other wrapping kinds use ShowInner, so the user learns that
  // saving failed; the I/O error is kept as the cause.
  return GitRemoteEditFailure(Kind::GitConfigSaveError, "Error saving Git configuration",
                              std::move(io_error));
}

GitRemoteEditFailure GitRemoteEditFailure::internal_git_error(std::exception_ptr err) {
  return GitRemoteEditFailure(Kind::InternalGitError, "Unexpected Git error when managing remotes",
                              std::move(err));
}

GitRemoteEditFailure GitRemoteEditFailure::unexpected_backend() {
  return GitRemoteEditFailure(Kind::UnexpectedBackend, std::string(kUnexpectedBackend));
}

GitRemoteEditFailure GitRemoteEditFailure::ref_expansion_error(const FetchRefPatternError& err) {
  return GitRemoteEditFailure(Kind::RefExpansionError, ShowInner{}, std::make_exception_ptr(err));
}

std::string GitRemoteEditFailure::debug_string() const {
  // Indexed by the kind's numeric value. UnexpectedBackend is answered before the lookup, yet its
  // slot has to stay, because it keeps RefExpansionError at index 7.
  static constexpr std::string_view kNames[] = {
      "NoSuchRemote",       "RemoteAlreadyExists", "RemoteName",        "NonstandardConfiguration",
      "GitConfigSaveError", "InternalGitError",    "UnexpectedBackend", "RefExpansionError"};
  if (kind() == Kind::UnexpectedBackend) return std::string(kUnexpectedBackendDebug);
  // True for the three kinds made by with_remote(): a missing remote, an existing one and a
  // nonstandard configuration. The kinds left over wrap an exception and are printed by
  // debug_variant().
  if (remote_) {
    return fmt::format("{}({})", kNames[static_cast<int>(kind())], qv::debug_string(*remote_));
  }
  return debug_variant(kNames[static_cast<int>(kind())]);
}

// ---- RefExportFailureKind ----

namespace {

// Same order as the table of names below and as the enum: value 3 is "Deleted ref had been
// modified in Git" here and "DeletedInQvModifiedInGit" there. The last two texts are repeated in
// failed_to_delete() and failed_to_set() and should be changed in both places.
constexpr std::string_view kExportMessages[] = {
    "Name is not allowed in Git",
    "Ref was in a conflicted state from the last import",
    "Ref cannot point to the root commit in Git",
    "Deleted ref had been modified in Git",
    "Added ref had been added with a different target in Git",
    "Modified ref had been deleted in Git",
    "Failed to delete",
    "Failed to set",
};
constexpr std::string_view kExportNames[] = {
    "InvalidGitName",      "ConflictedOldState",       "OnRootCommit",   "DeletedInQvModifiedInGit",
    "AddedInQvAddedInGit", "ModifiedInQvDeletedInGit", "FailedToDelete", "FailedToSet",
};

}  // namespace

// The two factories below use this constructor to attach a cause, which bypasses the assertion of
// the one that takes a kind alone.
RefExportFailureKind::RefExportFailureKind(Kind kind, std::string message, std::exception_ptr cause)
    : VariantError(kind, std::move(message), std::move(cause)) {}

// The delegated constructor runs before the assertion in the body, so the message is looked up
// even for the two kinds refused there. Their entries in the table keep that lookup in range.
RefExportFailureKind::RefExportFailureKind(Kind kind)
    : RefExportFailureKind(kind, std::string(kExportMessages[static_cast<int>(kind)]), nullptr) {
  QV_ASSERT(kind != Kind::FailedToDelete && kind != Kind::FailedToSet,
            "export failure needs its error");
}

RefExportFailureKind RefExportFailureKind::failed_to_delete(std::exception_ptr err) {
  return RefExportFailureKind(Kind::FailedToDelete, "Failed to delete", std::move(err));
}

RefExportFailureKind RefExportFailureKind::failed_to_set(std::exception_ptr err) {
  return RefExportFailureKind(Kind::FailedToSet, "Failed to set", std::move(err));
}

std::string RefExportFailureKind::debug_string() const {
  // Unlike the message lookup this is reached for the two failed kinds as well, so the table of
  // names needs all eight entries.
  return debug_variant(kExportNames[static_cast<int>(kind())]);
}

// ---- GitImportFailure ----

GitImportFailure GitImportFailure::missing_head_target(CommitId id, const BackendError& err) {
  // The message uses the hex form of the id, which is read here before the id is moved into the
  // error. The backend error is copied by its static type and held as the cause.
  GitImportFailure e(Kind::MissingHeadTarget,
                     fmt::format("Failed to read Git HEAD target commit {}", id.hex()),
                     std::make_exception_ptr(err));
  e.id_ = std::move(id);
  return e;
}

GitImportFailure GitImportFailure::missing_ref_ancestor(RemoteRefSymbolBuf symbol,
                                                        const BackendError& err) {
  GitImportFailure e(Kind::MissingRefAncestor,
                     fmt::format("Ancestor of Git ref {} is missing", symbol),
                     std::make_exception_ptr(err));
  // Kept as a symbol, not as text, so that debug_string() can print its debug form where the
  // message has the display form.
  e.symbol_ = std::move(symbol);
  return e;
}

GitImportFailure GitImportFailure::backend(const BackendError& err) {
  // Nothing is added to the backend error: no id or ref is known at this level, unlike in the two
  // factories above.
  return GitImportFailure(Kind::Backend, ShowInner{}, std::make_exception_ptr(err));
}

GitImportFailure GitImportFailure::index(const IndexQueryError& err) {
  return GitImportFailure(Kind::Index, ShowInner{}, std::make_exception_ptr(err));
}

GitImportFailure GitImportFailure::git(std::exception_ptr err) {
  // Takes an exception_ptr where the backend and index factories take a typed error, so this kind
  // is not tied to one exception class.
  return GitImportFailure(Kind::Git, ShowInner{}, err);
}

GitImportFailure GitImportFailure::unexpected_backend() {
  return GitImportFailure(Kind::UnexpectedBackend, std::string(kUnexpectedBackend));
}

std::string GitImportFailure::debug_string() const {
  switch (kind()) {
    case Kind::MissingHeadTarget:
      // Shows the id and the cause side by side. The id is set for this kind alone, and the symbol
      // just for the next one, so neither may be read in the other's branch.
      return fmt::format("MissingHeadTarget {{ id: {}, err: {} }}", qv::debug_string(*id_),
                         debug_of(held_exception()));
    case Kind::MissingRefAncestor:
      return fmt::format("MissingRefAncestor {{ symbol: {}, err: {} }}", qv::debug_string(*symbol_),
                         debug_of(held_exception()));
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::Index:
      return debug_variant("Index");
    case Kind::Git:
      return debug_variant("Git");
    case Kind::UnexpectedBackend:
      return std::string(kUnexpectedBackendDebug);
  }
  return {};
}

// ---- GitExportFailure ----

GitExportFailure GitExportFailure::unexpected_backend() {
  return GitExportFailure(Kind::UnexpectedBackend, std::string(kUnexpectedBackend));
}

GitExportFailure GitExportFailure::git(std::exception_ptr err) {
  return GitExportFailure(Kind::Git, ShowInner{}, err);
}

std::string GitExportFailure::debug_string() const {
  // Answered first because this kind is built without an exception. What remains is Git, so a
  // third kind would be printed under that name until it had its own branch.
  if (kind() == Kind::UnexpectedBackend) return std::string(kUnexpectedBackendDebug);
  return debug_variant("Git");
}

}  // namespace qv
