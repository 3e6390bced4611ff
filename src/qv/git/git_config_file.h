// The text of one Git configuration file, edited in place.
//
// The file is parsed into its sections and their entries, each with the byte ranges it occupies,
// and changed by splicing new text over those ranges: comments, blank lines, the spelling and
// indentation of untouched entries and every unrelated section come out byte for byte as they
// went in. The file is never regenerated from parsed entries.
//
//   key = v                        before any header: a section without name
//   [section]                      name (case-insensitive), no subsection
//   [section "sub\"quoted"]        subsection, case-sensitive, \" and \\ escaped
//   [section.sub]                  older form: the subsection is the lowered rest
//       key = value ; comment      keys start with a letter: letters, digits, '-'
//       key                        a key without '=' (boolean true)
//       key = "two  spaces" \      quoted parts keep their spaces; \n \t \b \\ \" escapes;
//             continued            a backslash at the end of a line continues the value
//
// Saving takes "<file>.lock", created exclusively (a lock that exists refuses the save), reads the
// file under the lock, writes the edited text into the lock file, flushes it and renames it over
// the file, so that neither a concurrent writer nor a crash half-way leaves a damaged or lost
// configuration.
//
// Threading: a GitConfigText belongs to one thread; a GitConfigLock to its process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/file_util.h"

namespace qv {

// A line the configuration syntax does not allow: "bad config line {line} in file {path}".
class GitConfigParseError : public Error {
 public:
  GitConfigParseError(std::size_t line, std::string file_name);

  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

struct GitConfigEntry {
  // As written.
  std::string key;
  // Decoded; nothing for a key written without '='.
  std::optional<std::string> value;
  // The entry's text: from `line_begin` (its line's start, or the end of the section header when
  // it shares the header's line) over the key at `key_begin` to `end`, after its line feed.
  std::size_t line_begin = 0;
  std::size_t key_begin = 0;
  std::size_t end = 0;
  bool on_header_line = false;
};

struct GitConfigSection {
  // Lower-case.
  std::string name;
  std::optional<std::string> subsection;
  // The header's line, and the header itself from '[' to after ']'.
  std::size_t line_begin = 0;
  std::size_t line_end = 0;
  std::size_t header_begin = 0;
  std::size_t header_end = 0;
  std::vector<GitConfigEntry> entries;

  // Whether the section is `name` (ASCII case ignored) with exactly `subsection`.
  bool is(std::string_view section_name, std::string_view sub) const;
};

// Whether two key or section names are equal ignoring ASCII case.
bool git_config_name_eq(std::string_view a, std::string_view b);

// "<name>" or "<name> \"<escaped subsection>\"" between brackets.
std::string git_config_section_header(std::string_view name,
                                      std::optional<std::string_view> subsection);
// The value as written after "key = ": quoted when it has leading or trailing blanks, a comment
// character, a carriage return, a vertical tab or a form feed; backslash, quote, line feed, tab
// and backspace escaped.
std::string git_config_value_text(std::string_view value);

class GitConfigText {
 public:
  // Throws GitConfigParseError naming `file_name`.
  static GitConfigText parse(std::string text, std::string file_name = "<memory>");

  // Sections in file order, as parsed; edits do not change them.
  const std::vector<GitConfigSection>& sections() const { return sections_; }

  // Edits, all in terms of the parsed text; ranges of different edits must not overlap. What the
  // edits make is `render()`.
  void remove_section(std::size_t section);
  void rename_section(std::size_t section, std::string_view name,
                      std::optional<std::string_view> subsection);
  void set_entry_value(std::size_t section, std::size_t entry, std::string_view value);
  void remove_entry(std::size_t section, std::size_t entry);
  // After the section's last entry (or its header), in call order.
  void add_entry(std::size_t section, std::string_view key, std::string_view value);
  // A new section with its entries at the end of the file, in call order.
  void append_section(std::string_view name, std::optional<std::string_view> subsection,
                      const std::vector<std::pair<std::string, std::string>>& entries);

  bool changed() const { return !splices_.empty(); }
  std::string render() const;

 private:
  struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string text;
    std::size_t order;
  };
  void splice(std::size_t begin, std::size_t end, std::string text);
  // `text` preceded by what it takes to start a line of its own at `pos`: a line feed after an
  // unterminated last line, then an empty line after a value continued to the end of the text.
  std::string at_line_start(std::size_t pos, std::string text) const;

  std::string text_;
  std::vector<GitConfigSection> sections_;
  std::vector<Splice> splices_;
  bool ends_in_continued_value_ = false;
};

// An exclusive lock on a configuration file: "<file>.lock", created only when it does not exist.
// Released (the lock file deleted) on destruction unless committed.
class GitConfigLock {
 public:
  // Throws PathError naming the lock file when it cannot be created, in particular when it
  // exists (another writer, or one that died).
  static GitConfigLock acquire(std::filesystem::path config_path);

  ~GitConfigLock();
  GitConfigLock(GitConfigLock&& other) noexcept;
  GitConfigLock& operator=(GitConfigLock&&) = delete;
  GitConfigLock(const GitConfigLock&) = delete;
  GitConfigLock& operator=(const GitConfigLock&) = delete;

  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

  // The file's text as it is now; empty when the file does not exist. Throws PathError.
  std::string read() const;
  // Writes `text` into the lock file with the configuration file's permission bits, flushes it,
  // renames it over the configuration file and flushes the directory. The lock is gone afterwards,
  // also after a failure (PathError), which leaves the configuration file as it was.
  void commit(std::string_view text) &&;

 private:
  GitConfigLock(std::filesystem::path config_path, std::filesystem::path lock_path, File file);
  void release() noexcept;

  std::filesystem::path config_path_;
  std::filesystem::path lock_path_;
  File file_;
};

}  // namespace qv
