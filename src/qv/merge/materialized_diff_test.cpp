/*
 * Tests reading both sides of tree diffs, and the text that annotation starts from, on an
 * in-memory store. The diff tests build two trees, run the stream to its end and compare one short
 * line per entry, in which plain files, conflicts, links and errors look different. The annotation
 * test reads paths from a conflicted tree directly, then one path from a written commit.
 */
#include "qv/merge/materialized_diff.h"

#include <gtest/gtest.h>

#include "qv/config/settings.h"
#include "qv/merge/annotation_content.h"
#include "qv/merge/tree_test_util.h"
#include "qv/store/store_commit.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::conflicted_tree;
using testing::Files;
using testing::resolved_tree;
using testing::rp;

class MaterializedDiffTest : public testing::MemoryStoreTest {
 protected:
  // Renders one side by the kind of content it holds. The value is a non-const reference because a
  // plain file is read to its end from here.
  std::string content(PathContent& value, const RepoPath& path) {
    return std::visit(
        [&](auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, PathContent::Absent>) {
            return "-";
          } else if constexpr (std::is_same_v<V, FileContent>) {
            return read_file_content_to_end(v, path);
          } else if constexpr (std::is_same_v<V, FileConflictContent>) {
            // Terms come in side, base, side order and the labels follow, so a test checks the
            // contents together with the label of each term.
            std::string out = "conflict[";
            for (const std::string& term : v.contents.terms()) out += term + ";";
            for (const std::string& label : v.labels.terms()) out += label + ";";
            return out + "]";
          } else if constexpr (std::is_same_v<V, PathContent::Symlink>) {
            return "->" + v.target;
          } else {
            return "other";
          }
        },
        value.value);
  }

  // Drains the stream into lines of the form target:before>after, or target! when the entry
  // carries an error. The before side is rendered with the source path, which differs from the
  // target for a rename.
  std::vector<std::string> read_all(MaterializedDiffStream stream) {
    std::vector<std::string> out;
    while (auto entry = stream.next()) {
      std::string line(entry->path.target.as_internal_string());
      if (auto* pair = std::get_if<std::pair<PathContent, PathContent>>(&entry->values)) {
        line += ":" + content(pair->first, diff_entry_source_path(entry->path)) + ">" +
                content(pair->second, entry->path.target);
      } else {
        line += "!";
      }
      out.push_back(line);
    }
    return out;
  }
};

// The before tree has three terms but only c differs among them, so f, l and src read as plain
// values. In the after tree src is gone and dst has its text; the copy record joins the two into a
// single dst entry. The link l has no after side, hence the dash.
TEST_F(MaterializedDiffTest, ReadsBothSidesInDiffOrder) {
  const MergedTree before =
      conflicted_tree(store,
                      {{{"c", "1\nX\n"}, {"f", "old"}, {"l", "l:t"}, {"src", "moved"}},
                       {{"c", "1\n2\n"}, {"f", "old"}, {"l", "l:t"}, {"src", "moved"}},
                       {{"c", "1\nY\n"}, {"f", "old"}, {"l", "l:t"}, {"src", "moved"}}},
                      TermLabels::from_terms({"left", "base", "right"}));
  const MergedTree after = resolved_tree(store, {{"c", "1\nZ\n"}, {"f", "new"}, {"dst", "moved"}});
  CopyRecordSet copies;
  copies.add(CopyRecord{rp("dst"), CommitId(), rp("src"), FileId(), CommitId()});
  const EverythingMatcher everything;
  EXPECT_EQ(read_all(read_diff_values_stream(
                store, tree_diff_stream_with_copies(before, after, everything, copies),
                before.labels(), after.labels())),
            (std::vector<std::string>{"c:conflict[1\nX\n;1\n2\n;1\nY\n;left;base;right;]>1\nZ\n",
                                      "dst:moved>moved", "f:old>new", "l:->t>-"}));
}

TEST_F(MaterializedDiffTest, ReadFailuresBelongToTheirEntry) {
  const MergedTree before = resolved_tree(store, {{"a", "1"}, {"b", "1"}, {"c", "1"}});
  const MergedTree after = resolved_tree(store, {{"a", "2"}, {"b", "gone"}, {"c", "2"}});
  // The file "gone" is removed from the backend by never having been written to this store.
  auto other = testing::make_memory_store();
  const MergedTree elsewhere = resolved_tree(other.store, {{"b", "only here"}});
  const StoreTree other_root = other.store->read_tree(RepoPath(), elsewhere.tree_ids().terms()[0]);
  // Starts from the after tree and swaps in a value for b whose file was written to the other
  // store. The tree itself can be written and diffed; reading b's content is what fails.
  TreeBuilder builder(store, after.tree_ids().terms()[0]);
  builder.set(rp("b"), *other_root.value("b"));
  const MergedTree broken(store, TermMerge<TreeId>::resolved(std::move(builder).write_tree()),
                          no_conflict_labels());
  const EverythingMatcher everything;
  const CopyRecordSet none;
  // c still comes out after b's failure: an error belongs to its entry and does not end the
  // stream.
  EXPECT_EQ(read_all(read_diff_values_stream(
                store, tree_diff_stream_with_copies(before, broken, everything, none),
                no_conflict_labels(), no_conflict_labels())),
            (std::vector<std::string>{"a:1>2", "b!", "c:1>2"}));
}

TEST_F(MaterializedDiffTest, AnnotationStartsFromTheFileOrItsMarkedConflict) {
  const MergedTree tree =
      conflicted_tree(store, {{{"c", "a\n"}, {"f", "text\n"}, {"l", "l:t"}, {"d/x", "1"}},
                              {{"c", "b\n"}, {"f", "text\n"}, {"l", "l:t"}, {"d/x", "1"}},
                              {{"c", "c\n"}, {"f", "text\n"}, {"l", "l:t"}, {"d/x", "1"}}});
  EXPECT_EQ(annotation_file_content(*store, rp("f"), tree), "text\n");
  // Only c differs between the three terms, so it is shown with markers: the base text b turning
  // into a as a diff, then c in full as the second side.
  EXPECT_EQ(annotation_file_content(*store, rp("c"), tree),
            "<<<<<<< conflict 1 of 1\n%%%%%%% diff from: base\n\\\\\\\\\\\\\\        to: side #1\n"
            "-b\n+a\n+++++++ side #2\nc\n>>>>>>> conflict 1 of 1 ends\n");
  // A link, a directory (d exists through d/x) and a missing path have no file content to
  // annotate.
  for (const char* empty : {"l", "d", "missing"}) {
    EXPECT_EQ(annotation_file_content(*store, rp(empty), tree), "") << empty;
  }

  Commit record = testing::test_commit({store->root_commit_id()}, store->empty_tree_id());
  record.root_tree = tree.tree_ids();
  const StoreCommit commit = store->write_commit(std::move(record), CommitSigningSettings{});
  // f has the same text in all three terms, so it reads as a plain file although the commit's tree
  // is conflicted.
  const AnnotationSource source = commit_file_content_for_annotation(commit, rp("f"));
  EXPECT_TRUE(source.line_map.empty());
  EXPECT_EQ(source.text, "text\n");
}

}  // namespace
}  // namespace qv
