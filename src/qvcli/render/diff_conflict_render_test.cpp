/*
 * Checks the conflict-aware word diff as readable text. A formatter that records labels instead of
 * colours marks changed words as removed or added, and render() runs a pair of merges through the
 * file-level function with a chosen method. The tests then compare block titles, term pairing and
 * line numbers with the marked-up result.
 */
#include "qvcli/render/diff_conflict_render.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

// Changed words as [-old-] and {+new+} by the side label they are under.
class MarkupFormatter final : public Formatter {
 public:
  // The buffer only satisfies the base class; the marked-up output is gathered in `text`.
  MarkupFormatter() : Formatter(std::make_unique<BufferWriter>()) {}
  std::size_t write(std::string_view bytes) override {
    const bool token = std::find(stack_.begin(), stack_.end(), "token") != stack_.end();
    std::string side;
    // The loop runs from the outermost label inwards, so the innermost of "removed" and "added"
    // decides the side.
    for (const std::string& label : stack_) {
      if (label == "removed" || label == "added") side = label;
    }
    if (token && side == "removed") {
      text += "[-" + std::string(bytes) + "-]";
    } else if (token && side == "added") {
      text += "{+" + std::string(bytes) + "+}";
    } else {
      // Line numbers, headings and unchanged words are not under "token" and pass through
      // unmarked.
      text += bytes;
    }
    return bytes.size();
  }
  void flush() override {}
  Writer& raw_writer() override { return output(); }
  void push_label(std::string_view label) override { stack_.emplace_back(label); }
  void pop_label() override { stack_.pop_back(); }
  bool emits_color() const override { return false; }
  std::string text;

 private:
  std::vector<std::string> stack_;
};

using Merge = TermMerge<std::string>;

std::string render(const Merge& left, const Merge& right, ConflictDiffMethod method) {
  MarkupFormatter f;
  ColorWordsSettings settings;
  settings.conflict_method = method;
  ConflictMaterializeSettings materialize;
  write_color_words_file_hunks(f, left, right, TermLabels::from_terms({"", "", ""}),
                               TermLabels::from_terms({"", "", ""}), settings, materialize);
  return f.text;
}

TEST(ColorWordsConflicts, ResolvedSidesAreAPlainWordDiff) {
  // Two resolved sides are handled before the method is looked at, so both methods must give the
  // same text.
  for (const ConflictDiffMethod method : {ConflictDiffMethod::Materialize, ConflictDiffMethod::Pair}) {
    EXPECT_EQ(render(Merge::resolved("a\nb\n"), Merge::resolved("a\nc\n"), method),
              "   1    1: a\n   2    2: [-b-]{+c+}\n");
  }
}

TEST(ColorWordsConflicts, PairedTermsOfACreatedConflict) {
  const Merge left = Merge::resolved("a\nb\nz\n");
  // Terms alternate side, base, side. The left has a single term, which is paired with each of the
  // three; against the equal base it shows as the unchanged line b.
  const Merge right = Merge::from_terms({"a\nX\nz\n", "a\nb\nz\n", "a\nY\nz\n"});
  EXPECT_EQ(render(left, right, ConflictDiffMethod::Pair),
            "   1    1: a\n"
            "<<<<<<< Created conflict\n"
            "+++++++ left side #1 to right side #1\n"
            "   2    2: [-b-]{+X+}\n"
            "------- left side #1 to right base #1\n"
            "   2    2: b\n"
            "+++++++ left side #1 to right side #2\n"
            "   2    2: [-b-]{+Y+}\n"
            ">>>>>>> Conflict ends\n"
            "   3    3: z\n");
  // Materialised, the right side's markers are added lines.
  const std::string materialized = render(left, right, ConflictDiffMethod::Materialize);
  // The left is resolved and has no markers, so the marker lines exist only on the right.
  EXPECT_NE(materialized.find("{+<<<<<<<"), std::string::npos) << materialized;
  EXPECT_NE(materialized.find("{+>>>>>>>"), std::string::npos) << materialized;
}

TEST(ColorWordsConflicts, TitlesPaddingSwappedLabelsAndNumbersAfterTheBlock) {
  // Left: three terms; right: five terms, so pairs 3 and 4 use the left's first term.
  const Merge left = Merge::from_terms({"L1\nq\n", "b\nq\n", "L2\nq\n"});
  // Pair 3, counting from 0, has no left term of its own and takes L1. The right index 3 is odd,
  // hence a base, and 3 / 2 + 1 makes it base #2.
  const Merge right = Merge::from_terms(
      {"R1\nR1b\nq\n", "b\nq\n", "R2\nq\n", "b\nq\n", "R3\nq\n"});
  const std::string out = render(left, right, ConflictDiffMethod::Pair);
  EXPECT_EQ(out,
            "<<<<<<< Modified conflict\n"
            "+++++++ left side #1 to right side #1\n"
            "   1    1: [-L1-]{+R1+}\n"
            "        2: {+R1b\n+}"
            "------- left base #1 to right base #1\n"
            "   1    1: b\n"
            "+++++++ left side #2 to right side #2\n"
            "   1    1: [-L2-]{+R2+}\n"
            "------- left side #1 to right base #2\n"
            "   1    1: {+L1+}[-b-]\n"
            "+++++++ left side #1 to right side #3\n"
            "   1    1: [-L1-]{+R3+}\n"
            ">>>>>>> Conflict ends\n"
            "   2    3: q\n");
  // Here the conflict is on the left and the right is resolved; only the title line is compared.
  const std::string resolved =
      render(Merge::from_terms({"x\n", "b\n", "y\n"}), Merge::resolved("y\n"), ConflictDiffMethod::Pair);
  EXPECT_EQ(resolved.substr(0, resolved.find('\n')), "<<<<<<< Resolved conflict");
}

}  // namespace
}  // namespace qv::cli
