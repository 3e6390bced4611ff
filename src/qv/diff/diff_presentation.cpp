#include "qv/diff/diff_presentation.h"

#include "qv/core/error.h"
#include "qv/diff/tokenizers.h"

namespace qv {
namespace {

// Appends the pieces of `text` to `current`, each piece ending just after a newline (the last
// piece being the rest), and moves `current` to `lines` after every piece that ends a line.
void append_pieces(std::string_view text, DiffTokenKind kind, DiffTokenLine& current,
                   std::vector<DiffTokenLine>& lines) {
  for (std::string_view piece : split_lines(text)) {
    current.push_back({kind, piece});
    if (piece.ends_with('\n')) {
      lines.push_back(std::move(current));
      current.clear();
    }
  }
}

}  // namespace

TwoSidedLines two_sided_hunks_for_presentation(DiffHunkIterator hunks) {
  TwoSidedLines result;
  DiffTokenLine left;
  DiffTokenLine right;
  while (std::optional<TextDiffHunk> hunk = hunks.next()) {
    if (hunk->kind == TextDiffHunkKind::Unchanged) {
      QV_ASSERT(!hunk->contents.empty(), "hunk has no contents");
      append_pieces(hunk->contents[0], DiffTokenKind::MatchedText, left, result.left);
      append_pieces(hunk->contents[0], DiffTokenKind::MatchedText, right, result.right);
    } else {
      QV_ASSERT(hunk->contents.size() == 2, "hunk should have exactly two inputs");
      append_pieces(hunk->contents[0], DiffTokenKind::DifferingText, left, result.left);
      append_pieces(hunk->contents[1], DiffTokenKind::DifferingText, right, result.right);
    }
  }
  if (!left.empty()) result.left.push_back(std::move(left));
  if (!right.empty()) result.right.push_back(std::move(right));
  return result;
}

}  // namespace qv
