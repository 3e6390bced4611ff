// The ignore rules the snapshot's directory walk carries: a chain of compiled ".gitignore" files,
// one link per directory that has one, each pointing to the link of the directories above.
//
// How the walk uses it: for the workspace root it calls chain_ignore_file on the chain it was
// given (GitIgnoreChain::empty() when there are no base rules) with the prefix "" and the root's
// ".gitignore"; entering a subdirectory it calls chain_ignore_file on the chain of the directory
// above with the subdirectory's prefix ("src/lib/": its repository path and a "/") and its
// ".gitignore"; it then asks `matches` of that directory's chain for every entry, with the entry's
// repository path and a "/" appended for a directory.
//
// Patterns follow the gitignore format: "#" starts a comment; trailing white space is dropped
// unless escaped with a backslash; "!" re-includes; a trailing "/" restricts a pattern to
// directories; a pattern with a "/" at its start or inside is anchored to the ignore file's
// directory, one without matches a name at any depth below it; "*", "?" and classes never match a
// "/"; "**" spans directories ("a/**" matches everything inside a, not a itself); a backslash
// escapes the next character; a "[" without its closing "]" is a literal "[". Matching is
// case-sensitive. Within one file the last matching pattern decides; a path that no pattern matches
// is decided by its nearest ancestor directory that one matches. Along the chain the innermost
// file with an opinion decides.
//
// One difference from git's per-path answers matters only outside the walk: git ignores
// everything below an ignored directory, while a re-inclusion here can still re-include a path
// whose parent is ignored; the walk never enters an ignored directory, so it never asks.
//
// Threading: links are immutable and shared; `matches` may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/glob.h"
#include "qv/core/held_error.h"

namespace qv {

enum class GitIgnoreErrorKind { ReadFile, InvalidUtf8, Underlying };

class GitIgnoreError : public VariantError<GitIgnoreErrorKind> {
 public:
  using Kind = GitIgnoreErrorKind;

  // "Failed to read ignore patterns from file <path>".
  static GitIgnoreError read_file(std::filesystem::path path, const IoError& source);
  // "Invalid UTF-8 for ignore pattern in <path> on line #<n>: <line>"; `line` is shown with
  // invalid sequences replaced.
  static GitIgnoreError invalid_utf8(std::filesystem::path path, std::size_t line_num_for_display,
                                     std::string_view line, const BadPathEncoding& source);
  // "Failed to parse ignore patterns from file <path>".
  static GitIgnoreError underlying(std::filesystem::path path, std::exception_ptr source);

  const std::filesystem::path& path() const { return path_; }
  std::size_t line_num_for_display() const { return line_num_for_display_; }
  // InvalidUtf8 only: the line without its newline, invalid sequences replaced by U+FFFD.
  const std::string& line() const { return line_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::filesystem::path path_;
  std::size_t line_num_for_display_ = 0;
  std::string line_;
};

// What one ignore file says about a path.
enum class IgnoreMatch { None, Ignore, Whitelist };

// The compiled patterns of one ignore file, rooted at its directory prefix.
//
// A query costs little more than a few hash look-ups whatever the number of patterns, as
// generated ignore files of thousands of lines are mostly plain names and paths: patterns without
// wildcards are looked up by their text, "*" followed by plain text ("*.o") by the name's
// extension, and only the other patterns are matched one by one, after a check of the plain text
// they start and end with. Only those are compiled into glob matchers.
class GitIgnoreFile {
 public:
  // Compiles the bytes `input` of the ignore file `ignore_path` (named in errors) whose
  // directory prefix is `root`, line by line. Throws GitIgnoreError (InvalidUtf8 or Underlying)
  // for the first line that is neither a comment nor valid UTF-8, or no valid pattern.
  static GitIgnoreFile compile(std::string_view root, std::string_view input,
                               const std::filesystem::path& ignore_path);

  bool has_patterns() const { return !patterns_.empty(); }

  // The answer for `path` (repository-relative, without a trailing "/"), taken as a directory
  // when `is_dir`: the last pattern of the file that matches it, else that of its nearest
  // ancestor directory.
  IgnoreMatch matched_path_or_any_parents(std::string_view path, bool is_dir) const;

 private:
  struct Pattern {
    enum class Kind {
      // No wildcard: the text itself.
      Literal,
      // "*" and then `text`, which holds no wildcard.
      Suffix,
      // Anything else: `glob`, whose matches start with `text` and end with `tail`.
      Glob,
    };
    Kind kind = Kind::Literal;
    std::string text;
    std::string tail;
    std::optional<Glob> glob;
    bool negated = false;
    bool dir_only = false;
    // Without a "/": matched against the last component only.
    bool basename = false;
  };

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  // Pattern numbers by text, each list in file order.
  using TextIndex =
      std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>>;

  GitIgnoreFile(std::string root, std::vector<Pattern> patterns);
  // The pattern of one line; nothing for a comment or a line that is blank once trimmed.
  static std::optional<Pattern> compile_line(std::string_view line);

  IgnoreMatch match_one(std::string_view rel, bool is_dir) const;

  std::string root_;
  std::vector<Pattern> patterns_;
  // Literal patterns without a "/" by their text, and those with one.
  TextIndex names_;
  TextIndex paths_;
  // Suffix patterns by the suffix's extension (from its last "."; "" when it has none).
  TextIndex suffixes_;
  std::vector<std::uint32_t> globs_;
};

class GitIgnoreChain;
using GitIgnoreChainPtr = std::shared_ptr<const GitIgnoreChain>;

class GitIgnoreChain {
 public:
  // A chain without patterns: the root of a chain when there are no base rules.
  static GitIgnoreChainPtr empty();

  // Whether `path` is ignored; a trailing "/" marks a directory.
  bool matches(std::string_view path) const;

  GitIgnoreChain(GitIgnoreFile matcher, GitIgnoreChainPtr parent)
      : matcher_(std::move(matcher)), parent_(std::move(parent)) {}

 private:
  friend GitIgnoreChainPtr chain_ignore_patterns(const GitIgnoreChainPtr& chain,
                                                 std::string_view prefix,
                                                 const std::filesystem::path& ignore_path,
                                                 std::string_view input);

  GitIgnoreFile matcher_;
  // Never a link without patterns.
  GitIgnoreChainPtr parent_;
};

// `chain` extended by the patterns of `input`, the bytes of the ignore file `ignore_path` of the
// directory with prefix `prefix`. Throws GitIgnoreError (InvalidUtf8 or Underlying).
GitIgnoreChainPtr chain_ignore_patterns(const GitIgnoreChainPtr& chain, std::string_view prefix,
                                        const std::filesystem::path& ignore_path,
                                        std::string_view input);

// `chain` extended by the ignore file `file` when that is a regular file (links followed), else
// `chain` itself. Throws GitIgnoreError.
GitIgnoreChainPtr chain_ignore_file(const GitIgnoreChainPtr& chain, std::string_view prefix,
                                    const std::filesystem::path& file);

}  // namespace qv
