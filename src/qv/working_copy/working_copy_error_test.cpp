/*
 * Checks what the working-copy errors show, what they report as their cause, and which error they
 * hold. The first test stores errors of several types in one table as exception pointers, rethrows
 * each and compares its message and its cause's message with the expected text. The second looks
 * at the kind, the dynamic type of the held error and one debug string.
 */
#include "qv/working_copy/working_copy_error.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/core/file_util.h"

namespace qv {
namespace {

std::string cause_message(const std::exception& e) {
  const std::exception* cause = cause_of(e);
  // Both arms have to be C strings for the conditional to have one type, so the message is read up
  // to its first NUL.
  return cause == nullptr ? "<none>" : raw_error_message(*cause).data();
}

TEST(WorkingCopyErrorTest, MessagesAndCauses) {
  const auto io = std::make_exception_ptr(IoError(ENOENT));
  // Taken from the error itself, so the table need not spell out the wording for ENOENT.
  const std::string io_text = IoError(ENOENT).message();
  const BackendError store = BackendError::unsupported("store says no");
  // A chain of three: this error, the tree-state error, then `io`. Wrapped with ShowInner, it must
  // show its own message and give the tree-state error as the cause, without appearing twice.
  const WorkingCopyStateError state("Failed to read working copy state",
                                    std::make_exception_ptr(TreeStateFileError::read_tree_state(
                                        "/s/tree_state", io)));
  const InvalidRepoPathError bad_path(repo_path_from_internal_string("a/.."),
                                      InvalidRepoPathComponentError(".."));
  // The byte 0xff never occurs in UTF-8, so the message must show it as U+FFFD, the bytes ef bf
  // bd, between "x" and "y".
  const std::filesystem::path not_utf8 = std::string("d/x\xff" "y");
  const struct {
    // A pointer lets unrelated error types share one table while each keeps its dynamic type.
    std::exception_ptr error;
    std::string message;
    std::string cause;
  } cases[] = {
      {std::make_exception_ptr(TreeStateFileError::read_tree_state("/s/tree_state", io)),
       "Reading tree state from /s/tree_state", io_text},
      {std::make_exception_ptr(TreeStateFileError::decode_tree_state("/s/tree_state", io)),
       "Decoding tree state from /s/tree_state", io_text},
      {std::make_exception_ptr(TreeStateFileError::write_tree_state("/s", io)),
       "Writing tree state to temporary file /s", io_text},
      {std::make_exception_ptr(TreeStateFileError::persist_tree_state("/s/tree_state", io)),
       "Persisting tree state to file /s/tree_state", io_text},
      {std::make_exception_ptr(TreeStateFileError::fsmonitor(io)), "Filesystem monitor error",
       io_text},
      {std::make_exception_ptr(SnapshotError::invalid_utf8_path(not_utf8)),
       "Working copy path d/x\xef\xbf\xbdy is not valid UTF-8", "<none>"},
      {std::make_exception_ptr(SnapshotError::invalid_utf8_symlink_target("/w/l")),
       "Symlink /w/l target is not valid UTF-8", "<none>"},
      {std::make_exception_ptr(SnapshotError::backend_error(store)), "store says no", "<none>"},
      {std::make_exception_ptr(SnapshotError::working_copy_state_error(state)),
       "Failed to read working copy state", "Reading tree state from /s/tree_state"},
      {std::make_exception_ptr(SnapshotError::invalid_repo_path(bad_path)),
       "Invalid repository path \"a/..\"", "Invalid path component \"..\""},
      {std::make_exception_ptr(SnapshotError::other("Failed to read directory /w", io)),
       "Failed to read directory /w", io_text},
      {std::make_exception_ptr(CheckoutError::source_not_found(io)),
       "Current working-copy commit not found", io_text},
      {std::make_exception_ptr(CheckoutError::concurrent_checkout()), "Concurrent checkout",
       "<none>"},
      {std::make_exception_ptr(CheckoutError::reserved_path_component("/w/.git", ".git")),
       "Reserved path component .git in /w/.git", "<none>"},
      {std::make_exception_ptr(CheckoutError::internal_backend_error(store)),
       "Internal backend error", "store says no"},
      {std::make_exception_ptr(CheckoutError::invalid_repo_path(bad_path)),
       "Invalid repository path \"a/..\"", "Invalid path component \"..\""},
      {std::make_exception_ptr(CheckoutError::working_copy_state_error(state)),
       "Failed to read working copy state", "Reading tree state from /s/tree_state"},
      {std::make_exception_ptr(ResetError::internal_backend_error(store)), "Internal error",
       "store says no"},
      {std::make_exception_ptr(ResetError::source_not_found(io)),
       "Current working-copy commit not found", io_text},
      {std::make_exception_ptr(ResetError::other("Failed to x", io)), "Failed to x", io_text},
      {std::make_exception_ptr(MtimeOutOfRange()), "Out-of-range file modification time",
       "<none>"},
  };
  for (const auto& c : cases) {
    try {
      // Rethrowing is the standard way to reach the object behind an exception_ptr. The handler
      // catches by reference, so the derived error is not sliced.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(raw_error_message(e), c.message);
      // The message is added to the output because a bare cause mismatch would not tell which row
      // failed; many rows expect the same cause.
      EXPECT_EQ(cause_message(e), c.cause) << c.message;
    }
  }
}

TEST(WorkingCopyErrorTest, VariantsKeepWhatTheyHold) {
  const CheckoutError e = CheckoutError::internal_backend_error(BackendError::unsupported("no"));
  EXPECT_EQ(e.kind(), CheckoutErrorKind::InternalBackendError);
  // The cast succeeds only if the held error is still a BackendError, so this proves the type
  // survives behind the fixed text. The snapshot below checks the same for ShowInner.
  EXPECT_NE(dynamic_cast<const BackendError*>(e.held()), nullptr);
  const SnapshotError s = SnapshotError::backend_error(BackendError::unsupported("no"));
  EXPECT_NE(dynamic_cast<const BackendError*>(s.held()), nullptr);
  // Covers the variant with two fields: both are quoted, the path comes first, and the braces are
  // single in the output.
  EXPECT_EQ(CheckoutError::reserved_path_component("/w/.qv", ".qv").debug_string(),
            "ReservedPathComponent { path: \"/w/.qv\", name: \".qv\" }");
}

}  // namespace
}  // namespace qv
