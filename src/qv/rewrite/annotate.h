// File annotation: for every line of a file in a starting commit, the commit that introduced it
// and the line's index in that commit's version of the file.
//
// The walk goes backwards through the commits that change the file, children before parents. Each
// commit's version is compared by lines (exactly) with the version of each of its parents in
// edge order; lines unchanged against a parent are handed to that parent (the first parent that
// matches takes a line), the rest are attributed to the commit itself. A caller-chosen domain
// bounds the walk: lines handed to a parent outside it stay unresolved and point at that parent,
// which stays pending, so a later walk (for example over a wider domain) goes on from there.
//
// Lines run up to and including a line feed; bytes after the last line feed are one more line.
//
// Failures: the walk throws RevsetEvaluationError (evaluation, graph iteration, and reading a
// commit or its content, the last as its backend failure). The annotator then keeps what it had
// resolved and every line still to trace stays pending, so the walk can be run again. Broken
// invariants stop the program.
//
// Threading: an annotator belongs to one thread; the repository is only read.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/diff/content_diff.h"
#include "qv/expr/revset_node.h"
#include "qv/merge/annotation_content.h"
#include "qv/revset/repo_access.h"

namespace qv {

enum class LineResolution : std::uint8_t { Resolved = 0, Unresolved = 1 };

// Where one line of the starting text comes from. Resolved: `commit_id` introduced it.
// Unresolved: the walk stopped at `commit_id`, whose version holds the line at `line_number`.
struct LineProvenance {
  LineResolution resolved = LineResolution::Unresolved;
  CommitId commit_id;
  std::uint64_t line_number = 0;

  bool operator==(const LineProvenance&) const = default;
};

class LineAnnotator {
 public:
  const RepoPath& file_path() const { return file_path_; }
  const std::string& starting_text() const { return starting_text_; }
  // One entry per line of the starting text.
  const std::vector<LineProvenance>& line_origins() const { return line_origins_; }
  // The commits some lines are traced to that no walk has processed yet, with those lines.
  const std::map<CommitId, AnnotationSource>& pending_sources() const { return pending_sources_; }
  // How many pending commits the last walk left outside its set (it ends once every pending
  // commit is one of them).
  std::uint64_t unresolved_roots() const { return unresolved_roots_.size(); }

 private:
  friend LineAnnotator annotator_from_text(const CommitId& starting_commit, const RepoPath& path,
                                           std::string text);
  friend void annotate_file_lines(LineAnnotator& annotator, const RepoAccess& repo,
                                  const ResolvedRevsetNodePtr& domain);

  RepoPath file_path_;
  std::string starting_text_;
  std::vector<LineProvenance> line_origins_;
  std::map<CommitId, AnnotationSource> pending_sources_;
  // Pending commits known to lie outside the set being walked; a set, so that a parent reached
  // from several children over edges leaving the set counts once.
  std::set<CommitId> unresolved_roots_;
};

// Every line unresolved at (starting commit, its own index), all pending at the starting commit.
LineAnnotator annotator_from_text(const CommitId& starting_commit, const RepoPath& path,
                                  std::string text);
// The same over the commit's content at `path` (annotation_file_content). Throws BackendError.
LineAnnotator annotator_from_commit(const StoreCommit& starting_commit, const RepoPath& path);

// Walks the pending commits, and their ancestors in `domain` that change the path, and updates
// the annotator. Throws RevsetEvaluationError.
void annotate_file_lines(LineAnnotator& annotator, const RepoAccess& repo,
                         const ResolvedRevsetNodePtr& domain);

struct AnnotatedFile {
  std::vector<LineProvenance> line_origins;
  std::string text;
};

AnnotatedFile clone_annotation_source(const LineAnnotator& annotator);

struct AnnotatedLine {
  const LineProvenance* origin;
  std::string_view line;
};

// Each origin with its line of the text, in order. Borrows from `annotation`.
std::vector<AnnotatedLine> annotated_lines(const AnnotatedFile& annotation);

// Consecutive lines with the same resolution and commit: that pair and the lines' bytes in the
// text.
struct LineOriginRun {
  LineResolution resolved;
  const CommitId* commit_id;
  ByteRange range;
};

// The runs in order; nothing for a text without lines. Borrows from `annotation`.
std::vector<LineOriginRun> line_origin_runs(const AnnotatedFile& annotation);

}  // namespace qv
