/*
 * Checks the three forms of a diff side against hand-built values, without a repository. Small
 * builders make each kind of PathContent with a recognisable id, and the tests feed them to the
 * text, terms and Git functions. Failing reads, denied access and trees are covered apart from the
 * normal kinds, because each form reports them in its own way.
 */
#include "qvcli/render/diff_sides.h"

#include <gtest/gtest.h>

#include "qv/core/backend_error.h"

namespace qv::cli {
namespace {

const RepoPath kPath = repo_path_from_internal_string("dir/f");

// Makes a 20-byte id whose first byte is given and whose other bytes are 0xab. The value 3
// therefore reads "03abab..." in full and "03abababab" when abbreviated, which tells the kinds
// apart in expected hashes.
template <class Id>
Id id_of(uint8_t first) {
  std::vector<uint8_t> bytes(20, 0xab);
  bytes[0] = first;
  return Id(std::move(bytes));
}

// Throws on the first read, so a test sees how a stream failure surfaces; callers are expected to
// receive BackendError rather than this IoError.
class FailingReader final : public ByteReader {
 public:
  std::size_t read(std::span<char>) override { throw IoError(EIO); }
};

PathContent text_file(std::string content, bool executable = false) {
  FileContent f;
  f.id = id_of<FileId>(1);
  f.executable = executable;
  f.reader = std::make_unique<StringReader>(std::move(content));
  return {std::move(f)};
}

PathContent failing_file() {
  FileContent f;
  f.id = id_of<FileId>(1);
  f.reader = std::make_unique<FailingReader>();
  return {std::move(f)};
}

// All three terms differ, so the conflict cannot resolve by itself and must appear as markers or
// as separate terms. Passing nullopt models sides with no settled executable flag.
PathContent file_conflict(std::optional<bool> executable = false) {
  const auto ids = TermMerge<std::optional<FileId>>::from_terms(
      {id_of<FileId>(5), id_of<FileId>(6), id_of<FileId>(7)});
  return {FileConflictContent{ids, ids, TermLabels::from_terms({"left", "base", "right"}),
                              TermMerge<std::string>::from_terms({"x\n", "b\n", "y\n"}),
                              executable, CopyId()}};
}

PathContent access_denied() {
  return {PathContent::AccessDenied{std::make_exception_ptr(Error("no entry for you"))}};
}

TEST(DiffSides, TextsOfEveryKind) {
  struct Case {
    std::string name;
    // A factory rather than a value, because each conversion consumes its input and a case is
    // converted twice, once to text and once to terms.
    std::function<PathContent()> value;
    std::string text;
    bool binary;
  };
  std::string binary_content = "ab";
  // Appended as a character because a zero byte inside the literal would end the string early.
  binary_content += '\0';
  const std::vector<Case> cases = {
      {"absent", [] { return PathContent{PathContent::Absent{}}; }, "", false},
      {"denied", access_denied, "Access denied: no entry for you", false},
      {"file", [] { return text_file("a\nb\n"); }, "a\nb\n", false},
      {"binary file", [&] { return text_file(binary_content); }, binary_content, true},
      {"symlink", [] { return PathContent{PathContent::Symlink{id_of<SymlinkId>(2), "../t"}}; },
       "../t", false},
      {"submodule", [] { return PathContent{PathContent::GitSubmodule{id_of<CommitId>(3)}}; },
       "Git submodule checked out at 03" + [] { std::string s; for (int i = 0; i < 19; ++i) s += "ab"; return s; }(), false},
  };
  for (const Case& c : cases) {
    const DiffSideText text = materialize_diff_side(kPath, c.value(), {});
    EXPECT_EQ(text.text, c.text) << c.name;
    EXPECT_EQ(text.looks_binary, c.binary) << c.name;
    const DiffSideTerms terms = materialize_diff_side_terms(kPath, c.value());
    // Must hold before first_term is taken as the whole text, hence an assertion that ends the
    // test.
    ASSERT_TRUE(terms.terms.is_resolved()) << c.name;
    EXPECT_EQ(terms.terms.first_term(), c.text) << c.name;
    EXPECT_EQ(terms.looks_binary, c.binary) << c.name;
  }
}

TEST(DiffSides, FileConflictAsMarkersOrTerms) {
  const DiffSideText text = materialize_diff_side(kPath, file_conflict(), {});
  // The default settings are used, so just the opening marker and one label are looked for, not
  // the complete layout.
  EXPECT_NE(text.text.find("<<<<<<< conflict 1 of 1"), std::string::npos) << text.text;
  EXPECT_NE(text.text.find("left"), std::string::npos) << text.text;
  const DiffSideTerms terms = materialize_diff_side_terms(kPath, file_conflict());
  // The terms keep their order of left, base, right, without any marker text.
  EXPECT_EQ(terms.terms, TermMerge<std::string>::from_terms({"x\n", "b\n", "y\n"}));
  EXPECT_EQ(terms.labels, TermLabels::from_terms({"left", "base", "right"}));
}

TEST(DiffSides, GitFileParts) {
  struct Case {
    std::string name;
    std::function<PathContent()> value;
    // No mode stands for an absent path, which the Git writer turns into an added or deleted file.
    std::optional<std::string_view> mode;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"absent", [] { return PathContent{PathContent::Absent{}}; }, std::nullopt, "0000000000"},
      {"file", [] { return text_file("a\n"); }, "100644", "01abababab"},
      {"executable", [] { return text_file("a\n", true); }, "100755", "01abababab"},
      {"symlink", [] { return PathContent{PathContent::Symlink{id_of<SymlinkId>(2), "t"}}; },
       "120000", "02abababab"},
      {"submodule", [] { return PathContent{PathContent::GitSubmodule{id_of<CommitId>(3)}}; },
       "160000", "03abababab"},
      {"file conflict", [] { return file_conflict(true); }, "100755", "0000000000"},
      {"file conflict without flag", [] { return file_conflict(std::nullopt); }, "100644",
       "0000000000"},
  };
  for (const Case& c : cases) {
    const FileDiffPart part = unified_diff_file_part(kPath, c.value(), {});
    EXPECT_EQ(part.mode, c.mode) << c.name;
    EXPECT_EQ(part.hash, c.hash) << c.name;
  }
  // The explicit length of 3 keeps the zero byte and the "y" after it. Binary content is flagged
  // but its bytes are kept unchanged.
  const FileDiffPart binary = unified_diff_file_part(kPath, text_file(std::string("x\0y", 3)), {});
  EXPECT_TRUE(binary.content.is_binary);
  EXPECT_EQ(binary.content.bytes, std::string("x\0y", 3));
}

TEST(DiffSides, ReadFailuresAndAccessDenial) {
  EXPECT_THROW(materialize_diff_side(kPath, failing_file(), {}), BackendError);
  EXPECT_THROW(materialize_diff_side_terms(kPath, failing_file()), BackendError);
  try {
    unified_diff_file_part(kPath, failing_file(), {});
    // Reached only if the call returned without throwing.
    FAIL();
  } catch (const FileDiffPartError& err) {
    EXPECT_EQ(err.kind(), FileDiffPartErrorKind::Backend);
  }
  try {
    unified_diff_file_part(kPath, access_denied(), {});
    FAIL();
  } catch (const FileDiffPartError& err) {
    EXPECT_EQ(err.kind(), FileDiffPartErrorKind::AccessDenied);
    EXPECT_EQ(err.message(), "Access denied to dir/f");
    ASSERT_NE(err.cause(), nullptr);
    // The original exception must survive inside the new one, since the outer message names just
    // the path.
    EXPECT_EQ(error_message(*err.cause()), "no entry for you");
  }
}

// The two messages differ: the text form prints the id and quotes the path, while the Git form
// prints the bare path alone. The parentheses are escaped because EXPECT_DEATH matches a regular
// expression.
TEST(DiffSidesDeathTest, TreeStops) {
  const auto tree = [] { return PathContent{PathContent::Tree{id_of<TreeId>(4)}}; };
  EXPECT_DEATH(materialize_diff_side(kPath, tree(), {}),
               "Unexpected tree with id TreeId\\(\"04abab.*\"\\) in diff at path \"dir/f\"");
  EXPECT_DEATH(unified_diff_file_part(kPath, tree(), {}), "Unexpected tree in diff at path dir/f");
}

}  // namespace
}  // namespace qv::cli
