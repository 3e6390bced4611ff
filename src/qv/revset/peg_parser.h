// A parsing-expression-grammar engine for the expression languages (revision sets, file sets,
// templates).
//
// A grammar is a numbered list of named rules, each with a kind and a body built from literals,
// character classes, rule references, sequences, ordered choices, greedy repetitions and negative
// look-ahead. Whitespace is skipped only where a grammar writes `implicit_whitespace` (a grammar
// that wants it between all items of its sequences writes it there). Parsing a text from an entry
// rule gives either the tree of nodes ("pairs") that the rules produced or a failure report: the
// furthest position the failure tracking reached and the rules expected (and unexpected) there.
//
// Rule kinds:
// - Normal: a match gives one node whose children are the nodes of the rules it invoked.
// - Silent: a match gives no node; the nodes of invoked rules go to the enclosing node.
// - Atomic: a match gives one node without children; rules invoked inside produce no nodes and are
//   never reported.
// - Compound: like Normal (the grammar writes it for literals whose parts are nodes).
// Inside Atomic and Compound rules, and inside every rule they invoke, implicit whitespace
// matches nothing: a literal's parts are never separated by blanks.
//
// Failure tracking: every invocation of a node-producing rule outside atomic rules is tracked. When
// one started at s fails (or succeeds inside a negative look-ahead), it is recorded at s unless
// exactly one rule was recorded at s while it ran (that one stands for it); recording at s cuts the
// lists back to what they were when the rule started, empties them when s lies beyond the furthest
// position F and moves F to s, and appends the rule when s is F.
//
// Rules flagged `memoize` remember, per start position, their outcome, their nodes and the effect
// they had on the failure tracking, and replay it; a rule that is read again at the same position
// by several alternatives therefore costs its work once, and parse time stays linear in the depth
// of nesting. Rules flagged `nesting` count towards a nesting limit: a text that nests deeper fails
// with a report marked `too_deep`, so no input can exhaust the stack.
//
// The input is UTF-8; a byte sequence that is not a Unicode scalar value matches no character.
//
// Threading: a Grammar is immutable once built and may be shared; each parse keeps its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::peg {

using RuleId = std::uint16_t;

enum class RuleKind : std::uint8_t { Normal, Silent, Atomic, Compound };

// How deeply rules flagged `nesting` (an expression inside parentheses or a call) may nest.
inline constexpr std::size_t kMaxNesting = 256;
// The longest text a parse accepts (positions are 32-bit).
inline constexpr std::size_t kMaxInputLength = 0xFFFFFFFEu;

class Grammar {
 public:
  using ExprId = std::uint32_t;
  using CharPredicate = bool (*)(char32_t);

  explicit Grammar(std::vector<std::string_view> rule_names);

  ExprId literal(std::string_view text);
  // One character for which `predicate` holds.
  ExprId character(CharPredicate predicate);
  // Any one character.
  ExprId any();
  // Matches only at offset 0 / only at the end of the text, consuming nothing.
  ExprId start_of_input();
  ExprId end_of_input();
  ExprId empty();
  ExprId rule(RuleId id);
  ExprId sequence(std::initializer_list<ExprId> items);
  ExprId sequence(std::span<const ExprId> items);
  ExprId choice(std::initializer_list<ExprId> alternatives);
  ExprId zero_or_more(ExprId item);
  ExprId one_or_more(ExprId item);
  ExprId optional(ExprId item);
  ExprId not_followed_by(ExprId item);
  // Zero or more `item` (the grammar's whitespace rule), read as inside an atomic rule; matches
  // nothing inside Atomic and Compound rules.
  ExprId implicit_whitespace(ExprId item);

  struct Flags {
    bool memoize = false;
    bool nesting = false;
  };
  void define(RuleId id, RuleKind kind, ExprId body, Flags flags);
  void define(RuleId id, RuleKind kind, ExprId body) { define(id, kind, body, Flags{}); }

  std::size_t rule_count() const { return rules_.size(); }
  std::string_view rule_name(RuleId id) const { return rules_.at(id).name; }

 private:
  friend class Parser;

  enum class Op : std::uint8_t {
    Literal,
    Character,
    Any,
    StartOfInput,
    EndOfInput,
    Empty,
    Rule,
    Sequence,
    Choice,
    ZeroOrMore,
    OneOrMore,
    Optional,
    NotFollowedBy,
    ImplicitWhitespace,
  };
  struct Expr {
    Op op;
    RuleId rule = 0;
    CharPredicate predicate = nullptr;
    std::uint32_t first = 0;  // into literals_ or items_
    std::uint32_t count = 0;
  };
  struct RuleDef {
    std::string_view name;
    RuleKind kind = RuleKind::Normal;
    ExprId body = 0;
    Flags flags;
    bool defined = false;
  };

  ExprId add(Expr e);
  ExprId add_list(Op op, std::span<const ExprId> items);
  ExprId add_list(Op op, std::initializer_list<ExprId> items) {
    return add_list(op, std::span<const ExprId>(items.begin(), items.size()));
  }

  std::vector<Expr> exprs_;
  std::vector<ExprId> items_;
  std::string literals_;
  std::vector<RuleDef> rules_;
};

// One node of a parse tree.
struct ParseNode {
  RuleId rule;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t first_child;  // into ParseTree::child_indices
  std::uint32_t child_count;
};

class ParseTree;

// A view of one node of a parse tree; valid while the tree (and its text) lives.
class Pair {
 public:
  Pair(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  RuleId rule() const;
  std::size_t start() const;
  std::size_t end() const;
  std::string_view text() const;
  // The whole input text.
  std::string_view input() const;
  std::size_t child_count() const;
  Pair child(std::size_t i) const;
  std::vector<Pair> children() const;

 private:
  const ParseTree* tree_;
  std::uint32_t index_;
};

class ParseTree {
 public:
  std::string_view text() const { return text_; }
  std::vector<Pair> top_level() const;

 private:
  friend class Parser;
  friend class Pair;

  std::string_view text_;
  std::vector<ParseNode> nodes_;
  std::vector<std::uint32_t> child_indices_;
  std::vector<std::uint32_t> top_;
};

struct ParseFailure {
  // The furthest failure position (byte offset), or where the nesting limit was passed.
  std::size_t position = 0;
  // Sorted by rule number, without duplicates.
  std::vector<RuleId> expected;
  std::vector<RuleId> unexpected;
  // The text nests deeper than kMaxNesting; the lists are empty.
  bool too_deep = false;
  // The text is longer than kMaxInputLength and was not read; the position is 0, the lists empty.
  bool too_long = false;
};

using ParseResult = std::variant<ParseTree, ParseFailure>;

// Runs `entry` from offset 0 of `text`. The result borrows `text`.
ParseResult parse(const Grammar& grammar, RuleId entry, std::string_view text);

}  // namespace qv::peg
