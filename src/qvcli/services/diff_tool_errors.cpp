/*
 * Builds the error values for choosing an external tool, running it, writing out the sides of a
 * diff and producing diff output, and renders them as debug text. Each factory hands the inherited
 * constructor a Kind, then either a sentence or ShowInner, and the carried exception if there is
 * one. The errors nest: process and checkout errors go into ExternalDiffError or DiffEditorError,
 * and an ExternalDiffError goes into DiffOutputError. Details that callers may query, such as a
 * tool name or exit status, are set on the finished value before it is returned.
 */
#include "qvcli/services/diff_tool_errors.h"

#include <fmt/format.h>

namespace qv::cli {

// make_exception_ptr stores a copy, so the result does not depend on the lifetime of the lookup
// error passed in. With ShowInner the message is the lookup error's own, for example "Value not
// found for merge-tools.x".
ToolConfigError ToolConfigError::config(const ConfigLookupError& error) {
  return ToolConfigError(Kind::Config, ShowInner{}, std::make_exception_ptr(error));
}

ToolConfigError ToolConfigError::merge_args_not_configured(std::string tool_name) {
  // The sentence must be formatted before tool_name is moved into the member below; after the move
  // the string's content is unspecified.
  ToolConfigError error(Kind::MergeArgsNotConfigured,
                        fmt::format("The tool `{}` cannot be used as a merge tool with `qv resolve`",
                                    tool_name));
  error.tool_name_ = std::move(tool_name);
  return error;
}

ToolConfigError ToolConfigError::edit_args_not_configured(std::string tool_name) {
  ToolConfigError error(Kind::EditArgsNotConfigured,
                        fmt::format("The tool `{}` cannot be used as a diff editor", tool_name));
  error.tool_name_ = std::move(tool_name);
  return error;
}

std::string ToolConfigError::debug_string() const {
  // There is no default case, so compilers that warn about unhandled enumerators can point here
  // when a Kind is added. The empty string at the end is for a value outside the enumerators.
  switch (kind()) {
    case Kind::Config:
      return debug_variant("Config");
    case Kind::MergeArgsNotConfigured:
      // Doubled braces are fmt's escape for literal ones, so the text has the form
      // MergeArgsNotConfigured { tool_name: ... }.
      return fmt::format("MergeArgsNotConfigured {{ tool_name: {} }}", debug_text(tool_name_));
    case Kind::EditArgsNotConfigured:
      return fmt::format("EditArgsNotConfigured {{ tool_name: {} }}", debug_text(tool_name_));
  }
  return {};
}

namespace {
// Ends the messages about launching a tool or about how it exited. The directory setup and plain
// I/O variants leave it out.
constexpr std::string_view kDebugHint = "(run with --debug to see the exact invocation)";
}  // namespace

ToolProcessError ToolProcessError::set_up_dir(std::exception_ptr io_error) {
  return ToolProcessError(Kind::SetUpDir, "Error setting up temporary directory",
                          std::move(io_error));
}

// Keeps the binary name twice, inside the sentence and as a field, so callers need not parse the
// message. The I/O error becomes the cause.
ToolProcessError ToolProcessError::failed_to_execute(std::string tool_binary,
                                                     std::exception_ptr io_error) {
  ToolProcessError error(Kind::FailedToExecute,
                         fmt::format("Error executing '{}' {}", tool_binary, kDebugHint),
                         std::move(io_error));
  error.tool_binary_ = std::move(tool_binary);
  return error;
}

// No exception is carried here, so cause() has nothing to give and the status is the only detail.
// Exit code 2 reads "Tool exited with exit code: 2", followed by the debug hint.
ToolProcessError ToolProcessError::tool_aborted(ExitStatus status) {
  ToolProcessError error(Kind::ToolAborted,
                         fmt::format("Tool exited with {} {}", status.to_string(), kDebugHint));
  error.exit_status_ = status;
  return error;
}

// Nothing here tests the status: the caller decides between this variant and tool_aborted, and the
// Kind alone tells them apart afterwards.
ToolProcessError ToolProcessError::invalid_conflict_markers(ExitStatus status) {
  ToolProcessError error(
      Kind::InvalidConflictMarkers,
      fmt::format("Tool exited with {}, but did not produce valid conflict markers {}",
                  status.to_string(), kDebugHint));
  error.exit_status_ = status;
  return error;
}

ToolProcessError ToolProcessError::io(std::exception_ptr io_error) {
  return ToolProcessError(Kind::Io, "I/O error", std::move(io_error));
}

std::string ToolProcessError::debug_string() const {
  switch (kind()) {
    case Kind::SetUpDir:
      return debug_variant("SetUpDir");
    case Kind::FailedToExecute:
      // This variant has two parts, so the held exception is rendered explicitly next to the
      // binary name instead of through debug_variant.
      return fmt::format("FailedToExecute {{ tool_binary: {}, source: {} }}",
                         debug_text(tool_binary_), debug_of(held_exception()));
    case Kind::ToolAborted:
      return fmt::format("ToolAborted(ExitStatus({}))", exit_status_.to_string());
    case Kind::InvalidConflictMarkers:
      return fmt::format("InvalidConflictMarkers {{ exit_status: ExitStatus({}) }}",
                         exit_status_.to_string());
    case Kind::Io:
      return debug_variant("Io");
  }
  return {};
}

// Having a sentence of its own, this variant exposes the checkout error as its cause instead of
// showing it in the message.
DiffCheckoutError DiffCheckoutError::checkout(std::exception_ptr checkout_error) {
  return DiffCheckoutError(Kind::Checkout, "Failed to write directories to diff",
                           std::move(checkout_error));
}

DiffCheckoutError DiffCheckoutError::set_up_dir(std::exception_ptr io_error) {
  return DiffCheckoutError(Kind::SetUpDir, "Error setting up temporary directory",
                           std::move(io_error));
}

DiffCheckoutError DiffCheckoutError::tree_state(std::exception_ptr tree_state_error) {
  // Copying an exception_ptr shares the exception object and does not clone it, so the thrown type
  // is kept.
  return DiffCheckoutError(Kind::TreeState, ShowInner{}, tree_state_error);
}

std::string DiffCheckoutError::debug_string() const {
  switch (kind()) {
    case Kind::Checkout:
      return debug_variant("Checkout");
    case Kind::SetUpDir:
      return debug_variant("SetUpDir");
    case Kind::TreeState:
      return debug_variant("TreeState");
  }
  return {};
}

// The copy takes the tool binary and exit status along. Because ShowInner also hands on the
// carried error's own cause, this wrapper adds no repeated line to a printed chain of causes.
ExternalDiffError ExternalDiffError::external_tool(const ToolProcessError& error) {
  return ExternalDiffError(Kind::ExternalTool, ShowInner{}, std::make_exception_ptr(error));
}

ExternalDiffError ExternalDiffError::diff_checkout(const DiffCheckoutError& error) {
  return ExternalDiffError(Kind::DiffCheckoutError, ShowInner{}, std::make_exception_ptr(error));
}

std::string ExternalDiffError::debug_string() const {
  // Covers exactly two kinds. A third one would be printed as DiffCheckoutError until it gets a
  // branch here.
  return debug_variant(kind() == Kind::ExternalTool ? "ExternalTool" : "DiffCheckoutError");
}

// Takes an exception_ptr, not a typed reference, so this class needs no knowledge of the editor's
// error types.
DiffEditorError DiffEditorError::internal_tool(std::exception_ptr error) {
  return DiffEditorError(Kind::InternalTool, ShowInner{}, error);
}

DiffEditorError DiffEditorError::external_tool(const ToolProcessError& error) {
  return DiffEditorError(Kind::ExternalTool, ShowInner{}, std::make_exception_ptr(error));
}

DiffEditorError DiffEditorError::diff_checkout(const DiffCheckoutError& error) {
  return DiffEditorError(Kind::DiffCheckoutError, ShowInner{}, std::make_exception_ptr(error));
}

// The one variant of this class with its own sentence, so the snapshot error is found through
// cause() and not in the message.
DiffEditorError DiffEditorError::snapshot(std::exception_ptr snapshot_error) {
  return DiffEditorError(Kind::Snapshot, "Failed to snapshot changes", std::move(snapshot_error));
}

DiffEditorError DiffEditorError::config(const ConfigLookupError& error) {
  return DiffEditorError(Kind::Config, ShowInner{}, std::make_exception_ptr(error));
}

std::string DiffEditorError::debug_string() const {
  switch (kind()) {
    case Kind::InternalTool:
      return debug_variant("InternalTool");
    case Kind::ExternalTool:
      return debug_variant("ExternalTool");
    case Kind::DiffCheckoutError:
      return debug_variant("DiffCheckoutError");
    case Kind::Snapshot:
      return debug_variant("Snapshot");
    case Kind::Config:
      return debug_variant("Config");
  }
  return {};
}

// Adds one level to the chain. For a failed checkout the message is "Failed to generate diff", its
// cause reads "Failed to write directories to diff", and the error beneath that comes next.
DiffOutputError DiffOutputError::diff_generate(const ExternalDiffError& error) {
  return DiffOutputError(Kind::DiffGenerate, "Failed to generate diff",
                         std::make_exception_ptr(error));
}

DiffOutputError DiffOutputError::backend(std::exception_ptr store_error) {
  return DiffOutputError(Kind::Backend, ShowInner{}, store_error);
}

DiffOutputError DiffOutputError::access_denied(std::string path, std::exception_ptr source) {
  // The concatenation copies path into the message, which leaves the original intact for the move
  // into path_ on the next line. Swapping the two steps would lose the path from the message.
  DiffOutputError error(Kind::AccessDenied, "Access denied to " + path, std::move(source));
  error.path_ = std::move(path);
  return error;
}

DiffOutputError DiffOutputError::invalid_repo_path(std::exception_ptr path_error) {
  return DiffOutputError(Kind::InvalidRepoPath, ShowInner{}, path_error);
}

DiffOutputError DiffOutputError::io(std::exception_ptr output_error) {
  return DiffOutputError(Kind::Io, ShowInner{}, output_error);
}

std::string DiffOutputError::debug_string() const {
  switch (kind()) {
    case Kind::DiffGenerate:
      return debug_variant("DiffGenerate");
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::AccessDenied:
      // Both the path and the read error are printed, since the path is kept outside the held
      // exception.
      return fmt::format("AccessDenied {{ path: {}, source: {} }}", debug_text(path_),
                         debug_of(held_exception()));
    case Kind::InvalidRepoPath:
      return debug_variant("InvalidRepoPath");
    case Kind::Io:
      return debug_variant("Io");
  }
  return {};
}

}  // namespace qv::cli
