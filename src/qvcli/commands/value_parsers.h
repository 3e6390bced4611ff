// The value parsers of the version-control command declarations: what one typed value of an
// argument may be, what it is stored as, and why it is refused.
//
//   revision_value         any non-empty text, as std::string; the empty text is a missing value
//   text_value             any text, the empty text too, as std::string (ValueParser::text)
//   remote_name_value      the same, as the name of a Git remote
//   path_value             any non-empty value, UTF-8 or not, as std::filesystem::path
//   author_value           "Name <email>", as std::pair<std::string, std::string>
//   bookmark_name_value    one revset symbol or string literal, as std::string
//   tag_name_value         the same, refused with the tag-name message
//   config_name_value      a TOML dotted key, as ConfigKeyPath
//   config_value_value     config_value_from_text (config_args.h), as ConfigValue
//   u64_value              decimal digits with an optional "+", as std::uint64_t
//   nonzero_u32_value      the same, 1 to 4294967295, as std::uint32_t
//   ranged_u32_value       a signed 64-bit decimal inside a range, as std::uint32_t
//   ranged_u64_value       an unsigned 64-bit decimal inside a range, as std::uint64_t
//   command_text_value     any text, as CommandNameAndArgs in its one-string form
//   datetime_value         RFC 3339, else RFC 2822, as Timestamp
//   <enumeration>_value    one of the enumeration's names or hidden aliases, as the member
//
// Every parser except path_value refuses text that is not UTF-8 with the engine's invalid-UTF-8
// error. A rejected value is the engine's invalid-value error for the argument (its reason after
// a colon where the parser has one); "..." names the argument when none is at hand.
//
// Threading: stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/error.h"
#include "qv/core/timestamp.h"
#include "qv/revset/revset_parse_error.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/command_name_and_args.h"
#include "qvcli/config/config_records.h"

namespace qv::cli {

ValueParser revision_value();
ValueParser text_value();
ValueParser remote_name_value();
ValueParser path_value();
ValueParser author_value();
ValueParser bookmark_name_value();
ValueParser tag_name_value();
ValueParser config_name_value();
ValueParser config_value_value();
ValueParser u64_value();
ValueParser nonzero_u32_value();
ValueParser command_text_value();
ValueParser datetime_value();

// "Failed to parse tag name: " and the text of the expression parser's error, which is its cause.
class TagNameParseError : public Error {
 public:
  explicit TagNameParseError(const RevsetParseError& source);
};

// The tag name a value denotes, as parse_symbol_text reads it. Throws TagNameParseError.
std::string parse_tag_name(std::string_view text);

// RFC 3339, else RFC 2822; throws the RFC 2822 reader's DateTimeParseError when neither fits.
Timestamp parse_datetime(std::string_view text);

// The decimal text of `value`, with "-" when negative.
std::string signed_integer_text(std::int64_t value);

// One end of an integer range.
struct RangeBound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::int64_t value = 0;

  static RangeBound included(std::int64_t v) { return {Kind::Included, v}; }
  static RangeBound excluded(std::int64_t v) { return {Kind::Excluded, v}; }
  static RangeBound unbounded() { return {}; }
};

struct SignedRange {
  RangeBound start;
  RangeBound end;
};

// Unsigned bounds, for ranges of unsigned 64-bit values.
struct UnsignedRangeBound {
  RangeBound::Kind kind = RangeBound::Kind::Unbounded;
  std::uint64_t value = 0;
};

struct UnsignedRange {
  UnsignedRangeBound start;
  UnsignedRangeBound end;
};

// The range as refusals show it: "0..=4294967295".
std::string range_text(const SignedRange& range);
std::string range_text(const UnsignedRange& range);

std::uint32_t ranged_signed_integer_parse(std::string_view text, const Arg* arg,
                                          const Command& command, const SignedRange& range);
std::uint64_t ranged_unsigned_integer_parse(std::string_view text, const Arg* arg,
                                            const Command& command, const UnsignedRange& range);
CommandNameAndArgs text_value_parse(std::string_view text, const Command& command);

ValueParser ranged_u32_value(SignedRange range);
ValueParser ranged_u64_value(UnsignedRange range);

// The enumerations of the declarations, in the order their values are tried and listed.
enum class ListSortKey {
  Name,
  NameDesc,
  AuthorName,
  AuthorNameDesc,
  AuthorEmail,
  AuthorEmailDesc,
  AuthorDate,
  AuthorDateDesc,
  CommitterName,
  CommitterNameDesc,
  CommitterEmail,
  CommitterEmailDesc,
  CommitterDate,
  CommitterDateDesc,
};
enum class ShellChoice { Bash, Elvish, Fish, Nushell, PowerShell, Zsh };
enum class RestoreWhat { Repo, RemoteTracking };
enum class ExecutableBitChoice { Normal, Executable };
enum class SparsePatternsChoice { Copy, Full, Empty };
enum class FetchTagsChoice { All, Included, None };

// The name under which a RestoreWhat is typed and listed, with its help.
PossibleValue undo_what_possible_value(RestoreWhat what);

ValueParser color_choice_value();
ValueParser list_sort_key_value();
ValueParser shell_choice_value();
ValueParser restore_what_value();
ValueParser executable_bit_choice_value();
ValueParser sparse_patterns_choice_value();
ValueParser fetch_tags_choice_value();

// The names of the possible values that are not hidden, in order: what refusals list.
std::vector<std::string> possible_value_names(const std::vector<PossibleValue>& values);

}  // namespace qv::cli
