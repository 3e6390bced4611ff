/*
 * Checks which commit each line of a file is attributed to when a LineAnnotator walks small
 * histories written to a Git store. A case adds its commits to a History, parents first, then asks
 * it for an annotator at the start commit and passes that to annotate_file_lines with the set of
 * commits the walk may visit. The annotator keeps its state between walks, so some cases stop one
 * walk early, through a narrow set or a failed read, and let a second one finish. The last case
 * compares every line with git blame.
 */
#include "qv/rewrite/annotate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv/expr/revset_evaluation_error.h"
#include "qv/store/store.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using testing::TestWorkspace;
using N = ResolvedRevsetNode;

const RepoPath kPath = repo_path_from_internal_string("f.txt");

ResolvedRevsetNodePtr all_commits() { return new_revset_node<ResolvedRevsetState>(N::All{}); }

// The line number is 0-based and counts in the named commit's own version of the file, not in the
// annotated text: a line that moved up after a deletion keeps its old number here.
LineProvenance resolved(const CommitId& id, std::uint64_t line) {
  return {LineResolution::Resolved, id, line};
}
// Here the commit is the one where the line is still pending, so it is as far as the walk got and
// not necessarily where the line was written.
LineProvenance unresolved(const CommitId& id, std::uint64_t line) {
  return {LineResolution::Unresolved, id, line};
}

// A small history built per case; `start` is the annotated commit.
struct History {
  TestWorkspace ws;
  std::map<std::string, CommitId> ids;

  const CommitId& operator[](const std::string& name) const { return ids.at(name); }
  // Parents are looked up by name with at(), which throws for a name not added yet, so commits
  // must be added parents first.
  void add(const std::string& name, const std::vector<std::string>& parents, std::string text) {
    std::vector<CommitId> parent_ids;
    for (const std::string& p : parents) parent_ids.push_back(ids.at(p));
    std::map<std::string, std::string> files;
    if (!text.empty()) files["f.txt"] = std::move(text);  // empty: no file
    files["other.txt"] = name;  // every commit changes something
    ids[name] = ws.write_commit(parent_ids, files, name).id;
  }
  // A commit that leaves f.txt as its parent had it.
  void add_untouched(const std::string& name, const std::string& parent, std::string text) {
    // Nothing compares the text with the parent's version, so the caller has to repeat that
    // version exactly. The changed other.txt still makes the commit differ from its parent.
    ids[name] = ws.write_commit({ids.at(parent)}, {{"f.txt", std::move(text)}, {"other.txt", name}},
                                name)
                    .id;
  }
  // The operation is recorded after the commits are written, so a case adds its whole history
  // before it calls this. A start name that was never added makes at() throw.
  LineAnnotator annotator(const std::string& start) {
    ws.record_operation("history");
    return annotator_from_commit(ws.store()->read_commit(ids.at(start)), kPath);
  }
};

// Gives one text line per origin, such as "R p:0" for a resolved line and "U x:1" for an
// unresolved one, so that a mismatch reads in commit names instead of hashes.
std::string describe(const std::vector<LineProvenance>& origins,
                     const std::map<std::string, CommitId>& ids) {
  std::string out;
  for (const LineProvenance& o : origins) {
    // The first eight hex digits stand in for a commit that the history has no name for.
    std::string name = o.commit_id.hex().substr(0, 8);
    for (const auto& [n, id] : ids) {
      if (id == o.commit_id) name = n;
    }
    out += (o.resolved == LineResolution::Resolved ? "R " : "U ") + name + ":" +
           std::to_string(o.line_number) + "\n";
  }
  return out;
}

TEST(AnnotateTest, AttributesLinesThroughTheHistory) {
  struct Case {
    const char* name;
    // (name, parents, text of f.txt) in writing order; the last one is annotated.
    std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> commits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"changed second line",
       {{"p", {}, "a\nb\n"}, {"s", {"p"}, "a\nB\n"}},
       "R p:0\nR s:1\n"},
      {"file added by a commit whose parent lacks it",
       {{"p", {}, ""}, {"s", {"p"}, "a\nb"}},
       "R s:0\nR s:1\n"},
      {"merge: a line both parents hold goes to the first",
       {{"b", {}, "x\n"},
        {"p1", {"b"}, "x\n1\nboth\n"},
        {"p2", {"b"}, "x\n2\nboth\n"},
        {"s", {"p1", "p2"}, "x\n1\n2\nboth\nnew\n"}},
       "R b:0\nR p1:1\nR p2:1\nR p1:2\nR s:4\n"},
      {"line numbers follow deletions",
       {{"p", {}, "1\n2\n3\n"}, {"q", {"p"}, "1\n3\n"}, {"s", {"q"}, "1\n3\nnew\n"}},
       "R p:0\nR p:2\nR s:2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    for (const auto& [name, parents, text] : c.commits) h.add(name, parents, text);
    LineAnnotator annotator = h.annotator(std::get<0>(c.commits.back()));
    annotate_file_lines(annotator, *h.ws.repo(), all_commits());
    EXPECT_EQ(describe(annotator.line_origins(), h.ids), c.expected);
    // The walk may visit the whole history, so each line must have found its commit and no source
    // may be left waiting.
    EXPECT_TRUE(annotator.pending_sources().empty());
  }
}

// The start commit s has no f.txt although its parent has one. There are no lines to hand on, so
// the walk must not leave an empty entry pending for p.
TEST(AnnotateTest, EmptyStartingTextEndsWithNothingPending) {
  History h;
  h.add("p", {}, "a\n");
  h.add("s", {"p"}, "");
  LineAnnotator annotator = h.annotator("s");
  annotate_file_lines(annotator, *h.ws.repo(), all_commits());
  EXPECT_TRUE(annotator.line_origins().empty());
  EXPECT_TRUE(annotator.pending_sources().empty());
  EXPECT_TRUE(line_origin_runs(clone_annotation_source(annotator)).empty());
}

TEST(AnnotateTest, NarrowDomainLeavesLinesPendingAndAWiderWalkContinues) {
  History h;
  h.add("p", {}, "a\nb\n");
  h.add("s", {"p"}, "a\nB\n");
  LineAnnotator annotator = h.annotator("s");
  // Only s may be visited. Its line "B" is new there and resolves to s:1, while "a" comes from the
  // parent and moves to p, where it has to wait.
  annotate_file_lines(annotator, *h.ws.repo(), new_commit_node<ResolvedRevsetState>(h["s"]));
  EXPECT_EQ(annotator.line_origins(),
            (std::vector<LineProvenance>{unresolved(h["p"], 0), resolved(h["s"], 1)}));
  ASSERT_EQ(annotator.pending_sources().size(), 1u);
  EXPECT_EQ(annotator.pending_sources().begin()->first, h["p"]);
  EXPECT_EQ(annotator.unresolved_roots(), 1u);

  // The same annotator goes on from what is pending at p. The line already resolved to s must keep
  // its origin.
  annotate_file_lines(annotator, *h.ws.repo(), all_commits());
  EXPECT_EQ(annotator.line_origins(),
            (std::vector<LineProvenance>{resolved(h["p"], 0), resolved(h["s"], 1)}));
  EXPECT_TRUE(annotator.pending_sources().empty());
}

// S merges C1 and C2; both have the parent X outside the walked set, C2 also the parent Y inside
// it. X receives lines from both C1 and C2; the walk must still go on to Y.
TEST(AnnotateTest, WalkDoesNotStopWhileACommitInsideTheSetIsPending) {
  History h;
  h.add("x", {}, "a\nb\n");
  h.add("y", {}, "y\n");
  h.add("c1", {"x"}, "a\nc\n");
  h.add("c2", {"x", "y"}, "b\ny\n");
  // The first parent is preferred, so "a" goes to c1 and on to x:0. The lines "b" and "y" exist
  // only in c2, which hands "b" to x:1 and "y" to y:0.
  h.add("s", {"c1", "c2"}, "a\nb\ny\n");
  LineAnnotator annotator = h.annotator("s");
  // Taking x and its ancestors out of the walked set leaves s, c1, c2 and y to visit, so x can
  // receive lines but never resolve them.
  const auto x_and_ancestors =
      new_ancestors_node<ResolvedRevsetState>(new_commit_node<ResolvedRevsetState>(h["x"]));
  annotate_file_lines(annotator, *h.ws.repo(), new_difference_node(all_commits(), x_and_ancestors));
  EXPECT_EQ(describe(annotator.line_origins(), h.ids), "U x:0\nU x:1\nR y:0\n");
  ASSERT_EQ(annotator.pending_sources().size(), 1u);
  EXPECT_EQ(annotator.pending_sources().begin()->first, h["x"]);
  // The two lines reached x through different children, yet they count as one root because they
  // wait at the same commit.
  EXPECT_EQ(annotator.unresolved_roots(), 1u);
}

// Finds the file in which Git keeps this content as a loose object: the first two hex digits of
// the id name the directory, the rest the file. Without -w, hash-object only computes the id and
// writes nothing. The content must match the stored bytes exactly, final newline included.
std::filesystem::path loose_object_path(const TestWorkspace& ws, std::string_view content) {
  const std::string id =
      testing::trim_newline(testing::run_git(ws.git_dir(), {"hash-object", "--stdin"}, content));
  return ws.git_dir() / "objects" / id.substr(0, 2) / id.substr(2);
}

TEST(AnnotateTest, FailedReadKeepsTheNodesLinesForTheNextWalk) {
  History h;
  // The extra line gives p a text that no other commit has. Git stores equal contents once, so
  // with a shared text, hiding the blob would also break the reads of q or s.
  h.add("p", {}, "a\nb\nunread parent version\n");
  h.add("q", {"p"}, "a\nb\nc\n");
  h.add("s", {"q"}, "a\nb\nc\nd\n");
  LineAnnotator annotator = h.annotator("s");
  const std::filesystem::path blob = loose_object_path(h.ws, "a\nb\nunread parent version\n");
  // Stops here if the blob is not stored as a loose file, since there would be nothing to move
  // aside.
  ASSERT_TRUE(std::filesystem::exists(blob));
  const std::filesystem::path aside = blob.string() + ".aside";
  std::filesystem::rename(blob, aside);

  try {
    annotate_file_lines(annotator, *h.ws.repo(), all_commits());
    // Reached only if the walk did not throw; without it the test would pass when no error is
    // raised.
    ADD_FAILURE() << "the walk read a missing object";
  } catch (const RevsetEvaluationError& e) {
    EXPECT_NE(e.backend_error(), nullptr);
  }
  // q's lines a, b, c could not be handed to p yet: they are pending at q again.
  ASSERT_EQ(annotator.pending_sources().count(h["q"]), 1u);
  // Since s only appends "d", the lines a, b and c have the same numbers in q as in s, and both
  // halves of each pair are equal.
  EXPECT_EQ(annotator.pending_sources().at(h["q"]).line_map,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {1, 1}, {2, 2}}));
  // The line "d" was settled at s before the read of p failed, and the failure must not undo that.
  EXPECT_EQ(annotator.line_origins()[3], resolved(h["s"], 3));

  // With the blob back in place the second walk resumes at q: "a" and "b" go on to p, and "c",
  // which p lacks, stays with q.
  std::filesystem::rename(aside, blob);
  annotate_file_lines(annotator, *h.ws.repo(), all_commits());
  EXPECT_EQ(describe(annotator.line_origins(), h.ids), "R p:0\nR p:1\nR q:2\nR s:3\n");
  EXPECT_TRUE(annotator.pending_sources().empty());
}

TEST(AnnotateTest, RunsJoinLinesOfOneCommitAndResolution) {
  const CommitId a = object_id_from_hex<CommitId>("aa");
  const CommitId b = object_id_from_hex<CommitId>("bb");
  // Run ranges are byte offsets into the text. The first two lines share commit and resolution and
  // join to 0..4; "z" is unresolved and forms 4..6 alone; the empty line is the single byte 6..7.
  // The last line is from aa again but not next to the first run, so it starts its own, 7..11.
  const AnnotatedFile file{
      {resolved(a, 0), resolved(a, 1), unresolved(a, 2), resolved(b, 0), resolved(a, 5)},
      "x\ny\nz\n\nlast"};
  std::string runs;
  for (const LineOriginRun& run : line_origin_runs(file)) {
    runs += std::string(run.resolved == LineResolution::Resolved ? "R " : "U ") +
            run.commit_id->hex() + " " + std::to_string(run.range.start) + ".." +
            std::to_string(run.range.end) + "\n";
  }
  EXPECT_EQ(runs, "R aa 0..4\nU aa 4..6\nR bb 6..7\nR aa 7..11\n");

  std::vector<std::string> lines;
  // Each line keeps its newline, and the last one has none because the text ends without it.
  for (const AnnotatedLine& line : annotated_lines(file)) {
    lines.push_back(line.origin->commit_id.hex() + ":" + std::string(line.line));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"aa:x\n", "aa:y\n", "aa:z\n", "bb:\n", "aa:last"}));
}

// `git blame --porcelain` of the annotated commit in the Git store: per line, the commit and the
// 0-based line there.
std::vector<std::pair<std::string, std::uint64_t>> git_blame(const TestWorkspace& ws,
                                                              const CommitId& commit) {
  const std::string out =
      testing::run_git(ws.git_dir(), {"blame", "--porcelain", commit.hex(), "--", "f.txt"});
  std::vector<std::pair<std::string, std::uint64_t>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Keeps only the header lines, which start with a 40-digit hex id, a space and a line number.
    // Lines of the file itself begin with a tab in this format, so their text cannot be taken for
    // a header. The length test comes first because line[40] is read right after it.
    if (line.size() < 42 || line[40] != ' ' ||
        line.find_first_not_of("0123456789abcdef") != 40) {
      continue;
    }
    std::istringstream fields(line);
    std::string id;
    std::uint64_t original = 0;
    fields >> id >> original;
    lines.emplace_back(id, original - 1);
  }
  return lines;
}

TEST(AnnotateTest, AgreesWithGitBlame) {
  History h;
  h.add("c1", {}, "l1\nl2\nl3\n");
  h.add("c2", {"c1"}, "l1\nl2 changed\nl3\nl4\n");
  h.add_untouched("c3", "c2", "l1\nl2 changed\nl3\nl4\n");
  h.add("c4", {"c3"}, "l0\nl1\nl2 changed\nl3\nl4\n");
  h.add("b1", {"c2"}, "l1\nl2 changed\nl3\nl4\nb5\n");
  // This merge takes "l0" from c4 and "b5" from b1, and adds "m6" itself.
  h.add("m", {"c4", "b1"}, "l0\nl1\nl2 changed\nl3\nl4\nb5\nm6\n");
  h.add("c5", {"m"}, "l0\nL1\nl2 changed\nl3\nl4\nb5\nm6\n");
  h.add("c6", {"c5"}, "l0\nL1\nl2 changed\nl4\nb5\nm6\n");
  h.add("q1", {"c6"}, "l0\nL1\nl2 changed\nl4\nb5\nm6\nx\n");
  h.add("q2", {"c6"}, "l0\nL1\nl2 changed\nl4\nb5\nm6\nx\ny\n");
  h.add_untouched("q3", "q2", "l0\nL1\nl2 changed\nl4\nb5\nm6\nx\ny\n");
  // The top merge drops "l2 changed", adds a first and a last line of its own, and ends without a
  // newline, so deletion, shifted numbers and an unterminated line are compared too.
  h.add("top", {"q1", "q3"}, "top\nl0\nL1\nl4\nb5\nm6\nx\ny\ntail");
  LineAnnotator annotator = h.annotator("top");
  annotate_file_lines(annotator, *h.ws.repo(), all_commits());

  const auto blame = git_blame(h.ws, h["top"]);
  // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(blame.size(), annotator.line_origins().size());
  for (std::size_t i = 0; i < blame.size(); ++i) {
    SCOPED_TRACE(i);
    const LineProvenance& ours = annotator.line_origins()[i];
    EXPECT_EQ(ours.resolved, LineResolution::Resolved);
    EXPECT_EQ(ours.commit_id.hex(), blame[i].first);
    EXPECT_EQ(ours.line_number, blame[i].second);
  }
  // Spot checks that the history exercises what it should.
  EXPECT_EQ(annotator.line_origins()[6].commit_id, h["q1"]);  // both merge parents add "x"
  // The line "y" exists on the q2 side only, and "b5" came in through the second parent of m, so
  // both show the walk following a second parent.
  EXPECT_EQ(annotator.line_origins()[7].commit_id, h["q2"]);
  EXPECT_EQ(annotator.line_origins()[4].commit_id, h["b1"]);
}

}  // namespace
}  // namespace qv
