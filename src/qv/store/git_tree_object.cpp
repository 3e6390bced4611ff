#include "qv/store/git_tree_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qv/core/held_error.h"

namespace qv {

namespace {

constexpr std::size_t kTreeEntryIdLen = 20;
constexpr std::uint32_t kTypeMask = 0170000;

[[noreturn]] void malformed_tree(std::string_view what) {
  throw GitObjectFormatError(fmt::format("Malformed tree object: {}", what));
}

bool is_git_tree_mode(std::uint32_t mode) { return (mode & kTypeMask) == kGitTreeMode; }

// Git's tree order (see git_tree_object.h).
bool git_tree_less(const GitTreeEntry& a, const GitTreeEntry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  const int c = std::memcmp(a.name.data(), b.name.data(), common);
  if (c != 0) return c < 0;
  const auto next = [common](const GitTreeEntry& e) -> unsigned {
    if (e.name.size() > common) return static_cast<unsigned char>(e.name[common]);
    return is_git_tree_mode(e.mode) ? '/' : 0;
  };
  return next(a) < next(b);
}

}  // namespace

std::vector<GitTreeEntry> parse_git_tree(std::string_view raw) {
  std::vector<GitTreeEntry> entries;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    GitTreeEntry entry;
    const std::size_t space = raw.find(' ', pos);
    if (space == std::string_view::npos) malformed_tree("entry without a mode");
    const std::string_view mode = raw.substr(pos, space - pos);
    // Seven octal digits hold every mode Git writes (and more) without overflow.
    if (mode.empty() || mode.size() > 7) malformed_tree("invalid mode");
    for (char c : mode) {
      if (c < '0' || c > '7') malformed_tree("invalid mode");
      entry.mode = entry.mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    const std::size_t nul = raw.find('\0', space + 1);
    if (nul == std::string_view::npos) malformed_tree("entry name is not terminated");
    entry.name.assign(raw.substr(space + 1, nul - space - 1));
    if (entry.name.empty()) malformed_tree("empty entry name");
    if (entry.name.find('/') != std::string::npos) {
      malformed_tree(fmt::format("entry name {} holds a slash", debug_text(entry.name)));
    }
    if (raw.size() - (nul + 1) < kTreeEntryIdLen) malformed_tree("entry id is cut short");
    const auto* id = reinterpret_cast<const std::uint8_t*>(raw.data() + nul + 1);
    entry.id.assign(id, id + kTreeEntryIdLen);
    pos = nul + 1 + kTreeEntryIdLen;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string encode_git_tree(const std::vector<GitTreeEntry>& entries) {
  std::string out;
  std::size_t size = 0;
  for (const GitTreeEntry& e : entries) size += 8 + e.name.size() + kTreeEntryIdLen;
  out.reserve(size);
  for (const GitTreeEntry& e : entries) {
    fmt::format_to(std::back_inserter(out), "{:o} ", e.mode);
    out += e.name;
    out += '\0';
    out.append(reinterpret_cast<const char*>(e.id.data()), e.id.size());
  }
  return out;
}

void sort_git_tree_entries(std::vector<GitTreeEntry>& entries) {
  std::sort(entries.begin(), entries.end(), git_tree_less);
}

TreeValue tree_value_from_git_mode(std::uint32_t mode, std::vector<std::uint8_t> id) {
  switch (mode & kTypeMask) {
    case 0100000:
      return TreeValue::File{FileId(std::move(id)), (mode & 0100) != 0, CopyId()};
    case kGitSymlinkMode:
      return TreeValue::Symlink{SymlinkId(std::move(id))};
    case kGitTreeMode:
    case 0140000:
      return TreeValue::Tree{TreeId(std::move(id))};
    default:
      return TreeValue::GitSubmodule{CommitId(std::move(id))};
  }
}

}  // namespace qv
