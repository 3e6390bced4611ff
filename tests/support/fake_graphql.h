// The part of GraphQL query documents the fake GitHub understands: one anonymous query (with or
// without the "query" keyword and a name), fields with aliases, arguments whose values are
// strings, integers, booleans, null or enum names, and nested selection sets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qv::testing {

struct GraphQlValue {
  // std::monostate is null; an enum name is held as Enum.
  struct Enum {
    std::string name;
  };
  std::variant<std::monostate, std::string, std::int64_t, bool, Enum> value;
};

struct GraphQlField {
  std::optional<std::string> alias;
  std::string name;
  std::map<std::string, GraphQlValue> arguments;
  std::vector<GraphQlField> selections;
  int line = 1;
  int column = 1;

  const std::string& response_key() const { return alias ? *alias : name; }
};

// A syntax error, with the position GitHub reports.
struct GraphQlParseError : std::runtime_error {
  GraphQlParseError(const std::string& message, int line, int column)
      : std::runtime_error(message), line(line), column(column) {}
  int line;
  int column;
};

// The top-level selections of the query.
std::vector<GraphQlField> parse_graphql_query(const std::string& text);

}  // namespace qv::testing
