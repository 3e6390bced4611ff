/*
 * Builds the repository layer's errors and their debug text. A constructor or factory picks a kind
 * and either a fixed sentence, with the store's exception as cause where there is one, or the
 * ShowInner tag, which lets the held error speak for itself. The debug functions then switch on
 * that kind, mostly leaving the formatting to the shared base, and write the text themselves where
 * a variant has named fields or holds no exception.
 */
#include "qv/repo/repo_error.h"

#include <fmt/format.h>

namespace qv {

TransactionCommitError::TransactionCommitError(Kind kind, std::exception_ptr store_error)
    : VariantError(kind, "Failed to commit new operation", std::move(store_error)) {}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. The return after it covers values outside the enumerators.
std::string TransactionCommitError::debug_string() const {
  switch (kind()) {
    case Kind::OpStore:
      return debug_variant("OpStore");
    case Kind::IndexStore:
      return debug_variant("IndexStore");
    case Kind::OpHeadsStore:
      return debug_variant("OpHeadsStore");
  }
  return debug_variant("Unknown");
}

// ShowInner takes the place of a message: the user sees the held error's text directly, and this
// wrapper shows up just in the kind and the debug text.
RepoOpenerError::RepoOpenerError(Kind kind, const std::exception_ptr& held)
    : VariantError(kind, ShowInner{}, held) {}

std::string RepoOpenerError::debug_string() const {
  switch (kind()) {
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::Index:
      return debug_variant("Index");
    case Kind::IndexStore:
      return debug_variant("IndexStore");
    case Kind::OpHeadResolution:
      return debug_variant("OpHeadResolution");
    case Kind::OpHeadsStoreError:
      return debug_variant("OpHeadsStoreError");
    case Kind::OpStore:
      return debug_variant("OpStore");
    case Kind::TransactionCommit:
      return debug_variant("TransactionCommit");
  }
  return debug_variant("Unknown");
}

StoreLoadError StoreLoadError::unsupported_type(std::string store, std::string store_type) {
  // The message has to be formatted before the two moves below, which may leave the arguments
  // empty. For "commit" and "git" it reads: Unsupported commit backend type 'git'.
  StoreLoadError error(Kind::UnsupportedType,
                       fmt::format("Unsupported {} backend type '{}'", store, store_type));
  error.store_ = std::move(store);
  error.store_type_ = std::move(store_type);
  return error;
}

StoreLoadError StoreLoadError::read_error(std::string store, std::exception_ptr path_error) {
  // Here too the name is formatted first and moved afterwards. The type text stays empty, because
  // reading it is what failed.
  StoreLoadError error(Kind::ReadError, fmt::format("Failed to read {} backend type", store),
                       std::move(path_error));
  error.store_ = std::move(store);
  return error;
}

StoreLoadError StoreLoadError::backend(std::exception_ptr load_error) {
  return StoreLoadError(Kind::Backend, ShowInner{}, load_error);
}

StoreLoadError StoreLoadError::signing(std::exception_ptr signer_error) {
  return StoreLoadError(Kind::Signing, ShowInner{}, signer_error);
}

std::string StoreLoadError::debug_string() const {
  switch (kind()) {
    case Kind::UnsupportedType:
      // Doubled braces are fmt's escape for literal ones. The fields go through debug_text, which
      // quotes them and escapes control characters, so a stray newline in a type name becomes
      // visible.
      return fmt::format("UnsupportedType {{ store: {}, store_type: {} }}", debug_text(store_),
                         debug_text(store_type_));
    case Kind::ReadError:
      // Unlike the message, this puts the held exception's own debug form inline as the source
      // field.
      return fmt::format("ReadError {{ store: {}, source: {} }}", debug_text(store_),
                         debug_of(held_exception()));
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::Signing:
      return debug_variant("Signing");
  }
  return debug_variant("Unknown");
}

RepoCreateError RepoCreateError::backend(std::exception_ptr init_error) {
  return RepoCreateError(Kind::Backend, ShowInner{}, init_error);
}

RepoCreateError RepoCreateError::op_heads_store(std::exception_ptr op_heads_store_error) {
  return RepoCreateError(Kind::OpHeadsStore, ShowInner{}, op_heads_store_error);
}

RepoCreateError RepoCreateError::path(std::exception_ptr path_error) {
  // The PathError's own message ("Cannot access {path}") and its I/O error as the cause.
  return RepoCreateError(Kind::Path, ShowInner{}, path_error);
}

std::string RepoCreateError::debug_string() const {
  switch (kind()) {
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::OpHeadsStore:
      return debug_variant("OpHeadsStore");
    case Kind::Path:
      return debug_variant("Path");
  }
  return debug_variant("Unknown");
}

RewriteRootCommit::RewriteRootCommit() : Error("Cannot rewrite the root commit") {}

WorkingCopyEditError WorkingCopyEditError::working_copy_commit_not_found(
    std::exception_ptr backend_error) {
  return WorkingCopyEditError(Kind::WorkingCopyCommitNotFound,
                              "Current working-copy commit not found", std::move(backend_error));
}

WorkingCopyEditError WorkingCopyEditError::rewrite_root_commit() {
  // Borrows the sentence from RewriteRootCommit so that both errors keep the same wording. No
  // exception is passed on, which leaves this variant without a cause.
  return WorkingCopyEditError(Kind::RewriteRootCommit, RewriteRootCommit().message());
}

WorkingCopyEditError WorkingCopyEditError::backend_error(std::exception_ptr backend_error) {
  return WorkingCopyEditError(Kind::BackendError, ShowInner{}, backend_error);
}

std::string WorkingCopyEditError::debug_string() const {
  switch (kind()) {
    case Kind::WorkingCopyCommitNotFound:
      return debug_variant("WorkingCopyCommitNotFound");
    case Kind::RewriteRootCommit:
      // Written out in full because this variant holds no exception whose debug form could be
      // nested. The inner name matches what RewriteRootCommit itself prints.
      return "RewriteRootCommit(RewriteRootCommit)";
    case Kind::BackendError:
      return debug_variant("BackendError");
  }
  return debug_variant("Unknown");
}

}  // namespace qv
