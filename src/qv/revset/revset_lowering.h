// From revision-set text to a user expression tree: the text is parsed, aliases are substituted,
// and the parsed tree is lowered node by node, calls going to the functions of the lowering
// context's registry (the built-in functions by default). Warnings are appended to a list the
// caller owns; every failure is a RevsetParseError blaming a span of the text, wrapped once per
// alias it arose in.
//
// Threading: stateless functions; a registry is built once and then only read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/expr/revset_node.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_lowering_context.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

// A revset function: reads its call's arguments and builds a node. Throws RevsetParseError.
using BuiltinFunction = UserRevsetNodePtr (*)(ParseWarnings& warnings,
                                              const FunctionCallNode<revset::ExpressionNode>& call,
                                              const RevsetLoweringContext& context);

// The provider of extra symbol resolvers, which symbol resolution consults besides its own.
class ResolverProvider;

class ExtensionRegistry {
 public:
  std::vector<std::shared_ptr<const ResolverProvider>> extra_resolvers;
  std::map<std::string, BuiltinFunction, std::less<>> function_table;
};

// Adds a function; a name already taken stops the program.
void register_function(ExtensionRegistry& registry, std::string name, BuiltinFunction function);
void register_symbol_resolver(ExtensionRegistry& registry,
                              std::shared_ptr<const ResolverProvider> provider);

struct RevsetTextContext {
  // The revset aliases in force; none means no aliases.
  std::shared_ptr<const RevsetAliasDefinitions> alias_table;
  // Names bound before any alias, for bare identifiers outside aliases. The nodes borrow texts
  // that must outlive the parse.
  std::map<std::string, revset::ExpressionNode, std::less<>> local_names;
  RevsetLoweringContext lowering;
};

// Parses, substitutes aliases and lowers. An unknown function outside any alias also lists the
// similar function-alias names among its candidates.
UserRevsetNodePtr parse_revset_text(ParseWarnings& warnings, std::string_view text,
                                    const RevsetTextContext& context);

// Lowers a parsed node (through its alias layers). Used for the revset arguments of functions.
UserRevsetNodePtr lower_node(ParseWarnings& warnings, const revset::ExpressionNode& node,
                             const RevsetLoweringContext& context);

// A call that is still a call after alias substitution: the registry's function of that name, or
// NoSuchFunction at the name with the similar names of the registry as candidates.
UserRevsetNodePtr lower_call(ParseWarnings& warnings,
                             const FunctionCallNode<revset::ExpressionNode>& call,
                             const RevsetLoweringContext& context);

}  // namespace qv
