// The error of the Git-backed store when it reads or writes the commit metadata that Git commits
// cannot hold (change ids, predecessors), which it keeps in a table store. The table store's own
// error is the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/held_error.h"

namespace qv {

enum class ExtraMetadataErrorKind { ReadMetadata, WriteMetadata };

class ExtraMetadataError : public VariantError<ExtraMetadataErrorKind> {
 public:
  using Kind = ExtraMetadataErrorKind;

  // "Failed to read non-git metadata".
  static ExtraMetadataError read_metadata(std::exception_ptr table_store_error);
  // "Failed to write non-git metadata".
  static ExtraMetadataError write_metadata(std::exception_ptr table_store_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
