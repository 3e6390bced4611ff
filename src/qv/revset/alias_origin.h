// What a node substituted by alias expansion came from: a symbol alias, one overload of a function
// alias, or a function-alias parameter replaced by its argument.
//
// Threading: plain value.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct AliasOrigin {
  enum class Kind { Symbol, Function, Parameter };

  Kind kind = Kind::Symbol;
  std::string name;
  std::vector<std::string> params;  // Function only

  static AliasOrigin symbol(std::string name) { return {Kind::Symbol, std::move(name), {}}; }
  static AliasOrigin function(std::string name, std::vector<std::string> params) {
    return {Kind::Function, std::move(name), std::move(params)};
  }
  static AliasOrigin parameter(std::string name) { return {Kind::Parameter, std::move(name), {}}; }

  // The name, or for a function "name(a, b)".
  std::string to_string() const;

  friend bool operator==(const AliasOrigin&, const AliasOrigin&) = default;
};

}  // namespace qv
