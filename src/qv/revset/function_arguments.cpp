/*
 * Turns argument nodes of revset calls into plain values. Each reader lets
 * `check_revset_through_aliases` find the node inside the alias layers and does its work in the
 * callback: `literal_of` gives the text, then a number, date or prefix decoder judges it. Errors
 * have to be thrown inside that callback, with the inner node's span, for the walk to be able to
 * add the aliases to them.
 */
#include "qv/revset/function_arguments.h"

#include <optional>

namespace qv {

namespace {

using namespace revset;

// The text of a node that is no alias layer.
std::string literal_of(const ExpressionNode& node, std::string_view type_name) {
  // Identifiers and strings count alike, and the result is an owned copy, independent of the node.
  // Any other kind of node, such as a call, ends in the error below.
  if (auto* id = std::get_if<Identifier>(&node.kind)) return std::string(id->name);
  if (auto* s = std::get_if<String>(&node.kind)) return s->value;
  throw RevsetParseError::expression("Expected " + std::string(type_name), node.span);
}

// `read(inner)` on the node inside the alias layers; these readers raise no warnings.
template <class Read>
auto through_aliases(const ExpressionNode& node, Read&& read) {
  // The walk needs a warning list, and this one is dropped on return. A reader whose warnings
  // matter has to hand over the caller's list, as `parse_date_pattern_argument` does.
  ParseWarnings none;
  return check_revset_through_aliases(
      node, none, [&](const ExpressionNode& inner, ParseWarnings&) { return read(inner); });
}

// Accepts digits after at most one `+`: "+42" gives 42 and "007" gives 7, while "", "+", "++1",
// "-1" and " 5" give nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow is a failure, not a wrapped number. 18446744073709551615 still fits; with a last
    // digit of 6 the multiplication gives 18446744073709551610 and adding 6 overflows.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, std::uint64_t(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Two failures stay apart: a node that is no literal says "Expected commit ID prefix", and a
// literal that `decode` turns down says "Invalid commit ID prefix".
template <class Decode>
HexPrefix prefix_argument(const ExpressionNode& node, std::string_view what, Decode&& decode) {
  return through_aliases(node, [&](const ExpressionNode& inner) {
    std::string text = literal_of(inner, what);
    if (auto prefix = decode(text)) return *prefix;
    throw RevsetParseError::expression("Invalid " + std::string(what), inner.span);
  });
}

}  // namespace

std::string literal_argument(std::string_view type_name, const ExpressionNode& node) {
  return through_aliases(node,
                         [&](const ExpressionNode& inner) { return literal_of(inner, type_name); });
}

std::uint64_t integer_argument(std::string_view type_name, const ExpressionNode& node) {
  return through_aliases(node, [&](const ExpressionNode& inner) {
    // Text that is not a number and a number too large for 64 bits give the same "Expected" error.
    if (auto value = parse_unsigned(literal_of(inner, type_name))) return *value;
    throw RevsetParseError::expression("Expected " + std::string(type_name), inner.span);
  });
}

DatePatternParseError DatePatternParseError::invalid_kind(std::string_view kind) {
  return DatePatternParseError("Invalid date pattern kind `" + std::string(kind) + ":`");
}

DatePattern date_from_text(const DateContext& context, std::string_view text,
                           std::string_view kind) {
  MillisSinceEpoch instant = parse_relative_date(context, text);
  // Kinds are compared exactly, so `After` is an invalid kind.
  if (kind == "after") return DatePattern::at_or_after(instant);
  if (kind == "before") return DatePattern::before(instant);
  throw DatePatternParseError::invalid_kind(kind);
}

DatePattern parse_date_pattern_argument(ParseWarnings& warnings, const ExpressionNode& node,
                                        const DateContext& context) {
  return check_revset_through_aliases(
      node, warnings, [&](const ExpressionNode& inner, ParseWarnings&) {
        std::string text;
        std::optional<std::string_view> kind;
        if (auto* p = std::get_if<Pattern>(&inner.kind)) {
          // A view into the pattern node, which outlives this callback. It stays unset for a plain
          // literal, and that always ends in the error about 'after' or 'before'.
          kind = p->kind;
          // The value may have alias layers of its own, hence the full reader here. Its error
          // leaves outside the try block below and so is not wrapped as an invalid date.
          text = literal_argument("date pattern", *p->value);
        } else if (std::holds_alternative<Identifier>(inner.kind) ||
                   std::holds_alternative<String>(inner.kind)) {
          text = literal_of(inner, "date pattern");
        } else {
          throw RevsetParseError::expression("Expected date pattern", inner.span);
        }
        if (!kind) {
          throw RevsetParseError::expression("Date pattern must specify 'after' or 'before'",
                                             inner.span);
        }
        try {
          return date_from_text(context, text, *kind);
        } catch (const Error&) {
          // The new error carries the span, and the caught one stays attached as its source with
          // the exact reason. `std::current_exception` yields it only while the handler runs.
          throw RevsetParseError::with_source(
              RevsetParseError::expression("Invalid date pattern", inner.span),
              std::current_exception());
        }
      });
}

HexPrefix commit_prefix_argument(const ExpressionNode& node) {
  return prefix_argument(node, "commit ID prefix", hex_prefix_decode);
}

HexPrefix change_prefix_argument(const ExpressionNode& node) {
  return prefix_argument(node, "change ID prefix", reverse_hex_prefix_decode);
}

}  // namespace qv
