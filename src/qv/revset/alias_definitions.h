// One expression language's alias table: symbol aliases ("name" = definition) and function
// aliases ("name(a, b)" = definition), the latter overloaded by parameter count. Definition texts
// are stored verbatim and parsed on each use.
//
// `Language` supplies `parse_declaration(text) -> AliasDeclaration` (throwing its parse error).
//
// Threading: built once, then only read; sharing a built table between threads is safe.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/revset/alias_origin.h"

namespace qv {

struct AliasDeclaration {
  enum class Kind { Symbol, Function };
  Kind kind = Kind::Symbol;
  std::string name;
  std::vector<std::string> params;  // Function only; pairwise distinct
};

struct AliasOverload {
  std::vector<std::string> params;
  std::string definition;
};

// find_function_alias() outcomes.
struct NoFunctionAlias {};
struct FunctionAliasMatch {
  AliasOrigin origin;
  const std::vector<std::string>* params;
  std::string_view definition;
};
struct NoMatchingOverload {
  const std::vector<AliasOverload>* overloads;  // sorted by parameter count, never empty
};
using FunctionAliasLookup = std::variant<NoFunctionAlias, FunctionAliasMatch, NoMatchingOverload>;

template <class Language>
class AliasDefinitions {
 public:
  // Parses the declaration (its error leaves the table unchanged) and defines the alias; a later
  // definition of the same symbol, or of the same function name and parameter count, replaces
  // the earlier one. Symbol and function aliases are separate name spaces.
  void define(std::string_view declaration, std::string definition) {
    AliasDeclaration decl = Language::parse_declaration(declaration);
    if (decl.kind == AliasDeclaration::Kind::Symbol) {
      symbols_[decl.name] = std::move(definition);
      return;
    }
    auto& overloads = functions_[decl.name];
    auto it = lower_bound(overloads, decl.params.size());
    if (it != overloads.end() && it->params.size() == decl.params.size()) {
      it->params = std::move(decl.params);
      it->definition = std::move(definition);
    } else {
      overloads.insert(it, AliasOverload{std::move(decl.params), std::move(definition)});
    }
  }

  // The symbol alias's origin and definition, or nothing.
  std::optional<std::pair<AliasOrigin, std::string_view>> find_symbol_alias(
      std::string_view name) const {
    auto it = symbols_.find(std::string(name));
    if (it == symbols_.end()) return std::nullopt;
    return std::make_pair(AliasOrigin::symbol(it->first), std::string_view(it->second));
  }

  // The symbol aliases as (name, definition), in no particular order.
  std::vector<std::pair<std::string_view, std::string_view>> symbol_aliases() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const auto& entry : symbols_) out.emplace_back(entry.first, entry.second);
    return out;
  }

  // The names of the function aliases, in no particular order.
  std::vector<std::string_view> function_alias_names() const {
    std::vector<std::string_view> names;
    for (const auto& entry : functions_) names.push_back(entry.first);
    return names;
  }

  FunctionAliasLookup find_function_alias(std::string_view name, std::size_t count) const {
    auto it = functions_.find(std::string(name));
    if (it == functions_.end()) return NoFunctionAlias{};
    const auto& overloads = it->second;
    QV_ASSERT(!overloads.empty(), "function alias without overloads");
    auto o = lower_bound(overloads, count);
    if (o == overloads.end() || o->params.size() != count) return NoMatchingOverload{&overloads};
    return FunctionAliasMatch{AliasOrigin::function(it->first, o->params), &o->params,
                              o->definition};
  }

 private:
  template <class Overloads>
  static auto lower_bound(Overloads& overloads, std::size_t count) {
    return std::lower_bound(
        overloads.begin(), overloads.end(), count,
        [](const AliasOverload& o, std::size_t n) { return o.params.size() < n; });
  }

  std::unordered_map<std::string, std::string> symbols_;
  std::unordered_map<std::string, std::vector<AliasOverload>> functions_;
};

}  // namespace qv
