/*
 * Turns the possible values of restore_what_value() into a lasting list of names and hands out
 * views of it.
 */
#include "qvcli/commands/restore_what_defaults.h"

#include "qvcli/commands/value_parsers.h"

namespace qv::cli {

const std::vector<std::string>& restore_what_default_names() {
  static const std::vector<std::string> names = [] {
    const std::vector<PossibleValue> values = restore_what_value().possible_values();
    std::vector<std::string> out;
    out.reserve(values.size());
    // Copies each name, because `values` is destroyed when the lambda returns.
    for (const PossibleValue& value : values) out.push_back(value.name);
    return out;
  }();
  return names;
}

std::vector<std::string_view> restore_what_defaults() {
  const std::vector<std::string>& names = restore_what_default_names();
  // Only the vector is new on each call; its views point into the static strings.
  return {names.begin(), names.end()};
}

}  // namespace qv::cli
