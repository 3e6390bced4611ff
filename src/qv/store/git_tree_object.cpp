/*
 * Converts between the raw bytes of a Git tree and a vector of entries, and turns an entry's mode
 * and id into a tree value. Parsing checks the structure of each entry but neither the order of
 * entries nor names Git refuses, so those need is_git_refused_entry_name as a separate step.
 * Encoding writes entries in the order it is given, which is why unsorted entries go through
 * sort_git_tree_entries first.
 */
#include "qv/store/git_tree_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qv/core/held_error.h"
#include "qv/core/str_util.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

constexpr std::size_t kTreeEntryIdLen = 20;
constexpr std::uint32_t kTypeMask = 0170000;

// Being [[noreturn]], it serves as a guard: the parser's code after each call relies on the
// checked condition.
[[noreturn]] void malformed_tree(std::string_view what) {
  throw GitObjectFormatError(fmt::format("Malformed tree object: {}", what));
}

bool is_git_tree_mode(std::uint32_t mode) { return (mode & kTypeMask) == kGitTreeMode; }

// Git's tree order (see git_tree_object.h).
bool git_tree_less(const GitTreeEntry& a, const GitTreeEntry& b) {
  // memcmp compares bytes as unsigned, so names with bytes of 0x80 and above sort after ASCII ones
  // whatever the sign of char.
  const std::size_t common = std::min(a.name.size(), b.name.size());
  const int c = std::memcmp(a.name.data(), b.name.data(), common);
  if (c != 0) return c < 0;
  // Stands for the byte after the common part. For "a.txt" against a tree "a", common is 1 and '.'
  // (46) is below '/' (47), so "a.txt" comes first; a file "a" yields 0 and precedes both.
  const auto next = [common](const GitTreeEntry& e) -> unsigned {
    if (e.name.size() > common) return static_cast<unsigned char>(e.name[common]);
    return is_git_tree_mode(e.mode) ? '/' : 0;
  };
  return next(a) < next(b);
}

// NTFS drops trailing dots and spaces, reads ":" as the start of a stream name and "\\" as a
// separator, and gives ".git" the short name "git~1".
bool ntfs_reads_as_dotgit(std::string_view name) {
  std::size_t rest = 0;
  if (ascii_equal_ignore_case(name.substr(0, 4), ".git")) {
    rest = 4;
  } else if (ascii_equal_ignore_case(name.substr(0, 5), "git~1")) {
    rest = 5;
  } else {
    return false;
  }
  // Only dots and spaces may follow the matched part: ".git. ." runs to the end and is refused,
  // "git~1:x" is refused at the colon, and ".gitignore" passes at its "i".
  for (; rest < name.size(); ++rest) {
    const char c = name[rest];
    if (c == ':' || c == '\\' || c == '/') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

bool is_hfs_ignorable(char32_t c) {
  return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x206A && c <= 0x206F) || c == 0xFEFF;
}

bool hfs_reads_as_dotgit(std::string_view name) {
  constexpr std::string_view kDotGit = ".git";
  std::string kept;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = 0;
    const std::size_t len = decode_utf8_char(name, pos, c);
    // A length of zero means no character was decoded; going on would leave pos unchanged and loop
    // forever.
    if (len == 0) return false;
    pos += len;
    if (is_hfs_ignorable(c)) continue;
    // A fifth kept character can no longer match ".git", and the check for ASCII keeps the cast to
    // char below exact.
    if (c >= 0x80 || kept.size() == kDotGit.size()) return false;
    kept.push_back(static_cast<char>(c));
  }
  return ascii_equal_ignore_case(kept, kDotGit);
}

}  // namespace

bool is_git_refused_entry_name(std::string_view name) {
  // front() must not be called on an empty view; the parser refuses empty names itself.
  if (name.empty()) return false;
  // Every refused name starts with a dot, a "g", or (HFS+) a code point outside ASCII.
  const char first = name.front();
  if (first != '.' && first != 'g' && first != 'G' && static_cast<unsigned char>(first) < 0x80) {
    return false;
  }
  return name == "." || name == ".." || ntfs_reads_as_dotgit(name) || hfs_reads_as_dotgit(name);
}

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
    // The mode ends at the first space, but the name runs to the NUL, so names may hold spaces.
    const std::size_t nul = raw.find('\0', space + 1);
    if (nul == std::string_view::npos) malformed_tree("entry name is not terminated");
    entry.name.assign(raw.substr(space + 1, nul - space - 1));
    if (entry.name.empty()) malformed_tree("empty entry name");
    if (entry.name.find('/') != std::string::npos) {
      malformed_tree(fmt::format("entry name {} holds a slash", debug_text(entry.name)));
    }
    // nul lies inside raw, so nul + 1 is at most raw.size() and the subtraction cannot wrap.
    if (raw.size() - (nul + 1) < kTreeEntryIdLen) malformed_tree("entry id is cut short");
    const auto* id = reinterpret_cast<const std::uint8_t*>(raw.data() + nul + 1);
    entry.id.assign(id, id + kTreeEntryIdLen);
    // The id is skipped by its length, not searched, because its bytes may include spaces and
    // NULs.
    pos = nul + 1 + kTreeEntryIdLen;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string encode_git_tree(const std::vector<GitTreeEntry>& entries) {
  std::string out;
  std::size_t size = 0;
  // Eight bytes cover six mode digits, the space and the NUL. It is only a reservation: a longer
  // mode makes the string grow.
  for (const GitTreeEntry& e : entries) size += 8 + e.name.size() + kTreeEntryIdLen;
  out.reserve(size);
  for (const GitTreeEntry& e : entries) {
    // Octal without padding: 040000 is written as "40000", so a tree read with a zero-padded mode
    // does not encode to the bytes it came from.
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
  // The mask drops the permission bits, so 0100664 and 0100755 both reach the file case, where
  // only the owner-execute bit 0100 decides: 0100664 is a plain file. The mode says nothing of
  // copies, hence the empty copy id.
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
