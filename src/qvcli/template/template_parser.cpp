/*
 * Turns a template text into a syntax tree, or an alias declaration into its name and parameters,
 * by running the grammar first and then converting the pairs it yields. A grammar failure is
 * thrown before any node is built, so the builders assert the pair shapes they rely on. They
 * descend from concatenation through operators and method calls to primaries, and come back to the
 * top for parentheses, arguments and lambda bodies. The depth of each subtree travels up beside
 * its node, and the shared node factory checks it against the limit. The remaining code writes
 * trees in debug form and walks long operator chains with loops when they are copied or destroyed.
 */
#include "qvcli/template/template_parser.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/expr/tree_debug.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/string_literal.h"

namespace qv::cli {

namespace {

using namespace template_ast;
using R = TemplateRule;

constexpr peg::RuleId id(R r) { return static_cast<peg::RuleId>(r); }

constexpr StringLiteralRules kParserLiteralRules = string_literal_rules<R>();

const FunctionCallRules kCallRules{id(R::identifier), id(R::function_arguments),
                                   id(R::keyword_argument)};

// How tightly an infix operator binds: 1 (||) to 6 (* / %).
int infix_level(InfixOp op) {
  switch (op) {
    case InfixOp::LogicalOr:
      return 1;
    case InfixOp::LogicalAnd:
      return 2;
    case InfixOp::Eq:
    case InfixOp::Ne:
      return 3;
    case InfixOp::Ge:
    case InfixOp::Gt:
    case InfixOp::Le:
    case InfixOp::Lt:
      return 4;
    case InfixOp::Add:
    case InfixOp::Sub:
      return 5;
    case InfixOp::Mul:
    case InfixOp::Div:
    case InfixOp::Rem:
      return 6;
  }
  // Reached only by a value outside the enum. Level 0 is not above any limit that Fold::climb
  // uses, so the fold would stop there and the assertion in Fold::run would fail.
  return 0;
}

// The infix operator of an operator pair; the operator rules lie in the order of InfixOp.
std::optional<InfixOp> infix_op_of(const peg::Pair& pair) {
  auto rule = pair.rule();
  // The subtraction works only while the operator rules are contiguous and in enum order:
  // logical_or_op gives 0, LogicalOr, and rem_op gives 12, Rem. A rule inserted between them needs
  // its InfixOp at the same place, and also its level and its debug name.
  if (rule < id(R::logical_or_op) || rule > id(R::rem_op)) return std::nullopt;
  return InfixOp(rule - id(R::logical_or_op));
}

bool is_prefix_op(const peg::Pair& pair) {
  auto rule = template_rule_of(pair);
  return rule == R::logical_not_op || rule == R::negate_op;
}

// A built node and the depth of its tree (expression_depth.h).
struct Built {
  // Carrying the depth along spares each parent a walk over the whole subtree to find it.
  ExpressionNode node;
  std::size_t depth;
};

Span span_of(const peg::Pair& pair) { return pair_span(pair); }

// Nodes are built through here so that the limit applies while the tree grows, not after it is
// finished. The error is placed at the span of the node that goes too deep.
Built make(ExpressionKind kind, Span span, std::size_t depth) {
  checked_expression_depth(depth, [&] {
    return TemplateParseError::expression(nested_too_deeply_message(kMaxExpressionDepth), span);
  });
  return Built{ExpressionNode{std::move(kind), span}, depth};
}

ExpressionKind parse_identifier_or_literal(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::identifier, "not an identifier pair");
  // The grammar yields true and false as plain identifiers, so they become Booleans here. The
  // whole text is compared, which leaves a longer word such as trueish an Identifier.
  if (pair.text() == "true") return Boolean{true};
  if (pair.text() == "false") return Boolean{false};
  return Identifier{pair.text()};
}

// For places where a name is declared. It reuses the literal check, so true and false arrive as
// Boolean and are rejected with the span of that one word.
std::string_view parse_identifier_name(const peg::Pair& pair) {
  ExpressionKind kind = parse_identifier_or_literal(pair);
  if (auto* name = std::get_if<Identifier>(&kind)) return name->name;
  throw TemplateParseError::expression("Expected identifier", span_of(pair));
}

std::vector<std::string_view> parse_formal_parameters(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::formal_parameters, "not a formal_parameters pair");
  std::vector<std::string_view> names;
  for (const auto& child : pair.children()) names.push_back(parse_identifier_name(child));
  // Sorting a copy puts equal names side by side and leaves the returned names in declared order,
  // which callers need to match arguments to parameters. For x, y, x the copy becomes x, x, y and
  // the neighbours match. The error covers the whole list, not the repeated name.
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw TemplateParseError::with_span(TemplateParseErrorKind::redefined_function_parameter(),
                                        span_of(pair));
  }
  return names;
}

// Declared early because arguments, parentheses and lambda bodies lead back to it.
Built build_template(const peg::Pair& pair);

Built build_prefix_op_node(const peg::Pair& op, Built operand) {
  PrefixOp prefix;
  switch (template_rule_of(op)) {
    case R::logical_not_op:
      prefix = PrefixOp::LogicalNot;
      break;
    case R::negate_op:
      prefix = PrefixOp::Negate;
      break;
    default:
      invariant_failed("unexpected prefix operator rule " +
                       std::string(template_rule_name(template_rule_of(op))));
  }
  // Runs from the operator to the end of its operand, and is taken before the operand is moved
  // into the new node.
  Span span = Span::covering(span_of(op), operand.node.span);
  return make(Unary{prefix, std::move(operand.node)}, span, nesting_depth(operand.depth));
}

Built build_infix_op_node(Built lhs, InfixOp op, Built rhs) {
  Span span = Span::covering(lhs.node.span, rhs.node.span);
  // A chain link does not count its left operand as one more nesting level, so a sum of thousands
  // of terms stays within the limit. The right operand does count as nested.
  std::size_t depth = chain_link_depth(lhs.depth, rhs.depth);
  return make(Binary{op, std::move(lhs.node), std::move(rhs.node)}, span, depth);
}

// The call of a `function` pair and the deepest of its arguments.
std::pair<FunctionCallNode<ExpressionNode>, std::size_t> build_function(const peg::Pair& pair) {
  // Stays 0 for a call without arguments; otherwise the argument callback raises it to the deepest
  // argument.
  std::size_t depth = 0;
  auto call = build_function_call<ExpressionNode>(
      pair, kCallRules, [](const peg::Pair& p) { return p.text(); },
      [&](const peg::Pair& p) {
        Built arg = build_template(p);
        depth = std::max(depth, arg.depth);
        // The move is needed: returning a member of a local does not move implicitly, and the
        // whole argument tree would be copied.
        return std::move(arg.node);
      },
      [](std::string_view name, std::string message, const Span& at) {
        return TemplateParseError::invalid_arguments(name, std::move(message), at);
      });
  return {std::move(call), depth};
}

Built build_integer(const peg::Pair& pair) {
  std::string_view digits = pair.text();
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both checks matter: ec reports a value beyond 64 bits, end reports characters left over. A
  // minus sign is a separate operator, so 9223372036854775808 fails even behind one, because the
  // digits are read before the negation is applied.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    throw TemplateParseError::expression("Invalid integer literal", span_of(pair));
  }
  return make(Integer{value}, span_of(pair), 1);
}

Built build_primary(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::primary && pair.child_count() == 1,
            "primary without its one child");
  Span span = span_of(pair);
  auto inner = pair.child(0);
  switch (template_rule_of(inner)) {
    case R::template_: {
      Built built = build_template(inner);
      // Widens the span to the parentheses, so that errors and enclosing operators cover them. No
      // node is added, so parentheses cost no tree depth.
      built.node.span = span;
      return built;
    }
    case R::function: {
      auto [call, depth] = build_function(inner);
      return make(FunctionCall{std::move(call)}, span, nesting_depth(depth));
    }
    case R::lambda: {
      QV_ASSERT(inner.child_count() == 2, "lambda without parameters and body");
      auto params_pair = inner.child(0);
      std::vector<std::string_view> params = parse_formal_parameters(params_pair);
      Built body = build_template(inner.child(1));
      // Ends at the body's own end, not at the end of the pair, which may take in trailing blanks.
      // In f(|x, y| x ++ y ) the span stops after the last y.
      Span lambda_span{inner.input(), inner.start(), body.node.span.end};
      return make(Lambda{std::move(params), span_of(params_pair), std::move(body.node)},
                  lambda_span, nesting_depth(body.depth));
    }
    case R::string_pattern: {
      QV_ASSERT(inner.child_count() == 3, "string pattern without kind, operator and value");
      auto value = inner.child(2);
      // An identifier value is taken as it stands, without the Boolean check, so glob:true holds
      // the Identifier true.
      ExpressionKind value_kind =
          template_rule_of(value) == R::identifier
              ? ExpressionKind(Identifier{value.text()})
              : ExpressionKind(String{decode_string_literal(value, kParserLiteralRules)});
      ExpressionNode value_node{std::move(value_kind), span_of(value)};
      // The depth is fixed at 2, the pattern and its single leaf value.
      return make(Pattern{inner.child(0).text(), std::move(value_node)}, span, 2);
    }
    case R::identifier:
      return make(parse_identifier_or_literal(inner), span, 1);
    case R::string_literal:
    case R::raw_string_literal:
      return make(String{decode_string_literal(inner, kParserLiteralRules)}, span, 1);
    case R::integer_literal:
      return build_integer(inner);
    default:
      invariant_failed("unexpected primary rule " +
                       std::string(template_rule_name(template_rule_of(inner))));
  }
}

// Folds the calls after the primary from left to right, each taking everything before it as its
// object: x.f().g() becomes g called on the result of f called on x. Every link's span starts at
// the first object.
Built build_term(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::term && pair.child_count() >= 1, "not a term pair");
  Built object = build_primary(pair.child(0));
  for (std::size_t i = 1; i < pair.child_count(); ++i) {
    auto function = pair.child(i);
    auto [call, depth] = build_function(function);
    Span span = Span::covering(object.node.span, span_of(function));
    std::size_t link_depth = chain_link_depth(object.depth, depth);
    object = make(MethodCall{std::move(object.node), std::move(call)}, span, link_depth);
  }
  return object;
}

// Precedence climbing over the children of one `expression` pair: prefix operators, a term, then
// for each further operand an infix operator, its prefix operators and its term.
class Fold {
 public:
  explicit Fold(std::vector<peg::Pair> items) : items_(std::move(items)) {}

  Built run() {
    // The lowest operator level is 1, so a limit of 0 lets every operator in.
    Built built = climb(0);
    QV_ASSERT(pos_ == items_.size(), "expression pairs left after the fold");
    return built;
  }

 private:
  // An operand with the operators that bind more tightly than `limit` after it.
  Built climb(int limit) {
    Built lhs = read_operand();
    while (pos_ < items_.size()) {
      auto op = infix_op_of(items_[pos_]);
      QV_ASSERT(op.has_value(), "operand where an infix operator belongs");
      int level = infix_level(*op);
      // Stopping at an equal level makes operators associate to the left. In a - b - c the right
      // operand is read with limit 5, the second minus has level 5 and stops it, so a - b is built
      // first. In a + b * c the level 6 of * passes limit 5, so b * c becomes the right operand.
      if (level <= limit) break;
      ++pos_;
      // The limit rises with each recursive call and ends at 6, so one expression needs at most
      // seven nested climbs, however long it is.
      Built rhs = climb(level);
      lhs = build_infix_op_node(std::move(lhs), *op, std::move(rhs));
    }
    return lhs;
  }

  // Prefix operators bind more tightly than every infix operator; they are applied innermost
  // first with a loop, so a long run of them cannot exhaust the stack.
  Built read_operand() {
    std::size_t first_prefix = pos_;
    while (pos_ < items_.size() && is_prefix_op(items_[pos_])) ++pos_;
    QV_ASSERT(pos_ < items_.size(), "expression ends without an operand");
    // Index of the term itself; the prefix operators lie from first_prefix up to just before it.
    // The loop runs backwards, so in !-x the minus is applied first and the ! wraps it.
    std::size_t last_prefix = pos_;
    Built operand = build_term(items_[pos_++]);
    for (std::size_t i = last_prefix; i > first_prefix; --i) {
      operand = build_prefix_op_node(items_[i - 1], std::move(operand));
    }
    return operand;
  }

  std::vector<peg::Pair> items_;
  // Next unread item. The nested climbs share it and it only moves forward, so each item is
  // consumed once.
  std::size_t pos_ = 0;
};

Built build_expression(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::expression, "not an expression pair");
  return Fold(pair.children()).run();
}

Built build_template(const peg::Pair& pair) {
  QV_ASSERT(template_rule_of(pair) == R::template_ && pair.child_count() >= 1,
            "not a template pair");
  // A single expression is returned bare, which is why a parsed Concat has either no items or at
  // least two.
  if (pair.child_count() == 1) return build_expression(pair.child(0));
  std::vector<ExpressionNode> items;
  std::size_t depth = 0;
  // Expressions sit at even positions with the ++ pairs between them, hence the step of two.
  for (std::size_t i = 0; i < pair.child_count(); i += 2) {
    if (i > 0) {
      QV_ASSERT(template_rule_of(pair.child(i - 1)) == R::concat_op, "concatenation without ++");
    }
    Built item = build_expression(pair.child(i));
    depth = std::max(depth, item.depth);
    items.push_back(std::move(item.node));
  }
  Span span = Span::covering(items.front().span, items.back().span);
  return make(Concat{std::move(items)}, span, nesting_depth(depth));
}

peg::ParseTree run_grammar(R rule, std::string_view text) {
  auto result = parse_template_grammar(rule, text);
  if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
    throw TemplateParseError::from_grammar_failure(text, *failure);
  }
  // std::get returns a reference into the variant, so without the move the parse tree would be
  // copied.
  return std::move(std::get<peg::ParseTree>(result));
}

// Copies the borrowed names, so that an alias declaration does not depend on the text it was
// parsed from.
std::vector<std::string> owned(const std::vector<std::string_view>& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

std::string_view prefix_op_name(PrefixOp op) {
  return op == PrefixOp::LogicalNot ? "LogicalNot" : "Negate";
}

std::string_view infix_op_name(InfixOp op) {
  // Indexed by the enum's value, so the names must keep the order of InfixOp.
  static constexpr std::string_view kNames[] = {"LogicalOr", "LogicalAnd", "Eq", "Ne",  "Ge",
                                                "Gt",        "Le",         "Lt", "Add", "Sub",
                                                "Mul",       "Div",        "Rem"};
  return kNames[static_cast<int>(op)];
}

}  // namespace

template_ast::ExpressionNode parse_template_program(std::string_view text) {
  auto tree = run_grammar(R::program, text);
  auto top = tree.top_level();
  QV_ASSERT(!top.empty(), "program without end of input");
  if (template_rule_of(top[0]) == R::template_) return build_template(top[0]).node;
  // A blank text has no template pair, so the empty Concat spans the whole text, blanks included.
  return ExpressionNode(Concat{}, Span{text, 0, text.size()});
}

// The name is checked before the parameters, so for true(a, a) the reserved word is reported and
// not the repeated parameter.
AliasDeclaration parse_template_alias_declaration(std::string_view text) {
  auto tree = run_grammar(R::alias_declaration, text);
  auto first = tree.top_level().at(0);
  switch (template_rule_of(first)) {
    case R::identifier:
      return AliasDeclaration{
          AliasDeclaration::Kind::Symbol, std::string(parse_identifier_name(first)), {}};
    case R::function_alias_declaration: {
      QV_ASSERT(first.child_count() == 2, "alias declaration without name and parameters");
      std::string name(parse_identifier_name(first.child(0)));
      auto params = owned(parse_formal_parameters(first.child(1)));
      return AliasDeclaration{AliasDeclaration::Kind::Function, std::move(name), std::move(params)};
    }
    default:
      invariant_failed("unexpected alias declaration rule " +
                       std::string(template_rule_name(template_rule_of(first))));
  }
}

std::string debug_string(const template_ast::ExpressionNode& root) {
  auto call_form = [](const FunctionCallNode<ExpressionNode>& call, auto& out) {
    out.text(std::string(call.name) + "(");
    bool first = true;
    // The flag is shared by both loops, so a comma also separates the last positional argument
    // from the first keyword argument, as in f(a, k=1).
    auto comma = [&] {
      if (!first) out.text(", ");
      first = false;
    };
    for (const auto& a : call.args) {
      comma();
      out.node(a);
    }
    for (const auto& a : call.keyword_args) {
      comma();
      out.text(std::string(a.name) + "=");
      out.node(a.value);
    }
    out.text(")");
  };
  return write_tree_debug<ExpressionNode>(root, [&](const ExpressionNode& node, auto& out) {
    const auto& k = node.kind;
    if (auto* v = std::get_if<Identifier>(&k)) {
      out.text("Identifier(" + debug_text(v->name) + ")");
    } else if (auto* v = std::get_if<Boolean>(&k)) {
      out.text(v->value ? "Boolean(true)" : "Boolean(false)");
    } else if (auto* v = std::get_if<Integer>(&k)) {
      out.text("Integer(" + std::to_string(v->value) + ")");
    } else if (auto* v = std::get_if<String>(&k)) {
      out.text("String(" + debug_text(v->value) + ")");
    } else if (auto* v = std::get_if<Pattern>(&k)) {
      out.text("Pattern(" + debug_text(v->kind) + ", ");
      out.node(*v->value);
      out.text(")");
    } else if (auto* v = std::get_if<Unary>(&k)) {
      out.text("Unary(" + std::string(prefix_op_name(v->op)) + ", ");
      out.node(*v->operand);
      out.text(")");
    } else if (auto* v = std::get_if<Binary>(&k)) {
      out.text("Binary(" + std::string(infix_op_name(v->op)) + ", ");
      out.node(*v->lhs);
      out.text(", ");
      out.node(*v->rhs);
      out.text(")");
    } else if (auto* v = std::get_if<Concat>(&k)) {
      out.text("Concat(");
      for (std::size_t i = 0; i < v->items.size(); ++i) {
        if (i > 0) out.text(", ");
        out.node(v->items[i]);
      }
      out.text(")");
    } else if (auto* v = std::get_if<FunctionCall>(&k)) {
      out.text("FunctionCall(");
      call_form(*v->call, out);
      out.text(")");
    } else if (auto* v = std::get_if<MethodCall>(&k)) {
      out.text("MethodCall(");
      out.node(*v->object);
      out.text(", ");
      call_form(*v->function, out);
      out.text(")");
    } else if (auto* v = std::get_if<Lambda>(&k)) {
      out.text("Lambda(|");
      for (std::size_t i = 0; i < v->params.size(); ++i) {
        if (i > 0) out.text(", ");
        out.text(std::string(v->params[i]));
      }
      out.text("| ");
      out.node(*v->body);
      out.text(")");
    } else {
      // Takes whatever kind is left over. A new kind added to the variant without its own branch
      // above would make std::get throw here.
      const auto& e = std::get<AliasExpanded>(k);
      out.text("AliasExpanded(" + debug_text(e.origin.to_string()) + ", ");
      out.node(*e.subtree);
      out.text(")");
    }
  });
}

namespace template_ast {

namespace {

// Returns the box that holds the first operand, so that the chain helpers can reach the slot
// itself and not just the node in it. The kinds named here must match those the copy constructor
// rebuilds.
Box<ExpressionNode>* chain_box(ExpressionNode& node) {
  if (auto* b = std::get_if<Binary>(&node.kind)) return &b->lhs;
  if (auto* m = std::get_if<MethodCall>(&node.kind)) return &m->object;
  return nullptr;
}

}  // namespace

ExpressionNode* chain_operand(ExpressionNode& node) {
  Box<ExpressionNode>* box = chain_box(node);
  return box ? &**box : nullptr;
}

const ExpressionNode* chain_operand(const ExpressionNode& node) {
  // The cast is harmless: the lookup changes nothing, and the result is handed out as const again.
  return chain_operand(const_cast<ExpressionNode&>(node));
}

// A memberwise copy would recurse once per link of a chain. Here each link is rebuilt with a
// Boolean placeholder, carrying the right span, as its first operand, and the walk along the chain
// puts the real operand in its place. Right operands and call arguments are still copied
// recursively, which the nesting limit keeps shallow.
ExpressionNode::ExpressionNode(const ExpressionNode& other)
    : kind(Boolean{false}), span(other.span) {
  copy_along_chain(*this, other, chain_box, [](const ExpressionNode& link) -> ExpressionKind {
    if (auto* b = std::get_if<Binary>(&link.kind)) {
      return Binary{b->op, ExpressionNode(Boolean{false}, b->lhs->span), *b->rhs};
    }
    const auto& m = std::get<MethodCall>(link.kind);
    return MethodCall{ExpressionNode(Boolean{false}, m.object->span), *m.function};
  });
}

ExpressionNode& ExpressionNode::operator=(const ExpressionNode& other) {
  // The copy is finished before the old tree is given up. A failing copy therefore leaves this
  // node unchanged, and a node may be assigned one of its own subtrees.
  if (this != &other) *this = ExpressionNode(other);
  return *this;
}

// The implicit destruction of nested boxes would recurse once per chain link and could exhaust the
// stack on a long sum.
ExpressionNode::~ExpressionNode() { drop_along_chain(*this, chain_box); }

}  // namespace template_ast

}  // namespace qv::cli
