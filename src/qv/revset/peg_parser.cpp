/*
 * Runs a parsing expression grammar over a text, with backtracking. A Grammar is a table of
 * expressions that refer to each other by index; its rules are defined first, then Parser walks it
 * from one entry rule. match runs one expression at the current position, and a rule goes through
 * invoke, memoized_or_tracked and tracked, which makes its node or records its failure. Finished
 * nodes wait in pending_ until an enclosing rule takes them as children, and those left at the end
 * form the top level. On failure, the furthest position and the rules recorded there make up the
 * ParseFailure.
 */
#include "qv/revset/peg_parser.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "qv/core/error.h"
#include "qv/core/utf8.h"

namespace qv::peg {

// All rules exist by name from the start but are still undefined, so that bodies can refer to
// rules defined later or to themselves.
Grammar::Grammar(std::vector<std::string_view> rule_names) {
  rules_.resize(rule_names.size());
  for (std::size_t i = 0; i < rule_names.size(); ++i) rules_[i].name = rule_names[i];
}

// The returned id is an index into this grammar's table and means nothing in another grammar.
Grammar::ExprId Grammar::add(Expr e) {
  exprs_.push_back(e);
  return static_cast<ExprId>(exprs_.size() - 1);
}

// The children become a slice of the shared items_ array: two children added when it holds ten
// entries give first 10 and count 2. Operators with a single operand use the same layout with
// count 1.
Grammar::ExprId Grammar::add_list(Op op, std::span<const ExprId> items) {
  Expr e{op};
  e.first = static_cast<std::uint32_t>(items_.size());
  e.count = static_cast<std::uint32_t>(items.size());
  items_.insert(items_.end(), items.begin(), items.end());
  return add(e);
}

// The text is copied into one shared string and found again by offset, since a pointer into that
// string could dangle once it grows.
Grammar::ExprId Grammar::literal(std::string_view text) {
  Expr e{Op::Literal};
  e.first = static_cast<std::uint32_t>(literals_.size());
  e.count = static_cast<std::uint32_t>(text.size());
  literals_.append(text);
  return add(e);
}

Grammar::ExprId Grammar::character(CharPredicate predicate) {
  Expr e{Op::Character};
  e.predicate = predicate;
  return add(e);
}

Grammar::ExprId Grammar::any() { return add(Expr{Op::Any}); }
Grammar::ExprId Grammar::start_of_input() { return add(Expr{Op::StartOfInput}); }
Grammar::ExprId Grammar::end_of_input() { return add(Expr{Op::EndOfInput}); }
Grammar::ExprId Grammar::empty() { return add(Expr{Op::Empty}); }

// Only the range is checked here. Whether the rule has been defined is checked when a parse first
// invokes it.
Grammar::ExprId Grammar::rule(RuleId id) {
  QV_ASSERT(id < rules_.size(), "grammar rule out of range");
  Expr e{Op::Rule};
  e.rule = id;
  return add(e);
}

Grammar::ExprId Grammar::sequence(std::initializer_list<ExprId> items) {
  return add_list(Op::Sequence, items);
}
Grammar::ExprId Grammar::sequence(std::span<const ExprId> items) {
  return add_list(Op::Sequence, items);
}
Grammar::ExprId Grammar::choice(std::initializer_list<ExprId> alternatives) {
  return add_list(Op::Choice, alternatives);
}
Grammar::ExprId Grammar::zero_or_more(ExprId item) { return add_list(Op::ZeroOrMore, {item}); }
Grammar::ExprId Grammar::one_or_more(ExprId item) { return add_list(Op::OneOrMore, {item}); }
Grammar::ExprId Grammar::optional(ExprId item) { return add_list(Op::Optional, {item}); }
Grammar::ExprId Grammar::not_followed_by(ExprId item) {
  return add_list(Op::NotFollowedBy, {item});
}
Grammar::ExprId Grammar::implicit_whitespace(ExprId item) {
  return add_list(Op::ImplicitWhitespace, {item});
}

void Grammar::define(RuleId id, RuleKind kind, ExprId body, Flags flags) {
  QV_ASSERT(id < rules_.size(), "grammar rule out of range");
  auto& r = rules_[id];
  QV_ASSERT(!r.defined, "grammar rule defined twice");
  r.kind = kind;
  r.body = body;
  r.flags = flags;
  r.defined = true;
}

RuleId Pair::rule() const { return tree_->nodes_[index_].rule; }
std::size_t Pair::start() const { return tree_->nodes_[index_].start; }
std::size_t Pair::end() const { return tree_->nodes_[index_].end; }
std::string_view Pair::input() const { return tree_->text_; }
std::string_view Pair::text() const { return tree_->text_.substr(start(), end() - start()); }
std::size_t Pair::child_count() const { return tree_->nodes_[index_].child_count; }

// A node's children are the child_count entries of the shared index array that start at
// first_child.
Pair Pair::child(std::size_t i) const {
  const auto& n = tree_->nodes_[index_];
  QV_ASSERT(i < n.child_count, "parse node child out of range");
  return Pair(tree_, tree_->child_indices_[n.first_child + i]);
}

std::vector<Pair> Pair::children() const {
  std::vector<Pair> out;
  out.reserve(child_count());
  for (std::size_t i = 0; i < child_count(); ++i) out.push_back(child(i));
  return out;
}

// Each Pair keeps a pointer to this tree, so the tree must stay alive and in place while they are
// in use.
std::vector<Pair> ParseTree::top_level() const {
  std::vector<Pair> out;
  out.reserve(top_.size());
  for (auto i : top_) out.emplace_back(this, i);
  return out;
}

// Meant for a single run: run moves the tree out, and the position, lists and memo are not reset.
class Parser {
 public:
  Parser(const Grammar& grammar, std::string_view text) : g_(grammar), text_(text) {
    // Nodes and memo keys store positions in 32 bits, so the length has to be bounded before
    // parsing starts.
    QV_ASSERT(text.size() <= kMaxInputLength, "parsed text too long");
    tree_.text_ = text;
  }

  // Success means that the entry rule matched, not that the whole text was used. A grammar that
  // must cover all of it has to ask for the end of input itself.
  ParseResult run(RuleId entry) {
    bool ok = invoke(entry);
    if (ok && !aborted_) {
      tree_.top_ = std::move(pending_);
      return std::move(tree_);
    }
    ParseFailure failure;
    // After a nesting abort only the place is reported, since the lists belong to a parse that was
    // cut short.
    if (aborted_) {
      failure.position = abort_position_;
      failure.too_deep = true;
      return failure;
    }
    failure.position = furthest_;
    failure.expected = flatten(expected_);
    failure.unexpected = flatten(unexpected_);
    return failure;
  }

 private:
  using Op = Grammar::Op;
  static constexpr std::int64_t kNone = -1;

  // The outcome of one rule at one position, with enough detail to repeat its effect without
  // running it. The node indices stay valid because tree nodes are never removed, only dropped
  // from pending_ on backtracking.
  struct MemoEntry {
    bool ok = false;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> nodes;
    // The furthest position at which the invocation tracked a rule (kNone for none), and what it
    // appended to the lists when it ran with the furthest position already there.
    std::int64_t furthest_tracked = kNone;
    std::optional<std::uint32_t> expected_added;
    std::optional<std::uint32_t> unexpected_added;
  };

  // The lists of tracked rules hold entries: a rule id, or (with kRunBit set) a shared run of
  // entries that a memoized rule appended and that is appended again on each replay. Replays may
  // repeat a run many times over, so lengths are only kept up to 2: the tracking only asks
  // whether exactly one rule was added.
  static constexpr std::uint32_t kRunBit = 0x80000000u;
  struct Run {
    std::uint32_t first;  // into run_items_
    std::uint32_t count;
    std::uint8_t length;  // 1 or "2 or more"
  };

  unsigned entry_length(std::uint32_t entry) const {
    return (entry & kRunBit) ? runs_[entry & ~kRunBit].length : 1;
  }

  // The entries of `list` from `from` on, made into one entry (nothing when there are none).
  std::optional<std::uint32_t> make_run(const std::vector<std::uint32_t>& list, std::size_t from) {
    if (from >= list.size()) return std::nullopt;
    if (from + 1 == list.size()) return list[from];
    Run run{static_cast<std::uint32_t>(run_items_.size()),
            static_cast<std::uint32_t>(list.size() - from), 0};
    unsigned length = 0;
    for (std::size_t i = from; i < list.size(); ++i) {
      run_items_.push_back(list[i]);
      length = std::min(2u, length + entry_length(list[i]));
    }
    run.length = static_cast<std::uint8_t>(length);
    runs_.push_back(run);
    QV_ASSERT(runs_.size() < kRunBit, "too many tracked runs");
    return static_cast<std::uint32_t>(runs_.size() - 1) | kRunBit;
  }

  // Whether the entries after the marks hold exactly one rule.
  bool exactly_one_after(std::size_t expected_mark, std::size_t unexpected_mark) const {
    unsigned length = 0;
    for (std::size_t i = expected_mark; i < expected_.size() && length <= 1; ++i) {
      length += entry_length(expected_[i]);
    }
    for (std::size_t i = unexpected_mark; i < unexpected_.size() && length <= 1; ++i) {
      length += entry_length(unexpected_[i]);
    }
    return length == 1;
  }

  // The distinct rules of a list, sorted.
  std::vector<RuleId> flatten(const std::vector<std::uint32_t>& list) const {
    std::vector<RuleId> out;
    // Runs can contain other runs and be repeated many times, so each is opened only once. Nothing
    // is lost, as duplicates are removed from the result anyway.
    std::vector<bool> visited(runs_.size());
    std::vector<std::uint32_t> stack(list.rbegin(), list.rend());
    while (!stack.empty()) {
      auto entry = stack.back();
      stack.pop_back();
      if (!(entry & kRunBit)) {
        out.push_back(static_cast<RuleId>(entry));
        continue;
      }
      auto index = entry & ~kRunBit;
      if (visited[index]) continue;
      visited[index] = true;
      const auto& run = runs_[index];
      for (std::uint32_t i = run.count; i > 0; --i) stack.push_back(run_items_[run.first + i - 1]);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  std::size_t decode(char32_t& c) const { return decode_utf8_char(text_, pos_, c); }

  // Runs one expression at pos_. Unless the parse was aborted, a failure leaves pos_ and pending_
  // as they were at the call; choices and repetitions rely on this to try something else from the
  // same place.
  bool match(Grammar::ExprId id) {
    if (aborted_) return false;
    const auto& e = g_.exprs_[id];
    switch (e.op) {
      case Op::Literal: {
        std::string_view lit(g_.literals_.data() + e.first, e.count);
        if (text_.substr(pos_, lit.size()) != lit) return false;
        pos_ += lit.size();
        return true;
      }
      case Op::Character: {
        char32_t c;
        std::size_t n = decode(c);
        if (n == 0 || !e.predicate(c)) return false;
        pos_ += n;
        return true;
      }
      case Op::Any: {
        char32_t c;
        std::size_t n = decode(c);
        if (n == 0) return false;
        pos_ += n;
        return true;
      }
      case Op::StartOfInput:
        return pos_ == 0;
      case Op::EndOfInput:
        return pos_ == text_.size();
      case Op::Empty:
        return true;
      case Op::Rule:
        return invoke(e.rule);
      case Op::Sequence: {
        std::size_t pos = pos_, pending = pending_.size();
        for (std::uint32_t i = 0; i < e.count; ++i) {
          if (!match(g_.items_[e.first + i])) {
            pos_ = pos;
            pending_.resize(pending);
            return false;
          }
        }
        return true;
      }
      // The first alternative that matches wins for good, even if what follows it then fails. With
      // "a" listed before "ab", the second could never be picked.
      case Op::Choice:
        for (std::uint32_t i = 0; i < e.count; ++i) {
          if (match(g_.items_[e.first + i])) return true;
          if (aborted_) return false;
        }
        return false;
      case Op::ZeroOrMore:
      case Op::OneOrMore: {
        auto item = g_.items_[e.first];
        std::size_t matched = 0;
        while (true) {
          std::size_t before = pos_;
          if (!match(item)) break;
          ++matched;
          // An item that matches without moving would repeat forever. It still counts as one
          // match, so OneOrMore succeeds on it.
          if (pos_ == before) break;
        }
        if (aborted_) return false;
        return e.op == Op::ZeroOrMore || matched > 0;
      }
      case Op::Optional:
        match(g_.items_[e.first]);
        return !aborted_;
      // Looks ahead only: whatever the item does, the position and the pending nodes are put back.
      case Op::NotFollowedBy: {
        std::size_t pos = pos_, pending = pending_.size();
        bool outer = negative_;
        // Inside a negation a match is what goes wrong, so tracked then records matching rules, as
        // unexpected. The flag is flipped, not set, so that a negation within a negation counts as
        // positive again.
        negative_ = !negative_;
        bool ok = match(g_.items_[e.first]);
        negative_ = outer;
        pos_ = pos;
        pending_.resize(pending);
        // An aborted item also returns false, which must not be taken for "does not follow".
        return !ok && !aborted_;
      }
      case Op::ImplicitWhitespace: {
        // Atomic and Compound rules see their text exactly as written, so nothing is skipped
        // inside them.
        if (literal_ || atomic_) return true;
        auto item = g_.items_[e.first];
        // While skipping, atomic_ keeps the whitespace rules from making nodes or recording
        // failures, and stops this operator from entering itself. It was false on arrival, given
        // the check above, so clearing it afterwards restores it.
        atomic_ = true;
        while (true) {
          std::size_t before = pos_;
          if (!match(item) || pos_ == before) break;
        }
        atomic_ = false;
        return !aborted_;
      }
    }
    return false;
  }

  bool invoke(RuleId id) {
    if (aborted_) return false;
    const auto& r = g_.rules_[id];
    QV_ASSERT(r.defined, "grammar rule used but not defined");
    // A silent rule acts as if its body stood in its place: no node, no failure record, no memo.
    // Its nesting flag has no effect either, as it returns before that check.
    if (r.kind == RuleKind::Silent) return match(r.body);
    // Each level of a nested rule uses real call stack, so the depth is capped. Once aborted_ is
    // set, every later match and invoke returns false, and the whole parse unwinds without finding
    // success in another alternative.
    if (r.flags.nesting) {
      if (nesting_ >= kMaxNesting) {
        aborted_ = true;
        abort_position_ = pos_;
        return false;
      }
      ++nesting_;
      bool ok = memoized_or_tracked(id);
      --nesting_;
      return ok;
    }
    return memoized_or_tracked(id);
  }

  bool memoized_or_tracked(RuleId id) {
    const auto& r = g_.rules_[id];
    // A result depends on these modes as well: atomic makes no nodes, literal skips no whitespace,
    // and negative swaps the lists. Storing results only when all three are off lets the rule and
    // position alone serve as the key.
    if (!r.flags.memoize || atomic_ || negative_ || literal_) return tracked(id);

    // The rule takes the upper 32 bits and the position the lower ones: rule 3 at position 5 gives
    // 0x300000005.
    std::uint64_t key = (static_cast<std::uint64_t>(id) << 32) | pos_;
    if (auto it = memo_.find(key); it != memo_.end()) {
      const MemoEntry& m = it->second;
      if (m.furthest_tracked != kNone) {
        auto f = static_cast<std::size_t>(m.furthest_tracked);
        // The first run moved the furthest position at least this far, and it never goes back.
        QV_ASSERT(furthest_ >= f, "failure tracking went backwards");
        // If the furthest position has moved on since the first run, its entries would be
        // outdated, so nothing is added.
        if (furthest_ == f) {
          if (m.expected_added) expected_.push_back(*m.expected_added);
          if (m.unexpected_added) unexpected_.push_back(*m.unexpected_added);
        }
        // An enclosing rule that is being memoized must count this replay as its own tracking, or
        // its entry would miss these failures when replayed in turn.
        tracked_max_ = std::max(tracked_max_, m.furthest_tracked);
      }
      if (!m.ok) return false;
      pos_ = m.end;
      // The finished nodes are used again, not rebuilt, so a discarded parent and the final one
      // may share them.
      pending_.insert(pending_.end(), m.nodes.begin(), m.nodes.end());
      return true;
    }

    // tracked_max_ starts afresh to measure this rule alone. The outer value is merged back at the
    // end.
    std::int64_t outer_max = tracked_max_;
    tracked_max_ = kNone;
    std::size_t furthest_before = furthest_;
    std::size_t expected_before = expected_.size(), unexpected_before = unexpected_.size();
    std::size_t pending_before = pending_.size();
    bool ok = tracked(id);
    // An aborted run has no real result, so nothing is stored.
    if (aborted_) return false;

    MemoEntry m;
    m.ok = ok;
    m.end = static_cast<std::uint32_t>(pos_);
    m.nodes.assign(pending_.begin() + static_cast<std::ptrdiff_t>(pending_before), pending_.end());
    m.furthest_tracked = tracked_max_;
    // Tracking inside the rule only ever cuts the lists back to lengths noted inside it, so at a
    // furthest position it already held, the rule's effect is to append; when it moved the
    // furthest position, the lists hold only what it appended. Below the furthest position it
    // has no effect, now or on any replay.
    if (tracked_max_ != kNone && furthest_before <= static_cast<std::size_t>(tracked_max_)) {
      // What the rule appended becomes one shared run, in the lists as well: marks noted by
      // enclosing rules all lie at or before it.
      bool kept = furthest_before == static_cast<std::size_t>(tracked_max_);
      // Say the furthest position was 4, with three expected entries. If the rule tracked no
      // further than 4, its own entries start at index 3. If it reached 7, the lists were cleared
      // on the way and all they hold is its own, so the start is 0.
      std::size_t e0 = kept ? expected_before : 0, u0 = kept ? unexpected_before : 0;
      m.expected_added = make_run(expected_, e0);
      m.unexpected_added = make_run(unexpected_, u0);
      expected_.resize(e0);
      if (m.expected_added) expected_.push_back(*m.expected_added);
      unexpected_.resize(u0);
      if (m.unexpected_added) unexpected_.push_back(*m.unexpected_added);
    }
    tracked_max_ = std::max(outer_max, tracked_max_);
    memo_.emplace(key, std::move(m));
    return ok;
  }

  // Runs a rule's body, then makes a node for a match or records a failure, according to the modes
  // in force outside the rule.
  bool tracked(RuleId id) {
    const auto& r = g_.rules_[id];
    std::size_t start = pos_, pending = pending_.size();
    std::size_t expected_mark = 0, unexpected_mark = 0;
    if (start == furthest_) {
      expected_mark = expected_.size();
      unexpected_mark = unexpected_.size();
    }
    bool outer_atomic = atomic_, outer_literal = literal_;
    // The modes are only switched on here, so rules called from the body inherit them whatever
    // their own kind.
    if (r.kind == RuleKind::Atomic) atomic_ = true;
    if (r.kind == RuleKind::Compound) literal_ = true;
    bool ok = match(r.body);
    // Restored before the result is handled, so an Atomic rule still gets a node of its own while
    // the rules inside it get none.
    atomic_ = outer_atomic;
    literal_ = outer_literal;
    if (aborted_) return false;

    if (ok) {
      if (!atomic_) {
        // The nodes added since the start become children and are replaced by their parent. With
        // pending_ holding 7, 8, 9 and a mark of 1, nodes 8 and 9 become the children of new node
        // 10, leaving 7, 10.
        ParseNode node{id, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_),
                       static_cast<std::uint32_t>(tree_.child_indices_.size()),
                       static_cast<std::uint32_t>(pending_.size() - pending)};
        tree_.child_indices_.insert(tree_.child_indices_.end(),
                                    pending_.begin() + static_cast<std::ptrdiff_t>(pending),
                                    pending_.end());
        pending_.resize(pending);
        tree_.nodes_.push_back(node);
        pending_.push_back(static_cast<std::uint32_t>(tree_.nodes_.size() - 1));
        if (negative_) track(id, start, expected_mark, unexpected_mark);
      }
      return true;
    }
    pos_ = start;
    pending_.resize(pending);
    if (!atomic_ && !negative_) track(id, start, expected_mark, unexpected_mark);
    return false;
  }

  // The lists only grow past marks noted while the furthest position stood at `start` (or, when
  // it reached `start` later, past the empty marks), so "exactly one rule recorded at `start`
  // while the rule ran" is "exactly one rule after the marks".
  void track(RuleId id, std::size_t start, std::size_t expected_mark, std::size_t unexpected_mark) {
    tracked_max_ = std::max(tracked_max_, static_cast<std::int64_t>(start));
    // When a single inner rule was recorded at the same start, it is kept as the more precise
    // answer. With none or several, this rule stands for them: if B and C both failed inside A at
    // one position, only A is reported.
    if (start == furthest_ && exactly_one_after(expected_mark, unexpected_mark)) return;
    if (start == furthest_) {
      expected_.resize(expected_mark);
      unexpected_.resize(unexpected_mark);
    }
    // Getting further makes the earlier entries irrelevant. A start before the furthest position
    // falls through all these tests and records nothing.
    if (start > furthest_) {
      expected_.clear();
      unexpected_.clear();
      furthest_ = start;
    }
    if (start == furthest_) (negative_ ? unexpected_ : expected_).push_back(id);
  }

  const Grammar& g_;
  std::string_view text_;
  std::size_t pos_ = 0;
  ParseTree tree_;
  // Indices of finished nodes that no enclosing rule has taken as children yet.
  std::vector<std::uint32_t> pending_;
  // Set inside an Atomic rule and while implicit whitespace is being skipped.
  bool atomic_ = false;
  // Inside a Compound rule: implicit whitespace is off, nodes are still made.
  bool literal_ = false;
  // True inside an odd number of nested negations.
  bool negative_ = false;

  // Never decreases, and both lists describe this position alone.
  std::size_t furthest_ = 0;
  std::vector<std::uint32_t> expected_;  // entries: rule ids and runs
  std::vector<std::uint32_t> unexpected_;
  std::vector<Run> runs_;
  std::vector<std::uint32_t> run_items_;
  // The furthest start tracked since the innermost running memoized rule began, or kNone.
  std::int64_t tracked_max_ = kNone;

  std::unordered_map<std::uint64_t, MemoEntry> memo_;

  std::size_t nesting_ = 0;
  bool aborted_ = false;
  std::size_t abort_position_ = 0;
};

ParseResult parse(const Grammar& grammar, RuleId entry, std::string_view text) {
  QV_ASSERT(entry < grammar.rule_count(), "grammar rule out of range");
  // An overlong text is an ordinary failure for the caller, so it has to be caught before the
  // Parser constructor asserts on it.
  if (text.size() > kMaxInputLength) {
    ParseFailure failure;
    failure.too_long = true;
    return failure;
  }
  return Parser(grammar, text).run(entry);
}

}  // namespace qv::peg
