// Errors of choosing and running external diff and merge tools, and of the diff writers.
//
// A variant with a sentence of its own exposes the error it carries as its cause; a variant that
// only passes another error on shows that error's message and passes on that error's cause.
// Errors of layers that report through these (checkout, tree state, snapshot, the built-in diff
// editor) are carried as they were thrown.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/config/stacked_config.h"
#include "qv/core/held_error.h"
#include "qv/store/signing/signing_error.h"

namespace qv::cli {

enum class ToolConfigErrorKind { Config, MergeArgsNotConfigured, EditArgsNotConfigured };

// Choosing a configured tool.
class ToolConfigError : public VariantError<ToolConfigErrorKind> {
 public:
  using Kind = ToolConfigErrorKind;

  static ToolConfigError config(const ConfigLookupError& error);
  static ToolConfigError merge_args_not_configured(std::string tool_name);
  static ToolConfigError edit_args_not_configured(std::string tool_name);

  // Empty for Config.
  const std::string& tool_name() const { return tool_name_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string tool_name_;
};

enum class ToolProcessErrorKind { SetUpDir, FailedToExecute, ToolAborted, InvalidConflictMarkers, Io };

// Running an external tool. I/O errors are the cause.
class ToolProcessError : public VariantError<ToolProcessErrorKind> {
 public:
  using Kind = ToolProcessErrorKind;

  static ToolProcessError set_up_dir(std::exception_ptr io_error);
  static ToolProcessError failed_to_execute(std::string tool_binary, std::exception_ptr io_error);
  static ToolProcessError tool_aborted(ExitStatus status);
  static ToolProcessError invalid_conflict_markers(ExitStatus status);
  static ToolProcessError io(std::exception_ptr io_error);

  const std::string& tool_binary() const { return tool_binary_; }
  const ExitStatus& exit_status() const { return exit_status_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string tool_binary_;
  ExitStatus exit_status_;
};

enum class DiffCheckoutErrorKind { Checkout, SetUpDir, TreeState };

// Writing the two sides of a diff into temporary directories.
class DiffCheckoutError : public VariantError<DiffCheckoutErrorKind> {
 public:
  using Kind = DiffCheckoutErrorKind;

  static DiffCheckoutError checkout(std::exception_ptr checkout_error);
  static DiffCheckoutError set_up_dir(std::exception_ptr io_error);
  // Shows the tree-state error's own message.
  static DiffCheckoutError tree_state(std::exception_ptr tree_state_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class ExternalDiffErrorKind { ExternalTool, DiffCheckoutError };

// Generating a diff with an external tool; shows what it carries.
class ExternalDiffError : public VariantError<ExternalDiffErrorKind> {
 public:
  using Kind = ExternalDiffErrorKind;

  static ExternalDiffError external_tool(const ToolProcessError& error);
  static ExternalDiffError diff_checkout(const DiffCheckoutError& error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class DiffEditorErrorKind { InternalTool, ExternalTool, DiffCheckoutError, Snapshot, Config };

// Editing a diff.
class DiffEditorError : public VariantError<DiffEditorErrorKind> {
 public:
  using Kind = DiffEditorErrorKind;

  // The built-in editor's error, shown as it is.
  static DiffEditorError internal_tool(std::exception_ptr error);
  static DiffEditorError external_tool(const ToolProcessError& error);
  static DiffEditorError diff_checkout(const DiffCheckoutError& error);
  // "Failed to snapshot changes", caused by the snapshot error.
  static DiffEditorError snapshot(std::exception_ptr snapshot_error);
  static DiffEditorError config(const ConfigLookupError& error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class DiffOutputErrorKind { DiffGenerate, Backend, AccessDenied, InvalidRepoPath, Io };

// The error of the diff writers.
class DiffOutputError : public VariantError<DiffOutputErrorKind> {
 public:
  using Kind = DiffOutputErrorKind;

  // "Failed to generate diff", caused by the external diff error.
  static DiffOutputError diff_generate(const ExternalDiffError& error);
  static DiffOutputError backend(std::exception_ptr store_error);
  // "Access denied to <path>", caused by the read error.
  static DiffOutputError access_denied(std::string path, std::exception_ptr source);
  static DiffOutputError invalid_repo_path(std::exception_ptr path_error);
  static DiffOutputError io(std::exception_ptr output_error);

  // The path of AccessDenied; empty otherwise.
  const std::string& path() const { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string path_;
};

}  // namespace qv::cli
