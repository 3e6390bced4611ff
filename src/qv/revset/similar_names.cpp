#include "qv/revset/similar_names.h"

#include <algorithm>

#include "qv/core/utf8.h"

namespace qv {

namespace {

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    std::size_t length = decode_utf8_char(text, pos, c);
    if (length == 0) {
      // Not a character: the byte stands for itself, apart from every character.
      c = 0x110000 + static_cast<unsigned char>(text[pos]);
      length = 1;
    }
    out.push_back(c);
    pos += length;
  }
  return out;
}

// The counts the measure is made of: lengths in characters, matching characters, and matching
// characters out of order (twice the transpositions).
struct JaroCounts {
  std::size_t a = 0, b = 0, matches = 0, out_of_order = 0;
};

JaroCounts jaro_counts(std::string_view a_text, std::string_view b_text) {
  std::vector<char32_t> a = characters(a_text), b = characters(b_text);
  JaroCounts counts{a.size(), b.size(), 0, 0};
  if (a.empty() || b.empty()) return counts;
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++counts.matches;
        break;
      }
    }
  }
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++counts.out_of_order;
    ++j;
  }
  return counts;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  JaroCounts c = jaro_counts(a_text, b_text);
  if (c.a == 0 && c.b == 0) return 1.0;
  if (c.matches == 0) return 0.0;
  double m = static_cast<double>(c.matches);
  return (m / static_cast<double>(c.a) + m / static_cast<double>(c.b) +
          (m - static_cast<double>(c.out_of_order) / 2.0) / m) /
         3.0;
}

namespace {

// jaro > 7/10 in exact integer arithmetic, so that a similarity of exactly 0.7 never passes
// through rounding: m/a + m/b + (2m - t)/(2m) > 21/10, times 20abm.
bool more_similar_than_threshold(std::string_view name, std::string_view candidate) {
  JaroCounts c = jaro_counts(name, candidate);
  if (c.a == 0 && c.b == 0) return true;
  if (c.matches == 0) return false;
  using Wide = unsigned __int128;
  Wide a = c.a, b = c.b, m = c.matches, t = c.out_of_order;
  return 20 * m * m * b + 20 * m * m * a + 10 * (2 * m - t) * a * b > 42 * a * b * m;
}

}  // namespace

std::vector<std::string> similar_names(std::string_view name,
                                       const std::vector<std::string_view>& candidates) {
  std::vector<std::string> out;
  for (auto candidate : candidates) {
    if (more_similar_than_threshold(name, candidate)) out.emplace_back(candidate);
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace qv
