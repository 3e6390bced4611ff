#include "qv/core/commit.h"

#include <utf8proc.h>

#include <optional>
#include <string_view>

namespace qv {

namespace {

// The first line: up to the first line feed, without a carriage return before it. Nothing for an
// empty description.
std::optional<std::string_view> first_line(std::string_view description) {
  if (description.empty()) return std::nullopt;
  std::size_t end = description.find('\n');
  if (end == std::string_view::npos) return description;
  std::string_view line = description.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One character at `pos`: its value and length. A byte that starts no valid sequence counts as
// one character of its own that is neither white space nor a control character.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t code;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(code), static_cast<std::size_t>(n)};
}

std::string clean_subject(std::string_view line) {
  struct Char {
    char32_t value;
    std::size_t pos, len;
  };
  std::vector<Char> chars;
  for (std::size_t pos = 0; pos < line.size();) {
    auto [value, len] = char_at(line, pos);
    chars.push_back({value, pos, len});
    pos += len;
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first].value)) ++first;
  while (last > first && is_white_space(chars[last - 1].value)) --last;
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = first; i < last; ++i) {
    if (!is_control(chars[i].value)) out.append(line.substr(chars[i].pos, chars[i].len));
  }
  return out;
}

}  // namespace

std::string format_commit_ids_label(const CommitId& id, const Commit& commit) {
  std::string out = commit.change_id.reverse_hex().substr(0, 8);
  out += ' ';
  out += id.hex().substr(0, 8);
  return out;
}

std::string format_commit_ids_label(const StoreCommit& commit) {
  return format_commit_ids_label(commit.id, *commit.data);
}

std::string format_commit_label(const CommitId& id, const Commit& commit) {
  std::string out = format_commit_ids_label(id, commit);
  auto line = first_line(commit.description);
  if (!line) return out;
  out += " \"";
  out += clean_subject(*line);
  out += '"';
  return out;
}

std::string format_commit_label(const StoreCommit& commit) {
  return format_commit_label(commit.id, *commit.data);
}

}  // namespace qv
