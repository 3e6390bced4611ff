#include "qv/working_copy/gitignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "qv/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// ---- translating one pattern into the glob dialect of core/glob.h ----
//
// The dialects differ in three places: "{", "}" and "," are ordinary characters in ignore files;
// inside a class a backslash escapes and "[:name:]" names an ASCII set; and a class never matches
// "/". Classes are therefore parsed here and written out again in a form the glob translator
// reads the same way.

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

struct ClassSpec {
  bool negated = false;
  std::vector<CodeRange> members;
  std::size_t end = 0;  // just past the closing "]"
};

[[noreturn]] void invalid(std::string_view line, std::string reason) {
  throw GlobError(std::string(line), std::move(reason));
}

std::vector<CodeRange> posix_class(std::string_view name, std::string_view line) {
  if (name == "alnum") return {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
  if (name == "alpha") return {{'A', 'Z'}, {'a', 'z'}};
  if (name == "blank") return {{' ', ' '}, {'\t', '\t'}};
  if (name == "cntrl") return {{0x00, 0x1f}, {0x7f, 0x7f}};
  if (name == "digit") return {{'0', '9'}};
  if (name == "graph") return {{0x21, 0x7e}};
  if (name == "lower") return {{'a', 'z'}};
  if (name == "print") return {{0x20, 0x7e}};
  if (name == "punct") return {{0x21, 0x2f}, {0x3a, 0x40}, {0x5b, 0x60}, {0x7b, 0x7e}};
  if (name == "space") return {{0x09, 0x0d}, {' ', ' '}};
  if (name == "upper") return {{'A', 'Z'}};
  if (name == "xdigit") return {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
  invalid(line, fmt::format("unknown character class name '{}'", name));
}

// One character of a class at `i` (a backslash escapes the next one); advances `i`. Nothing at
// the end of the text.
std::optional<char32_t> class_char(std::string_view p, std::size_t& i) {
  if (i < p.size() && p[i] == '\\') ++i;
  char32_t c = 0;
  const std::size_t len = decode_utf8_char(p, i, c);
  if (len == 0) return std::nullopt;
  i += len;
  return c;
}

std::string display_char(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// The class opening at p[start] == '['; nothing when no "]" closes it.
std::optional<ClassSpec> parse_class(std::string_view p, std::size_t start, std::string_view line) {
  ClassSpec spec;
  std::size_t i = start + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    spec.negated = true;
    ++i;
  }
  bool first = true;
  for (;;) {
    if (i >= p.size()) return std::nullopt;
    if (p[i] == ']' && !first) {
      spec.end = i + 1;
      return spec;
    }
    first = false;
    if (p.substr(i, 2) == "[:") {
      const std::size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        for (const CodeRange& r : posix_class(p.substr(i + 2, close - i - 2), line)) {
          spec.members.push_back(r);
        }
        i = close + 2;
        continue;
      }
    }
    const auto lo = class_char(p, i);
    if (!lo) return std::nullopt;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      const auto hi = class_char(p, i);
      if (!hi) return std::nullopt;
      if (*lo > *hi) {
        invalid(line,
                fmt::format("invalid range; '{}' > '{}'", display_char(*lo), display_char(*hi)));
      }
      spec.members.push_back({*lo, *hi});
    } else {
      spec.members.push_back({*lo, *lo});
    }
  }
}

// The class in the glob dialect, or nothing when it can match no character at all.
std::optional<std::string> write_class(ClassSpec spec) {
  // A class never matches "/": a negated one gets it as a member, a plain one loses it.
  if (spec.negated) spec.members.push_back({'/', '/'});
  // Characters the glob dialect reads specially inside a class are split out of every range and
  // written where they are ordinary: "]" first, "!" and "^" anywhere but first, "-" last.
  constexpr char32_t kSpecial[] = {'/', ']', '!', '^', '-'};
  bool single[sizeof kSpecial / sizeof kSpecial[0]] = {};
  std::vector<CodeRange> ranges;
  for (CodeRange r : spec.members) {
    std::vector<CodeRange> pieces{r};
    for (std::size_t s = 0; s < std::size(kSpecial); ++s) {
      std::vector<CodeRange> next;
      for (const CodeRange& piece : pieces) {
        const char32_t c = kSpecial[s];
        if (c < piece.lo || c > piece.hi) {
          next.push_back(piece);
          continue;
        }
        single[s] = true;
        if (piece.lo < c) next.push_back({piece.lo, c - 1});
        if (c < piece.hi) next.push_back({c + 1, piece.hi});
      }
      pieces = std::move(next);
    }
    ranges.insert(ranges.end(), pieces.begin(), pieces.end());
  }
  const bool slash = spec.negated && single[0];
  const bool bracket = single[1], bang = single[2], caret = single[3], dash = single[4];

  std::string body;
  if (bracket) body += ']';
  for (const CodeRange& r : ranges) {
    append_utf8(body, r.lo);
    if (r.hi != r.lo) {
      body += '-';
      append_utf8(body, r.hi);
    }
  }
  if (slash) body += '/';
  if (!spec.negated && body.empty()) {
    // Only "!", "^" or "-" remain, and "!" or "^" may not come first.
    if (dash) return "[-" + std::string(bang ? "!" : "") + (caret ? "^" : "") + "]";
    if (bang && caret) return std::string("{\\!,\\^}");
    if (bang) return std::string("\\!");
    if (caret) return std::string("\\^");
    return std::nullopt;
  }
  if (bang) body += '!';
  if (caret) body += '^';
  if (dash) body += '-';
  return "[" + std::string(spec.negated ? "!" : "") + body + "]";
}

// The pattern in the glob dialect, or nothing when it can match nothing.
std::optional<std::string> glob_text(std::string_view p, std::string_view line) {
  std::string out;
  // Once a "[" finds no closing "]", later ones are literal too, which keeps a line of many
  // unclosed brackets linear.
  bool classes_closed = true;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < p.size()) out += p[i + 1];
      i += 2;
      continue;
    }
    if (c == '[' && classes_closed) {
      if (auto spec = parse_class(p, i, line)) {
        const std::size_t end = spec->end;
        auto written = write_class(std::move(*spec));
        if (!written) return std::nullopt;
        out += *written;
        i = end;
        continue;
      }
      classes_closed = false;
    }
    if (c == '[' || c == '{' || c == '}' || c == ',') out += '\\';
    out += c;
    ++i;
  }
  return out;
}

bool is_escaped(std::string_view text, std::size_t pos) {
  std::size_t backslashes = 0;
  while (pos > backslashes && text[pos - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

bool is_trailing_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_trailing_space(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && is_trailing_space(line[end - 1]) && !is_escaped(line, end - 1)) --end;
  return line.substr(0, end);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

// The text from the last "." on; empty when there is none.
std::string_view extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The plain text of a pattern around its wildcards ("*", "?" and classes), read as glob_text
// reads the pattern.
struct PatternShape {
  std::size_t wildcards = 0;
  // Before the first wildcard (the whole unescaped text when there is none), and after the last.
  std::string prefix;
  std::string tail;
};

// Nothing for a pattern ending in a lone backslash, which is left to the glob translator.
std::optional<PatternShape> pattern_shape(std::string_view p, std::string_view line) {
  PatternShape shape;
  bool classes_closed = true;
  const auto plain = [&](char c) { (shape.wildcards == 0 ? shape.prefix : shape.tail) += c; };
  const auto wildcard = [&] {
    ++shape.wildcards;
    shape.tail.clear();
  };
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 == p.size()) return std::nullopt;
      plain(p[i + 1]);
      i += 2;
      continue;
    }
    if (c == '*' || c == '?') {
      wildcard();
      ++i;
      continue;
    }
    if (c == '[' && classes_closed) {
      if (const auto spec = parse_class(p, i, line)) {
        wildcard();
        i = spec->end;
        continue;
      }
      classes_closed = false;
    }
    plain(c);
    ++i;
  }
  // "**" between slashes may also stand for no directory at all, and take a slash with it.
  if (p.find("**") != std::string_view::npos) {
    if (shape.prefix.ends_with('/')) shape.prefix.pop_back();
    if (shape.tail.starts_with('/')) shape.tail.erase(0, 1);
  }
  return shape;
}

}  // namespace

// ---- errors ----

GitIgnoreError GitIgnoreError::read_file(fs::path path, const IoError& source) {
  GitIgnoreError e(Kind::ReadFile, "Failed to read ignore patterns from file " + display_path(path),
                   std::make_exception_ptr(source));
  e.path_ = std::move(path);
  return e;
}

GitIgnoreError GitIgnoreError::invalid_utf8(fs::path path, std::size_t line_num_for_display,
                                            std::string_view line, const BadPathEncoding& source) {
  std::string shown = utf8_lossy(line);
  GitIgnoreError e(Kind::InvalidUtf8,
                   fmt::format("Invalid UTF-8 for ignore pattern in {} on line #{}: {}",
                               display_path(path), line_num_for_display, shown),
                   std::make_exception_ptr(source));
  e.path_ = std::move(path);
  e.line_num_for_display_ = line_num_for_display;
  e.line_ = std::move(shown);
  return e;
}

GitIgnoreError GitIgnoreError::underlying(fs::path path, std::exception_ptr source) {
  GitIgnoreError e(Kind::Underlying,
                   "Failed to parse ignore patterns from file " + display_path(path),
                   std::move(source));
  e.path_ = std::move(path);
  return e;
}

std::string GitIgnoreError::debug_string() const {
  const std::string path = debug_text(display_path(path_));
  switch (kind()) {
    case Kind::ReadFile:
      return fmt::format("ReadFile {{ path: {}, source: {} }}", path, debug_of(held_exception()));
    case Kind::InvalidUtf8:
      return fmt::format(
          "InvalidUtf8 {{ path: {}, line_num_for_display: {}, line: {}, source: {} }}", path,
          line_num_for_display_, debug_text(line_), debug_of(held_exception()));
    case Kind::Underlying:
      return fmt::format("Underlying {{ path: {}, source: {} }}", path, debug_of(held_exception()));
  }
  return "GitIgnoreError";
}

// ---- one file ----

std::optional<GitIgnoreFile::Pattern> GitIgnoreFile::compile_line(std::string_view line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  std::string_view p = trim_trailing_space(line);
  bool negated = false;
  bool dir_only = false;
  if (!p.empty() && p[0] == '!') {
    negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/' && !is_escaped(p, p.size() - 1)) {
    dir_only = true;
    p.remove_suffix(1);
  }
  const bool basename = p.find('/') == std::string_view::npos;
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  Pattern pattern;
  pattern.negated = negated;
  pattern.dir_only = dir_only;
  pattern.basename = basename;
  const std::optional<PatternShape> shape = pattern_shape(p, line);
  if (shape && shape->wildcards == 0) {
    pattern.kind = Pattern::Kind::Literal;
    pattern.text = shape->prefix;
    return pattern;
  }
  if (shape && shape->wildcards == 1 && p[0] == '*' && basename) {
    pattern.kind = Pattern::Kind::Suffix;
    pattern.text = shape->tail;
    return pattern;
  }
  const auto text = glob_text(p, line);
  if (!text) return std::nullopt;
  GlobOptions options;
  options.literal_separator = true;
  options.allow_unclosed_class = true;
  try {
    pattern.glob = Glob::compile(*text, options);
  } catch (const GlobError& e) {
    // Name the line as written, not its translation.
    throw GlobError(std::string(line), e.reason());
  }
  pattern.kind = Pattern::Kind::Glob;
  if (shape) {
    pattern.text = shape->prefix;
    pattern.tail = shape->tail;
  }
  return pattern;
}

GitIgnoreFile::GitIgnoreFile(std::string root, std::vector<Pattern> patterns)
    : root_(std::move(root)), patterns_(std::move(patterns)) {
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const Pattern& pattern = patterns_[i];
    switch (pattern.kind) {
      case Pattern::Kind::Literal:
        (pattern.basename ? names_ : paths_)[pattern.text].push_back(i);
        break;
      case Pattern::Kind::Suffix:
        suffixes_[std::string(extension(pattern.text))].push_back(i);
        break;
      case Pattern::Kind::Glob:
        globs_.push_back(i);
        break;
    }
  }
}

GitIgnoreFile GitIgnoreFile::compile(std::string_view root, std::string_view input,
                                     const fs::path& ignore_path) {
  if (root.starts_with("./")) root.remove_prefix(2);
  std::vector<Pattern> patterns;
  std::size_t number = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = input.find('\n', start);
    const std::string_view line = input.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    ++number;
    // Comments are never decoded, so one with invalid UTF-8 is harmless.
    if (line.empty() || line[0] != '#') {
      if (const auto bad = find_utf8_error(line)) {
        throw GitIgnoreError::invalid_utf8(ignore_path, number, line, BadPathEncoding(*bad));
      }
      try {
        if (auto pattern = compile_line(line)) patterns.push_back(std::move(*pattern));
      } catch (const GlobError&) {
        throw GitIgnoreError::underlying(ignore_path, std::current_exception());
      }
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return GitIgnoreFile(std::string(root), std::move(patterns));
}

IgnoreMatch GitIgnoreFile::match_one(std::string_view rel, bool is_dir) const {
  const std::string_view name = last_component(rel);
  // The last pattern that matches decides: each list is searched from its end, and only for
  // patterns after the best found so far.
  std::int64_t best = -1;
  const auto take_last = [&](const TextIndex& index, std::string_view key, auto&& matches) {
    const auto found = index.find(key);
    if (found == index.end()) return;
    const std::vector<std::uint32_t>& numbers = found->second;
    for (auto it = numbers.rbegin(); it != numbers.rend() && *it > best; ++it) {
      const Pattern& pattern = patterns_[*it];
      if (pattern.dir_only && !is_dir) continue;
      if (matches(pattern)) {
        best = *it;
        return;
      }
    }
  };
  const auto always = [](const Pattern&) { return true; };
  if (!names_.empty()) take_last(names_, name, always);
  if (!paths_.empty()) take_last(paths_, rel, always);
  if (!suffixes_.empty()) {
    const auto ends_with_text = [&](const Pattern& pattern) {
      return name.ends_with(pattern.text);
    };
    const std::string_view ext = extension(name);
    if (!ext.empty()) take_last(suffixes_, ext, ends_with_text);
    take_last(suffixes_, "", ends_with_text);
  }
  for (auto it = globs_.rbegin(); it != globs_.rend() && *it > best; ++it) {
    const Pattern& pattern = patterns_[*it];
    if (pattern.dir_only && !is_dir) continue;
    const std::string_view subject = pattern.basename ? name : rel;
    if (!subject.starts_with(pattern.text) || !subject.ends_with(pattern.tail)) continue;
    if (pattern.glob->is_match(subject)) {
      best = *it;
      break;
    }
  }
  if (best < 0) return IgnoreMatch::None;
  return patterns_[best].negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
}

IgnoreMatch GitIgnoreFile::matched_path_or_any_parents(std::string_view path, bool is_dir) const {
  if (patterns_.empty()) return IgnoreMatch::None;
  std::string_view rel = path;
  if (rel.starts_with("./")) rel.remove_prefix(2);
  if (rel.find('/') != std::string_view::npos && !root_.empty()) {
    std::string_view root = root_;
    if (root.ends_with('/')) root.remove_suffix(1);
    if (rel.starts_with(root) && (rel.size() == root.size() || rel[root.size()] == '/')) {
      rel.remove_prefix(root.size());
      if (rel.starts_with('/')) rel.remove_prefix(1);
    }
  }
  if (const IgnoreMatch m = match_one(rel, is_dir); m != IgnoreMatch::None) return m;
  for (std::size_t slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    if (const IgnoreMatch m = match_one(rel.substr(0, slash), true); m != IgnoreMatch::None) {
      return m;
    }
  }
  return IgnoreMatch::None;
}

// ---- the chain ----

GitIgnoreChainPtr GitIgnoreChain::empty() {
  return std::make_shared<const GitIgnoreChain>(GitIgnoreFile::compile("", "", {}), nullptr);
}

bool GitIgnoreChain::matches(std::string_view path) const {
  const bool is_dir = path.ends_with('/');
  if (is_dir) path.remove_suffix(1);
  for (const GitIgnoreChain* link = this; link; link = link->parent_.get()) {
    switch (link->matcher_.matched_path_or_any_parents(path, is_dir)) {
      case IgnoreMatch::Ignore:
        return true;
      case IgnoreMatch::Whitelist:
        return false;
      case IgnoreMatch::None:
        break;
    }
  }
  return false;
}

GitIgnoreChainPtr chain_ignore_patterns(const GitIgnoreChainPtr& chain, std::string_view prefix,
                                        const fs::path& ignore_path, std::string_view input) {
  GitIgnoreFile matcher = GitIgnoreFile::compile(prefix, input, ignore_path);
  GitIgnoreChainPtr parent = chain->matcher_.has_patterns() ? chain : chain->parent_;
  return std::make_shared<const GitIgnoreChain>(std::move(matcher), std::move(parent));
}

GitIgnoreChainPtr chain_ignore_file(const GitIgnoreChainPtr& chain, std::string_view prefix,
                                    const fs::path& file) {
  // Opened before it is looked at, without blocking, so that a FIFO or device put in place of the
  // file between a check and the read can neither hang nor feed the walk.
  File f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.is_open()) {
    const int err = errno;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      throw GitIgnoreError::read_file(file, IoError(err));
    }
    return chain;
  }
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return chain;
  std::string contents;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(f.fd(), buf, sizeof buf);
    if (got > 0) {
      contents.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw GitIgnoreError::read_file(file, IoError::last());
    }
  }
  return chain_ignore_patterns(chain, prefix, file, contents);
}

}  // namespace qv
