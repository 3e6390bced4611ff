/*
 * Builds the ValueParser objects that turn the text typed for one argument into a typed value in a
 * std::any, or refuse it with a CliError that names the argument. Parsers backed by a reader
 * function go through validating, which translates the reader's own exception type into that
 * error. The ranged integer parsers do the same by hand, because they check bounds after reading
 * the number. Enumeration parsers instead pair a list of names with a list of members by position.
 * Nothing here keeps mutable state, so a parser depends only on what it captured when it was
 * built.
 */
#include "qvcli/commands/value_parsers.h"

#include <algorithm>
#include <any>
#include <filesystem>
#include <limits>
#include <optional>

#include "qv/config/toml_parser.h"
#include "qv/core/datetime.h"
#include "qv/core/utf8.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/command_name_and_args.h"
#include "qvcli/config/config_args.h"
#include "qvcli/services/revset_util.h"
#include "qvcli/output/text_util.h"

namespace qv::cli {

namespace {

std::string arg_display(const Arg* arg) { return arg ? arg->display() : "..."; }

// Returns the same view it was given, not a copy, so the result is valid only as long as the
// caller's text.
std::string_view require_utf8(const Command& command, std::string_view raw) {
  if (!is_valid_utf8(raw)) throw CliError::invalid_utf8(command);
  return raw;
}

// A parser that reads UTF-8 text with `read`, turning the refusals `read` throws (of type E) into
// the argument's invalid-value error with the refusal's message as the reason.
template <class E, class Read>
ValueParser validating(std::string name, Read read) {
  // The reader is captured by value, so the parser can outlive the call that built it. The
  // std::any holds exactly the type the reader returns, and whoever takes the value out must ask
  // for that type. Only E is translated; an exception of another type passes through unchanged, so
  // E has to match what the reader throws.
  return ValueParser(
      [read](const Command& command, const Arg* arg, std::string_view raw) {
        std::string_view text = require_utf8(command, raw);
        try {
          return std::any(read(text));
        } catch (const E& e) {
          throw CliError::value_validation(command, raw, arg_display(arg), e.what());
        }
      },
      {}, std::move(name));
}

// Internal to this file: validating and the two ranged parse functions catch it and rethrow its
// message as a CliError, so callers outside never have to handle it.
class IntegerParseError : public Error {
 public:
  using Error::Error;
};

// These texts reach the user as the reason after the colon in a refusal, and the parse tables in
// the tests compare them word for word.
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kZero = "number would be zero for non-zero type";

// Decimal digits after an optional sign ("-" only where `allow_minus`). The magnitude is returned
// with the sign; a magnitude above `limit` is too large (too small when negative).
struct ParsedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// A leading "+" is accepted in either mode. Without allow_minus a "-" falls through to the digit
// check and is an invalid digit, so negative_limit is then never read. The limit in use must be at
// least 9, since the overflow test subtracts a digit from it.
ParsedInteger parse_decimal(std::string_view text, bool allow_minus, std::uint64_t limit,
                            std::uint64_t negative_limit) {
  if (text.empty()) throw IntegerParseError(std::string(kEmptyInteger));
  ParsedInteger out;
  std::string_view digits = text;
  if (digits.front() == '+' || (allow_minus && digits.front() == '-')) {
    out.negative = digits.front() == '-';
    digits.remove_prefix(1);
    // A sign alone, such as "-" or "+", counts as an invalid digit rather than as empty text.
    if (digits.empty()) throw IntegerParseError(std::string(kInvalidDigit));
  }
  // All characters are checked before any arithmetic, so a long number with a stray letter at its
  // end is reported as an invalid digit and not as too large.
  for (char c : digits) {
    if (c < '0' || c > '9') throw IntegerParseError(std::string(kInvalidDigit));
  }
  std::uint64_t max = out.negative ? negative_limit : limit;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether magnitude * 10 + digit would pass max without computing it, as that could
    // wrap. With max 4294967295 and magnitude 429496729, a digit of 5 gives (4294967295 - 5) / 10
    // = 429496729 and is accepted, while a 6 gives 429496728 and is refused.
    if (out.magnitude > (max - digit) / 10) {
      throw IntegerParseError(std::string(out.negative ? kTooSmall : kTooLarge));
    }
    out.magnitude = out.magnitude * 10 + digit;
  }
  return out;
}

std::uint64_t parse_u64(std::string_view text) {
  return parse_decimal(text, false, std::numeric_limits<std::uint64_t>::max(), 0).magnitude;
}

std::uint32_t parse_nonzero_u32(std::string_view text) {
  std::uint64_t value =
      parse_decimal(text, false, std::numeric_limits<std::uint32_t>::max(), 0).magnitude;
  // Zero gets its own message, and since the number is tested rather than the text, "+0" and "000"
  // are refused too.
  if (value == 0) throw IntegerParseError(std::string(kZero));
  return static_cast<std::uint32_t>(value);
}

std::int64_t parse_i64(std::string_view text) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further than the positive: 9223372036854775808 is allowed after
  // "-" only.
  ParsedInteger parsed = parse_decimal(text, true, kMax, kMax + 1);
  if (!parsed.negative) return static_cast<std::int64_t>(parsed.magnitude);
  // The magnitude of the minimum has no positive std::int64_t counterpart, so it cannot be
  // converted and then negated like the others and is returned directly.
  if (parsed.magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(parsed.magnitude);
}

// The value of an unbounded end is ignored, so its default of 0 does not act as a limit. Excluded
// 10 to excluded 20 accepts 11 through 19.
template <class T, class Bound>
bool within(T value, const Bound& start, const Bound& end) {
  using Kind = RangeBound::Kind;
  bool after_start = start.kind == Kind::Unbounded ||
                     (start.kind == Kind::Included ? value >= start.value : value > start.value);
  bool before_end = end.kind == Kind::Unbounded ||
                    (end.kind == Kind::Included ? value <= end.value : value < end.value);
  return after_start && before_end;
}

template <class T, class Bound>
std::string range_text_of(const Bound& start, const Bound& end, std::string (*show)(T)) {
  using Kind = RangeBound::Kind;
  std::string out;
  switch (start.kind) {
    case Kind::Included:
      out = show(start.value);
      break;
    case Kind::Excluded:
      // Rust-style range text has no way to exclude the start, so the first accepted value is
      // shown instead: excluded 10 appears as "11..". At the type's maximum the value is kept as
      // it is, because adding one would overflow.
      out = show(start.value == std::numeric_limits<T>::max() ? start.value : start.value + 1);
      break;
    case Kind::Unbounded:
      out = show(std::numeric_limits<T>::min());
      break;
  }
  out += "..";
  switch (end.kind) {
    // Only an included end gets "=". Excluded 20 reads "..20", and an unbounded end is written as
    // the type's maximum, also without "=".
    case Kind::Included:
      out += "=" + show(end.value);
      break;
    case Kind::Excluded:
      out += show(end.value);
      break;
    case Kind::Unbounded:
      out += show(std::numeric_limits<T>::max());
      break;
  }
  return out;
}

std::string unsigned_text(std::uint64_t value) { return std::to_string(value); }

// Names and members are matched by position, so both lists must have the same length and order.
// Adding a choice means adding to both at the same place.
template <class E>
ValueParser enumeration(std::string name, std::vector<PossibleValue> values,
                        std::vector<E> members) {
  return ValueParser::enumerated(std::move(values), std::move(members), std::move(name));
}

}  // namespace

ValueParser revision_value() {
  return ValueParser(
      [](const Command& command, const Arg* arg, std::string_view raw) {
        // The empty check comes first, so an empty revision is reported as a missing value and not
        // as an invalid one.
        if (raw.empty()) throw CliError::missing_value(command, arg_display(arg), {});
        return std::any(std::string(require_utf8(command, raw)));
      },
      {}, "revision expression");
}

ValueParser text_value() { return ValueParser::text(); }

ValueParser remote_name_value() {
  return ValueParser(
      [](const Command& command, const Arg*, std::string_view raw) {
        return std::any(std::string(require_utf8(command, raw)));
      },
      {}, "remote name");
}

ValueParser path_value() { return ValueParser::path(); }

ValueParser author_value() {
  return validating<InvalidAuthorStringError>(
      "author", [](std::string_view text) { return parse_author_string(text); });
}

ValueParser bookmark_name_value() {
  return validating<BookmarkNameParseError>(
      "bookmark name", [](std::string_view text) { return parse_bookmark_name(text); });
}

TagNameParseError::TagNameParseError(const RevsetParseError& source)
    : Error("Failed to parse tag name: " + source.kind().to_string(),
            std::make_exception_ptr(source)) {}

std::string parse_tag_name(std::string_view text) {
  try {
    return parse_symbol_text(text);
  } catch (const RevsetParseError& e) {
    // The change of type matters to tag_name_value, which catches only TagNameParseError; a bare
    // RevsetParseError would pass through it without becoming an invalid-value error.
    throw TagNameParseError(e);
  }
}

ValueParser tag_name_value() {
  return validating<TagNameParseError>("tag name",
                                       [](std::string_view text) { return parse_tag_name(text); });
}

ValueParser config_name_value() {
  return validating<toml::ParseError>("config name", [](std::string_view text) {
    return ConfigKeyPath(toml::parse_dotted_key(text));
  });
}

ValueParser config_value_value() {
  return validating<toml::ParseError>("config value", config_value_from_text);
}

ValueParser u64_value() { return validating<IntegerParseError>("u64", parse_u64); }

ValueParser nonzero_u32_value() {
  return validating<IntegerParseError>("non-zero u32", parse_nonzero_u32);
}

Timestamp parse_datetime(std::string_view text) {
  try {
    return timestamp_from_datetime(parse_rfc3339(text));
  } catch (const DateTimeParseError&) {
    // A failure here leaves the handler and replaces the first error, so text that fits neither
    // format is explained by the RFC 2822 reader alone.
    return timestamp_from_datetime(parse_rfc2822(text));
  }
}

ValueParser datetime_value() { return validating<DateTimeParseError>("date-time", parse_datetime); }

std::string signed_integer_text(std::int64_t value) { return std::to_string(value); }

std::string range_text(const SignedRange& range) {
  return range_text_of<std::int64_t>(range.start, range.end, signed_integer_text);
}

std::string range_text(const UnsignedRange& range) {
  return range_text_of<std::uint64_t>(range.start, range.end, unsigned_text);
}

std::uint32_t ranged_signed_integer_parse(std::string_view text, const Arg* arg,
                                          const Command& command, const SignedRange& range) {
  require_utf8(command, text);
  std::int64_t value = 0;
  try {
    // Reading as a signed 64-bit number first lets values just outside 32 bits reach the range
    // check, which gives a more useful reason: "-5" is answered with "-5 is not in 0..=4294967295"
    // instead of a complaint about a digit.
    value = parse_i64(text);
  } catch (const IntegerParseError& e) {
    throw CliError::value_validation(command, text, arg_display(arg), e.what());
  }
  if (!within(value, range.start, range.end)) {
    throw CliError::value_validation(
        command, text, arg_display(arg),
        signed_integer_text(value) + " is not in " + range_text(range));
  }
  // The range may be wider than the result type, for instance with an unbounded end, so a value
  // inside it can still fail to fit. This check keeps the cast below from changing the number.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw CliError::value_validation(command, text, arg_display(arg),
                                     "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint64_t ranged_unsigned_integer_parse(std::string_view text, const Arg* arg,
                                            const Command& command, const UnsignedRange& range) {
  require_utf8(command, text);
  std::uint64_t value = 0;
  try {
    // No minus sign is accepted here, so "-1" fails as an invalid digit before the range is looked
    // at.
    value = parse_u64(text);
  } catch (const IntegerParseError& e) {
    throw CliError::value_validation(command, text, arg_display(arg), e.what());
  }
  if (!within(value, range.start, range.end)) {
    throw CliError::value_validation(command, text, arg_display(arg),
                                     unsigned_text(value) + " is not in " + range_text(range));
  }
  return value;
}

// The range is copied into the parser, and its text also becomes part of the parser's name, such
// as "u32 in 0..=4294967295".
ValueParser ranged_u32_value(SignedRange range) {
  return ValueParser(
      [range](const Command& command, const Arg* arg, std::string_view raw) {
        return std::any(ranged_signed_integer_parse(raw, arg, command, range));
      },
      {}, "u32 in " + range_text(range));
}

ValueParser ranged_u64_value(UnsignedRange range) {
  return ValueParser(
      [range](const Command& command, const Arg* arg, std::string_view raw) {
        return std::any(ranged_unsigned_integer_parse(raw, arg, command, range));
      },
      {}, "u64 in " + range_text(range));
}

CommandNameAndArgs text_value_parse(std::string_view text, const Command& command) {
  return CommandNameAndArgs(std::string(require_utf8(command, text)));
}

ValueParser command_text_value() {
  return ValueParser([](const Command& command, const Arg*,
                        std::string_view raw) { return std::any(text_value_parse(raw, command)); },
                     {}, "command text");
}

ValueParser color_choice_value() {
  return enumeration<ColorChoice>(
      "ColorChoice", {{"always"}, {"never"}, {"debug"}, {"auto"}},
      {ColorChoice::Always, ColorChoice::Never, ColorChoice::Debug, ColorChoice::Auto});
}

// A trailing "-" on a name selects the descending member of the same key. The fourteen names and
// members alternate plain and descending in step, so an entry inserted in one list alone would
// shift every later key.
ValueParser list_sort_key_value() {
  using K = ListSortKey;
  return enumeration<ListSortKey>(
      "ListSortKey",
      {{"name"},
       {"name-"},
       {"author-name"},
       {"author-name-"},
       {"author-email"},
       {"author-email-"},
       {"author-date"},
       {"author-date-"},
       {"committer-name"},
       {"committer-name-"},
       {"committer-email"},
       {"committer-email-"},
       {"committer-date"},
       {"committer-date-"}},
      {K::Name, K::NameDesc, K::AuthorName, K::AuthorNameDesc, K::AuthorEmail, K::AuthorEmailDesc,
       K::AuthorDate, K::AuthorDateDesc, K::CommitterName, K::CommitterNameDesc, K::CommitterEmail,
       K::CommitterEmailDesc, K::CommitterDate, K::CommitterDateDesc});
}

ValueParser shell_choice_value() {
  using S = ShellChoice;
  return enumeration<ShellChoice>(
      "ShellChoice", {{"bash"}, {"elvish"}, {"fish"}, {"nushell"}, {"power-shell"}, {"zsh"}},
      {S::Bash, S::Elvish, S::Fish, S::Nushell, S::PowerShell, S::Zsh});
}

PossibleValue undo_what_possible_value(RestoreWhat what) {
  switch (what) {
    case RestoreWhat::Repo:
      return {"repo", {}, "The qv repo state and local bookmarks"};
    case RestoreWhat::RemoteTracking:
      return {"remote-tracking",
              {},
              "The remote-tracking bookmarks. Do not restore these if you'd like to push after "
              "the undo"};
  }
  // Reached only for a value that is none of the enumerators; the switch has no default and covers
  // both of them.
  return {};
}

ValueParser restore_what_value() {
  // The names are derived from the member list itself, so the two stay in step. The members are
  // moved away only after the loop has read them.
  std::vector<RestoreWhat> members = {RestoreWhat::Repo, RestoreWhat::RemoteTracking};
  std::vector<PossibleValue> values;
  for (RestoreWhat what : members) values.push_back(undo_what_possible_value(what));
  return enumeration<RestoreWhat>("RestoreWhat", std::move(values), std::move(members));
}

// The second field of an entry holds hidden aliases: "normal" is accepted and gives the same
// member as "n", but refusals list only n and x.
ValueParser executable_bit_choice_value() {
  return enumeration<ExecutableBitChoice>(
      "ExecutableBitChoice",
      {{"n", {"normal"}, "Make a path non-executable (alias: normal)"},
       {"x", {"executable"}, "Make a path executable (alias: executable)"}},
      {ExecutableBitChoice::Normal, ExecutableBitChoice::Executable});
}

ValueParser sparse_patterns_choice_value() {
  return enumeration<SparsePatternsChoice>(
      "SparsePatternsChoice",
      {{"copy", {}, "Copy all sparse patterns from the current workspace"},
       {"full", {}, "Include all files in the new workspace"},
       {"empty", {}, "Clear all files from the workspace (it will be empty)"}},
      {SparsePatternsChoice::Copy, SparsePatternsChoice::Full, SparsePatternsChoice::Empty});
}

ValueParser fetch_tags_choice_value() {
  return enumeration<FetchTagsChoice>(
      "FetchTagsChoice",
      {{"all", {}, "Always fetch all tags"},
       {"included", {}, "Only fetch tags that point to objects that are already being transmitted"},
       {"none", {}, "Do not fetch any tags"}},
      {FetchTagsChoice::All, FetchTagsChoice::Included, FetchTagsChoice::None});
}

std::vector<std::string> possible_value_names(const std::vector<PossibleValue>& values) {
  return shown_value_names(values);
}

}  // namespace qv::cli
