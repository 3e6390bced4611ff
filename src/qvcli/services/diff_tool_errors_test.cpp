/*
 * Checks what users see of the tool errors: the message of the variants listed, and the cause each
 * kind of wrapping exposes. The errors are built directly through their factories, so no tool is
 * run and no directory is written. One I/O error is shared as the carried exception in each test,
 * which lets the cause checks follow it through the wrappers.
 */
#include "qvcli/services/diff_tool_errors.h"

#include <gtest/gtest.h>

#include "qv/core/file_util.h"

namespace qv::cli {
namespace {

// Only the first field varies in these tests; the second is zero throughout.
ExitStatus code(int32_t c) { return ExitStatus{c, 0}; }

TEST(DiffToolErrors, Messages) {
  const auto io = std::make_exception_ptr(IoError(ENOENT));
  const ToolProcessError aborted = ToolProcessError::tool_aborted(code(2));
  const DiffCheckoutError checkout = DiffCheckoutError::checkout(io);
  // The pairs own their strings, so text taken from a temporary error stays valid after that error
  // is destroyed. The negative exit code is expected in hexadecimal: -1073741819 plus 2^32 is
  // 3221225477, which is 0xc0000005.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ToolConfigError::merge_args_not_configured("meld").message(),
       "The tool `meld` cannot be used as a merge tool with `qv resolve`"},
      {ToolConfigError::edit_args_not_configured("difft").message(),
       "The tool `difft` cannot be used as a diff editor"},
      {ToolConfigError::config(ConfigLookupError::not_found("merge-tools.x")).message(),
       "Value not found for merge-tools.x"},
      {ToolProcessError::set_up_dir(io).message(), "Error setting up temporary directory"},
      {ToolProcessError::failed_to_execute("vim", io).message(),
       "Error executing 'vim' (run with --debug to see the exact invocation)"},
      {aborted.message(), "Tool exited with exit code: 2 (run with --debug to see the exact invocation)"},
      {ToolProcessError::tool_aborted(code(-1073741819)).message(),
       "Tool exited with exit code: 0xc0000005 (run with --debug to see the exact invocation)"},
      {ToolProcessError::invalid_conflict_markers(code(1)).message(),
       "Tool exited with exit code: 1, but did not produce valid conflict markers (run with "
       "--debug to see the exact invocation)"},
      {ToolProcessError::io(io).message(), "I/O error"},
      {checkout.message(), "Failed to write directories to diff"},
      {DiffCheckoutError::set_up_dir(io).message(), "Error setting up temporary directory"},
      {DiffCheckoutError::tree_state(std::make_exception_ptr(Error("bad state"))).message(),
       "bad state"},
      {ExternalDiffError::external_tool(aborted).message(), aborted.message()},
      {ExternalDiffError::diff_checkout(checkout).message(), "Failed to write directories to diff"},
      {DiffEditorError::internal_tool(std::make_exception_ptr(Error("Failed to record changes")))
           .message(),
       "Failed to record changes"},
      {DiffEditorError::external_tool(aborted).message(), aborted.message()},
      {DiffEditorError::diff_checkout(checkout).message(), checkout.message()},
      {DiffEditorError::snapshot(io).message(), "Failed to snapshot changes"},
      {DiffOutputError::diff_generate(ExternalDiffError::external_tool(aborted)).message(),
       "Failed to generate diff"},
      {DiffOutputError::access_denied("dir/f", io).message(), "Access denied to dir/f"},
      {DiffOutputError::backend(std::make_exception_ptr(Error("store failed"))).message(),
       "store failed"},
  };
  // EXPECT_EQ does not stop the test, so a single run reports each mismatching row.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Own sentences expose what they carry as the cause; pass-through variants hand on the carried
// error's own cause.
TEST(DiffToolErrors, Causes) {
  const auto io = std::make_exception_ptr(IoError(ENOENT));
  // Compares pointers: the cause has to be the very exception object held by io, not another with
  // equal text.
  EXPECT_EQ(ToolProcessError::set_up_dir(io).cause(), exception_in(io));
  EXPECT_EQ(DiffEditorError::snapshot(io).cause(), exception_in(io));
  const DiffCheckoutError checkout = DiffCheckoutError::checkout(io);
  const DiffEditorError passed = DiffEditorError::diff_checkout(checkout);
  // An ASSERT is needed because the next line dereferences the pointer; an EXPECT would carry on
  // into a null dereference.
  ASSERT_NE(passed.cause(), nullptr);
  // The checkout error is skipped as a cause, because its sentence is already the message of the
  // wrapper. What remains is the I/O error beneath it.
  EXPECT_EQ(error_message(*passed.cause()), error_message(*exception_in(io)));
  // The lookup error has no cause of its own, so passing it through yields null even though an
  // error is carried.
  EXPECT_EQ(ToolConfigError::config(ConfigLookupError::not_found("k")).cause(), nullptr);
  EXPECT_EQ(ToolConfigError::merge_args_not_configured("t").cause(), nullptr);
  EXPECT_EQ(ToolConfigError::merge_args_not_configured("t").tool_name(), "t");
  const DiffOutputError generate =
      DiffOutputError::diff_generate(ExternalDiffError::diff_checkout(checkout));
  ASSERT_NE(generate.cause(), nullptr);
  // Only the first level is checked here. The external diff error is the cause, and it shows the
  // message of the checkout error within it.
  EXPECT_EQ(error_message(*generate.cause()), "Failed to write directories to diff");
}

}  // namespace
}  // namespace qv::cli
