/*
 * Turns file-set text into an ExpressionNode tree. The grammar yields pairs; an expression pair is
 * a flat run of operators and primaries, which Fold groups by operator level, while
 * `build_primary` handles operands and goes back to `build_expression` for parentheses and
 * arguments. Each step carries the depth of its subtree beside the node, so that input nested too
 * deeply is refused while the tree is being built. Copying and destroying a node follow the `lhs`
 * chain of binary operators through shared helpers.
 */
#include "qv/revset/fileset_parser.h"

#include <algorithm>
#include <optional>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/expr/tree_debug.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/fileset_grammar.h"
#include "qv/revset/string_literal.h"

namespace qv {

namespace fileset {

namespace {

using R = FilesetRule;

constexpr StringLiteralRules kLiteralRules = string_literal_rules<R>();

// Operator levels: union 1, intersection and difference 2, the prefix complement 3.
std::optional<int> infix_level(R rule) {
  if (rule == R::union_op) return 1;
  if (rule == R::intersection_op || rule == R::difference_op) return 2;
  return std::nullopt;
}

// A node with the depth of its subtree. The depth is needed only during building and is dropped in
// `parse_expression_node`.
struct Built {
  ExpressionNode node;
  std::size_t depth;
};

// Gives the depth back when it is within kMaxExpressionDepth; otherwise an Expression error is
// thrown at `span`.
std::size_t checked_depth(std::size_t depth, const Span& span) {
  return checked_expression_depth(depth, [&] {
    return FilesetParseError::with_span(
        FilesetParseErrorCause::expression(nested_too_deeply_message(kMaxExpressionDepth)), span);
  });
}

Built make(ExpressionKind kind, Span span, std::size_t depth) {
  checked_depth(depth, span);
  return Built{ExpressionNode{std::move(kind), span}, depth};
}

// Declared early because primaries and expressions build each other.
Built build_expression(const peg::Pair& expression);

Built build_primary(const peg::Pair& pair) {
  QV_ASSERT(fileset_rule_of(pair) == R::primary && pair.child_count() == 1,
            "operand is not a primary");
  // The span of the whole primary, not of its child, so a parenthesised operand includes its
  // parentheses.
  Span span = pair_span(pair);
  auto first = pair.child(0);
  switch (fileset_rule_of(first)) {
    case R::identifier:
      return make(Identifier{first.text()}, span, 1);
    case R::string_literal:
    case R::raw_string_literal:
      return make(String{decode_string_literal(first, kLiteralRules)}, span, 1);
    case R::string_pattern: {
      QV_ASSERT(first.child_count() == 3, "string pattern without kind, operator and value");
      auto value = first.child(2);
      ExpressionKind value_kind =
          fileset_rule_of(value) == R::identifier
              ? ExpressionKind(Identifier{value.text()})
              : ExpressionKind(String{decode_string_literal(value, kLiteralRules)});
      // Depth 2 counts the pattern and its value node, which keeps a span of its own so that
      // errors can point at the value alone.
      return make(
          Pattern{first.child(0).text(), ExpressionNode{std::move(value_kind), pair_span(value)}},
          span, 2);
    }
    case R::function: {
      QV_ASSERT(first.child_count() == 2, "function pair without name and arguments");
      auto name = first.child(0);
      auto args = first.child(1);
      FunctionCallNode<ExpressionNode> call{name.text(), pair_span(name), {}, {}, pair_span(args)};
      // Stays 0 for a call without arguments; otherwise it is the deepest argument's depth, not
      // the sum.
      std::size_t depth = 0;
      for (const auto& arg : args.children()) {
        Built b = build_expression(arg);
        depth = std::max(depth, b.depth);
        call.args.push_back(std::move(b.node));
      }
      return make(FunctionCall{std::move(call)}, span, nesting_depth(depth));
    }
    case R::expression: {
      // Parentheses add neither a node nor depth; they only widen the span. A parenthesised union
      // therefore still looks like a UnionAll to the fold.
      Built inner = build_expression(first);
      inner.node.span = span;
      return inner;
    }
    default:
      invariant_failed("unexpected child of a file-set primary");
  }
}

// Precedence climbing over the flat pair list. `pos_` is shared by the nested `read_operand` calls
// and only moves forward, so each pair is used once.
class Fold {
 public:
  explicit Fold(std::vector<peg::Pair> items) : items_(std::move(items)) {}

  Built run() {
    // Limit 0 lies below every infix level, so this call stops only at the end of the list.
    Built b = read_operand(0);
    QV_ASSERT(pos_ == items_.size(), "expression pairs left after the fold");
    return b;
  }

 private:
  // Complements are applied innermost first without recursing once per operator.
  Built read_operand(int limit) {
    std::vector<std::size_t> prefixes;
    while (pos_ < items_.size() && fileset_rule_of(items_[pos_]) == R::negate_op) {
      prefixes.push_back(pos_++);
    }
    QV_ASSERT(pos_ < items_.size(), "expression ends without an operand");
    Built b = build_primary(items_[pos_++]);
    // The last prefix stands closest to the operand and is applied first. This happens before any
    // infix operator is read, so `~a & b` is `(~a) & b`.
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      Span span = Span::covering(pair_span(items_[*it]), b.node.span);
      b = make(Unary{UnaryOp::Negate, std::move(b.node)}, span, nesting_depth(b.depth));
    }
    while (pos_ < items_.size()) {
      auto level = infix_level(fileset_rule_of(items_[pos_]));
      QV_ASSERT(level.has_value(), "operand where an infix operator belongs");
      // Stopping at an equal level makes operators group from the left. In `a & b ~ c` the right
      // side of `&` is read with limit 2, stops at `~`, and the outer loop then builds `(a & b) ~
      // c`. In `a | b & c` the limit is 1, so `&` is taken into the right side. As the limit rises
      // with each nested call, a long chain runs in this loop and not in recursion.
      if (*level <= limit) break;
      auto rule = fileset_rule_of(items_[pos_++]);
      Built rhs = read_operand(*level);
      Span span = Span::covering(b.node.span, rhs.node.span);
      if (rule == R::union_op) {
        // A union on the left takes the new item, so `a | b | c` becomes one UnionAll of three and
        // a long union gets no deeper. The same happens for `(a | b) | c`, but in `a | (b | c)`
        // the right union stays a nested item.
        if (auto* un = std::get_if<UnionAll>(&b.node.kind)) {
          un->items.push_back(std::move(rhs.node));
          b.node.span = span;
          b.depth = checked_depth(std::max(b.depth, nesting_depth(rhs.depth)), span);
          continue;
        }
        std::vector<ExpressionNode> items;
        items.push_back(std::move(b.node));
        items.push_back(std::move(rhs.node));
        b = make(UnionAll{std::move(items)}, span, nesting_depth(std::max(b.depth, rhs.depth)));
        continue;
      }
      auto op = rule == R::intersection_op ? BinaryOp::Intersection : BinaryOp::Difference;
      // These operators nest through `lhs`, so their depth comes from `chain_link_depth` and not
      // from `nesting_depth`.
      b = make(Binary{op, std::move(b.node), std::move(rhs.node)}, span,
               chain_link_depth(b.depth, rhs.depth));
    }
    return b;
  }

  std::vector<peg::Pair> items_;
  std::size_t pos_ = 0;
};

Built build_expression(const peg::Pair& expression) {
  QV_ASSERT(fileset_rule_of(expression) == R::expression, "not an expression pair");
  return Fold(expression.children()).run();
}

}  // namespace

ExpressionNode parse_expression_node(const peg::Pair& expression) {
  return build_expression(expression).node;
}

std::string debug_string(const ExpressionNode& root) {
  return write_tree_debug<ExpressionNode>(root, [](const ExpressionNode& node, auto& out) {
    const auto& k = node.kind;
    if (auto* v = std::get_if<Identifier>(&k)) {
      out.text("Identifier(" + debug_text(v->name) + ")");
    } else if (auto* v = std::get_if<String>(&k)) {
      out.text("String(" + debug_text(v->value) + ")");
    } else if (auto* v = std::get_if<Pattern>(&k)) {
      out.text("Pattern(" + debug_text(v->kind) + ", ");
      out.node(*v->value);
      out.text(")");
    } else if (auto* v = std::get_if<Unary>(&k)) {
      out.text("Unary(Negate, ");
      out.node(*v->operand);
      out.text(")");
    } else if (auto* v = std::get_if<Binary>(&k)) {
      out.text(std::string("Binary(") +
               (v->op == BinaryOp::Intersection ? "Intersection" : "Difference") + ", ");
      out.node(*v->lhs);
      out.text(", ");
      out.node(*v->rhs);
      out.text(")");
    } else if (auto* v = std::get_if<UnionAll>(&k)) {
      out.text("UnionAll(");
      for (std::size_t i = 0; i < v->items.size(); ++i) {
        if (i > 0) out.text(", ");
        out.node(v->items[i]);
      }
      out.text(")");
    } else {
      // Everything not handled above must be a FunctionCall: std::get throws
      // std::bad_variant_access for another kind, so a new kind needs its own branch.
      const auto& call = *std::get<FunctionCall>(k).call;
      out.text("FunctionCall(" + std::string(call.name));
      for (const auto& a : call.args) {
        out.text(", ");
        out.node(a);
      }
      out.text(")");
    }
  });
}

namespace {

// The link that the copy and the destructor follow. Only `lhs` counts, since chains that group
// from the left grow there; null ends the chain.
Box<ExpressionNode>* chain_box(ExpressionNode& node) {
  auto* b = std::get_if<Binary>(&node.kind);
  return b ? &b->lhs : nullptr;
}

}  // namespace

// Starts from a placeholder kind that `copy_along_chain` replaces. The lambda copies one link: the
// operator and the right operand in full, but for `lhs` only a placeholder with its span, because
// that node is the next link of the chain.
ExpressionNode::ExpressionNode(const ExpressionNode& other) : kind(Identifier{}), span(other.span) {
  copy_along_chain(*this, other, chain_box, [](const ExpressionNode& link) -> ExpressionKind {
    const auto& b = std::get<Binary>(link.kind);
    return Binary{b.op, ExpressionNode(Identifier{}, b.lhs->span), *b.rhs};
  });
}

ExpressionNode& ExpressionNode::operator=(const ExpressionNode& other) {
  // The copy is finished before the target changes, so a throwing copy leaves it as it was. This
  // relies on a move assignment being declared; without one the line would call this operator
  // again without end.
  if (this != &other) *this = ExpressionNode(other);
  return *this;
}

// Plain member destruction would nest one destructor call per link of a long `a & b & c` chain.
ExpressionNode::~ExpressionNode() { drop_along_chain(*this, chain_box); }

}  // namespace fileset

fileset::ExpressionNode parse_fileset_program(std::string_view text) {
  auto result = parse_fileset_grammar(FilesetRule::program_or_bare_string, text);
  if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
    throw fileset_expected_rule_error(text, *failure);
  }
  auto top = std::get<peg::ParseTree>(result).top_level();
  QV_ASSERT(!top.empty(), "file-set program without nodes");
  // Only the first top-level pair carries the program; its rule tells which form the text took.
  const auto& first = top[0];
  switch (fileset_rule_of(first)) {
    case FilesetRule::expression:
      return fileset::parse_expression_node(first);
    case FilesetRule::bare_string_pattern: {
      QV_ASSERT(first.child_count() == 3, "bare pattern without kind, operator and value");
      auto value = first.child(2);
      // Bare values are taken exactly as written: no quotes are removed and no escapes decoded,
      // unlike the literals in `build_primary`.
      fileset::ExpressionNode value_node{fileset::String{std::string(value.text())},
                                         pair_span(value)};
      return fileset::ExpressionNode{fileset::Pattern{first.child(0).text(), std::move(value_node)},
                                     pair_span(first)};
    }
    case FilesetRule::bare_string:
      return fileset::ExpressionNode{fileset::String{std::string(first.text())}, pair_span(first)};
    default:
      invariant_failed("unexpected file-set program");
  }
}

}  // namespace qv
