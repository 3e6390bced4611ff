#include "qv/core/commit.h"

#include <optional>
#include <string_view>

#include "qv/core/utf8.h"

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

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Trimmed of white space, then without control characters. Bytes that are not UTF-8 are kept.
std::string clean_subject(std::string_view line) {
  const std::string_view trimmed = trim_unicode_white_space(line);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t c = 0;
    const std::size_t len = decode_utf8_char(trimmed, pos, c);
    if (len == 0) {
      out += trimmed[pos++];
      continue;
    }
    if (!is_control(c)) out.append(trimmed.substr(pos, len));
    pos += len;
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
