/*
 * Checks the message chain and debug text of the errors raised while a revset is turned into
 * commits. A table pairs each symbol error with its expected chain, outermost message first, and
 * its debug form. Separate checks cover typed access to a held backend error and the way
 * disambiguation errors nest inside symbol errors.
 */
#include "qv/revset/revset_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace revset_errors_test {

// Makes a two-byte id whose second byte is fixed: `id(1)` prints as `01ab`.
CommitId id(std::uint8_t byte) { return CommitId(std::vector<std::uint8_t>{byte, 0xab}); }

TEST(RevsetErrorsTest, SymbolResolutionMessagesAndCauses) {
  // Carries a cause of its own, so wrapping it must give three messages: the wrapper's, the
  // store's and `gone`.
  auto backend =
      BackendError::object_not_found("commit", "abcd", std::make_exception_ptr(Error("gone")));
  struct Case {
    SymbolResolutionError error;
    std::vector<std::string> chain;
    std::string debug;
  };
  // Names with a space appear quoted in the message. In the debug form of NoSuchRevision the
  // stored quotes are escaped once more, while the workspace name is stored raw and gets just one
  // pair.
  const Case cases[] = {
      {SymbolResolutionError::no_such_revision("main", {"maine"}),
       {"Revision `main` doesn't exist"},
       R"(NoSuchRevision { name: "main", candidates: ["maine"] })"},
      {SymbolResolutionError::no_such_revision("a b", {}),
       {"Revision `\"a b\"` doesn't exist"},
       R"(NoSuchRevision { name: "\"a b\"", candidates: [] })"},
      {SymbolResolutionError::workspace_missing_working_copy(WorkspaceNameBuf("my ws")),
       {"Workspace `\"my ws\"` doesn't have a working-copy commit"},
       R"(WorkspaceMissingWorkingCopy { name: WorkspaceNameBuf("my ws") })"},
      {SymbolResolutionError::empty_string(),
       {"An empty string is not a valid revision"},
       "EmptyString"},
      {SymbolResolutionError::ambiguous_commit_id_prefix(*hex_prefix_decode("abc")),
       {"Commit ID prefix `abc` is ambiguous"},
       R"(AmbiguousCommitIdPrefix("abc"))"},
      {SymbolResolutionError::ambiguous_change_id_prefix(*reverse_hex_prefix_decode("zyx")),
       {"Change ID prefix `zyx` is ambiguous"},
       R"(AmbiguousChangeIdPrefix("zyx"))"},
      {SymbolResolutionError::divergent_change_id("xyz", {{0, id(1)}, {2, id(2)}}),
       {"Change ID `xyz` is divergent"},
       R"(DivergentChangeId { symbol: "xyz", visible_targets: [(0, CommitId("01ab")), )"
       R"((2, CommitId("02ab"))] })"},
      {SymbolResolutionError::conflicted_ref("remote_bookmark", "main@origin", {id(3)}),
       {"Name `main@origin` is conflicted"},
       R"(ConflictedRef { kind: "remote_bookmark", symbol: "main@origin", targets: )"
       R"([CommitId("03ab")] })"},
      {SymbolResolutionError::backend(backend),
       {"Unexpected error from commit backend", "Object abcd of type commit not found", "gone"},
       ""},
      {SymbolResolutionError::other(std::make_exception_ptr(
           Error("Operation log has no heads", std::make_exception_ptr(Error("inner"))))),
       {"Operation log has no heads", "inner"},
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_chain(c.error), c.chain);
    // An empty expectation means that the debug text is not compared in full. This applies to the
    // two entries that hold another error, whose debug form would become part of the text.
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug_string(), c.debug);
    }
  }
  // Relies on the entry for `main` staying first in the table.
  EXPECT_EQ(cases[0].error.candidates(), std::vector<std::string>{"maine"});
  // The pointer leads into the temporary error, which lives until the end of this full expression,
  // so it must not be kept beyond it.
  EXPECT_EQ(SymbolResolutionError::backend(backend).backend_error()->kind(),
            BackendError::Kind::ObjectNotFound);
  EXPECT_EQ(SymbolResolutionError::backend(backend).debug_string().substr(0, 8), "Backend(");
}

TEST(RevsetErrorsTest, DisambiguationErrorsNameTheirStep) {
  // The disambiguation revset names a bookmark that does not exist.
  auto missing = SymbolResolutionError::no_such_revision("nope", {});
  // Three errors are nested, yet the chain has two messages, because `other` shows the error it
  // holds instead of adding a line.
  auto in_lookup = SymbolResolutionError::other(
      std::make_exception_ptr(DisambiguationLoadError::resolution(missing)));
  EXPECT_EQ(error_chain(in_lookup),
            (std::vector<std::string>{"Failed to resolve short-prefixes disambiguation revset",
                                      "Revision `nope` doesn't exist"}));
  // The evaluation error made by its own `other` adds no line either, so `boom` follows the step's
  // message directly.
  auto evaluation = DisambiguationLoadError::evaluation(
      RevsetEvaluationError::other(std::make_exception_ptr(Error("boom"))));
  EXPECT_EQ(error_chain(evaluation),
            (std::vector<std::string>{"Failed to evaluate short-prefixes disambiguation revset",
                                      "boom"}));
  // Only the variant name and its opening parenthesis, 11 characters, are compared; the held
  // error's debug text follows them.
  EXPECT_EQ(evaluation.debug_string().substr(0, 11), "Evaluation(");
  EXPECT_EQ(DisambiguationLoadError::resolution(missing).debug_string().substr(0, 11),
            "Resolution(");
}

}  // namespace revset_errors_test
}  // namespace qv
