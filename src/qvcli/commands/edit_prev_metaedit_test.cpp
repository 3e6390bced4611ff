#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace edit_prev_metaedit_test {

using testing::expect_outcomes;
using testing::ParseCase;

const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

TEST(EditPrev, ParseTable) {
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
      // prev: an unsigned 64-bit offset, 1 unless given.
      {{"prev"}, "prev|offset=1(default);"},
      {{"prev", "3"}, "prev|offset=3;"},
      {{"prev", "+3"}, "prev|offset=3;"},
      {{"prev", "0"}, "prev|offset=0;"},
      {{"prev", "18446744073709551615"}, "prev|offset=18446744073709551615;"},
      {{"prev", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '[OFFSET]': number too large to fit in "
       "target type"},
      {{"prev", "x"}, "error: invalid value 'x' for '[OFFSET]': invalid digit found in string"},
      {{"prev", "--", "-1"},
       "error: invalid value '-1' for '[OFFSET]': invalid digit found in string"},
      {{"prev", "1", "2"}, "error: unexpected argument '2' found"},
      {{"prev", "--edit", "--no-edit"},
       "error: the argument '--edit' cannot be used with '--no-edit'"},
      {{"prev", "-n", "-e"}, "error: the argument '--no-edit' cannot be used with '--edit'"},
      {{"prev", "-e"}, "prev|edit=true;offset=1(default);"},
      {{"prev", "-n"}, "prev|no_edit=true;offset=1(default);"},
      // The default offset is not a given one.
      {{"prev", "--conflict"}, "prev|conflict=true;offset=1(default);"},
      {{"prev", "2", "--conflict"},
       "error: the argument '[OFFSET]' cannot be used with '--conflict'"},
      {{"prev", "--conflict", "2"},
       "error: the argument '--conflict' cannot be used with '[OFFSET]'"},
  });
}

TEST(Metaedit, ParseTable) {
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
