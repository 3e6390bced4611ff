/*
 * Checks the command lines of `edit` and `metaedit` against expected texts, parsing them through
 * the complete declared command tree. Both tests hand their table to `check`, which runs it on one
 * shared tree. Besides conflicts, the tables pin down how authors and dates are converted while
 * parsing, since the printed outcome shows the converted value.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace edit_prev_metaedit_test {

using testing::expect_outcomes;
using testing::ParseCase;

// Built when the first test asks for it, then reused by the other, so a test must not depend on
// having a tree of its own.
const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

// Taking a vector lets a test pass its table as a braced list without naming it.
void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

// Covers the required group from each side: no revision, one in either form, and both in either
// order. An empty word is refused as a missing value.
TEST(Edit, ParseTable) {
  check({
      // edit: one revision, positional or after the hidden -r.
      {{"edit"},
       "error: the following required arguments were not provided:\n  <REVSET|-r <REVSET>>"},
      {{"edit", "main"}, "edit|revision_pos=\"main\";"},
      {{"edit", "-r", "main"}, "edit|revision_opt=\"main\";"},
      {{"edit", "main", "-r", "feature"},
       "error: the argument '[REVSET]' cannot be used with '-r <REVSET>'"},
      {{"edit", "-r", "feature", "main"},
       "error: the argument '-r <REVSET>' cannot be used with '[REVSET]'"},
      {{"edit", ""}, "error: a value is required for '[REVSET]' but none was supplied"},
  });
}

TEST(Metaedit, ParseTable) {
  // Both date spellings must give the same result: 01:23:45 at eight hours behind UTC is 09:23:45
  // UTC, which is 948619425 seconds after the epoch, printed in milliseconds with the offset of
  // -480 minutes. The zone is kept, not folded into UTC. In the author text, extra spaces before
  // the bracket are dropped, but a missing bracketed part or words after it make the value
  // invalid. `--update-committer-timestamp` is reported under an id that differs from its long
  // name.
  check({
      {{"metaedit"}, "metaedit|"},
      {{"metaedit", "-m", "first", "-m", "second"},
       "metaedit|message_paragraphs=\"first\",\"second\";"},
      // The positional revisions and -r are collected apart.
      {{"metaedit", "a", "b", "-r", "c", "-r", "d"},
       "metaedit|revisions_opt=\"c\",\"d\";revisions_pos=\"a\",\"b\";"},
      {{"metaedit", "-r"}, "error: a value is required for '-r <REVSETS>' but none was supplied"},
      // Setting a value and updating it from the configuration exclude each other.
      {{"metaedit", "--author", "A <a@b.c>", "--update-author"},
       "error: the argument '--author <AUTHOR>' cannot be used with '--update-author'"},
      {{"metaedit", "--update-author", "--author", "A <a@b.c>"},
       "error: the argument '--update-author' cannot be used with '--author <AUTHOR>'"},
      {{"metaedit", "--author-timestamp", "2000-01-23T01:23:45-08:00", "--update-author-timestamp"},
       "error: the argument '--author-timestamp <AUTHOR_TIMESTAMP>' cannot be used with "
       "'--update-author-timestamp'"},
      {{"metaedit", "--update-committer-timestamp", "--force-rewrite"},
       "error: the argument '--update-committer-timestamp' cannot be used with "
       "'--force-rewrite'"},
      {{"metaedit", "--update-committer-timestamp"},
       "metaedit|legacy_update_committer_timestamp=true;"},
      // The author is split into name and email while parsing.
      {{"metaedit", "--author", "Foo Bar  <foo@bar.com>"},
       "metaedit|author=author[Foo Bar][foo@bar.com];"},
      {{"metaedit", "--author", "Foo Bar"},
       "error: invalid value 'Foo Bar' for '--author <AUTHOR>': Invalid author string"},
      {{"metaedit", "--author", "Foo <foo@bar.com> x"},
       "error: invalid value 'Foo <foo@bar.com> x' for '--author <AUTHOR>': Invalid author "
       "string"},
      // Dates: RFC 3339, else RFC 2822.
      {{"metaedit", "--author-timestamp", "2000-01-23T01:23:45-08:00"},
       "metaedit|author_timestamp=948619425000ms-480min;"},
      {{"metaedit", "--author-timestamp", "Sun, 23 Jan 2000 01:23:45 PST"},
       "metaedit|author_timestamp=948619425000ms-480min;"},
      // A date alone is neither; the refusal is the RFC 2822 reader's.
      {{"metaedit", "--author-timestamp", "2000-01-23"},
       "error: invalid value '2000-01-23' for '--author-timestamp <AUTHOR_TIMESTAMP>': input "
       "contains invalid characters"},
  });
}

}  // namespace edit_prev_metaedit_test
}  // namespace qv::cli
