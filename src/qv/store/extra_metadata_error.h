// The error of the Git-backed store when it reads or writes the commit metadata that Git commits
// cannot hold (change ids, predecessors), which it keeps in a table store. The table store's own
// error is the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

class ExtraMetadataError : public Error, public DebugForm {
 public:
  enum class Kind { ReadMetadata, WriteMetadata };

  // "Failed to read non-git metadata".
  static ExtraMetadataError read_metadata(std::exception_ptr table_store_error);
  // "Failed to write non-git metadata".
  static ExtraMetadataError write_metadata(std::exception_ptr table_store_error);

  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const override;

 private:
  ExtraMetadataError(Kind kind, std::string message, std::exception_ptr cause);
  Kind kind_;
};

}  // namespace qv
