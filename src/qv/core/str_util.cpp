/*
 * Builds string patterns from a kind and a text, joins them into expression trees, and compiles
 * both into matchers that test one text at a time. Glob and regex texts are compiled when the
 * pattern is made, so a malformed one throws StringPatternParseError there and not at the first
 * match. Exact and substring texts are only stored. Turning an expression into a matcher walks the
 * tree, makes each leaf a matcher and wraps the children's predicates in closures. Those closures
 * own or share what they need, so a matcher may outlive the pattern or expression it came from.
 */
#include "qv/core/str_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "qv/core/debug_string.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

// Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61). Bytes outside A-Z pass through unchanged, so
// multi-byte UTF-8 sequences stay intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace

// Folding never changes a length, so texts of different sizes are rejected before a byte is read.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

namespace {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

RE2::Options regex_options(bool case_insensitive) {
  RE2::Options options;
  // Callers get the failure as an exception or an invariant failure, so RE2 need not write it to
  // the log as well.
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  return options;
}

std::shared_ptr<const RE2> compile_user_regex(std::string_view text, bool case_insensitive) {
  const RE2::Options options = regex_options(case_insensitive);
  auto regex = std::make_shared<const RE2>(text, options);
  if (!regex->ok()) {
    // An expression can be well formed and still exceed the engine's memory budget. That case gets
    // its own message, built from the options used for the compile; other failures carry RE2's own
    // text.
    if (regex->error_code() == RE2::ErrorPatternTooLarge) {
      throw StringPatternParseError::regex(regex_size_limit_message(options));
    }
    throw StringPatternParseError::regex(regex->error());
  }
  return regex;
}

// An expression for a literal text, searched anywhere or (anchored) matching the whole text.
// Text in UTF-8 is compiled like the regex kinds, Unicode-aware; other bytes cannot be written in
// that mode, so such a text is matched byte for byte, folding ASCII letters only.
std::shared_ptr<const RE2> literal_regex(std::string_view text, bool anchored,
                                         bool case_insensitive) {
  std::string body;
  RE2::Options options;
  // The body and the options must come from the same branch, because an expression written for one
  // encoding mode is not meant for the other.
  if (!find_utf8_error(text)) {
    body = RE2::QuoteMeta(text);
    options = regex_options(case_insensitive);
  } else {
    body = byte_literal_regex(text, case_insensitive);
    options = glob_regex_options();
    options.set_dot_nl(false);
  }
  // For the text "a.b" the anchored form is "^a\.b$", which matches only the whole text. Without
  // the anchors a search would also accept "xa.bc".
  const std::string expr = anchored ? "^" + body + "$" : body;
  // A literal compiles to a program linear in its length; give long ones the room they need so
  // that the engine's default budget never refuses a name.
  options.set_max_mem(std::max<int64_t>(options.max_mem(), int64_t{256} * expr.size()));
  // At RE2's default budget of 8 MiB, the factor of 256 raises the limit only for expressions
  // longer than 32768 bytes; max() keeps shorter ones at the limit they had.
  auto regex = std::make_shared<const RE2>(expr, options);
  if (!regex->ok()) invariant_failed("impossible to fail to compile regex of literal");
  return regex;
}

}  // namespace

// --- errors -------------------------------------------------------------------------------------

StringPatternParseError StringPatternParseError::invalid_kind(std::string kind_name) {
  StringPatternParseError error(Kind::InvalidKind,
                                fmt::format("Invalid string pattern kind `{}:`", kind_name));
  // Moved only after the message above has been formatted from it.
  error.kind_name_ = std::move(kind_name);
  return error;
}

// The glob error is kept as an exception pointer, and glob_error() later finds it again by a
// dynamic_cast on the held error.
StringPatternParseError StringPatternParseError::glob_pattern(const GlobError& glob_error) {
  return StringPatternParseError(Kind::GlobPattern, ShowInner{},
                                 std::make_exception_ptr(glob_error));
}

StringPatternParseError StringPatternParseError::regex(std::string engine_message) {
  return StringPatternParseError(Kind::Regex, std::move(engine_message));
}

std::string StringPatternParseError::debug_string() const {
  switch (kind()) {
    case Kind::InvalidKind:
      return debug_tuple("InvalidKind", kind_name_);
    case Kind::GlobPattern:
      return debug_variant("GlobPattern");
    case Kind::Regex:
      return debug_tuple("Regex", message());
  }
  return {};
}

// --- patterns -----------------------------------------------------------------------------------

std::string_view string_pattern_kind_name(StringPattern::Kind kind) {
  switch (kind) {
    case StringPattern::Kind::Exact:
      return "exact";
    case StringPattern::Kind::ExactI:
      return "exact-i";
    case StringPattern::Kind::Substring:
      return "substring";
    case StringPattern::Kind::SubstringI:
      return "substring-i";
    case StringPattern::Kind::Glob:
      return "glob";
    case StringPattern::Kind::GlobI:
      return "glob-i";
    case StringPattern::Kind::Regex:
      return "regex";
    case StringPattern::Kind::RegexI:
      return "regex-i";
  }
  return "";
}

// The table is indexed by the value of the kind, so its order must follow the enum: GlobI is 5 and
// picks "GlobI". Inserting or moving an enumerator without the table gives wrong names.
std::string StringPattern::debug_string() const {
  static constexpr std::string_view kNames[] = {"Exact", "ExactI", "Substring", "SubstringI",
                                                "Glob",  "GlobI",  "Regex",     "RegexI"};
  return debug_tuple(kNames[static_cast<int>(kind_)], text_);
}

GlobOptions string_pattern_glob_options(bool case_insensitive) {
  GlobOptions options;
  options.case_insensitive = case_insensitive;
  options.literal_separator = false;
  options.backslash_escape = true;
  options.empty_alternates = false;
  options.allow_unclosed_class = false;
  return options;
}

// Kind names are compared byte for byte, so "Exact" or an empty kind throws InvalidKind. Exact and
// substring kinds accept any text; the glob and regex kinds may also throw for the text itself.
StringPattern parse_string_pattern_kind(std::string_view kind, std::string_view text) {
  if (kind == "exact") return StringPattern::exact(std::string(text));
  if (kind == "exact-i") return StringPattern::exact_i(std::string(text));
  if (kind == "substring") return StringPattern::substring(std::string(text));
  if (kind == "substring-i") return StringPattern::substring_i(std::string(text));
  if (kind == "glob") return string_pattern_glob(text);
  if (kind == "glob-i") return string_pattern_glob_i(text);
  if (kind == "regex") return string_pattern_regex(text);
  if (kind == "regex-i") return string_pattern_regex_i(text);
  throw StringPatternParseError::invalid_kind(std::string(kind));
}

namespace {

StringPattern::Kind glob_kind(bool case_insensitive) {
  return case_insensitive ? StringPattern::Kind::GlobI : StringPattern::Kind::Glob;
}

// Rethrows the translator's error as a StringPatternParseError, so that callers of the pattern
// functions have one type to catch.
std::shared_ptr<const Glob> compile_pattern_glob(std::string_view text, bool case_insensitive) {
  try {
    return std::make_shared<const Glob>(
        Glob::compile(text, string_pattern_glob_options(case_insensitive)));
  } catch (const GlobError& e) {
    throw StringPatternParseError::glob_pattern(e);
  }
}

}  // namespace

StringPattern string_pattern_glob(std::string_view text) {
  // A backslash also rules out the shortcut, since it is an escape: `a\*b` does not stand for its
  // own bytes. A text such as "main" comes back with kind Exact and a null glob(), and its matcher
  // can then be looked up in a map instead of scanned for.
  if (text.find_first_of(kGlobSpecialChars) == std::string_view::npos &&
      text.find('\\') == std::string_view::npos) {
    return StringPattern::exact(std::string(text));
  }
  StringPattern pattern(glob_kind(false), std::string(text));
  pattern.glob_ = compile_pattern_glob(text, false);
  return pattern;
}

// Has no shortcut for plain texts: "main" stays GlobI with a compiled glob. Code that handles
// GlobI dereferences that glob without a check.
StringPattern string_pattern_glob_i(std::string_view text) {
  StringPattern pattern(glob_kind(true), std::string(text));
  pattern.glob_ = compile_pattern_glob(text, true);
  return pattern;
}

// The compiled expression is set before the pattern is returned, and string_pattern_to_matcher()
// dereferences it without a check.
StringPattern string_pattern_regex(std::string_view text) {
  StringPattern pattern(StringPattern::Kind::Regex, std::string(text));
  pattern.regex_ = compile_user_regex(text, false);
  return pattern;
}

StringPattern string_pattern_regex_i(std::string_view text) {
  StringPattern pattern(StringPattern::Kind::RegexI, std::string(text));
  pattern.regex_ = compile_user_regex(text, true);
  return pattern;
}

// An empty substring or regex is found in every text, while an empty exact pattern accepts only
// the empty text. Equivalent spellings are not recognised: the glob "**" and the regex ".*" give
// false and are matched the ordinary way.
bool string_pattern_is_all(const StringPattern& pattern) {
  switch (pattern.kind()) {
    case StringPattern::Kind::Exact:
    case StringPattern::Kind::ExactI:
      return false;
    case StringPattern::Kind::Substring:
    case StringPattern::Kind::SubstringI:
    case StringPattern::Kind::Regex:
    case StringPattern::Kind::RegexI:
      return pattern.text().empty();
    case StringPattern::Kind::Glob:
    case StringPattern::Kind::GlobI:
      return pattern.text() == "*";
  }
  return false;
}

namespace {

// Puts each special character in a class of its own, so "a*b" becomes "a[*]b" and the star stands
// for itself.
std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("?*[]{}").find(c) != std::string_view::npos) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> string_pattern_to_glob(const StringPattern& pattern) {
  switch (pattern.kind()) {
    case StringPattern::Kind::Exact:
      return glob_escape(pattern.text());
    case StringPattern::Kind::Substring:
      // Without this case the empty text would yield "**" instead of "*".
      if (pattern.text().empty()) return "*";
      return "*" + glob_escape(pattern.text()) + "*";
    case StringPattern::Kind::Glob:
      return pattern.text();
    // Case-insensitive kinds and regexes have no glob text here, so the caller must handle
    // nullopt.
    default:
      return std::nullopt;
  }
}

// Exact and substring kinds compile a new expression on each call, so keep the result when it is
// needed repeatedly. Glob and regex kinds hand out the one compiled with the pattern. Substring
// expressions carry no anchors and must be applied as a search, not as a full match.
std::shared_ptr<const RE2> string_pattern_to_regex(const StringPattern& pattern) {
  switch (pattern.kind()) {
    case StringPattern::Kind::Exact:
      return literal_regex(pattern.text(), true, false);
    case StringPattern::Kind::ExactI:
      return literal_regex(pattern.text(), true, true);
    case StringPattern::Kind::Substring:
      return literal_regex(pattern.text(), false, false);
    case StringPattern::Kind::SubstringI:
      return literal_regex(pattern.text(), false, true);
    case StringPattern::Kind::Glob:
    case StringPattern::Kind::GlobI:
      return pattern.glob()->shared_regex();
    case StringPattern::Kind::Regex:
    case StringPattern::Kind::RegexI:
      return pattern.regex();
  }
  return nullptr;
}

// --- matchers -----------------------------------------------------------------------------------

bool StringPatternMatcher::is_match(std::string_view text) const {
  switch (kind_) {
    case Kind::All:
      return true;
    case Kind::Exact:
      return text == exact_;
    case Kind::Predicate:
      return predicate_(text);
  }
  return false;
}

// All and Exact matchers hold an empty std::function, which would throw when called, so an
// equivalent closure is made for them. The matcher gives up its contents and should not be used
// afterwards.
StringPatternMatcher::Predicate StringPatternMatcher::into_predicate() && {
  switch (kind_) {
    case Kind::All:
      return [](std::string_view) { return true; };
    case Kind::Exact:
      return [name = std::move(exact_)](std::string_view text) { return text == name; };
    case Kind::Predicate:
      break;
  }
  return std::move(predicate_);
}

StringPatternMatcher string_pattern_to_matcher(const StringPattern& pattern) {
  using Kind = StringPattern::Kind;
  // Must come before the switch: an All matcher lets a filtered map skip testing its keys, and the
  // empty needle never reaches the search for SubstringI below.
  if (string_pattern_is_all(pattern)) return StringPatternMatcher::all();
  switch (pattern.kind()) {
    case Kind::Exact:
      return StringPatternMatcher::exact(pattern.text());
    case Kind::ExactI:
      return StringPatternMatcher::predicate([name = pattern.text()](std::string_view text) {
        return ascii_equal_ignore_case(text, name);
      });
    case Kind::Substring:
      return StringPatternMatcher::predicate([needle = pattern.text()](std::string_view text) {
        return text.find(needle) != std::string_view::npos;
      });
    case Kind::SubstringI:
      // Folding while comparing finds the same positions as searching a lowercased copy.
      return StringPatternMatcher::predicate(
          [needle = ascii_lowercase(pattern.text())](std::string_view text) {
            // The needle is already lowercase, so only the text is folded. An empty needle would
            // be found at text.begin(), which for an empty text equals text.end() and would read
            // as no match.
            return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                               [](char t, char n) { return ascii_lower(t) == n; }) != text.end();
          });
    case Kind::Glob:
    case Kind::GlobI:
      return StringPatternMatcher::predicate(
          [glob = pattern.shared_glob()](std::string_view text) { return glob->is_match(text); });
    case Kind::Regex:
    case Kind::RegexI:
      // PartialMatch searches anywhere, so the regex "ain" accepts "main"; a user who wants the
      // whole text must write the anchors.
      return StringPatternMatcher::predicate([regex = pattern.regex()](std::string_view text) {
        return RE2::PartialMatch(text, *regex);
      });
  }
  return StringPatternMatcher::all();
}

// --- expressions --------------------------------------------------------------------------------

StringExpression::StringExpression(const StringExpression& other)
    : kind_(other.kind_),
      pattern_(other.pattern_ ? std::make_unique<StringPattern>(*other.pattern_) : nullptr),
      first_(other.first_ ? std::make_unique<StringExpression>(*other.first_) : nullptr),
      second_(other.second_ ? std::make_unique<StringExpression>(*other.second_) : nullptr) {}

StringExpression& StringExpression::operator=(const StringExpression& other) {
  // The full copy is made before the old tree is released, so assigning a node's own child to it
  // works, and a copy that throws leaves the target as it was.
  if (this != &other) *this = StringExpression(other);
  return *this;
}

// Destroys the children recursively, so the stack used grows with the depth of the tree.
StringExpression::~StringExpression() = default;

std::string StringExpression::debug_string() const {
  switch (kind_) {
    case Kind::Pattern:
      return fmt::format("Pattern({})", pattern_->debug_string());
    case Kind::NotIn:
      return fmt::format("NotIn({})", first_->debug_string());
    case Kind::Union:
      return fmt::format("Union({}, {})", first_->debug_string(), second_->debug_string());
    case Kind::Intersection:
      return fmt::format("Intersection({}, {})", first_->debug_string(), second_->debug_string());
  }
  return {};
}

// This and the three functions below set the kind together with the pointers that belong to it.
// The accessors dereference those pointers unchecked, so a new kind needs the same care.
StringExpression string_expression_pattern(StringPattern pattern) {
  StringExpression e;
  e.kind_ = StringExpression::Kind::Pattern;
  e.pattern_ = std::make_unique<StringPattern>(std::move(pattern));
  return e;
}

StringExpression string_expression_not(StringExpression expression) {
  StringExpression e;
  e.kind_ = StringExpression::Kind::NotIn;
  e.first_ = std::make_unique<StringExpression>(std::move(expression));
  return e;
}

StringExpression string_expression_union(StringExpression a, StringExpression b) {
  StringExpression e;
  e.kind_ = StringExpression::Kind::Union;
  e.first_ = std::make_unique<StringExpression>(std::move(a));
  e.second_ = std::make_unique<StringExpression>(std::move(b));
  return e;
}

StringExpression string_expression_intersection(StringExpression a, StringExpression b) {
  StringExpression e;
  e.kind_ = StringExpression::Kind::Intersection;
  e.first_ = std::make_unique<StringExpression>(std::move(a));
  e.second_ = std::make_unique<StringExpression>(std::move(b));
  return e;
}

StringExpression string_expression_all() {
  return string_expression_pattern(StringPattern::substring(""));
}

// Compiles to a Predicate matcher that rejects everything, so filtering a map with it still tests
// each key.
StringExpression string_expression_none() { return string_expression_not(string_expression_all()); }

namespace {

// Moves the items of the half-open range [begin, end) into a tree, keeping their order. Five items
// split into two and three, giving Union(Union(0, 1), Union(2, Union(3, 4))), so depth grows with
// the logarithm of the count. The range must not be empty: it would never reach the single-item
// case and the recursion would not end.
StringExpression union_range(std::vector<StringExpression>& items, size_t begin, size_t end) {
  if (end - begin == 1) return std::move(items[begin]);
  const size_t mid = begin + (end - begin) / 2;
  StringExpression first = union_range(items, begin, mid);
  return string_expression_union(std::move(first), union_range(items, mid, end));
}

}  // namespace

StringExpression string_expression_union_all(std::vector<StringExpression> expressions) {
  // A union of nothing matches nothing; this also keeps the empty range away from union_range().
  if (expressions.empty()) return string_expression_none();
  return union_range(expressions, 0, expressions.size());
}

// A lone pattern keeps its All or Exact kind. Not, union and intersection always become Predicate,
// so even a union of two exact names makes a filtered map scan its keys. Recursion follows the
// depth of the tree.
StringPatternMatcher string_expression_to_matcher(const StringExpression& expression) {
  using Kind = StringExpression::Kind;
  switch (expression.kind()) {
    case Kind::Pattern:
      return string_pattern_to_matcher(expression.pattern());
    case Kind::NotIn:
      return StringPatternMatcher::predicate(
          [p = string_expression_to_matcher(expression.first()).into_predicate()](
              std::string_view text) { return !p(text); });
    case Kind::Union:
      return StringPatternMatcher::predicate(
          [a = string_expression_to_matcher(expression.first()).into_predicate(),
           b = string_expression_to_matcher(expression.second()).into_predicate()](
              std::string_view text) { return a(text) || b(text); });
    // The second operand runs only when the first accepts the text, as it runs in a union only
    // when the first rejects it.
    case Kind::Intersection:
      return StringPatternMatcher::predicate(
          [a = string_expression_to_matcher(expression.first()).into_predicate(),
           b = string_expression_to_matcher(expression.second()).into_predicate()](
              std::string_view text) { return a(text) && b(text); });
  }
  return StringPatternMatcher::all();
}

}  // namespace qv
