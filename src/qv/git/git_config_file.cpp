/*
 * Edits Git configuration text while keeping the bytes that no edit covers, and replaces the file
 * on disk under a lock file. Parser turns the text into sections and entries that carry byte
 * offsets. The editing methods of GitConfigText only queue splices against those offsets, and
 * render() applies them in one pass; the text and the parsed sections stay as they were, so
 * offsets remain valid but queued edits do not show in them. GitConfigLock holds `<config>.lock`
 * from acquire() until commit() or release(), so that reading, editing and writing back happen
 * under one lock.
 */
#include "qv/git/git_config_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv {

namespace {

// Git's own notion of white space: vertical tab and form feed are ordinary value bytes to git.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Plain ASCII ranges do not depend on the locale and are defined for negative `char` values,
// unlike the <cctype> functions.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_char(char c) { return is_alpha(c) || is_digit(c) || c == '-'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A single cursor, pos_, is shared by all the methods: each starts where the last one stopped. The
// text and file name are held by reference and must outlive the parser, and parse() moves its
// result out, so one parser serves one call.
class Parser {
 public:
  Parser(const std::string& text, const std::string& file_name)
      : t_(text), file_name_(file_name) {}

  std::vector<GitConfigSection> parse() {
    // Steps over a UTF-8 byte order mark. Offsets still count its three bytes, so they match the
    // full text.
    if (t_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < t_.size()) {
      // Taken before the indentation is skipped, so removing a line later removes its indentation
      // too.
      const std::size_t line_begin = pos_;
      while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
      if (pos_ == t_.size()) break;
      const char c = t_[pos_];
      if (c == '\n') {
        ++pos_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        parse_section(line_begin);
      } else if (is_alpha(c)) {
        // Entries before the first header belong to a section without name or header.
        if (sections_.empty()) sections_.emplace_back();
        sections_.back().entries.push_back(parse_entry(line_begin, false));
      } else {
        // A digit or `-` may occur inside a key but not begin one, so a line starting with either
        // ends here.
        fail();
      }
    }
    return std::move(sections_);
  }

  // Whether the text ends inside a value: one continued by a backslash at the end of its last
  // line, which only the end of the text closes.
  bool ends_in_continued_value() const { return ends_in_continued_value_; }

 private:
  [[noreturn]] void fail() const {
    const std::size_t at = std::min(pos_, t_.size());
    const auto line = static_cast<std::size_t>(
        std::count(t_.begin(), t_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    throw GitConfigParseError(line + 1, file_name_);
  }

  void skip_line() {
    while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
    if (pos_ < t_.size()) ++pos_;
  }

  // The next character with "\r\n" read as '\n' and the end of the text as a '\n' that is not
  // consumed.
  char next_char() {
    if (pos_ >= t_.size()) return '\n';
    const char c = t_[pos_++];
    // A carriage return that no newline follows is returned as it is. parse_value takes it for a
    // space outside quotes, while parse_entry rejects it between key and `=`.
    if (c == '\r' && pos_ < t_.size() && t_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
    return c;
  }

  // Records two ranges: header_begin to header_end covers just the brackets, for renaming, and
  // line_begin to line_end the whole line with any entry on it, for removal.
  void parse_section(std::size_t line_begin) {
    GitConfigSection section;
    section.line_begin = line_begin;
    section.header_begin = pos_++;
    std::string name;
    while (pos_ < t_.size() && (is_key_char(t_[pos_]) || t_[pos_] == '.')) {
      // Lowercasing covers the dotted form of a subsection as well; a quoted subsection, read
      // below, keeps its case.
      name.push_back(to_lower(t_[pos_++]));
    }
    if (pos_ == t_.size() || name.empty()) fail();
    if (t_[pos_] == ']') {
      ++pos_;
      // Only the first dot separates: `[Branch.Dev.X]` gives the name "branch" and the subsection
      // "dev.x".
      if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        section.subsection = name.substr(dot + 1);
        name.resize(dot);
        // The name was not empty before the split, but `[.x]` leaves nothing in front of the dot.
        if (name.empty()) fail();
      }
    } else if (is_space(t_[pos_])) {
      while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
      if (pos_ == t_.size() || t_[pos_] != '"') fail();
      ++pos_;
      std::string sub;
      for (;;) {
        if (pos_ == t_.size() || t_[pos_] == '\n') fail();
        char c = t_[pos_++];
        if (c == '"') break;
        // In a subsection a backslash only makes the next character literal, so `\t` is the letter
        // t and not a tab as it would be in a value.
        if (c == '\\') {
          if (pos_ == t_.size() || t_[pos_] == '\n') fail();
          c = t_[pos_++];
        }
        sub.push_back(c);
      }
      if (pos_ == t_.size() || t_[pos_] != ']') fail();
      ++pos_;
      section.subsection = std::move(sub);
    } else {
      fail();
    }
    section.name = std::move(name);
    section.header_end = pos_;
    sections_.push_back(std::move(section));

    // The rest of the header's line: nothing, a comment, or the section's first entry.
    while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
    if (pos_ < t_.size() && (t_[pos_] == '#' || t_[pos_] == ';')) {
      skip_line();
    } else if (pos_ < t_.size() && is_alpha(t_[pos_])) {
      // The entry's line is taken to begin right after the `]`, so that removing it takes the gap
      // before the key but never the header.
      GitConfigEntry entry = parse_entry(sections_.back().header_end, true);
      pos_ = entry.end;
      sections_.back().entries.push_back(std::move(entry));
    } else if (pos_ < t_.size()) {
      if (t_[pos_] != '\n') fail();
      ++pos_;
    }
    // Past the newline, or past the whole entry if one follows the header, including its
    // continuation lines.
    sections_.back().line_end = pos_;
  }

  GitConfigEntry parse_entry(std::size_t line_begin, bool on_header_line) {
    GitConfigEntry entry;
    entry.line_begin = line_begin;
    entry.on_header_line = on_header_line;
    entry.key_begin = pos_;
    while (pos_ < t_.size() && is_key_char(t_[pos_])) ++pos_;
    // The key keeps the spelling of the file, unlike the section name, and set_entry_value writes
    // it back that way.
    entry.key = t_.substr(entry.key_begin, pos_ - entry.key_begin);
    char c = next_char();
    while (c == ' ' || c == '\t') c = next_char();
    // A key without `=` leaves the value unset, whereas `key =` stores an empty string. A comment
    // straight after a bare key is an error.
    if (c == '=') {
      entry.value = parse_value();
    } else if (c != '\n') {
      fail();
    }
    entry.end = pos_;
    return entry;
  }

  // Reads up to the newline that ends the value, leaving out quotes, comments and outer white
  // space. `a  b  # c` gives "a  b": the two inner spaces are added when b arrives, and the two
  // before `#` are counted but never added.
  std::string parse_value() {
    std::string value;
    bool quoted = false;
    bool comment = false;
    bool continued = false;
    // White space seen outside quotes but not yet known to be inside the value. Each such
    // character comes back as one space, so an unquoted tab turns into a space.
    std::size_t spaces = 0;
    for (;;) {
      // Has to be taken before next_char, which returns the same '\n' for a real newline and for
      // the end of the text.
      const bool at_end = pos_ >= t_.size();
      char c = next_char();
      if (c == '\n') {
        if (quoted) fail();
        if (at_end && continued) ends_in_continued_value_ = true;
        return value;
      }
      continued = false;
      // Comes before the backslash handling, so a backslash at the end of a comment does not
      // continue the line.
      if (comment) continue;
      if (!quoted && (is_space(c))) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next_char();
        switch (c) {
          case '\n':
            // The quote state survives a continued line. A backslash as the last byte of the text
            // gets here too, through the '\n' that next_char supplies at the end.
            continued = true;
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            fail();
        }
        value.push_back(c);
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      value.push_back(c);
    }
  }

  const std::string& t_;
  const std::string& file_name_;
  std::size_t pos_ = 0;
  std::vector<GitConfigSection> sections_;
  bool ends_in_continued_value_ = false;
};

std::string entry_line(std::string_view key, std::string_view value) {
  return fmt::format("\t{} = {}\n", key, git_config_value_text(value));
}

}  // namespace

GitConfigParseError::GitConfigParseError(std::size_t line, std::string file_name)
    : Error(fmt::format("bad config line {} in file {}", line, file_name)), line_(line) {}

bool git_config_name_eq(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal is given no end for the second range.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

bool GitConfigSection::is(std::string_view section_name, std::string_view sub) const {
  return git_config_name_eq(name, section_name) && subsection == sub;
}

std::string git_config_section_header(std::string_view name,
                                      std::optional<std::string_view> subsection) {
  std::string header = fmt::format("[{}", name);
  if (subsection) {
    // The parser rejects a newline in a subsection even after a backslash, so no header could
    // carry one.
    QV_ASSERT(subsection->find('\n') == std::string_view::npos,
              "configuration subsection to be one line");
    header += " \"";
    for (const char c : *subsection) {
      if (c == '"' || c == '\\') header.push_back('\\');
      header.push_back(c);
    }
    header.push_back('"');
  }
  header.push_back(']');
  return header;
}

// Writes what parse_value reads back as the same value: ` a#b` becomes `" a#b"`, since without
// quotes the leading space would be skipped and `#` would start a comment.
std::string git_config_value_text(std::string_view value) {
  // Outside quotes git reads a carriage return as a space and the library drops vertical tabs and
  // form feeds at either end; inside quotes every reader keeps them as they are.
  const bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                                        value.find_first_of(";#\r\v\f") != std::string_view::npos);
  std::string text;
  if (quote) text.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      // A raw tab outside quotes would be read back as a space.
      case '\t':
        text += "\\t";
        break;
      case '\b':
        text += "\\b";
        break;
      case '"':
      case '\\':
        text.push_back('\\');
        text.push_back(c);
        break;
      default:
        text.push_back(c);
    }
  }
  if (quote) text.push_back('"');
  return text;
}

GitConfigText GitConfigText::parse(std::string text, std::string file_name) {
  GitConfigText config;
  Parser parser(text, file_name);
  config.sections_ = parser.parse();
  config.ends_in_continued_value_ = parser.ends_in_continued_value();
  // Moved only now, because the parser refers to the local text until its last use above.
  config.text_ = std::move(text);
  return config;
}

// Offsets refer to the original text, whatever is already queued; equal ones make an insertion.
// The running number keeps call order, which std::sort alone would not preserve among equal
// positions.
void GitConfigText::splice(std::size_t begin, std::size_t end, std::string text) {
  splices_.push_back(Splice{begin, end, std::move(text), splices_.size()});
}

// Gives an insertion the newlines it needs to start on a line of its own. For a text of just
// `[a]`, the first entry added gets a leading newline; a second at the same position gets none,
// because the first one's text already ends in a newline.
std::string GitConfigText::at_line_start(std::size_t pos, std::string text) const {
  const bool opened_before = std::any_of(splices_.begin(), splices_.end(), [&](const Splice& s) {
    return s.begin == pos && s.end == pos;
  });
  if (opened_before) return text;
  std::string prefix;
  if (pos > 0 && text_[pos - 1] != '\n') prefix.push_back('\n');
  // A value continued to the end of the text would take the first line added after it as its
  // own: an empty line ends it first.
  if (pos == text_.size() && ends_in_continued_value_) prefix.push_back('\n');
  return prefix + text;
}

// The header line and the entries are cut one by one, so comments and blank lines between them
// stay. An entry on the header's line already lies within the first splice, and cutting it again
// would make the ranges overlap.
void GitConfigText::remove_section(std::size_t index) {
  const GitConfigSection& section = sections_.at(index);
  splice(section.line_begin, section.line_end, {});
  for (const GitConfigEntry& entry : section.entries) {
    if (!entry.on_header_line) splice(entry.line_begin, entry.end, {});
  }
}

void GitConfigText::rename_section(std::size_t index, std::string_view name,
                                   std::optional<std::string_view> subsection) {
  const GitConfigSection& section = sections_.at(index);
  splice(section.header_begin, section.header_end, git_config_section_header(name, subsection));
}

void GitConfigText::set_entry_value(std::size_t section, std::size_t index, std::string_view value) {
  const GitConfigEntry& entry = sections_.at(section).entries.at(index);
  // Starts at the key, so the indentation stays; runs to the end of the entry, so a comment after
  // the old value goes with it and the newline has to be written anew.
  splice(entry.key_begin, entry.end,
         fmt::format("{} = {}\n", entry.key, git_config_value_text(value)));
}

void GitConfigText::remove_entry(std::size_t section, std::size_t index) {
  const GitConfigEntry& entry = sections_.at(section).entries.at(index);
  if (!entry.on_header_line) {
    splice(entry.line_begin, entry.end, {});
    return;
  }
  // The header stays, and so does the end of its line.
  std::size_t end = entry.end;
  // For "[a] k = v\r\n" the entry ends at 11; stepping back over "\n" and "\r" gives 9, so bytes 3
  // to 8 go and "[a]\r\n" remains.
  if (end > entry.key_begin && text_[end - 1] == '\n') {
    --end;
    if (end > entry.key_begin && text_[end - 1] == '\r') --end;
  }
  splice(entry.line_begin, end, {});
}

void GitConfigText::add_entry(std::size_t index, std::string_view key, std::string_view value) {
  const GitConfigSection& section = sections_.at(index);
  std::size_t pos = section.line_end;
  // Goes after the last entry, ahead of any comments that trail the section; without entries it
  // goes right after the header's line.
  for (const GitConfigEntry& entry : section.entries) pos = std::max(pos, entry.end);
  // at_line_start has to run before the splice is queued, or it would find this very insertion and
  // leave out the newline.
  std::string line = at_line_start(pos, entry_line(key, value));
  splice(pos, pos, std::move(line));
}

void GitConfigText::append_section(std::string_view name, std::optional<std::string_view> subsection,
                                   const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = git_config_section_header(name, subsection);
  text.push_back('\n');
  for (const auto& [key, value] : entries) text += entry_line(key, value);
  const std::size_t end = text_.size();
  // Insertions at one position keep call order. When the last section ends where the text does,
  // entries for it have to be queued before this call, or they would land under the new header.
  std::string spliced = at_line_start(end, std::move(text));
  splice(end, end, std::move(spliced));
}

std::string GitConfigText::render() const {
  std::vector<const Splice*> order;
  order.reserve(splices_.size());
  for (const Splice& s : splices_) order.push_back(&s);
  // Insertions at a position come before a replacement starting there, each kind in call order.
  std::sort(order.begin(), order.end(), [](const Splice* a, const Splice* b) {
    // With an insertion at 10 and a replacement of 10 to 20, the insertion must come first: after
    // the replacement the position is 20, and a splice beginning at 10 would fail the assertion
    // below.
    const bool a_range = a->end > a->begin;
    const bool b_range = b->end > b->begin;
    return std::tie(a->begin, a_range, a->order) < std::tie(b->begin, b_range, b->order);
  });
  std::string out;
  out.reserve(text_.size());
  std::size_t pos = 0;
  for (const Splice* s : order) {
    QV_ASSERT(s->begin >= pos, "configuration edits not to overlap");
    out.append(text_, pos, s->begin - pos);
    out += s->text;
    pos = s->end;
  }
  out.append(text_, pos);
  return out;
}

// ---- GitConfigLock ----

GitConfigLock::GitConfigLock(std::filesystem::path config_path, std::filesystem::path lock_path,
                             File file)
    : config_path_(std::move(config_path)), lock_path_(std::move(lock_path)), file_(std::move(file)) {}

GitConfigLock GitConfigLock::acquire(std::filesystem::path config_path) {
  std::filesystem::path lock_path = config_path;
  lock_path += ".lock";
  // O_EXCL makes creation fail if the file exists, which is what makes it a lock; the error thrown
  // then names the lock file. The mode is narrowed by the umask, and commit() adjusts it to that
  // of an existing configuration file.
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw PathError(lock_path, IoError::last());
  return GitConfigLock(std::move(config_path), std::move(lock_path), File(fd));
}

GitConfigLock::GitConfigLock(GitConfigLock&& other) noexcept
    : config_path_(std::move(other.config_path_)),
      lock_path_(std::move(other.lock_path_)),
      file_(std::move(other.file_)) {
  // A moved-from path need not be empty. If it kept its value, the destructor of `other` would
  // delete the lock that this object now holds.
  other.lock_path_.clear();
}

GitConfigLock::~GitConfigLock() { release(); }

void GitConfigLock::release() noexcept {
  // An empty path means no lock is held, so a second call, or the destructor after commit(), does
  // nothing.
  if (lock_path_.empty()) return;
  file_.close();
  ::unlink(lock_path_.c_str());
  lock_path_.clear();
}

std::string GitConfigLock::read() const {
  try {
    return read_file_bytes(config_path_);
  } catch (const IoError& e) {
    // A missing file reads as an empty configuration, and commit() can then create it.
    if (e.code() == std::errc::no_such_file_or_directory) return {};
    throw PathError(config_path_, e);
  }
}

// Writes the text into the lock file and renames that over the configuration, so readers see
// either the old file or the new one, and the lock goes in the same step. It is callable only on
// an rvalue, as it uses up the lock.
void GitConfigLock::commit(std::string_view text) && {
  const std::filesystem::path lock_path = lock_path_;
  try {
    struct stat st {};
    // The renamed file replaces the old one, permissions included, so they are copied first. If
    // stat fails, as for a file that does not exist yet, the mode from acquire() stays.
    if (::stat(config_path_.c_str(), &st) == 0 && ::fchmod(file_.fd(), st.st_mode & 07777) != 0) {
      throw PathError(lock_path, IoError::last());
    }
    try {
      write_all(file_, text);
    } catch (const IoError& e) {
      throw PathError(lock_path, e);
    }
    // The data has to reach the disk before the rename, or a crash could leave the configuration's
    // name on an incomplete file.
    if (::fsync(file_.fd()) != 0) throw PathError(lock_path, IoError::last());
    file_.close();
    if (::rename(lock_path.c_str(), config_path_.c_str()) != 0) {
      throw PathError(config_path_, IoError::last());
    }
    // The lock file is gone under that name, and another process may already have created its own;
    // clearing the path keeps release() from deleting it.
    lock_path_.clear();
  } catch (...) {
    release();
    throw;
  }
  try {
    // Kept apart from the block above because the new configuration is already in place: an error
    // here means only that the rename might not survive a crash.
    sync_parent_dir(config_path_);
  } catch (const IoError& e) {
    throw PathError(config_path_.parent_path(), e);
  }
}

}  // namespace qv
