/*
 * Checks what a user would read: each error is built around a real lower-level error, flattened
 * into one string with its causes, and compared with the expected text. Transparent wrappers must
 * add no level, while wrappers with a fixed sentence must add exactly one. A few checks also look
 * at the kind, the held exception and the debug form.
 */
#include "qv/repo/repo_error.h"

#include <gtest/gtest.h>

#include "qv/core/backend_error.h"
#include "qv/core/file_util.h"
#include "qv/index/index_error.h"
#include "qv/op/op_heads_store.h"
#include "qv/op/op_store.h"
#include "qv/op/op_walk.h"
#include "qv/store/backend.h"
#include "qv/store/signing/signing_error.h"

namespace qv {
namespace {

// Joins the message and its causes with a visible separator, so an extra or missing level changes
// the string.
std::string chain(const std::exception& e) { return format_error_chain(e, " | "); }

template <class E>
std::exception_ptr ptr(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(RepoErrorTest, RepoOpenerErrorAddsNothingToTheChain) {
  const OperationId op(std::vector<std::uint8_t>(64, 0xa5));
  std::string op_hex;
  // The id is 64 bytes of 0xa5, and each byte prints as the two digits "a5", giving 128 hex
  // digits.
  for (int i = 0; i < 64; ++i) op_hex += "a5";
  struct Case {
    RepoOpenerError::Kind kind;
    std::exception_ptr held;
    std::string expected;
  };
  // In the first row two wrappers, the opener error and BackendError's Other variant, leave just
  // "disk". In the last row the opener error vanishes, but the commit error and the index error
  // each keep their own level.
  const Case cases[] = {
      {RepoOpenerError::Kind::Backend, ptr(BackendError::other(ptr(Error("disk")))), "disk"},
      {RepoOpenerError::Kind::Index, ptr(IndexQueryError::all_heads_for_gc_unsupported()),
       "Cannot collect all heads by index of this type"},
      {RepoOpenerError::Kind::IndexStore, ptr(IndexPersistError::read(ptr(Error("gone")))),
       "Failed to read index | gone"},
      {RepoOpenerError::Kind::OpHeadResolution, ptr(HeadResolutionError()),
       "Operation log has no heads"},
      {RepoOpenerError::Kind::OpHeadsStoreError, ptr(OpHeadsStoreError::write(op, ptr(Error("x")))),
       "Failed to record operation head " + op_hex + " | x"},
      {RepoOpenerError::Kind::TransactionCommit,
       ptr(TransactionCommitError(TransactionCommitError::Kind::IndexStore,
                                  ptr(IndexPersistError::write(ptr(Error("full")))))),
       "Failed to commit new operation | Failed to write index | full"},
  };
  for (const Case& c : cases) {
    const RepoOpenerError error(c.kind, c.held);
    EXPECT_EQ(chain(error), c.expected);
    EXPECT_EQ(error.kind(), c.kind);
    // Compares exception pointers, so the error must hold the very same exception object and not a
    // copy.
    EXPECT_EQ(error.held_exception(), c.held);
  }
}

TEST(RepoErrorTest, StoreLoadAndCreateMessages) {
  const IoError missing(ENOENT);
  // The trailing newline is deliberate: the message shows the type text raw, while the debug form
  // escapes it.
  const StoreLoadError unsupported = StoreLoadError::unsupported_type("commit", "git\n");
  EXPECT_EQ(chain(unsupported), "Unsupported commit backend type 'git\n'");
  EXPECT_EQ(unsupported.debug_string(),
            "UnsupportedType { store: \"commit\", store_type: \"git\\n\" }");

  // The path shows one level down, in the PathError.
  const StoreLoadError read = StoreLoadError::read_error(
      "submodule_store", ptr(PathError("/r/submodule_store/type", missing)));
  // The last part comes from the error object, since the system's wording for ENOENT differs
  // between platforms.
  EXPECT_EQ(chain(read), "Failed to read submodule_store backend type | Cannot access "
                         "/r/submodule_store/type | " +
                             missing.message());

  EXPECT_EQ(chain(StoreLoadError::signing(ptr(SigningSetupError::unknown_backend("x")))),
            "Unknown signing backend configured: x");
  EXPECT_EQ(chain(StoreLoadError::signing(
                ptr(SigningSetupError::backend_config(ptr(Error("bad key")))))),
            "Failed to configure signing backend | bad key");
  // The held error has a cause of its own, which must still appear after passing through the
  // transparent wrappers.
  EXPECT_EQ(chain(StoreLoadError::backend(ptr(BackendLoadError(ptr(Error("e", Error("c"))))))),
            "e | c");

  EXPECT_EQ(chain(RepoCreateError::path(ptr(PathError("/r/store", IoError(EEXIST))))),
            "Cannot access /r/store | " + IoError(EEXIST).message());
  EXPECT_EQ(chain(RepoCreateError::op_heads_store(ptr(OpHeadsStoreError::lock(ptr(Error("l")))))),
            "Failed to lock operation heads store | l");
}

TEST(RepoErrorTest, WorkingCopyEditCauses) {
  // Two levels deep, so the checks below can tell a wrapper that adds a sentence (three levels)
  // from a transparent one (still two).
  const auto backend = BackendError::other(ptr(Error("outer", Error("inner"))));
  EXPECT_EQ(chain(WorkingCopyEditError::working_copy_commit_not_found(ptr(backend))),
            "Current working-copy commit not found | outer | inner");
  const WorkingCopyEditError root = WorkingCopyEditError::rewrite_root_commit();
  EXPECT_EQ(chain(root), "Cannot rewrite the root commit");
  EXPECT_EQ(root.cause(), nullptr);
  EXPECT_EQ(chain(WorkingCopyEditError::backend_error(ptr(backend))), "outer | inner");
  EXPECT_EQ(chain(RewriteRootCommit()), "Cannot rewrite the root commit");
}

}  // namespace
}  // namespace qv
