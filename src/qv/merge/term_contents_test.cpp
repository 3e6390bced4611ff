/*
 * Runs the content readers against a fake store whose files and symlinks have one-byte ids, and
 * which records the files it opens. Most checks pair a result with that record, because which
 * terms are read, and in what order, is part of the behaviour under test. Failures are planted at
 * two points, on opening an object and on draining its stream, since the two reach the caller in
 * different forms.
 */
#include "qv/merge/term_contents.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/backend_error.h"
#include "support/fake_file_store.h"

namespace qv {
namespace term_contents_test {

using testing::file_id;
using testing::symlink_id;

// The default copy id is the single byte 0, which is not the empty CopyId(), so a conflict that
// took over a term's copy id would be noticed.
TreeValue file(std::uint8_t id, bool executable = false, std::uint8_t copy = 0) {
  return TreeValue::File{file_id(id), executable, CopyId(std::vector<std::uint8_t>{copy})};
}
TreeValue symlink(std::uint8_t id) { return TreeValue::Symlink{symlink_id(id)}; }

TreeValueMerge value(std::vector<std::optional<TreeValue>> terms) {
  return TreeValueMerge::from_terms(std::move(terms));
}

// Small numbers stand for file ids and nullopt for an absent term, so an expected merge reads like
// its formula: {2, 1, 3} is 2 - 1 + 3.
TermMerge<std::optional<FileId>> ids(std::vector<std::optional<std::uint8_t>> terms) {
  std::vector<std::optional<FileId>> out;
  for (const std::optional<std::uint8_t>& n : terms) {
    out.push_back(n ? std::optional<FileId>(file_id(*n)) : std::nullopt);
  }
  return TermMerge<std::optional<FileId>>::from_terms(std::move(out));
}

TermMerge<std::string> texts(std::vector<std::string> terms) {
  return TermMerge<std::string>::from_terms(std::move(terms));
}

// Two layers: a backend error of the access-denied kind around a plain runtime_error. The object
// named here is only message text, and the same failure is also planted on a file.
std::exception_ptr access_denied() {
  return std::make_exception_ptr(BackendError::read_access_denied(
      "symlink", "07", std::make_exception_ptr(std::runtime_error("permission denied"))));
}

class TermContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File 4 is empty on purpose, to compare an existing empty file with an absent one.
    store.contents = {{1, "base\n"}, {2, "left\n"}, {3, "right\n"}, {4, ""}, {5, "0123456789"}};
    store.symlinks = {{7, "target/of/link"}};
  }
  PathContent read(TreeValueMerge v, const TermLabels& labels = no_conflict_labels()) {
    return read_path_value_contents(store, path, std::move(v), labels);
  }

  // The record in `reads` grows over a whole test, so tests clear it before a step that checks it
  // afresh.
  testing::FakeFileStore store;
  const RepoPath path = repo_path_from_internal_string("dir/f");
};

TEST_F(TermContentsTest, SingleTerms) {
  EXPECT_TRUE(std::holds_alternative<PathContent::Absent>(read(value({std::nullopt})).value));

  PathContent content = read(value({file(2, true, 9)}));
  auto* f = std::get_if<FileContent>(&content.value);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->id, file_id(2));
  EXPECT_TRUE(f->executable);
  EXPECT_EQ(f->copy_id, CopyId(std::vector<std::uint8_t>{9}));
  // The fake records a file when it is opened, so 2 is listed although its stream is drained only
  // on the next line.
  EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(read_file_content_to_end(*f, path), "left\n");

  PathContent empty = read(value({file(4)}));
  // The text is empty as for an absent term, but it arrives as FileContent, so the two stay
  // distinguishable.
  EXPECT_EQ(read_file_content_to_end(std::get<FileContent>(empty.value), path), "");

  PathContent link = read(value({symlink(7)}));
  ASSERT_TRUE(std::holds_alternative<PathContent::Symlink>(link.value));
  EXPECT_EQ(std::get<PathContent::Symlink>(link.value).id, symlink_id(7));
  EXPECT_EQ(std::get<PathContent::Symlink>(link.value).target, "target/of/link");

  // Files 2 and 4 were opened above; from here on the record must stay empty, as submodules and
  // trees are passed on by id alone.
  store.reads.clear();
  const CommitId commit(std::vector<std::uint8_t>{1, 2});
  PathContent sub = read(value({TreeValue::GitSubmodule{commit}}));
  EXPECT_EQ(std::get<PathContent::GitSubmodule>(sub.value).id, commit);
  const TreeId tree(std::vector<std::uint8_t>{3});
  PathContent dir = read(value({TreeValue::Tree{tree}}));
  EXPECT_EQ(std::get<PathContent::Tree>(dir.value).id, tree);
  EXPECT_TRUE(store.reads.empty());
}

TEST_F(TermContentsTest, FileConflicts) {
  const TermLabels labels = conflict_labels_from_vec({"left", "base", "right"});
  // The ids, labels and contents are those expected after cancelling; `reads` gives the files
  // opened, in order.
  struct Case {
    const char* name;
    TreeValueMerge value;
    TermMerge<std::optional<FileId>> ids;
    TermLabels labels;
    TermMerge<std::string> contents;
    std::optional<bool> executable;
    std::vector<std::uint8_t> reads;
  };
  // In the first case the flags are true - true + false, which resolves to false. In the third, 1
  // - 1 + 3 leaves only 3, so the labels go too and file 1 is never opened. In the last, no add
  // equals a remove, so all five terms stay and file 1 is read twice.
  const std::vector<Case> cases = {
      {"three files",
       value({file(2, true, 5), file(1, true), file(3)}),
       ids({2, 1, 3}),
       labels,
       texts({"left\n", "base\n", "right\n"}),
       false,
       {2, 1, 3}},
      {"modify/delete: the absent side reads as empty",
       value({file(2), file(1), std::nullopt}),
       ids({2, 1, std::nullopt}),
       labels,
       texts({"left\n", "base\n", ""}),
       false,
       {2, 1}},
      {"a remove equal to an add cancels before reading",
       value({file(1), file(1), file(3)}),
       ids({3}),
       no_conflict_labels(),
       texts({"right\n"}),
       false,
       {3}},
      {"five terms",
       value({file(2), file(1), file(3), file(1), file(5)}),
       ids({2, 1, 3, 1, 5}),
       no_conflict_labels(),
       texts({"left\n", "base\n", "right\n", "base\n", "0123456789"}),
       false,
       {2, 1, 3, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reads.clear();
    // Taken from the full value, so the comparison proves that cancelled terms are still present:
    // the third case keeps 1, 1, 3 here while `ids` holds just 3.
    const TermMerge<std::optional<FileId>> unsimplified = *tree_value_merge_file_ids(c.value);
    // The label set has three entries and fits only the three-term values; the five-term one is
    // read without labels.
    PathContent content = read(c.value, c.value.num_terms() == 3 ? labels : no_conflict_labels());
    auto* conflict = std::get_if<FileConflictContent>(&content.value);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->unsimplified_ids, unsimplified);
    EXPECT_EQ(conflict->ids, c.ids);
    EXPECT_EQ(conflict->labels, c.labels);
    EXPECT_EQ(conflict->contents, c.contents);
    EXPECT_EQ(conflict->executable, c.executable);
    EXPECT_EQ(conflict->copy_id, CopyId());
    EXPECT_EQ(store.reads, c.reads);
  }
}

TEST_F(TermContentsTest, ExecutableFlagOfAConflict) {
  // The flags are true - false + false, so the one side that changed the bit decides.
  PathContent content = read(value({file(2, true), file(1), file(3)}));
  EXPECT_EQ(std::get<FileConflictContent>(content.value).executable, true);
  // Set on one side, the other side deleted: undecided.
  content = read(value({file(2, true), file(1), std::nullopt}));
  EXPECT_EQ(std::get<FileConflictContent>(content.value).executable, std::nullopt);
}

TEST_F(TermContentsTest, ConflictsWithOtherKindsStayWhole) {
  const TermLabels labels = conflict_labels_from_vec({"a", "b", "c"});
  // In the second value the two equal files would cancel and leave a lone tree. It must come back
  // whole, because the kinds are checked before anything is cancelled.
  const std::vector<TreeValueMerge> values = {
      value({file(2), file(1), symlink(7)}),
      value({file(1), file(1), TreeValue::Tree{TreeId(std::vector<std::uint8_t>{3})}}),
  };
  for (const TreeValueMerge& v : values) {
    PathContent content = read(v, labels);
    auto* other = std::get_if<PathContent::OtherConflict>(&content.value);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->value, v);
    EXPECT_EQ(other->labels, labels);
  }
  // Neither value may cost a read, not even for its file terms.
  EXPECT_TRUE(store.reads.empty());
}

TEST_F(TermContentsTest, AccessDeniedIsAKindAndOtherFailuresPassThrough) {
  store.open_failures[7] = access_denied();
  PathContent link = read(value({symlink(7)}));
  auto* denied = std::get_if<PathContent::AccessDenied>(&link.value);
  ASSERT_NE(denied, nullptr);
  // The cause handed out is the inner runtime_error, not the backend error around it.
  EXPECT_STREQ(exception_in(denied->cause)->what(), "permission denied");

  // Also inside the contents of a conflict.
  store.open_failures[3] = access_denied();
  // Files 2 and 1 are read before the refusal on 3; their text is dropped and the whole result
  // becomes AccessDenied.
  EXPECT_TRUE(std::holds_alternative<PathContent::AccessDenied>(
      read(value({file(2), file(1), file(3)})).value));

  // This replaces the refusal planted above with a failure of another kind, which must be thrown
  // rather than returned as a result.
  store.open_failures[3] =
      std::make_exception_ptr(BackendError::object_not_found("file", "03", nullptr));
  try {
    read(value({file(3)}));
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendErrorKind::ObjectNotFound);
  }
}

TEST_F(TermContentsTest, StreamFailures) {
  // File 5 still opens and fails only while it is drained, so reading the path's value below
  // succeeds for the resolved file.
  store.failing_streams = {5};
  // Reading a resolved file or a conflict's term names the path and the id.
  PathContent content = read(value({file(5)}));
  // Round 0 drains the resolved file's stream, round 1 meets the same file as the last term of a
  // conflict; both must give the same error.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    try {
      if (kind == 0) {
        read_file_content_to_end(std::get<FileContent>(content.value), path);
      } else {
        read(value({file(2), file(1), file(5)}));
      }
      FAIL() << "no error";
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendErrorKind::ReadFile);
      EXPECT_EQ(std::string(e.what()), "Error when reading file content for file dir/f with id 05");
      ASSERT_NE(e.cause(), nullptr);
      // The cause must be the stream's own IoError, so a caller can still tell what went wrong
      // underneath.
      EXPECT_NE(dynamic_cast<const IoError*>(e.cause()), nullptr);
    }
  }
  // The tree merger's read names the object instead.
  try {
    tree_merge_read_file_term(store, path, file_id(5));
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendErrorKind::ReadObject);
    EXPECT_EQ(e.object_type(), "file");
    EXPECT_EQ(e.hash(), "05");
    EXPECT_EQ(std::string(e.what()), "Error when reading object 05 of type file");
  }
  EXPECT_EQ(tree_merge_read_file_term(store, path, file_id(2)), "left\n");
}

TEST_F(TermContentsTest, FileMergeContents) {
  EXPECT_EQ(read_file_merge_contents(store, path, ids({2, std::nullopt, 3})),
            texts({"left\n", "", "right\n"}));
  EXPECT_EQ(read_term_content(store, path, std::nullopt), "");
  // Only 2 and 3 are listed, so neither the absent middle term nor the absent single term reached
  // the store.
  EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{2, 3}));
  // The first failure in term order ends the read.
  store.open_failures[2] = std::make_exception_ptr(std::runtime_error("first"));
  // File 1 reads normally and 2 then fails; the different message on 3 would show up if the order
  // of reads changed.
  store.open_failures[3] = std::make_exception_ptr(std::runtime_error("second"));
  try {
    read_file_merge_contents(store, path, ids({1, 2, 3}));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

}  // namespace term_contents_test
}  // namespace qv
