// Raw Git commit objects, read and written by the Git-backed store itself because the layout of
// its extra headers is part of the stored format.
//
// Layout (Git's commit encoding):
//   tree <40 hex>\n
//   parent <40 hex>\n            zero or more, in order
//   author <identity>\n
//   committer <identity>\n
//   <name> <value>\n             extra headers, in order; the store writes "qv:conflict-labels",
//                                "qv:trees", "change-id" and "gpgsig", each only when needed
//   \n
//   <message>                    the remaining bytes, unchanged; no newline is added
// A header value that spans several lines is written in continuation form: its first line after
// the name and a space, each further line on a line of its own preceded by one space, and a value
// that ends in a newline gets no extra line end. Read back, a value with continuation lines keeps
// the line end of every line ("a\nb\n" comes back as written); a single-line value has none.
//
// Identity: "<name> <<email>> <seconds> <+|-><HHMM>". Names and e-mail addresses are written as
// given, an empty one as "QV_EMPTY_STRING"; times in whole seconds (milliseconds rounded toward
// negative infinity). Read back, a time field that does not parse gives time 0 at offset 0.
//
// Signature: a commit is signed over its encoding without the "gpgsig" header; the header's value
// is the signature.
//
// Every parser here takes bytes that may come from anywhere and reports damage as a
// GitObjectFormatError; all arithmetic on times is checked.
//
// Threading: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/commit_record.h"
#include "qv/core/error.h"

namespace qv {

// A Git object whose bytes do not have the form of its kind.
class GitObjectFormatError : public Error {
 public:
  using Error::Error;
};

struct GitCommitHeader {
  std::string name;
  std::string value;
  friend bool operator==(const GitCommitHeader&, const GitCommitHeader&) = default;
};

struct GitCommitObject {
  // 20-byte object ids.
  std::vector<std::uint8_t> tree;
  std::vector<std::vector<std::uint8_t>> parents;
  // The identity texts after "author " and "committer ".
  std::string author;
  std::string committer;
  std::vector<GitCommitHeader> extra_headers;
  std::string message;
};

// Throws GitObjectFormatError.
GitCommitObject parse_git_commit(std::string_view raw);
std::string encode_git_commit(const GitCommitObject& commit);

// The value of the first extra header called `name`, or nullptr.
const std::string* find_git_commit_header(const GitCommitObject& commit, std::string_view name);

struct GitCommitSignature {
  // The value of the "gpgsig" header.
  std::string signature;
  // The object without that header (all of its lines).
  std::string signed_data;
};

// Splits off the first "gpgsig" header of the header section; nothing when there is none. A line
// "gpgsig" with no space after it is no signature header (Git reads it so): it stays in the
// signed data.
// Throws GitObjectFormatError when the object has no header section.
std::optional<GitCommitSignature> split_git_commit_signature(std::string_view raw);

// The name, e-mail address and time of an identity text. Throws GitObjectFormatError when the
// e-mail address is not enclosed in "<" and ">"; a time or offset that does not parse (or whose
// milliseconds would not fit) gives timestamp 0 at offset 0.
Signature parse_git_identity(std::string_view text);

// Throws GitObjectFormatError when the name or e-mail address holds a byte that would change the
// object's layout (line feed, NUL, "<" or ">"), or the offset has more than two digits of hours.
std::string format_git_identity(const Signature& signature);

// floor(millis / 1000).
std::int64_t git_whole_seconds(std::int64_t millis);

}  // namespace qv
