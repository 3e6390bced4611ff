// The error of the stacked table store: reading or writing its heads or segments, or taking its
// lock. Each variant adds a fixed sentence and holds the underlying error as its cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/held_error.h"

namespace qv {

enum class StackedTableErrorKind { LoadHeads, SaveHeads, LoadSegment, SaveSegment, Lock };

class StackedTableError : public VariantError<StackedTableErrorKind> {
 public:
  using Kind = StackedTableErrorKind;

  // "Failed to load table heads".
  static StackedTableError load_heads(std::exception_ptr err);
  // "Failed to save table heads".
  static StackedTableError save_heads(std::exception_ptr err);
  // "Failed to load table segment '{name}'".
  static StackedTableError load_segment(std::string name, std::exception_ptr err);
  // "Failed to save table segment '{name}'".
  static StackedTableError save_segment(std::string name, std::exception_ptr err);
  // "Failed to lock table store", with the lock file's error as the cause.
  static StackedTableError lock(std::exception_ptr err);

  // The segment named by LoadSegment and SaveSegment; empty otherwise.
  const std::string& segment_name() const noexcept { return name_; }
  std::string debug_string() const override;

 private:
  StackedTableError(Kind kind, std::string message, std::exception_ptr cause,
                    std::string name = {});
  std::string name_;
};

}  // namespace qv
