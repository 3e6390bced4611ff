// String patterns: how names of bookmarks, tags and remotes, and texts such as descriptions and
// author names, are selected.
//
// A pattern is written as a kind, a colon and a text; the grammars that read such texts split at
// the colon and hand the two halves to parse_string_pattern_kind(). Patterns combine into
// expressions (not, union, intersection). A pattern or expression is compiled once into a
// StringPatternMatcher and then applied to many names; selecting entries of a name-keyed sorted map
// looks a single exact name up instead of scanning.
//
// Every pattern matches the UTF-8 bytes of a text. "-i" kinds fold ASCII letters only, except
// regex-i, which folds case the Unicode way.
//
// Threading: patterns, expressions and matchers are immutable once built and may be shared across
// threads.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/glob.h"
#include "qv/core/held_error.h"

namespace qv {

// Equal when ASCII letters are compared without regard to case; every other byte must be equal.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

enum class StringPatternParseErrorKind { InvalidKind, GlobPattern, Regex };

class StringPatternParseError : public VariantError<StringPatternParseErrorKind> {
 public:
  using Kind = StringPatternParseErrorKind;

  // "Invalid string pattern kind `<kind>:`".
  static StringPatternParseError invalid_kind(std::string kind_name);
  // Shows the glob translator's message.
  static StringPatternParseError glob_pattern(const GlobError& error);
  // Shows the regular-expression engine's message.
  static StringPatternParseError regex(std::string engine_message);

  // The kind name as written (InvalidKind only).
  const std::string& kind_name() const { return kind_name_; }
  // The translator's error (GlobPattern only), else nullptr.
  const GlobError* glob_error() const { return dynamic_cast<const GlobError*>(held()); }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::string kind_name_;
};

class StringPattern {
 public:
  enum class Kind { Exact, ExactI, Substring, SubstringI, Glob, GlobI, Regex, RegexI };

  static StringPattern exact(std::string text) { return {Kind::Exact, std::move(text)}; }
  static StringPattern exact_i(std::string text) { return {Kind::ExactI, std::move(text)}; }
  static StringPattern substring(std::string text) { return {Kind::Substring, std::move(text)}; }
  static StringPattern substring_i(std::string text) { return {Kind::SubstringI, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text as written (for every kind, the glob or expression source included).
  const std::string& text() const { return text_; }
  // The compiled glob of Glob and GlobI, else nullptr.
  const qv::Glob* glob() const { return glob_.get(); }
  const std::shared_ptr<const qv::Glob>& shared_glob() const { return glob_; }
  // The compiled expression of Regex and RegexI, else nullptr.
  const std::shared_ptr<const RE2>& regex() const { return regex_; }

  // For example: Glob("a*").
  std::string debug_string() const;

 private:
  StringPattern(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  friend StringPattern string_pattern_glob(std::string_view text);
  friend StringPattern string_pattern_glob_i(std::string_view text);
  friend StringPattern string_pattern_regex(std::string_view text);
  friend StringPattern string_pattern_regex_i(std::string_view text);

  Kind kind_;
  std::string text_;
  std::shared_ptr<const qv::Glob> glob_;
  std::shared_ptr<const RE2> regex_;
};

// The name of a pattern kind as written before the colon ("exact", "glob-i", ...).
std::string_view string_pattern_kind_name(StringPattern::Kind kind);

// Each of these throws StringPatternParseError.
StringPattern parse_string_pattern_kind(std::string_view kind, std::string_view text);
// A text without glob metacharacters becomes an Exact pattern and compiles nothing.
StringPattern string_pattern_glob(std::string_view text);
StringPattern string_pattern_glob_i(std::string_view text);
StringPattern string_pattern_regex(std::string_view text);
StringPattern string_pattern_regex_i(std::string_view text);

// The glob settings of string patterns: "/" is not special, backslash escapes on.
GlobOptions string_pattern_glob_options(bool case_insensitive);

// Whether the pattern matches every text (by its text alone, not by analysis).
bool string_pattern_is_all(const StringPattern& pattern);

// Glob text that matches the same names (for refspecs), or nullopt where none can be written.
std::optional<std::string> string_pattern_to_glob(const StringPattern& pattern);

// An expression that matches the same texts.
std::shared_ptr<const RE2> string_pattern_to_regex(const StringPattern& pattern);

// The compiled form of a pattern or expression.
class StringPatternMatcher {
 public:
  enum class Kind { All, Exact, Predicate };
  using Predicate = std::function<bool(std::string_view)>;

  static StringPatternMatcher all() { return StringPatternMatcher(Kind::All, {}, {}); }
  static StringPatternMatcher exact(std::string text) {
    return StringPatternMatcher(Kind::Exact, std::move(text), {});
  }
  static StringPatternMatcher predicate(Predicate predicate) {
    return StringPatternMatcher(Kind::Predicate, {}, std::move(predicate));
  }

  Kind kind() const { return kind_; }
  // The name an Exact matcher accepts.
  const std::string& exact_text() const { return exact_; }

  bool is_match(std::string_view text) const;

  // This matcher as a predicate object, for combining.
  Predicate into_predicate() &&;

 private:
  StringPatternMatcher(Kind kind, std::string exact, Predicate predicate)
      : kind_(kind), exact_(std::move(exact)), predicate_(std::move(predicate)) {}

  Kind kind_;
  std::string exact_;
  Predicate predicate_;
};

StringPatternMatcher string_pattern_to_matcher(const StringPattern& pattern);

// A tree of patterns combined by not, union and intersection. Copies are deep.
class StringExpression {
 public:
  enum class Kind { Pattern, NotIn, Union, Intersection };

  StringExpression(const StringExpression& other);
  StringExpression& operator=(const StringExpression& other);
  StringExpression(StringExpression&&) noexcept = default;
  StringExpression& operator=(StringExpression&&) noexcept = default;
  ~StringExpression();

  Kind kind() const { return kind_; }
  // Pattern only.
  const StringPattern& pattern() const { return *pattern_; }
  // The operand of NotIn, the first operand of Union and Intersection.
  const StringExpression& first() const { return *first_; }
  // The second operand of Union and Intersection.
  const StringExpression& second() const { return *second_; }

  // For example: Union(Pattern(Exact("a")), NotIn(Pattern(Glob("b*")))).
  std::string debug_string() const;

 private:
  StringExpression() = default;

  friend StringExpression string_expression_pattern(StringPattern pattern);
  friend StringExpression string_expression_not(StringExpression expression);
  friend StringExpression string_expression_union(StringExpression a, StringExpression b);
  friend StringExpression string_expression_intersection(StringExpression a, StringExpression b);

  Kind kind_ = Kind::Pattern;
  std::unique_ptr<StringPattern> pattern_;
  std::unique_ptr<StringExpression> first_;
  std::unique_ptr<StringExpression> second_;
};

StringExpression string_expression_pattern(StringPattern pattern);
StringExpression string_expression_not(StringExpression expression);
StringExpression string_expression_union(StringExpression a, StringExpression b);
StringExpression string_expression_intersection(StringExpression a, StringExpression b);
// Matches every text: the empty substring.
StringExpression string_expression_all();
// Matches nothing: the negation of string_expression_all().
StringExpression string_expression_none();
// The union of all, as a balanced tree: the first half united with the second half.
StringExpression string_expression_union_all(std::vector<StringExpression> expressions);

StringPatternMatcher string_expression_to_matcher(const StringExpression& expression);

namespace detail {

template <class Key>
std::string_view pattern_key_text(const Key& key) {
  if constexpr (requires { key.as_str(); }) {
    return key.as_str();
  } else {
    return std::string_view(key);
  }
}

template <class Map>
auto pattern_find_exact(const Map& map, std::string_view name) {
  if constexpr (requires { map.find(name); }) {
    return map.find(name);
  } else {
    return map.find(typename Map::key_type(std::string(name)));
  }
}

}  // namespace detail

// The entries of a sorted map keyed by names whose key the matcher accepts, in key order. The view
// borrows both the matcher and the map. Under an Exact matcher it looks the one name up; under All
// it tests nothing.
template <class Map>
class PatternFilteredMap {
 public:
  using BaseIterator = typename Map::const_iterator;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Map::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    iterator() = default;
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    iterator& operator++() {
      ++it_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

   private:
    friend class PatternFilteredMap;
    iterator(const StringPatternMatcher* matcher, BaseIterator it, BaseIterator end)
        : matcher_(matcher), it_(it), end_(end) {
      skip();
    }
    void skip() {
      if (matcher_->kind() != StringPatternMatcher::Kind::Predicate) return;
      while (it_ != end_ && !matcher_->is_match(detail::pattern_key_text(it_->first))) ++it_;
    }

    const StringPatternMatcher* matcher_ = nullptr;
    BaseIterator it_;
    BaseIterator end_;
  };

  PatternFilteredMap(const StringPatternMatcher& matcher, const Map& map) : matcher_(&matcher) {
    if (matcher.kind() == StringPatternMatcher::Kind::Exact) {
      first_ = detail::pattern_find_exact(map, matcher.exact_text());
      last_ = first_ == map.end() ? first_ : std::next(first_);
    } else {
      first_ = map.begin();
      last_ = map.end();
    }
  }

  iterator begin() const { return iterator(matcher_, first_, last_); }
  iterator end() const { return iterator(matcher_, last_, last_); }

 private:
  const StringPatternMatcher* matcher_;
  BaseIterator first_;
  BaseIterator last_;
};

template <class Map>
PatternFilteredMap<Map> pattern_filter_btree_map(const StringPatternMatcher& matcher,
                                                 const Map& map) {
  return PatternFilteredMap<Map>(matcher, map);
}
// The view borrows both arguments; temporaries would dangle.
template <class Map>
void pattern_filter_btree_map(const StringPatternMatcher&&, const Map&) = delete;
template <class Map>
void pattern_filter_btree_map(const StringPatternMatcher&, const Map&&) = delete;

}  // namespace qv
