// Errors of the repository layer: opening a repository's stores, creating a repository, loading it
// at an operation (and reconciling divergent operation heads), publishing a transaction, and making
// a commit a workspace's working-copy commit.
//
// The errors the layer passes on from the stores below keep their own types: OpHeadsStoreError
// (op/op_heads_store.h), HeadResolutionError ("Operation log has no heads"), OpExpressionError and
// OpExpressionResolutionError (op/op_walk.h), IndexQueryError and IndexPersistError
// (index/index_error.h), OpStoreError (op/op_store.h).
//
// Wrappers either show a fixed sentence with the held error as their cause, or are transparent:
// they show the held error's message and pass its cause on, so they add no level to the chain
// printed for the user.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "qv/core/held_error.h"

namespace qv {

enum class TransactionCommitErrorKind { OpStore, IndexStore, OpHeadsStore };

// Writing or publishing a new operation failed: "Failed to commit new operation", with the
// store's error (OpStoreError, IndexPersistError or OpHeadsStoreError) as the cause.
class TransactionCommitError : public VariantError<TransactionCommitErrorKind> {
 public:
  using Kind = TransactionCommitErrorKind;

  TransactionCommitError(Kind kind, std::exception_ptr store_error);
  std::string debug_string() const override;
};

enum class RepoOpenerErrorKind {
  Backend,
  Index,
  IndexStore,
  OpHeadResolution,
  OpHeadsStoreError,
  OpStore,
  TransactionCommit,
};

// Loading a repository at an operation, resolving the operation heads or reconciling them failed.
// Every variant is transparent. held() is, by kind: BackendError, IndexQueryError,
// IndexPersistError, HeadResolutionError, OpHeadsStoreError, OpStoreError,
// TransactionCommitError.
class RepoOpenerError : public VariantError<RepoOpenerErrorKind> {
 public:
  using Kind = RepoOpenerErrorKind;

  RepoOpenerError(Kind kind, const std::exception_ptr& held);
  std::string debug_string() const override;
};

// The same error under the name the workspace side uses.
using RepoOpenError = RepoOpenerError;

enum class StoreLoadErrorKind { UnsupportedType, ReadError, Backend, Signing };

// Opening one of a repository's stores from the type name stored on disk failed.
class StoreLoadError : public VariantError<StoreLoadErrorKind> {
 public:
  using Kind = StoreLoadErrorKind;

  // "Unsupported {store} backend type '{store_type}'".
  static StoreLoadError unsupported_type(std::string store, std::string store_type);
  // "Failed to read {store} backend type", with the PathError naming the type file as the cause.
  static StoreLoadError read_error(std::string store, std::exception_ptr path_error);
  // Transparent: a store that failed to load (held as BackendLoadError), or a configuration read
  // that opening needs.
  static StoreLoadError backend(std::exception_ptr load_error);
  // Transparent: the SigningSetupError of building the commit signer.
  static StoreLoadError signing(std::exception_ptr signer_error);

  // The store name ("commit", "operation", ...): UnsupportedType and ReadError only.
  const std::string& store() const noexcept { return store_; }
  // The type text as read: UnsupportedType only.
  const std::string& store_type() const noexcept { return store_type_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string store_;
  std::string store_type_;
};

enum class RepoCreateErrorKind { Backend, OpHeadsStore, Path };

// Creating a repository failed. Backend and OpHeadsStore are transparent (the held error is a
// BackendInitError or an OpHeadsStoreError); Path is the PathError itself, "Cannot access {path}".
class RepoCreateError : public VariantError<RepoCreateErrorKind> {
 public:
  using Kind = RepoCreateErrorKind;

  static RepoCreateError backend(std::exception_ptr init_error);
  static RepoCreateError op_heads_store(std::exception_ptr op_heads_store_error);
  static RepoCreateError path(std::exception_ptr path_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// "Cannot rewrite the root commit".
class RewriteRootCommit : public Error, public DebugForm {
 public:
  RewriteRootCommit();
  std::string debug_string() const override { return "RewriteRootCommit"; }
};

enum class WorkingCopyEditErrorKind { WorkingCopyCommitNotFound, RewriteRootCommit, BackendError };

// Making a commit the working-copy commit of a workspace failed.
class WorkingCopyEditError : public VariantError<WorkingCopyEditErrorKind> {
 public:
  using Kind = WorkingCopyEditErrorKind;

  // "Current working-copy commit not found", with the BackendError as the cause.
  static WorkingCopyEditError working_copy_commit_not_found(std::exception_ptr backend_error);
  // "Cannot rewrite the root commit", without a cause.
  static WorkingCopyEditError rewrite_root_commit();
  // Transparent over the BackendError.
  static WorkingCopyEditError backend_error(std::exception_ptr backend_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
