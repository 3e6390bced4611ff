// Glob patterns: the translation of glob text into a regular expression over bytes, shared by the
// string patterns (names of refs and remotes, descriptions) and by the path globs of file sets.
//
// Dialect: "?" is one byte, "*" any run of bytes ("/" included unless the separator is special),
// "**" as a whole path component crosses directories, "[...]" is a class ("!" or "^" negates, the
// first member is literal even when it is "]"), "{a,b}" are alternatives that may nest, and a
// backslash escapes the next character (or stands for "/" when escapes are off).
//
// The translation is written for RE2 in Latin-1 mode, so that "?" and every class match exactly
// one byte of the UTF-8 text. Case-insensitive globs fold ASCII letters only; they are written as
// "[aA]" classes because RE2's own Latin-1 folding would also fold the bytes 0xC0 to 0xDE, which
// occur inside UTF-8 sequences. A class that lists a non-ASCII character matches that character's
// whole UTF-8 sequence (one byte could never equal it).
//
// Threading: a compiled Glob is immutable and may be shared across threads.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

// The characters with a meaning in glob text (besides the backslash, where escapes are on): any
// other character matches itself.
inline constexpr std::string_view kGlobSpecialChars = "*?[]{}";

struct GlobOptions {
  // Compare ASCII letters without regard to case.
  bool case_insensitive = false;
  // "/" is special: "*" and "?" do not cross it.
  bool literal_separator = false;
  // A backslash makes the next character literal; when off, a backslash stands for "/".
  bool backslash_escape = true;
  // "{,a}" keeps its empty alternative; when off, empty alternatives are left out.
  bool empty_alternates = false;
  // An unclosed "[" is a literal "[" instead of an error.
  bool allow_unclosed_class = false;
};

// A glob text the translator rejects: "error parsing glob '<glob>': <reason>".
class GlobError : public Error, public DebugForm {
 public:
  GlobError(std::string glob, std::string reason);
  const std::string& glob() const { return glob_; }
  const std::string& reason() const { return reason_; }
  std::string debug_string() const override;

 private:
  std::string glob_;
  std::string reason_;
};

class Glob {
 public:
  // Throws GlobError.
  static Glob compile(std::string_view text, const GlobOptions& options);

  const std::string& source() const { return source_; }
  const GlobOptions& options() const { return options_; }
  // "^...$", describing one whole text; compile it with glob_regex_options().
  const std::string& regex_text() const { return regex_text_; }
  // The one text this glob matches when it holds no wildcard, class or group and is case-sensitive.
  const std::optional<std::string>& literal() const { return literal_; }
  const RE2& regex() const { return *regex_; }
  const std::shared_ptr<const RE2>& shared_regex() const { return regex_; }

  // Whether the whole text matches.
  bool is_match(std::string_view text) const;

 private:
  Glob() = default;

  std::string source_;
  GlobOptions options_;
  std::string regex_text_;
  std::optional<std::string> literal_;
  std::shared_ptr<const RE2> regex_;
};

// The engine options every glob expression is compiled with: bytes (Latin-1), "." matching a line
// feed, no logging.
RE2::Options glob_regex_options();

// An expression matching exactly these bytes, for glob_regex_options(); with `fold_ascii_case` an
// ASCII letter matches either case.
std::string byte_literal_regex(std::string_view bytes, bool fold_ascii_case);

// The reason given when an expression would exceed the engine's memory budget.
std::string regex_size_limit_message(const RE2::Options& options);

}  // namespace qv
