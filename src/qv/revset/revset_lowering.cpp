/*
 * Turns revision-set text into a tree of UserRevsetNode. parse_revset_text parses the text,
 * expands aliases and local names, and passes the result to lower_node, which recurses through
 * lower_inner for each nested operand. Chains of operators are handled in a loop, and function
 * calls go to a handler found by name in a table. Errors are thrown as RevsetParseError, and an
 * unknown function gains suggestions from the alias names on its way out.
 */
#include "qv/revset/revset_lowering.h"

#include <algorithm>
#include <iterator>

#include "qv/core/error.h"
#include "qv/revset/revset_functions.h"
#include "qv/revset/similar_names.h"

namespace qv {

namespace {

using namespace revset;
using Node = UserRevsetNode;
using Ptr = UserRevsetNodePtr;
using State = UserRevsetState;

// Names are not looked up during lowering; they are only wrapped in a CommitRef node.
Ptr symbol_ref_node(RevsetSymbolRef::Kind symbol) {
  return new_revset_node<State>(Node::CommitRef{RevsetSymbolRef{std::move(symbol)}});
}

// Handles the unary operators that remain once lower_inner has sent chains away, so a postfix
// operator here means that chain_operand failed to recognise it. "..x" has no left operand, so the
// root takes its place.
Ptr apply_prefix(UnaryOp op, Ptr x) {
  switch (op) {
    case UnaryOp::Negate:
      return new_not_in_node(std::move(x));
    case UnaryOp::DagRangePre:
      return new_ancestors_node(std::move(x));
    case UnaryOp::RangePre:
      return new_range_node(new_root_node<State>(), std::move(x));
    default:
      invariant_failed("postfix operator lowered as a prefix one");
  }
}

Ptr apply_postfix(UnaryOp op, Ptr x) {
  switch (op) {
    case UnaryOp::DagRangePost:
      return new_descendants_node(std::move(x));
    // "x.." has no upper end to build a range node from, so it is expressed as everything outside
    // the ancestors of x.
    case UnaryOp::RangePost:
      return new_not_in_node(new_ancestors_node(std::move(x)));
    case UnaryOp::Parents:
      return new_parents_node(std::move(x));
    case UnaryOp::Children:
      return new_children_node(std::move(x));
    default:
      invariant_failed("prefix operator lowered as a postfix one");
  }
}

Ptr apply_infix(BinaryOp op, Ptr x, Ptr y) {
  switch (op) {
    case BinaryOp::Intersection:
      return new_intersection_node(std::move(x), std::move(y));
    case BinaryOp::Difference:
      return new_difference_node(std::move(x), std::move(y));
    case BinaryOp::DagRange:
      return new_dag_range_node(std::move(x), std::move(y));
    case BinaryOp::Range:
      return new_range_node(std::move(x), std::move(y));
  }
  // The switch has no default and no union case: unions arrive as UnionAll and are built in
  // lower_inner. Only a value outside the listed operators gets here.
  invariant_failed("unknown infix operator");
}

// An operator chain (a & b ~ c ..., x- - -), link by link from its first operand, so that its
// length never becomes recursion depth.
Ptr lower_chain(ParseWarnings& warnings, const ExpressionNode& top,
                const RevsetLoweringContext& context) {
  // Filled from the outermost link inwards, hence the reverse loop below. For "a & b ~ c" it holds
  // the difference, then the intersection; the first operand is a, and the loop builds a & b
  // before subtracting c.
  std::vector<const ExpressionNode*> links;
  Ptr result = lower_node(warnings, chain_first_operand(top, links), context);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const ExpressionNode& link = **it;
    if (auto* b = std::get_if<Binary>(&link.kind)) {
      // Right-hand sides go through lower_node and may recurse, but only as deep as they are
      // nested themselves. Lowering them in this order also adds warnings from left to right.
      Ptr rhs = lower_node(warnings, *b->rhs, context);
      result = apply_infix(b->op, std::move(result), std::move(rhs));
    } else {
      result = apply_postfix(std::get<Unary>(link.kind).op, std::move(result));
    }
  }
  return result;
}

Ptr lower_inner(ParseWarnings& warnings, const ExpressionNode& node,
                const RevsetLoweringContext& context) {
  // Must stay the first test: the Unary branch further down assumes that postfix operators have
  // already been taken out here.
  if (chain_operand(node)) return lower_chain(warnings, node, context);
  const auto& k = node.kind;
  if (auto* v = std::get_if<Identifier>(&k)) {
    return symbol_ref_node(RevsetSymbolRef::Symbol{std::string(v->name)});
  }
  if (auto* v = std::get_if<String>(&k)) return symbol_ref_node(RevsetSymbolRef::Symbol{v->value});
  // The grammar reads "x:y" as a pattern before it considers a range, so a pattern used as a
  // revision is only caught at this point. The error suggests "::", the likely intention.
  if (std::holds_alternative<Pattern>(k)) {
    throw RevsetParseError::with_span(
        RevsetParseErrorCause::not_infix_operator(":", "::", "DAG range"), node.span);
  }
  if (auto* v = std::get_if<RemoteSymbol>(&k)) {
    return symbol_ref_node(RevsetSymbolRef::RemoteSymbol{
        RemoteRefSymbolBuf{RefNameBuf(v->name), RemoteNameBuf(v->remote)}});
  }
  if (auto* v = std::get_if<AtWorkspace>(&k)) {
    return symbol_ref_node(RevsetSymbolRef::WorkingCopy{WorkspaceNameBuf(v->name)});
  }
  // A bare "@" depends on the caller's workspace and is an error without one, whereas "name@"
  // above carries its own name and needs no workspace.
  if (std::holds_alternative<AtCurrentWorkspace>(k)) {
    if (!context.workspace) {
      throw RevsetParseError::with_span(RevsetParseErrorCause::working_copy_without_workspace(),
                                        node.span);
    }
    return symbol_ref_node(RevsetSymbolRef::WorkingCopy{context.workspace->current_workspace});
  }
  if (std::holds_alternative<DagRangeAll>(k)) return new_revset_node<State>(Node::All{});
  if (std::holds_alternative<RangeAll>(k)) return new_not_in_node(new_root_node<State>());
  if (auto* v = std::get_if<Unary>(&k)) {
    return apply_prefix(v->op, lower_node(warnings, *v->operand, context));
  }
  // The operands sit side by side in one list, so a long union adds no recursion depth here.
  if (auto* v = std::get_if<UnionAll>(&k)) {
    std::vector<Ptr> items;
    items.reserve(v->items.size());
    for (const auto& item : v->items) items.push_back(lower_node(warnings, item, context));
    return new_balanced_union(items);
  }
  if (auto* v = std::get_if<FunctionCall>(&k)) return lower_call(warnings, *v->call, context);
  // Alias markers have to be consumed by the check in lower_node, so nested nodes must be lowered
  // through lower_node and never by calling lower_inner directly.
  invariant_failed("alias marker reached the lowering of a node");
}

const std::map<std::string, BuiltinFunction, std::less<>>& function_table_of(
    const RevsetLoweringContext& context) {
  // A registry's table replaces the built-in one for this lookup; the two are not combined.
  return context.registry ? context.registry->function_table : builtin_revset_functions();
}

const RevsetAliasDefinitions& no_aliases() {
  static const RevsetAliasDefinitions table;
  return table;
}

}  // namespace

void register_function(ExtensionRegistry& registry, std::string name, BuiltinFunction function) {
  // emplace keeps an existing entry, so a second registration under the same name is treated as a
  // broken invariant and not as an override. The name is copied in, which leaves it usable for the
  // message.
  auto [it, inserted] = registry.function_table.emplace(name, function);
  if (!inserted) invariant_failed("Conflict registering revset function '" + name + "'");
}

void register_symbol_resolver(ExtensionRegistry& registry,
                              std::shared_ptr<const ResolverProvider> provider) {
  registry.extra_resolvers.push_back(std::move(provider));
}

UserRevsetNodePtr lower_node(ParseWarnings& warnings, const ExpressionNode& node,
                             const RevsetLoweringContext& context) {
  // The callback works on the node and warnings it is handed, not on the outer ones, because the
  // check decides which node is lowered and where its warnings go.
  return check_revset_through_aliases(
      node, warnings, [&](const ExpressionNode& inner, ParseWarnings& inner_warnings) {
        return lower_inner(inner_warnings, inner, context);
      });
}

UserRevsetNodePtr lower_call(ParseWarnings& warnings,
                             const FunctionCallNode<revset::ExpressionNode>& call,
                             const RevsetLoweringContext& context) {
  const auto& table = function_table_of(context);
  if (auto it = table.find(call.name); it != table.end()) {
    // The handler receives the call with its arguments still unlowered, plus the context it needs
    // to lower them.
    return it->second(warnings, call, context);
  }
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  throw RevsetParseError::with_span(RevsetParseErrorCause::no_such_function(
                                        std::string(call.name), similar_names(call.name, names)),
                                    call.name_span);
}

UserRevsetNodePtr parse_revset_text(ParseWarnings& warnings, std::string_view text,
                                    const RevsetTextContext& context) {
  ExpressionNode parsed = parse_revset_program(text);
  const RevsetAliasDefinitions& aliases = context.alias_table ? *context.alias_table : no_aliases();
  AliasExpansionContext<RevsetAliasLanguage>::Bindings base;
  for (const auto& [name, node] : context.local_names) {
    // Each local name is stored with the measured size of its tree; if a name occurs twice, the
    // later one wins.
    base.insert_or_assign(name, AliasExpansionContext<RevsetAliasLanguage>::Bound{
                                    node, measure_tree<RevsetAliasLanguage>(node)});
  }
  AliasExpansionContext<RevsetAliasLanguage> expansion(aliases, std::move(base));
  ExpressionNode expanded = expansion.expand_alias_calls(std::move(parsed));
  // Only lowering is covered: errors from parsing and alias expansion pass to the caller
  // unchanged.
  try {
    return lower_node(warnings, expanded, context.lowering);
  } catch (const RevsetParseError& e) {
    if (e.kind().kind() != RevsetParseErrorCause::Kind::NoSuchFunction) throw;
    // lower_call suggests names from the function table alone, so similar function aliases are
    // added here, where the alias table is known.
    std::vector<std::string> from_aliases =
        similar_names(e.kind().name(), aliases.function_alias_names());
    std::vector<std::string> merged;
    // Both lists must be sorted, since merge relies on it and unique drops only adjacent
    // duplicates. For example, heads, roots and heads, tips merge to heads, heads, roots, tips and
    // end as heads, roots, tips.
    std::merge(e.kind().candidates().begin(), e.kind().candidates().end(), from_aliases.begin(),
               from_aliases.end(), std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    throw RevsetParseError::with_candidates(e, std::move(merged));
  }
}

}  // namespace qv
