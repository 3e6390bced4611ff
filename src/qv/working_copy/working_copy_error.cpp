/*
 * Builds the working copy's errors and renders their debug text. Callers go through static
 * factories, which pick a kind, pass either a message or ShowInner to the constructor, and hand
 * over an exception pointer where there is an error to hold. Factories for kinds that carry a path
 * or a name format these into the message first and then move them into the new object's fields.
 * debug_string goes the other way: it switches on the kind and prints the stored parts, using the
 * two local helpers where several kinds share a shape.
 */
#include "qv/working_copy/working_copy_error.h"

#include <fmt/format.h>

#include <utility>

#include "qv/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

// native() gives the raw bytes of the name, which POSIX does not require to be UTF-8, so they pass
// through utf8_lossy before joining a message. Different paths can end up as the same text, so use
// the result for display and not to open a file.
std::string display_fs_path(const fs::path& path) { return utf8_lossy(path.native()); }

MtimeOutOfRange::MtimeOutOfRange() : Error("Out-of-range file modification time") {}

WorkingCopyStateError::WorkingCopyStateError(std::string message, std::exception_ptr err)
    : Error(std::move(message), std::move(err)) {}

std::string WorkingCopyStateError::debug_string() const {
  // Doubled braces are fmt's escape for a literal brace, so the text reads `WorkingCopyStateError
  // { message: ..., err: ... }`.
  return fmt::format("WorkingCopyStateError {{ message: {}, err: {} }}", debug_text(message()),
                     debug_of(cause_exception()));
}

namespace {

// The shape shared by the tree-state kinds that carry a path. The path is made valid UTF-8 before
// it is quoted, so bad bytes show as replacement characters here too.
std::string path_variant(std::string_view name, const fs::path& path,
                         const std::exception_ptr& source) {
  return fmt::format("{} {{ path: {}, source: {} }}", name, debug_text(display_fs_path(path)),
                     debug_of(source));
}

// Serves the Other kind of snapshot, checkout and reset errors alike. The text starts with the
// variant name, so it does not tell which of the three types it came from.
std::string other_debug(const std::string& message, const std::exception_ptr& err) {
  return fmt::format("Other {{ message: {}, err: {} }}", debug_text(message), debug_of(err));
}

}  // namespace

// ---- tree-state file ----

TreeStateFileError TreeStateFileError::read_tree_state(fs::path path, std::exception_ptr source) {
  // The message must be built while `path` still has its value; the move into the field comes
  // after construction. The other factories with a path keep the same order.
  TreeStateFileError e(Kind::ReadTreeState, "Reading tree state from " + display_fs_path(path),
                       std::move(source));
  e.path_ = std::move(path);
  return e;
}

TreeStateFileError TreeStateFileError::decode_tree_state(fs::path path,
                                                         std::exception_ptr source) {
  TreeStateFileError e(Kind::DecodeTreeState, "Decoding tree state from " + display_fs_path(path),
                       std::move(source));
  e.path_ = std::move(path);
  return e;
}

TreeStateFileError TreeStateFileError::write_tree_state(fs::path path,
                                                        std::exception_ptr source) {
  TreeStateFileError e(Kind::WriteTreeState,
                       "Writing tree state to temporary file " + display_fs_path(path),
                       std::move(source));
  e.path_ = std::move(path);
  return e;
}

TreeStateFileError TreeStateFileError::persist_tree_state(fs::path path,
                                                          std::exception_ptr source) {
  TreeStateFileError e(Kind::PersistTreeState,
                       "Persisting tree state to file " + display_fs_path(path), std::move(source));
  e.path_ = std::move(path);
  return e;
}

// Takes no path, so path_ stays empty, and debug_string sends this kind to debug_variant instead
// of path_variant.
TreeStateFileError TreeStateFileError::fsmonitor(std::exception_ptr source) {
  return TreeStateFileError(Kind::Fsmonitor, "Filesystem monitor error", std::move(source));
}

std::string TreeStateFileError::debug_string() const {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind()) {
    case Kind::ReadTreeState: return path_variant("ReadTreeState", path_, held_exception());
    case Kind::DecodeTreeState: return path_variant("DecodeTreeState", path_, held_exception());
    case Kind::WriteTreeState: return path_variant("WriteTreeState", path_, held_exception());
    case Kind::PersistTreeState: return path_variant("PersistTreeState", path_, held_exception());
    case Kind::Fsmonitor: return debug_variant("Fsmonitor");
  }
  // Reached only when kind() is none of the enumerators above.
  return "TreeStateFileError";
}

// ---- snapshot ----

SnapshotError SnapshotError::invalid_repo_path(const InvalidRepoPathError& error) {
  // make_exception_ptr stores a copy, so the caller's error need not outlive this one. With
  // ShowInner the held error adds no level of its own to the chain: the next message after it is
  // that of its cause.
  return SnapshotError(Kind::InvalidRepoPath, ShowInner{}, std::make_exception_ptr(error));
}

// The path itself is the failure, so no exception is held and the error has no cause.
SnapshotError SnapshotError::invalid_utf8_path(fs::path path) {
  SnapshotError e(Kind::InvalidUtf8Path,
                  "Working copy path " + display_fs_path(path) + " is not valid UTF-8");
  e.path_ = std::move(path);
  return e;
}

// `path` is the link's own location. The target's bytes are not recorded.
SnapshotError SnapshotError::invalid_utf8_symlink_target(fs::path path) {
  SnapshotError e(Kind::InvalidUtf8SymlinkTarget,
                  "Symlink " + display_fs_path(path) + " target is not valid UTF-8");
  e.path_ = std::move(path);
  return e;
}

SnapshotError SnapshotError::backend_error(const BackendError& error) {
  return SnapshotError(Kind::BackendError, ShowInner{}, std::make_exception_ptr(error));
}

// Unlike the other ShowInner factories, this takes a ready-made pointer, so the compiler does not
// check the type of the error and the caller has to get it right.
SnapshotError SnapshotError::git_ignore_error(std::exception_ptr error) {
  return SnapshotError(Kind::GitIgnoreError, ShowInner{}, error);
}

SnapshotError SnapshotError::working_copy_state_error(const WorkingCopyStateError& error) {
  return SnapshotError(Kind::WorkingCopyStateError, ShowInner{}, std::make_exception_ptr(error));
}

SnapshotError SnapshotError::other(std::string message, std::exception_ptr err) {
  return SnapshotError(Kind::Other, std::move(message), std::move(err));
}

std::string SnapshotError::debug_string() const {
  switch (kind()) {
    case Kind::InvalidRepoPath: return debug_variant("InvalidRepoPath");
    case Kind::InvalidUtf8Path:
      return fmt::format("InvalidUtf8Path {{ path: {} }}", debug_text(display_fs_path(path_)));
    case Kind::InvalidUtf8SymlinkTarget:
      return fmt::format("InvalidUtf8SymlinkTarget {{ path: {} }}",
                         debug_text(display_fs_path(path_)));
    case Kind::BackendError: return debug_variant("BackendError");
    case Kind::GitIgnoreError: return debug_variant("GitIgnoreError");
    case Kind::WorkingCopyStateError: return debug_variant("WorkingCopyStateError");
    case Kind::Other:
      // The message is the caller's own text and cannot be derived from the kind, so it is printed
      // along with the held error.
      return other_debug(message(), held_exception());
  }
  return "SnapshotError";
}

// ---- checkout ----

CheckoutError CheckoutError::source_not_found(std::exception_ptr source) {
  return CheckoutError(Kind::SourceNotFound, "Current working-copy commit not found",
                       std::move(source));
}

CheckoutError CheckoutError::concurrent_checkout() {
  return CheckoutError(Kind::ConcurrentCheckout, "Concurrent checkout");
}

CheckoutError CheckoutError::invalid_repo_path(const InvalidRepoPathError& error) {
  return CheckoutError(Kind::InvalidRepoPath, ShowInner{}, std::make_exception_ptr(error));
}

// The name is kept apart from the path because reserved entries are also recognised by file
// identity: the last component of `path` may be spelled differently from the reserved name it
// matched.
CheckoutError CheckoutError::reserved_path_component(fs::path path, std::string name) {
  CheckoutError e(Kind::ReservedPathComponent,
                  "Reserved path component " + name + " in " + display_fs_path(path));
  e.path_ = std::move(path);
  e.name_ = std::move(name);
  return e;
}

// Unlike SnapshotError::backend_error, this puts a fixed text in front: a backend error "store
// says no" becomes the cause here, where a snapshot shows it as the message.
CheckoutError CheckoutError::internal_backend_error(const BackendError& error) {
  return CheckoutError(Kind::InternalBackendError, "Internal backend error",
                       std::make_exception_ptr(error));
}

CheckoutError CheckoutError::working_copy_state_error(const WorkingCopyStateError& error) {
  return CheckoutError(Kind::WorkingCopyStateError, ShowInner{}, std::make_exception_ptr(error));
}

CheckoutError CheckoutError::other(std::string message, std::exception_ptr err) {
  return CheckoutError(Kind::Other, std::move(message), std::move(err));
}

std::string CheckoutError::debug_string() const {
  switch (kind()) {
    case Kind::SourceNotFound: return debug_variant("SourceNotFound");
    // This kind has no fields and holds no error, so its name is the whole form.
    case Kind::ConcurrentCheckout: return "ConcurrentCheckout";
    case Kind::InvalidRepoPath: return debug_variant("InvalidRepoPath");
    case Kind::ReservedPathComponent:
      return fmt::format("ReservedPathComponent {{ path: {}, name: {} }}",
                         debug_text(display_fs_path(path_)), debug_text(name_));
    case Kind::InternalBackendError: return debug_variant("InternalBackendError");
    case Kind::WorkingCopyStateError: return debug_variant("WorkingCopyStateError");
    case Kind::Other:
      return other_debug(message(), held_exception());
  }
  return "CheckoutError";
}

// ---- reset ----

ResetError ResetError::source_not_found(std::exception_ptr source) {
  return ResetError(Kind::SourceNotFound, "Current working-copy commit not found",
                    std::move(source));
}

// Arranged like the checkout factory of the same name but with a shorter text, so anything that
// matches on messages has to treat the two separately.
ResetError ResetError::internal_backend_error(const BackendError& error) {
  return ResetError(Kind::InternalBackendError, "Internal error", std::make_exception_ptr(error));
}

ResetError ResetError::working_copy_state_error(const WorkingCopyStateError& error) {
  return ResetError(Kind::WorkingCopyStateError, ShowInner{}, std::make_exception_ptr(error));
}

ResetError ResetError::other(std::string message, std::exception_ptr err) {
  return ResetError(Kind::Other, std::move(message), std::move(err));
}

// No kind here has a path or a name of its own, so the class needs no extra fields and Other is
// the one case with a special format.
std::string ResetError::debug_string() const {
  switch (kind()) {
    case Kind::SourceNotFound: return debug_variant("SourceNotFound");
    case Kind::InternalBackendError: return debug_variant("InternalBackendError");
    case Kind::WorkingCopyStateError: return debug_variant("WorkingCopyStateError");
    case Kind::Other:
      return other_debug(message(), held_exception());
  }
  return "ResetError";
}

}  // namespace qv
