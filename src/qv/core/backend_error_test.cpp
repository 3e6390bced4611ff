/*
 * Checks the text that BackendError factories produce. Each table row pairs an error with its
 * expected kind and the chain built by format_error_chain, which joins the message and its nested
 * causes with a separator. A second test pins the debug strings, where a null source and a nested
 * error have their own forms.
 */
#include "qv/core/backend_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Two levels deep on purpose: the outer Error carries the text and its cause is "root cause". Rows
// built with it expect both parts, so a formatter that stopped after one cause would fail.
std::exception_ptr source(const char* text) {
  return std::make_exception_ptr(Error(text, std::make_exception_ptr(Error("root cause"))));
}

TEST(BackendErrorTest, MessagesAndCauses) {
  struct Case {
    BackendError error;
    BackendErrorKind kind;
    std::string chain;
  };
  auto file_id = object_id_from_hex<FileId>("abcdef");
  const Case cases[] = {
      {BackendError::invalid_hash_length(20, 3, "commit", "abc"),
       BackendErrorKind::InvalidHashLength,
       "Invalid hash length for object of type commit (expected 20 bytes, got 3 bytes): abc"},
      {BackendError::invalid_utf8("commit", "ab12", source("bad utf-8")),
       BackendErrorKind::InvalidUtf8,
       "Invalid UTF-8 for object ab12 of type commit | bad utf-8 | root cause"},
      {BackendError::object_not_found("tree", "ab12", source("missing")),
       BackendErrorKind::ObjectNotFound,
       "Object ab12 of type tree not found | missing | root cause"},
      {BackendError::read_object("file", "ab12", source("io")), BackendErrorKind::ReadObject,
       "Error when reading object ab12 of type file | io | root cause"},
      {BackendError::read_access_denied("symlink", "ab12", source("denied")),
       BackendErrorKind::ReadAccessDenied,
       "Access denied to read object ab12 of type symlink | denied | root cause"},
      {BackendError::read_file(repo_path_from_internal_string("dir/f"), file_id, source("eof")),
       BackendErrorKind::ReadFile,
       "Error when reading file content for file dir/f with id abcdef | eof | root cause"},
      {BackendError::write_object("commit", source("full")), BackendErrorKind::WriteObject,
       "Could not write object of type commit | full | root cause"},
      // Other shows the wrapped message and passes its cause on.
      {BackendError::other(source("index broke")), BackendErrorKind::Other,
       "index broke | root cause"},
      {BackendError::unsupported("no such thing"), BackendErrorKind::Unsupported, "no such thing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(format_error_chain(c.error, " | "), c.chain);
  }
  // Rows are addressed by position: 5 is the read_file row and 7 the wrapped one, so inserting a
  // row above them means changing these indexes.
  EXPECT_EQ(cases[5].error.path()->as_internal_string(), "dir/f");
  // The wrapped error stays reachable.
  EXPECT_EQ(error_message(*cases[7].error.held()), "index broke");
}

TEST(BackendErrorTest, DebugForms) {
  EXPECT_EQ(
      BackendError::invalid_hash_length(20, 3, "commit", "abc").debug_string(),
      "InvalidHashLength { expected: 20, actual: 3, object_type: \"commit\", hash: \"abc\" }");
  // A null source is accepted and printed as None.
  EXPECT_EQ(BackendError::object_not_found("tree", "ab", nullptr).debug_string(),
            "ObjectNotFound { object_type: \"tree\", hash: \"ab\", source: None }");
  EXPECT_EQ(BackendError::read_file(repo_path_from_internal_string("f"),
                                    object_id_from_hex<FileId>("ab"), nullptr)
                .debug_string(),
            "ReadFile { path: \"f\", id: FileId(\"ab\"), source: None }");
  EXPECT_EQ(BackendError::unsupported("x").debug_string(), "Unsupported(\"x\")");
  // The wrapped exception is itself a BackendError, so its own debug form appears inside the
  // parentheses instead of a quoted message.
  EXPECT_EQ(
      BackendError::other(std::make_exception_ptr(BackendError::unsupported("x"))).debug_string(),
      "Other(Unsupported(\"x\"))");
}

}  // namespace
}  // namespace qv
