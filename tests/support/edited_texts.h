// Random pairs of texts for diff tests: a text of distinct lines and an edited copy of it, with
// insertions, deletions, replacements, whitespace-only changes and word changes inside lines.
// Lines are distinct so that every line diff of the pair has one natural answer, which lets tests
// compare counts and patches with other programs' diffs.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>

namespace qv::testing {

struct EditedTextOptions {
  int lines = 40;
  bool whitespace_edits = true;  // re-indent and re-space some lines
  bool final_newline_left = true;
  bool final_newline_right = true;
};

inline std::pair<std::string, std::string> edited_text_pair(uint32_t seed,
                                                            const EditedTextOptions& options = {}) {
  std::mt19937 rng(seed);
  const auto roll = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int fresh = 0;
  const auto line = [&](int n) {
    return "item" + std::to_string(n) + " alpha_" + std::to_string(n * 7 % 13) + " beta" +
           std::to_string(n % 5) + "\n";
  };
  std::string left;
  std::string right;
  for (int i = 0; i < options.lines; ++i) {
    const std::string l = line(i);
    left += l;
    switch (roll(10)) {
      case 0:  // deleted
        break;
      case 1:  // inserted before
        right += "new" + std::to_string(seed) + "_" + std::to_string(fresh++) + " gamma\n";
        right += l;
        break;
      case 2:  // replaced by another line
        right += "other" + std::to_string(seed) + "_" + std::to_string(fresh++) + "\n";
        break;
      case 3: {  // one word changed
        std::string changed = l;
        changed.replace(changed.find("alpha"), 5, "omega");
        right += changed;
        break;
      }
      case 4:
        if (options.whitespace_edits) {
          std::string changed = l;
          changed.replace(changed.find(' '), 1, roll(2) ? "  \t " : "");
          right += roll(2) ? "    " + changed : changed;
          break;
        }
        [[fallthrough]];
      default:
        right += l;
    }
  }
  if (!options.final_newline_left && !left.empty()) left.pop_back();
  if (!options.final_newline_right && !right.empty()) right.pop_back();
  return {left, right};
}

}  // namespace qv::testing
