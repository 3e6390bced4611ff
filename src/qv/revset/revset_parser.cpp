/*
 * Text goes through run_grammar, and the resulting pairs go to build_expression, where a Fold
 * walks the flat list of operands and operators and calls build_primary for the former and the
 * build_*_node functions for the latter. build_primary calls build_expression again for nested
 * expressions and call arguments. Inside one Fold an operand's error travels as a Result value,
 * and build_expression throws whatever error is left at the end. Tree depth is carried next to the
 * node and checked while nodes are made. The last part copies, destroys and walks finished trees
 * along their operator chains, with chain_box deciding what counts as a link.
 */
#include "qv/revset/revset_parser.h"

#include <algorithm>
#include <optional>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/expr/tree_debug.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/revset_grammar.h"
#include "qv/revset/string_literal.h"

namespace qv {

namespace {

using namespace revset;
using R = RevsetRule;

constexpr peg::RuleId id(R r) { return static_cast<peg::RuleId>(r); }

constexpr StringLiteralRules kLiteralRules = string_literal_rules<R>();

const FunctionCallRules kCallRules{id(R::function_name), id(R::function_arguments),
                                   id(R::keyword_argument)};

enum class Position { Prefix, Infix, Postfix };
// A higher level binds tighter. Levels start at 1 so that a limit of 0 in Fold admits every
// operator.
struct OperatorInfo {
  int level;
  Position position;
};

// The operator table: a pair whose rule is here is an operator of that position and level.
std::optional<OperatorInfo> operator_info(R rule) {
  // The compatibility operators share the level of the operator that replaces them, so the fold
  // goes on past them and the error is raised only when their node is built. A rule missing here
  // is taken for an operand, which is how dag_range_all_op and range_all_op reach build_primary.
  switch (rule) {
    case R::union_op:
    case R::compat_add_op:
      return OperatorInfo{1, Position::Infix};
    case R::intersection_op:
    case R::difference_op:
    case R::compat_sub_op:
      return OperatorInfo{2, Position::Infix};
    case R::negate_op:
      return OperatorInfo{3, Position::Prefix};
    case R::dag_range_op:
    case R::compat_dag_range_op:
    case R::range_op:
      return OperatorInfo{4, Position::Infix};
    case R::dag_range_pre_op:
    case R::compat_dag_range_pre_op:
    case R::range_pre_op:
      return OperatorInfo{5, Position::Prefix};
    case R::dag_range_post_op:
    case R::compat_dag_range_post_op:
    case R::range_post_op:
      return OperatorInfo{6, Position::Postfix};
    case R::parents_op:
    case R::children_op:
    case R::compat_parents_op:
      return OperatorInfo{7, Position::Postfix};
    default:
      return std::nullopt;
  }
}

// A built operand and the depth of its tree.
struct Built {
  ExpressionNode node;
  std::size_t depth;
};
using Result = std::variant<Built, RevsetParseError>;

Span span_of(const peg::Pair& pair) { return pair_span(pair); }

// The span is that of the node being built, so the error points at the part of the text that
// became too deep.
std::size_t checked_depth(std::size_t depth, const Span& span) {
  return checked_expression_depth(depth, [&] {
    return RevsetParseError::expression(nested_too_deeply_message(kMaxExpressionDepth), span);
  });
}

// Nodes built here pass the depth check before they exist. Code that grows an existing node in
// place, as the union merge does, has to call checked_depth itself.
Built make(ExpressionKind kind, Span span, std::size_t depth) {
  checked_depth(depth, span);
  return Built{ExpressionNode{std::move(kind), span}, depth};
}

// A refused compatibility operator: its error replaces whatever the operands gave.
std::optional<RevsetParseError> compat_operator_error(const peg::Pair& op) {
  std::string text(op.text());
  auto error = [&](RevsetParseErrorCause cause) {
    return RevsetParseError::with_span(std::move(cause), span_of(op));
  };
  // The grammar matches these spellings, so the error can name the operator to use instead: a
  // postfix ^ is answered with "-" and "parents".
  switch (revset_rule_of(op)) {
    case R::compat_dag_range_pre_op:
      return error(RevsetParseErrorCause::not_prefix_operator(text, "::", "ancestors"));
    case R::compat_parents_op:
      return error(RevsetParseErrorCause::not_postfix_operator(text, "-", "parents"));
    case R::compat_dag_range_post_op:
      return error(RevsetParseErrorCause::not_postfix_operator(text, "::", "descendants"));
    case R::compat_dag_range_op:
      return error(RevsetParseErrorCause::not_infix_operator(text, "::", "DAG range"));
    case R::compat_add_op:
      return error(RevsetParseErrorCause::not_infix_operator(text, "|", "union"));
    case R::compat_sub_op:
      return error(RevsetParseErrorCause::not_infix_operator(text, "~", "difference"));
    default:
      return std::nullopt;
  }
}

// The operator's own error is tested before the operand's, and that order decides which of two
// errors is reported. The switch must cover each prefix rule of operator_info that is not refused;
// a rule added only to the table ends in invariant_failed.
Result build_prefix_node(const peg::Pair& op, Result operand) {
  if (auto e = compat_operator_error(op)) return *e;
  if (auto* e = std::get_if<RevsetParseError>(&operand)) return *e;
  auto& built = std::get<Built>(operand);
  UnaryOp unary;
  switch (revset_rule_of(op)) {
    case R::negate_op:
      unary = UnaryOp::Negate;
      break;
    case R::dag_range_pre_op:
      unary = UnaryOp::DagRangePre;
      break;
    case R::range_pre_op:
      unary = UnaryOp::RangePre;
      break;
    default:
      invariant_failed("unknown prefix operator");
  }
  // The span is computed in its own statement because the node is moved in the next one. A prefix
  // operator counts as nesting: chain_box does not step through it, so copying and destroying
  // recurse at this point.
  Span span = Span::covering(span_of(op), built.node.span);
  return make(Unary{unary, std::move(built.node)}, span, nesting_depth(built.depth));
}

Result build_postfix_node(Result operand, const peg::Pair& op) {
  if (auto e = compat_operator_error(op)) return *e;
  if (auto* e = std::get_if<RevsetParseError>(&operand)) return *e;
  auto& built = std::get<Built>(operand);
  UnaryOp unary;
  switch (revset_rule_of(op)) {
    case R::dag_range_post_op:
      unary = UnaryOp::DagRangePost;
      break;
    case R::range_post_op:
      unary = UnaryOp::RangePost;
      break;
    case R::parents_op:
      unary = UnaryOp::Parents;
      break;
    case R::children_op:
      unary = UnaryOp::Children;
      break;
    default:
      invariant_failed("unknown postfix operator");
  }
  Span span = Span::covering(built.node.span, span_of(op));
  // A postfix operator is a chain link with no other operand.
  return make(Unary{unary, std::move(built.node)}, span, built.depth);
}

// With two bad operands the left error wins, and a refused operator wins over both. In a^ + b the
// left side already holds the error for ^, yet the one reported is for +.
Result build_infix_node(Result lhs, const peg::Pair& op, Result rhs) {
  if (auto e = compat_operator_error(op)) return *e;
  if (auto* e = std::get_if<RevsetParseError>(&lhs)) return *e;
  if (auto* e = std::get_if<RevsetParseError>(&rhs)) return *e;
  auto& left = std::get<Built>(lhs);
  auto& right = std::get<Built>(rhs);
  Span span = Span::covering(left.node.span, right.node.span);
  auto rule = revset_rule_of(op);
  if (rule == R::union_op) {
    // Only the left side is merged. Parentheses leave no node behind, so (a | b) | c also becomes
    // one union of three, while a | (b | c) keeps the inner union as its second item.
    if (auto* un = std::get_if<UnionAll>(&left.node.kind)) {
      un->items.push_back(std::move(right.node));
      left.node.span = span;
      // The left depth already includes the union's own level, so only the new item is measured
      // one level down. For a | b | c the depth after c is the same as after b, however many plain
      // names follow.
      left.depth = checked_depth(std::max(left.depth, nesting_depth(right.depth)), span);
      return std::move(left);
    }
    std::size_t depth = nesting_depth(std::max(left.depth, right.depth));
    std::vector<ExpressionNode> items;
    items.push_back(std::move(left.node));
    items.push_back(std::move(right.node));
    return make(UnionAll{std::move(items)}, span, depth);
  }
  BinaryOp binary;
  switch (rule) {
    case R::intersection_op:
      binary = BinaryOp::Intersection;
      break;
    case R::difference_op:
      binary = BinaryOp::Difference;
      break;
    case R::dag_range_op:
      binary = BinaryOp::DagRange;
      break;
    case R::range_op:
      binary = BinaryOp::Range;
      break;
    default:
      invariant_failed("unknown infix operator");
  }
  // The two depths are passed separately because the left operand continues the chain, which is
  // walked by a loop, while the right one hangs off it and is reached by recursion.
  return make(Binary{binary, std::move(left.node), std::move(right.node)}, span,
              chain_link_depth(left.depth, right.depth));
}

Built build_expression(const peg::Pair& expression);

std::string decode_symbol(const peg::Pair& pair) {
  return decode_string_literal(pair, kLiteralRules);
}

// A primary's first child selects the node. What remains after the switch is a symbol, alone or
// followed by @ and perhaps a second symbol.
Built build_primary(const peg::Pair& pair) {
  Span span = span_of(pair);
  auto rule = revset_rule_of(pair);
  if (rule == R::dag_range_all_op) return make(DagRangeAll{}, span, 1);
  if (rule == R::range_all_op) return make(RangeAll{}, span, 1);
  QV_ASSERT(rule == R::primary, "operand is not a primary");
  QV_ASSERT(pair.child_count() >= 1, "primary without children");
  auto first = pair.child(0);
  switch (revset_rule_of(first)) {
    case R::expression: {
      Built inner = build_expression(first);
      // The node takes the span of the whole primary, so later errors cover the parentheses too
      // and an enclosing operator's span includes them.
      inner.node.span = span;
      return inner;
    }
    case R::function: {
      // Collects the deepest argument as a side effect of the callback below, since
      // build_function_call hands back only the nodes. It is read after that call has returned and
      // stays 0 for a call without arguments.
      std::size_t depth = 0;
      auto call = build_function_call<ExpressionNode>(
          first, kCallRules, [](const peg::Pair& p) { return p.text(); },
          [&](const peg::Pair& p) {
            Built arg = build_expression(p);
            depth = std::max(depth, arg.depth);
            return std::move(arg.node);
          },
          [](std::string_view name, std::string message, const Span& at) {
            return RevsetParseError::invalid_arguments(name, std::move(message), at);
          });
      return make(FunctionCall{std::move(call)}, span, nesting_depth(depth));
    }
    case R::string_pattern: {
      QV_ASSERT(first.child_count() == 3, "string pattern without kind, operator and value");
      auto value = first.child(2);
      // An identifier value stays a view into the parsed text, while a literal has to be decoded
      // and is therefore owned.
      ExpressionKind value_kind = revset_rule_of(value) == R::identifier
                                      ? ExpressionKind(Identifier{value.text()})
                                      : ExpressionKind(String{decode_symbol(value)});
      ExpressionNode value_node{std::move(value_kind), span_of(value)};
      // The depth is fixed at 2: the pattern and its value, which is always a leaf.
      return make(Pattern{first.child(0).text(), std::move(value_node)}, span, 2);
    }
    case R::at_op:
      return make(AtCurrentWorkspace{}, span, 1);
    default:
      break;
  }
  // A bare identifier and a quoted one stay distinct: a gives Identifier, "a" gives String. Before
  // an @ the difference is dropped, because both are decoded into an owned name.
  if (revset_rule_of(first) == R::identifier && pair.child_count() == 1) {
    return make(Identifier{first.text()}, span, 1);
  }
  std::string name = decode_symbol(first);
  if (pair.child_count() == 1) return make(String{std::move(name)}, span, 1);
  // The child count separates the last two forms: a@b has three children and gives RemoteSymbol,
  // a@ has two and gives AtWorkspace.
  QV_ASSERT(revset_rule_of(pair.child(1)) == R::at_op, "symbol followed by something else than @");
  if (pair.child_count() == 3) {
    return make(RemoteSymbol{std::move(name), decode_symbol(pair.child(2))}, span, 1);
  }
  QV_ASSERT(pair.child_count() == 2, "primary with too many children");
  return make(AtWorkspace{std::move(name)}, span, 1);
}

// Turning the exception into a value lets the fold continue, so that an operator further out can
// still replace the error. In f(x^) + y the argument's error is caught here, and the error for +
// is the one that leaves. Other exception types pass through.
Result operand_result(const peg::Pair& pair) {
  try {
    return build_primary(pair);
  } catch (const RevsetParseError& e) {
    return e;
  }
}

// Precedence climbing over the children of one `expression` pair.
class Fold {
 public:
  explicit Fold(std::vector<peg::Pair> items) : items_(std::move(items)) {}

  // Good for one call, since pos_ is not reset. The assertion holds because a limit of 0 stops at
  // no operator.
  Result run() {
    Result r = read_operand(0);
    QV_ASSERT(pos_ == items_.size(), "expression pairs left after the fold");
    return r;
  }

 private:
  std::optional<OperatorInfo> info_at(std::size_t i) const {
    if (i >= items_.size()) return std::nullopt;
    return operator_info(revset_rule_of(items_[i]));
  }

  // Prefix operators are applied innermost first without recursing once per operator, so a long
  // run of them cannot exhaust the stack.
  Result read_operand(int limit) {
    // Holds indexes of the prefix operators in reading order; the last one stands next to the
    // operand and is applied first.
    std::vector<std::size_t> prefixes;
    while (auto info = info_at(pos_)) {
      QV_ASSERT(info->position == Position::Prefix, "operator where an operand belongs");
      prefixes.push_back(pos_++);
    }
    QV_ASSERT(pos_ < items_.size(), "expression ends without an operand");
    Result r = operand_result(items_[pos_++]);
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      const auto& op = items_[*it];
      // Before a prefix operator is applied, the operand takes in the operators that bind tighter.
      // In ~a::b the limit is 2, so :: at level 4 joins a and b first and the whole range is
      // negated. In ~a & b the & at level 2 stops the loop, and the intersection is built around
      // the negation.
      r = apply_operators(std::move(r), operator_info(revset_rule_of(op))->level - 1);
      r = build_prefix_node(op, std::move(r));
    }
    return apply_operators(std::move(r), limit);
  }

  Result apply_operators(Result lhs, int limit) {
    while (auto info = info_at(pos_)) {
      // Stopping at an equal level makes infix operators associate to the left. In a ~ b ~ c the
      // right operand is read with limit 2, stops at the second ~ and yields just b; the outer
      // loop then applies the second ~ to the finished a ~ b. The operator stays unread for the
      // caller.
      if (info->level <= limit) break;
      QV_ASSERT(info->position != Position::Prefix, "prefix operator after an operand");
      const auto& op = items_[pos_++];
      if (info->position == Position::Postfix) {
        lhs = build_postfix_node(std::move(lhs), op);
      } else {
        // The right side is read even when lhs is already an error. This moves pos_ past it, so
        // looser operators behind it are still met.
        Result rhs = read_operand(info->level);
        lhs = build_infix_node(std::move(lhs), op, std::move(rhs));
      }
    }
    return lhs;
  }

  std::vector<peg::Pair> items_;
  // Index of the next unread item, shared by the mutually recursive calls; it only moves forward.
  std::size_t pos_ = 0;
};

Built build_expression(const peg::Pair& expression) {
  QV_ASSERT(revset_rule_of(expression) == R::expression, "not an expression pair");
  Result r = Fold(expression.children()).run();
  if (auto* e = std::get_if<RevsetParseError>(&r)) throw *e;
  return std::move(std::get<Built>(r));
}

peg::ParseTree run_grammar(R rule, std::string_view text) {
  auto result = parse_revset_grammar(rule, text);
  if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
    throw RevsetParseError::from_grammar_failure(text, *failure);
  }
  return std::move(std::get<peg::ParseTree>(result));
}

// Debug forms.
std::string_view unary_name(UnaryOp op) {
  // Indexed by the enumerator's value, so the order must match UnaryOp exactly.
  static constexpr std::string_view kNames[] = {
      "Negate", "DagRangePre", "DagRangePost", "RangePre", "RangePost", "Parents", "Children"};
  return kNames[static_cast<int>(op)];
}
std::string_view binary_name(BinaryOp op) {
  // Must keep the order of BinaryOp.
  static constexpr std::string_view kNames[] = {"Intersection", "Difference", "DagRange", "Range"};
  return kNames[static_cast<int>(op)];
}

}  // namespace

revset::ExpressionNode parse_revset_program(std::string_view text) {
  auto tree = run_grammar(R::program, text);
  auto top = tree.top_level();
  QV_ASSERT(!top.empty(), "program without expression");
  return build_expression(top[0]).node;
}

std::string parse_symbol_text(std::string_view text) {
  auto tree = run_grammar(R::symbol_name, text);
  auto first = tree.top_level().at(0);
  std::string name = decode_symbol(first);
  // Tested after decoding, because a quoted empty literal has text but no content.
  if (name.empty()) {
    throw RevsetParseError::expression("Expected non-empty string", span_of(first));
  }
  return name;
}

AliasDeclaration parse_revset_alias_declaration(std::string_view text) {
  auto tree = run_grammar(R::alias_declaration, text);
  auto first = tree.top_level().at(0);
  if (revset_rule_of(first) == R::strict_identifier) {
    return AliasDeclaration{AliasDeclaration::Kind::Symbol, std::string(first.text()), {}};
  }
  QV_ASSERT(revset_rule_of(first) == R::function_alias_declaration && first.child_count() == 2,
            "alias declaration of unexpected shape");
  auto params_pair = first.child(1);
  std::vector<std::string> params;
  for (const auto& p : params_pair.children()) params.emplace_back(p.text());
  // Sorting a copy brings equal names together while params keeps the declared order. For f(a, b,
  // a) the copy is a, a, b, and the error marks the whole parameter list.
  auto sorted = params;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw RevsetParseError::with_span(RevsetParseErrorCause::redefined_function_parameter(),
                                      span_of(params_pair));
  }
  return AliasDeclaration{AliasDeclaration::Kind::Function, std::string(first.child(0).text()),
                          std::move(params)};
}

std::string debug_string(const revset::ExpressionNode& root) {
  // The callback writes one node and passes each child to out.node instead of calling itself.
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
    } else if (auto* v = std::get_if<RemoteSymbol>(&k)) {
      out.text("RemoteSymbol(" + debug_text(v->name) + ", " + debug_text(v->remote) + ")");
    } else if (auto* v = std::get_if<AtWorkspace>(&k)) {
      out.text("AtWorkspace(" + debug_text(v->name) + ")");
    } else if (std::holds_alternative<AtCurrentWorkspace>(k)) {
      out.text("AtCurrentWorkspace");
    } else if (std::holds_alternative<DagRangeAll>(k)) {
      out.text("DagRangeAll");
    } else if (std::holds_alternative<RangeAll>(k)) {
      out.text("RangeAll");
    } else if (auto* v = std::get_if<Unary>(&k)) {
      out.text("Unary(" + std::string(unary_name(v->op)) + ", ");
      out.node(*v->operand);
      out.text(")");
    } else if (auto* v = std::get_if<Binary>(&k)) {
      out.text("Binary(" + std::string(binary_name(v->op)) + ", ");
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
    } else if (auto* v = std::get_if<FunctionCall>(&k)) {
      const auto& call = *v->call;
      out.text("FunctionCall(" + std::string(call.name));
      for (const auto& a : call.args) {
        out.text(", ");
        out.node(a);
      }
      // Keyword arguments follow the positional ones as name=value.
      for (const auto& a : call.keyword_args) {
        out.text(", " + std::string(a.name) + "=");
        out.node(a.value);
      }
      out.text(")");
    } else {
      // Takes whatever the branches above did not match. A new alternative of ExpressionKind
      // without its own branch would make std::get throw here.
      const auto& e = std::get<AliasExpanded>(k);
      out.text("AliasExpanded(" + debug_text(e.origin.to_string()) + ", ");
      out.node(*e.subtree);
      out.text(")");
    }
  });
}

namespace revset {

// A new postfix operator must be listed here, or chain_box will not treat it as a link.
bool is_postfix(UnaryOp op) {
  return op == UnaryOp::DagRangePost || op == UnaryOp::RangePost || op == UnaryOp::Parents ||
         op == UnaryOp::Children;
}

namespace {

// Copying, destroying and chain_operand share this one definition of a link. It returns the Box
// and not the node, so a caller can change what the box holds.
Box<ExpressionNode>* chain_box(ExpressionNode& node) {
  if (auto* b = std::get_if<Binary>(&node.kind)) return &b->lhs;
  if (auto* u = std::get_if<Unary>(&node.kind); u && is_postfix(u->op)) return &u->operand;
  return nullptr;
}

}  // namespace

ExpressionNode* chain_operand(ExpressionNode& node) {
  Box<ExpressionNode>* box = chain_box(node);
  return box ? &**box : nullptr;
}

const ExpressionNode* chain_operand(const ExpressionNode& node) {
  // The cast is sound because chain_box only looks up the member, and the result becomes const
  // again on return.
  return chain_operand(const_cast<ExpressionNode&>(node));
}

const ExpressionNode& chain_first_operand(const ExpressionNode& top,
                                          std::vector<const ExpressionNode*>& links) {
  // For (a & b)- the links are the parents node and then the intersection, and the result is a.
  // New links are appended without clearing the vector, and they point into the tree, so they last
  // only as long as it stays unchanged.
  const ExpressionNode* first = &top;
  while (const ExpressionNode* next = chain_operand(*first)) {
    links.push_back(first);
    first = next;
  }
  return *first;
}

// The node starts as a RangeAll placeholder. The lambda copies a link with its operator and right
// operand but puts another placeholder where the first operand belongs; copying that operand
// directly would call this constructor again for each link.
ExpressionNode::ExpressionNode(const ExpressionNode& other) : kind(RangeAll{}), span(other.span) {
  copy_along_chain(*this, other, chain_box, [](const ExpressionNode& link) -> ExpressionKind {
    if (auto* b = std::get_if<Binary>(&link.kind)) {
      return Binary{b->op, ExpressionNode(RangeAll{}, b->lhs->span), *b->rhs};
    }
    // Relies on receiving chain links only: what is not a Binary must be a Unary, otherwise
    // std::get throws.
    const auto& u = std::get<Unary>(link.kind);
    return Unary{u.op, ExpressionNode(RangeAll{}, u.operand->span)};
  });
}

ExpressionNode& ExpressionNode::operator=(const ExpressionNode& other) {
  // The full copy is made before the old tree is released. If copying throws, this node is
  // unchanged, and other may even be a part of this node's own tree.
  if (this != &other) *this = ExpressionNode(other);
  return *this;
}

// Operands off the chain, such as right operands, union items and call arguments, are still
// destroyed by recursion.
ExpressionNode::~ExpressionNode() { drop_along_chain(*this, chain_box); }

}  // namespace revset

}  // namespace qv
