// The per-commit tests of revision sets (the payload of Filter nodes): parent counts, texts of the
// description and signatures, dates, changed paths and changed lines, conflicts, signatures, and
// tests supplied by an embedding program.
//
// Predicates are plain values owned by the node that holds them. Copying one copies its string
// and file-set expressions node by node; compiled patterns inside them are shared.
//
// Threading: plain values; an extension object must allow concurrent reads.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "qv/core/commit_record.h"
#include "qv/core/str_util.h"
#include "qv/expr/date_pattern.h"
#include "qv/expr/fileset_node.h"
#include "qv/expr/half_open_range.h"

namespace qv {

// A commit test supplied by an embedding program.
class RevsetFilterExtension {
 public:
  virtual ~RevsetFilterExtension() = default;
  virtual std::string debug_string() const = 0;
  virtual bool matches_commit(const Commit& commit) const = 0;
};

struct RevsetPredicate {
  // Commits whose number of parents lies in the range.
  struct ParentCount {
    ParentsRange range;
  };
  struct Description {
    StringExpression pattern;
  };
  // The first line of the description.
  struct Subject {
    StringExpression pattern;
  };
  struct AuthorName {
    StringExpression pattern;
  };
  struct AuthorEmail {
    StringExpression pattern;
  };
  struct AuthorDate {
    DatePattern date;
  };
  struct CommitterName {
    StringExpression pattern;
  };
  struct CommitterEmail {
    StringExpression pattern;
  };
  struct CommitterDate {
    DatePattern date;
  };
  // Commits that change a path of the file set.
  struct File {
    FilesetNode files;
  };
  // Commits that change a line matching `text` in a file of `files`.
  struct DiffLines {
    StringExpression text;
    FilesetNode files;
  };
  struct HasConflict {};
  struct Signed {};
  struct Extension {
    std::shared_ptr<const RevsetFilterExtension> extension;
  };

  using Kind = std::variant<ParentCount, Description, Subject, AuthorName, AuthorEmail, AuthorDate,
                            CommitterName, CommitterEmail, CommitterDate, File, DiffLines,
                            HasConflict, Signed, Extension>;

  Kind kind;
};

// Description(Pattern(Glob("fix*"))), ParentCount(2..4294967295),
// DiffLines { text: Pattern(Substring("x")), files: All }, HasConflict.
std::string debug_string(const RevsetPredicate& predicate);

}  // namespace qv
