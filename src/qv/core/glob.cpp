#include "qv/core/glob.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "qv/core/utf8.h"

namespace qv {

namespace {

// A glob is read as a sequence of units: Unicode scalar values, and, for bytes that are not part
// of valid UTF-8, the byte itself placed above every scalar value so that it stays distinct.
using GlobUnit = std::uint32_t;
constexpr GlobUnit kMaxScalar = 0x10FFFF;
constexpr GlobUnit kRawByteBase = 0x110000;

struct Decoded {
  GlobUnit unit;
  size_t len;
};

Decoded decode_unit(std::string_view s, size_t i) {
  char32_t c = 0;
  const size_t len = decode_utf8_char(s, i, c);
  if (len == 0) return {kRawByteBase + static_cast<unsigned char>(s[i]), 1};
  return {c, len};
}

// The UTF-8 bytes of a unit (the byte itself for a raw byte).
std::string encode_unit(GlobUnit u) {
  if (u >= kRawByteBase) return std::string(1, static_cast<char>(u - kRawByteBase));
  std::string out;
  append_utf8(out, u);
  return out;
}

// A unit as shown in an error message; a stray byte cannot be shown and becomes U+FFFD.
std::string display_unit(GlobUnit u) { return u >= kRawByteBase ? "\xEF\xBF\xBD" : encode_unit(u); }

bool is_ascii_alpha(unsigned b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

void append_byte_escape(std::string& out, unsigned b) { out += fmt::format("\\x{:02x}", b); }

// One byte as an expression that matches exactly that byte (both cases of an ASCII letter when
// `fold` is set).
void append_literal_byte(std::string& out, unsigned char b, bool fold) {
  if (fold && is_ascii_alpha(b)) {
    const char upper = static_cast<char>(b & ~0x20);
    out += '[';
    out += upper;
    out += static_cast<char>(upper | 0x20);
    out += ']';
  } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
             b == '_' || b == '/') {
    out += static_cast<char>(b);
  } else if (b > 0x20 && b < 0x7F) {
    out += '\\';
    out += static_cast<char>(b);
  } else if (b < 0x80) {
    append_byte_escape(out, b);
  } else {
    // A repeat of one keeps a non-ASCII byte from being a plain literal: the engine's factoring of
    // common literal prefixes of alternatives re-encodes the prefix as UTF-8 and so loses
    // Latin-1 bytes ("{\xE9a,\xE9b}" would match nothing). The repeat is simplified away later.
    append_byte_escape(out, b);
    out += "{1}";
  }
}

// Sets of units as sorted, disjoint, non-adjacent closed intervals.
struct Interval {
  GlobUnit lo;
  GlobUnit hi;
};
using IntervalSet = std::vector<Interval>;

void normalize(IntervalSet& set) {
  std::sort(set.begin(), set.end(),
            [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  IntervalSet merged;
  for (const Interval& iv : set) {
    if (!merged.empty() && iv.lo <= merged.back().hi + 1) {
      merged.back().hi = std::max(merged.back().hi, iv.hi);
    } else {
      merged.push_back(iv);
    }
  }
  set = std::move(merged);
}

IntervalSet intersect(const IntervalSet& a, const IntervalSet& b) {
  IntervalSet out;
  for (const Interval& x : a) {
    for (const Interval& y : b) {
      const GlobUnit lo = std::max(x.lo, y.lo);
      const GlobUnit hi = std::min(x.hi, y.hi);
      if (lo <= hi) out.push_back({lo, hi});
    }
  }
  normalize(out);
  return out;
}

IntervalSet subtract(const IntervalSet& universe, const IntervalSet& removed) {
  IntervalSet out;
  for (Interval u : universe) {
    GlobUnit next = u.lo;
    bool open = true;
    for (const Interval& r : removed) {
      if (r.hi < next || r.lo > u.hi) continue;
      if (r.lo > next) out.push_back({next, r.lo - 1});
      if (r.hi >= u.hi) {
        open = false;
        break;
      }
      next = r.hi + 1;
    }
    if (open) out.push_back({next, u.hi});
  }
  normalize(out);
  return out;
}

// Adds the other case of every ASCII letter in the set.
void fold_ascii_case(IntervalSet& set) {
  IntervalSet extra;
  for (const Interval& iv : set) {
    if (const GlobUnit lo = std::max<GlobUnit>(iv.lo, 'A'), hi = std::min<GlobUnit>(iv.hi, 'Z');
        lo <= hi) {
      extra.push_back({lo + 0x20, hi + 0x20});
    }
    if (const GlobUnit lo = std::max<GlobUnit>(iv.lo, 'a'), hi = std::min<GlobUnit>(iv.hi, 'z');
        lo <= hi) {
      extra.push_back({lo - 0x20, hi - 0x20});
    }
  }
  set.insert(set.end(), extra.begin(), extra.end());
  normalize(set);
}

// The byte ranges of the UTF-8 sequences that encode the scalar values lo..hi, one list of per-byte
// ranges per sequence shape. Splitting first at the encoded-length boundaries and then wherever a
// continuation byte would wrap leaves ranges whose every byte position is one contiguous range.
void utf8_sequences(GlobUnit lo, GlobUnit hi, std::vector<std::vector<Interval>>& out) {
  static constexpr std::array<Interval, 3> kLengths = {
      {{0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, kMaxScalar}}};
  std::vector<Interval> work;
  for (const Interval& len : kLengths) {
    const GlobUnit a = std::max(lo, len.lo);
    const GlobUnit b = std::min(hi, len.hi);
    if (a <= b) work.push_back({a, b});
  }
  while (!work.empty()) {
    Interval r = work.back();
    work.pop_back();
    const size_t n = r.lo < 0x800 ? 2 : r.lo < 0x10000 ? 3 : 4;
    bool split = false;
    for (size_t i = 1; i < n && !split; ++i) {
      const GlobUnit m = (GlobUnit{1} << (6 * i)) - 1;
      if ((r.lo & ~m) == (r.hi & ~m)) continue;
      if ((r.lo & m) != 0) {
        work.push_back({(r.lo | m) + 1, r.hi});
        work.push_back({r.lo, r.lo | m});
        split = true;
      } else if ((r.hi & m) != m) {
        work.push_back({r.hi & ~m, r.hi});
        work.push_back({r.lo, (r.hi & ~m) - 1});
        split = true;
      }
    }
    if (split) continue;
    const std::string a = encode_unit(r.lo);
    const std::string b = encode_unit(r.hi);
    std::vector<Interval> seq;
    for (size_t i = 0; i < a.size(); ++i) {
      seq.push_back({static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i])});
    }
    out.push_back(std::move(seq));
  }
}

void append_byte_range(std::string& out, Interval r) {
  append_byte_escape(out, r.lo);
  if (r.hi != r.lo) {
    out += '-';
    append_byte_escape(out, r.hi);
  }
}

// A class over units as an expression. Without a non-ASCII character among its members the class
// lives in byte space (ASCII and stray bytes), so it matches exactly one byte, and negation is
// taken over all 256 bytes. With one, it lives in character space: it matches one whole UTF-8
// sequence of a listed character (or one listed byte), and negation is taken over the characters.
std::string translate_class(IntervalSet members, bool negated, bool fold) {
  normalize(members);
  if (fold) fold_ascii_case(members);
  const Interval kAscii{0, 0x7F};
  const Interval kRawHigh{kRawByteBase + 0x80, kRawByteBase + 0xFF};
  const bool char_space = !intersect(members, {{0x80, kMaxScalar}}).empty();
  const IntervalSet scalars = {{0, 0xD7FF}, {0xE000, kMaxScalar}};
  IntervalSet set;
  if (!char_space) {
    const IntervalSet universe = {kAscii, kRawHigh};
    set = negated ? subtract(universe, members) : intersect(members, universe);
  } else if (negated) {
    set = subtract(scalars, members);
  } else {
    IntervalSet allowed = scalars;
    allowed.push_back(kRawHigh);
    set = intersect(members, allowed);
  }

  IntervalSet bytes;
  for (const Interval& iv : intersect(set, {kAscii})) bytes.push_back(iv);
  for (const Interval& iv : intersect(set, {kRawHigh})) {
    bytes.push_back({iv.lo - kRawByteBase, iv.hi - kRawByteBase});
  }
  std::vector<std::vector<Interval>> sequences;
  for (const Interval& iv : intersect(set, {{0x80, kMaxScalar}})) {
    utf8_sequences(iv.lo, iv.hi, sequences);
  }

  std::vector<std::string> alternatives;
  if (!bytes.empty()) {
    std::string cls = "[";
    for (const Interval& r : bytes) append_byte_range(cls, r);
    cls += ']';
    alternatives.push_back(std::move(cls));
  }
  for (const auto& seq : sequences) {
    std::string alt;
    for (const Interval& r : seq) {
      if (r.lo == r.hi) {
        append_literal_byte(alt, static_cast<unsigned char>(r.lo), false);
      } else {
        alt += '[';
        append_byte_range(alt, r);
        alt += ']';
      }
    }
    alternatives.push_back(std::move(alt));
  }
  if (alternatives.empty()) return "[^\\x00-\\xff]";  // matches nothing
  if (alternatives.size() == 1) return alternatives.front();
  std::string out = "(?:";
  for (size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out += '|';
    out += alternatives[i];
  }
  out += ')';
  return out;
}

constexpr std::string_view kUnclosedClass = "unclosed character class; missing ']'";
constexpr std::string_view kUnopenedGroup =
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
constexpr std::string_view kUnclosedGroup =
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
constexpr std::string_view kDanglingEscape = "dangling '\\'";

// Reads the glob into an expression in one pass. Groups are kept on an explicit stack, so deep
// nesting costs memory, not call depth, and every alternative is written straight into one output
// buffer, so nesting costs no copying either.
class Translator {
 public:
  Translator(std::string_view text, const GlobOptions& options) : text_(text), opts_(options) {}

  void run() {
    while (pos_ < text_.size()) step();
    if (!groups_.empty()) fail(std::string(kUnclosedGroup));
  }

  std::string regex_text() const { return text_ == "**" ? "^.*$" : "^" + out_ + "$"; }
  std::optional<std::string> literal() const {
    if (!all_literal_ || opts_.case_insensitive) return std::nullopt;
    return literal_;
  }

 private:
  // One alternative being built: how many tokens it has and where its last token starts in the
  // output, so that a recursive "**" can take back the separator before it.
  struct Alt {
    size_t tokens = 0;
    size_t last_start = 0;
    bool last_is_separator = false;
  };
  // An open group. Its "(?:" is written only when its first kept alternative gets output, and
  // each later kept alternative is preceded by "|", so that alternatives that turn out empty
  // leave nothing behind.
  struct Group {
    size_t out_start = 0;  // where the group's "(?:" stands, once written
    size_t kept = 0;       // alternatives finished and kept
    Alt current;
  };

  [[noreturn]] void fail(std::string reason) const {
    throw GlobError(std::string(text_), std::move(reason));
  }

  Alt& current() { return groups_.empty() ? top_ : groups_.back().current; }

  // Writes the "(?:" or "|" of every open group whose current alternative has no output yet,
  // outermost first. Those groups are always the innermost ones.
  void open_alternatives() {
    for (; opened_ < groups_.size(); ++opened_) {
      Group& g = groups_[opened_];
      if (g.kept == 0) {
        g.out_start = out_.size();
        out_ += "(?:";
      } else {
        out_ += '|';
      }
    }
  }

  void push_token(std::string_view re, bool is_separator, bool is_literal) {
    open_alternatives();
    Alt& alt = current();
    alt.last_start = out_.size();
    out_ += re;
    ++alt.tokens;
    alt.last_is_separator = is_separator;
    if (!is_literal) all_literal_ = false;
  }

  // `separator` tells whether the literal separates path components for the "**" rule: a "/"
  // written as such does, a backslash standing for "/" does not.
  void push_literal(GlobUnit u, bool separator) {
    const std::string bytes = encode_unit(u);
    push_token(byte_literal_regex(bytes, opts_.case_insensitive), separator, true);
    literal_ += bytes;
    prev_is_separator_ = separator;
  }

  void drop_separator_before() {
    Alt& alt = current();
    if (alt.tokens > 0 && alt.last_is_separator) {
      out_.resize(alt.last_start);
      --alt.tokens;
      alt.last_is_separator = false;
    }
  }

  bool is_separator_at(size_t i) const { return i < text_.size() && text_[i] == '/'; }

  bool ends_component_at(size_t i) const {
    return i >= text_.size() || (!groups_.empty() && (text_[i] == ',' || text_[i] == '}'));
  }

  std::string any_one() const { return opts_.literal_separator ? "[^/]" : "."; }
  std::string any_run() const { return any_one() + "*"; }

  void push_literal(GlobUnit u) { push_literal(u, u == '/'); }

  void step() {
    const Decoded d = decode_unit(text_, pos_);
    pos_ += d.len;
    // Whether this unit is the first of the glob or of an alternative, as written: a group that
    // translates to nothing still stands before what follows it.
    const bool alternative_start = next_starts_alternative_;
    next_starts_alternative_ = false;
    switch (d.unit) {
      case '?':
        push_token(any_one(), false, false);
        prev_is_separator_ = false;
        return;
      case '*':
        star(alternative_start);
        return;
      case '[':
        open_class();
        return;
      case '{':
        groups_.push_back({});
        all_literal_ = false;
        prev_is_separator_ = false;
        next_starts_alternative_ = true;
        return;
      case ',':
        if (groups_.empty()) {
          push_literal(',');
        } else {
          finish_alternative();
          groups_.back().current = {};
          prev_is_separator_ = false;
          next_starts_alternative_ = true;
        }
        return;
      case '}':
        close_group();
        return;
      case '\\':
        if (!opts_.backslash_escape) {
          push_literal('/', false);
        } else if (pos_ >= text_.size()) {
          fail(std::string(kDanglingEscape));
        } else {
          const Decoded e = decode_unit(text_, pos_);
          pos_ += e.len;
          push_literal(e.unit);
        }
        return;
      default:
        push_literal(d.unit);
        return;
    }
  }

  void star(bool alternative_start) {
    if (pos_ >= text_.size() || text_[pos_] != '*') {
      push_token(any_run(), false, false);
      prev_is_separator_ = false;
      return;
    }
    ++pos_;
    if (alternative_start && (is_separator_at(pos_) || pos_ >= text_.size())) {
      if (is_separator_at(pos_)) ++pos_;
      push_token("(?:/?|.*/)", false, false);
    } else if (prev_is_separator_ && ends_component_at(pos_)) {
      drop_separator_before();
      push_token("/.*", false, false);
    } else if (prev_is_separator_ && is_separator_at(pos_)) {
      ++pos_;
      drop_separator_before();
      push_token("(?:/|/.*/)", false, false);
    } else {
      push_token(any_run() + any_run(), false, false);
    }
    prev_is_separator_ = false;
  }

  void open_class() {
    const size_t start = pos_;
    size_t i = pos_;
    bool negated = false;
    if (i < text_.size() && (text_[i] == '!' || text_[i] == '^')) {
      negated = true;
      ++i;
    }
    IntervalSet members;
    bool first = true;
    for (;;) {
      if (i >= text_.size() || no_class_closes_) {
        if (!opts_.allow_unclosed_class) fail(std::string(kUnclosedClass));
        // No later "[" can find a "]" either, so they need not scan again.
        no_class_closes_ = true;
        pos_ = start;
        push_literal('[');
        return;
      }
      const Decoded d = decode_unit(text_, i);
      if (d.unit == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      i += d.len;
      if (i + 1 < text_.size() && text_[i] == '-' && text_[i + 1] != ']') {
        const Decoded e = decode_unit(text_, i + 1);
        if (d.unit > e.unit) {
          fail(fmt::format("invalid range; '{}' > '{}'", display_unit(d.unit),
                           display_unit(e.unit)));
        }
        members.push_back({d.unit, e.unit});
        i += 1 + e.len;
      } else {
        members.push_back({d.unit, d.unit});
      }
    }
    pos_ = i;
    push_token(translate_class(std::move(members), negated, opts_.case_insensitive), false, false);
    prev_is_separator_ = false;
  }

  // Counts the innermost group's current alternative as kept when it has output (or when empty
  // alternatives are kept), and leaves no alternative of that group open.
  void finish_alternative() {
    const bool has_output = opened_ == groups_.size();
    if (has_output || opts_.empty_alternates) {
      open_alternatives();
      ++groups_.back().kept;
    }
    opened_ = std::min(opened_, groups_.size() - 1);
  }

  void close_group() {
    if (groups_.empty()) fail(std::string(kUnopenedGroup));
    finish_alternative();
    const Group g = groups_.back();
    groups_.pop_back();
    opened_ = std::min(opened_, groups_.size());
    if (g.kept > 0) {
      // The group is one token of the enclosing alternative, which has output already.
      out_ += ')';
      Alt& alt = current();
      alt.last_start = g.out_start;
      ++alt.tokens;
      alt.last_is_separator = false;
    }
    prev_is_separator_ = false;
  }

  std::string_view text_;
  const GlobOptions& opts_;
  size_t pos_ = 0;
  std::string out_;
  Alt top_;
  std::vector<Group> groups_;
  // The number of outermost groups whose current alternative has output.
  size_t opened_ = 0;
  bool prev_is_separator_ = false;
  bool next_starts_alternative_ = true;
  bool all_literal_ = true;
  bool no_class_closes_ = false;
  std::string literal_;
};

}  // namespace

GlobError::GlobError(std::string glob, std::string reason)
    : Error(fmt::format("error parsing glob '{}': {}", glob, reason)),
      glob_(std::move(glob)),
      reason_(std::move(reason)) {}

std::string GlobError::debug_string() const {
  return fmt::format("GlobError {{ glob: {}, reason: {} }}", debug_text(glob_),
                     debug_text(reason_));
}

RE2::Options glob_regex_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  return options;
}

std::string byte_literal_regex(std::string_view bytes, bool fold_ascii_case) {
  std::string re;
  for (char c : bytes) append_literal_byte(re, static_cast<unsigned char>(c), fold_ascii_case);
  return re;
}

std::string regex_size_limit_message(const RE2::Options& options) {
  return fmt::format("Compiled regex exceeds size limit of {} bytes.", options.max_mem());
}

Glob Glob::compile(std::string_view text, const GlobOptions& options) {
  Translator translator(text, options);
  translator.run();
  Glob glob;
  glob.source_ = std::string(text);
  glob.options_ = options;
  glob.regex_text_ = translator.regex_text();
  glob.literal_ = translator.literal();
  const RE2::Options re_options = glob_regex_options();
  auto regex = std::make_shared<const RE2>(glob.regex_text_, re_options);
  if (!regex->ok()) {
    // The translation is always well formed; only a glob too large for the engine's memory budget
    // gets here, and that is the user's input, not a broken invariant.
    if (regex->error_code() == RE2::ErrorPatternTooLarge) {
      throw GlobError(glob.source_, regex_size_limit_message(re_options));
    }
    invariant_failed("glob regex should be valid");
  }
  glob.regex_ = std::move(regex);
  return glob;
}

bool Glob::is_match(std::string_view text) const {
  if (literal_) return text == *literal_;
  return regex_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

}  // namespace qv
