// For grammar tests: parse results written as short texts. A node is its rule's name, then its
// children in parentheses, or for a leaf its text in quotes (followed by @offset when empty); a
// failure is "error at <position>:" and the names of the expected rules (then "unexpected:" and
// those, if any).
#pragma once

#include <string>
#include <variant>

#include "qv/revset/peg_parser.h"

namespace qv::testing {

// `name(rule id)` gives a rule's name.
template <class RuleName>
void dump_pair(const peg::Pair& p, std::string& out, const RuleName& name) {
  out += name(p.rule());
  if (p.child_count() == 0) {
    out += '"';
    out += p.text();
    out += '"';
    if (p.text().empty()) out += "@" + std::to_string(p.start());
    return;
  }
  out += '(';
  for (std::size_t i = 0; i < p.child_count(); ++i) {
    if (i > 0) out += ' ';
    dump_pair(p.child(i), out, name);
  }
  out += ')';
}

template <class RuleName>
std::string dump_parse_result(const peg::ParseResult& result, const RuleName& name) {
  std::string out;
  if (auto* failure = std::get_if<peg::ParseFailure>(&result)) {
    out = "error at " + std::to_string(failure->position) + ":";
    for (auto r : failure->expected) out += " " + std::string(name(r));
    if (!failure->unexpected.empty()) out += " unexpected:";
    for (auto r : failure->unexpected) out += " " + std::string(name(r));
    return out;
  }
  for (const auto& p : std::get<peg::ParseTree>(result).top_level()) {
    if (!out.empty()) out += ' ';
    dump_pair(p, out, name);
  }
  return out;
}

}  // namespace qv::testing
