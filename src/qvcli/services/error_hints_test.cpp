// Hints found from the direct cause of an error, for each kind of cause, and the hint texts of
// name lookups.
#include "qvcli/services/error_hints.h"

#include <gtest/gtest.h>

#include "qv/core/str_util.h"
#include "qv/revset/fileset_lowering.h"
#include "qv/revset/fileset_parse_error.h"
#include "qv/revset/fileset_parser.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"
#include "qvcli/template/template_parser.h"

namespace qv::cli {
namespace {

// Runs `f` and hands back the exception in flight, so that a case holds the very error a parser
// throws, nested causes included. If `f` returns normally, ADD_FAILURE records that without
// stopping the test and the result is null.
template <class F>
std::exception_ptr thrown_by(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "nothing thrown";
  return nullptr;
}

// An error whose direct cause is `cause`.
Error caused_by(std::exception_ptr cause) { return Error("Failed to parse", std::move(cause)); }

constexpr std::string_view kInput = "input";
// Offsets 0 to 5 cover the whole five-letter input. The errors built by hand need some span, and
// no expected hint depends on which.
const Span kSpan{kInput, 0, 5};

// Builds a revset error without running the parser, for cases where only the kind of failure and
// its candidates matter.
std::exception_ptr revset_error(RevsetParseErrorCause kind) {
  return std::make_exception_ptr(RevsetParseError::with_span(std::move(kind), kSpan));
}

// The same for templates, with an optional cause. Calls can be nested: an `in_alias_expansion`
// error around a `no_such_keyword` error stands for a failure inside an alias.
std::exception_ptr template_error(TemplateParseErrorKind kind,
                                  std::exception_ptr source = nullptr) {
  auto error = TemplateParseError::with_span(std::move(kind), kSpan);
  // The source is attached only when there is one, so a case without it tests an error that has no
  // cause at all.
  if (source) error = TemplateParseError::with_source(std::move(error), std::move(source));
  return std::make_exception_ptr(error);
}

// Table test: each row's error becomes the direct cause of an outer error, and the hint found for
// that outer error is compared. A row with nullopt states that this cause must give no hint, which
// matters as much as the texts do.
TEST(ErrorHintsTest, HintForEachKindOfCause) {
  // Shared by the plain syntax error and the one inside an alias, which must end in the same text.
  const std::string revset_syntax =
      "See " + std::string(kDocsAddress) +
      "latest/revsets/ or use `qv help -k revsets` for revsets syntax and how to quote symbols.";
  // Expected in four rows: a bare pattern error and one wrapped by each of the revset, fileset and
  // template languages. The hint must not depend on the wrapping.
  const std::string prefixes =
      "Try prefixing with one of `exact:`, `glob:`, `regex:`, `substring:`, or one of these with "
      "`-i` suffix added (e.g. `glob-i:`) for case-insensitive matching";
  // The current directory in the workspace's "sub" directory, and outside the workspace.
  const WorkspacePathBase inside{"/ws/sub", "/ws"};
  // With this base a relative path does not lie in /ws, so the rows using it expect a `root:`
  // suggestion: `src/a b.txt` comes back as root:"src/a b.txt" and `.` as root:"".
  const WorkspacePathBase outside{"/elsewhere", "/ws"};
  RevsetAliasDefinitions aliases;
  // The body `a b` does not parse, but the error is expected only on expansion. `wrapper` reaches
  // it through `broken`, so the syntax error lies two aliases deep.
  define_revset_alias(aliases, "broken", "a b");
  define_revset_alias(aliases, "wrapper", "broken | c");

  // An exception pointer lets errors of unrelated types share one table; `what` names the row when
  // a comparison fails.
  struct Case {
    std::string what;
    std::exception_ptr cause;
    std::optional<std::string> hint;
  };
  // The lambdas run while the table is being built, so their captures by reference are used at
  // once and all errors exist before the loop. Keep a parse error that has a hint as the first
  // row: the check after the loop takes it again without its outer error.
  const std::vector<Case> cases = {
      {"revset syntax error", thrown_by([] { parse_revset_program("a b"); }), revset_syntax},
      // Inside aliases, the innermost error decides.
      {"syntax error inside an alias",
       thrown_by([&] { expand_revset_aliases(parse_revset_program("wrapper"), aliases); }),
       revset_syntax},
      {"old operator", thrown_by([] { parse_revset_program("a + b"); }),
       "Did you mean `|` for union?"},
      {"unknown function",
       revset_error(RevsetParseErrorCause::no_such_function("auther", {"author", "authors"})),
       "Did you mean `author`, `authors`?"},
      {"unknown function without candidates",
       revset_error(RevsetParseErrorCause::no_such_function("zz", {})), std::nullopt},
      // Invalid arguments and expressions take the hint of their own cause.
      {"invalid pattern argument",
       std::make_exception_ptr(RevsetParseError::with_source(
           RevsetParseError::with_span(RevsetParseErrorCause::expression("Invalid string pattern"),
                                       kSpan),
           std::make_exception_ptr(StringPatternParseError::invalid_kind("exactly")))),
       prefixes},
      {"expression without cause",
       revset_error(RevsetParseErrorCause::expression("Expected non-empty string")), std::nullopt},
      {"recursive alias", revset_error(RevsetParseErrorCause::recursive_alias("x")), std::nullopt},
      {"fileset syntax error", thrown_by([] { parse_fileset_program("a("); }),
       "See " + std::string(kDocsAddress) +
           "latest/filesets/#file-patterns or use `qv help -k filesets` for filesets syntax and "
           "how to match file paths."},
      {"unknown fileset function",
       std::make_exception_ptr(FilesetParseError::with_span(
           FilesetParseErrorCause::no_such_function("glb", {"glob"}), kSpan)),
       "Did you mean `glob`?"},
      {"fileset invalid arguments caused by a pattern",
       std::make_exception_ptr(FilesetParseError::with_span(
           FilesetParseErrorCause::invalid_arguments("f", "bad"), kSpan,
           std::make_exception_ptr(StringPatternParseError::invalid_kind("x")))),
       prefixes},
      // File patterns, as the file-set language reports them: "Invalid file pattern" caused by
      // the pattern's error.
      {"unknown file pattern kind", thrown_by([&] { parse_fileset_text("bogus:x", inside); }),
       "See " + std::string(kDocsAddress) +
           "latest/filesets/#file-patterns or `qv help -k filesets` for valid prefixes."},
      {"a path from outside the workspace",
       thrown_by([&] { parse_fileset_text("'src/a b.txt'", outside); }),
       R"(Consider using root:"src/a b.txt" to specify repo-relative path)"},
      {"the current directory outside the workspace",
       thrown_by([&] { parse_fileset_text("cwd:.", outside); }),
       R"(Consider using root:"" to specify repo-relative path)"},
      {"a path leaving the workspace upwards",
       thrown_by([&] { parse_fileset_text("../../x", inside); }), std::nullopt},
      {"a root path leaving the workspace",
       thrown_by([&] { parse_fileset_text("root:../x", inside); }), std::nullopt},
      {"string pattern kind", std::make_exception_ptr(StringPatternParseError::invalid_kind("g")),
       prefixes},
      {"string pattern regex", std::make_exception_ptr(StringPatternParseError::regex("bad")),
       std::nullopt},
      {"config value from a file",
       std::make_exception_ptr(ConfigLookupError::type(
           "ui.color", std::make_exception_ptr(Error("bad")), "/home/me/.qvconfig.toml")),
       "Check the config file: /home/me/.qvconfig.toml"},
      {"config value from a built-in layer",
       std::make_exception_ptr(
           ConfigLookupError::type("ui.color", std::make_exception_ptr(Error("bad")), {})),
       std::nullopt},
      {"config value missing", std::make_exception_ptr(ConfigLookupError::not_found("ui.color")),
       std::nullopt},
      {"template syntax error", thrown_by([] { parse_template_program("a b"); }), std::nullopt},
      // Inside template aliases, the innermost error decides too.
      {"unknown keyword inside a template alias",
       template_error(
           TemplateParseErrorKind::in_alias_expansion("x"),
           template_error(TemplateParseErrorKind::no_such_keyword("auther", {"author"}))),
       "Did you mean `author`?"},
      {"unknown template function",
       template_error(TemplateParseErrorKind::no_such_function("f", {"if", "fill"})),
       "Did you mean `if`, `fill`?"},
      {"unknown method",
       template_error(
           TemplateParseErrorKind::no_such_method("Commit", "descripton", {"description"})),
       "Did you mean `description`?"},
      {"template expression caused by a pattern",
       template_error(TemplateParseErrorKind::expression("Invalid string pattern"),
                      std::make_exception_ptr(StringPatternParseError::invalid_kind("x"))),
       prefixes},
      {"template arguments without cause",
       template_error(TemplateParseErrorKind::invalid_arguments("f", "Expected 1 arguments")),
       std::nullopt},
      {"recursive template alias", template_error(TemplateParseErrorKind::recursive_alias("x")),
       std::nullopt},
      {"other error", std::make_exception_ptr(Error("other")), std::nullopt},
  };
  for (const Case& c : cases) {
    // The extra layer from `caused_by` is essential, because the finder starts at the cause of
    // what it is given. EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(hint_for_error_cause(caused_by(c.cause)), c.hint) << c.what;
  }
  // The finder looks at causes only: a parse error itself gives no hint.
  EXPECT_EQ(hint_for_error_cause(*exception_in(cases[0].cause)), std::nullopt);
  // An error without a cause must give none rather than fail.
  EXPECT_EQ(hint_for_error_cause(Error("no cause")), std::nullopt);
}

// Checks that the wrapper keeps the message of the error it is given and adds the hint of that
// error's cause, not the cause's own message.
TEST(ErrorHintsTest, CliErrorsCarryTheHintOfTheirCause) {
  // `caused_by` returns a plain error object, so this call takes the template overload, which
  // makes the exception pointer and passes it on.
  const CommandError with_hint = cli_error_with_cause_hint(
      caused_by(std::make_exception_ptr(StringPatternParseError::invalid_kind("g"))));
  EXPECT_EQ(with_hint.kind(), CommandErrorKind::Cli);
  EXPECT_EQ(with_hint.message(), "Failed to parse");
  // ASSERT rather than EXPECT, since the next line indexes the first hint and would read past the
  // end of an empty list.
  ASSERT_EQ(with_hint.hints().size(), 1u);
  // A hint can hold other alternatives than text; std::get throws if this one is not a string,
  // which also fails the test.
  EXPECT_TRUE(std::get<std::string>(with_hint.hints()[0]).starts_with("Try prefixing"));
  // Without a hint the list stays empty; no blank entry is added.
  EXPECT_TRUE(cli_error_with_cause_hint(Error("plain")).hints().empty());
}

TEST(ErrorHintsTest, NameLookupHints) {
  // The offsets appear in the text in the order given, each joined to the symbol: `xyz/0, xyz/1`.
  const std::vector<std::size_t> offsets = {0, 1};
  EXPECT_EQ(divergent_change_hints("xyz", offsets),
            (std::vector<std::string>{
                "Use change offset to select single revision: xyz/0, xyz/1",
                "Use `change_id(xyz)` to select all revisions",
                "To abandon unneeded revisions, run `qv abandon <commit_id>`",
            }));
  // Twenty equal bytes make the shortening easy to see: the expected texts show the first six
  // bytes as twelve hex digits. The second id checks that leading zeros are kept.
  const std::vector<CommitId> targets = {CommitId(std::vector<std::uint8_t>(20, 0xab)),
                                         CommitId(std::vector<std::uint8_t>(20, 0x01))};
  EXPECT_EQ(conflicted_ref_hints("bookmark", "main", targets),
            (std::vector<std::string>{
                "Use commit ID to select single revision from: abababababab, 010101010101",
                "Use `bookmarks(main)` to select all revisions",
                "To set which revision the bookmark points to, run `qv bookmark set main -r "
                "<REVISION>`",
            }));
  // For a kind other than bookmark only the list of commit ids is expected, as the two further
  // hints name bookmark commands and functions.
  EXPECT_EQ(conflicted_ref_hints("tag", "v1", targets),
            (std::vector<std::string>{
                "Use commit ID to select single revision from: abababababab, 010101010101"}));
  // No candidates must give no hint, instead of a question with nothing in it.
  EXPECT_EQ(similar_names_hint(std::vector<std::string>{}), std::nullopt);
}

}  // namespace
}  // namespace qv::cli
