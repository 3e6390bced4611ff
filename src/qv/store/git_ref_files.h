// Listing the references a Git directory keeps as files: loose files under "refs/" and the
// "packed-refs" file, read directly instead of through the Git library, whose iterator copies the
// whole packed table for every listing.
//
// The results follow Git's rules: a loose reference shadows a packed one of the same name; a
// loose file that cannot be read or holds neither an id nor "ref:" and a name is a broken
// reference (git for-each-ref warns "ignoring broken ref"), listed as such and shadowing a packed
// entry of its name all the same; a loose "ref:" naming nothing is no reference; files ending in
// ".lock" are another writer's locks and never references; a packed entry carries its peeled
// commit when the file gives one ("^<id>" after it).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/store/git_repo.h"

namespace qv {

// The references under `common_dir` whose names start with `prefix` (taken literally), in name
// order. Loose files are read before the packed file, so a concurrent `git pack-refs` (which
// writes the packed file before it removes loose ones) cannot hide a reference. Throws
// GitLibraryError when the packed file is damaged or a directory cannot be listed.
std::vector<GitRefInfo> list_ref_files(const std::filesystem::path& common_dir,
                                       std::string_view prefix);

// The content of the loose reference file `path`: nothing when it cannot be opened or read (errno
// set, ENOENT when there is no such file) or is longer than any reference file (errno 0).
std::optional<std::string> read_loose_ref_file(const std::filesystem::path& path);

// The reference `name` as its loose file, whose content is `file`, holds it (see above): nothing
// for a "ref:" naming nothing; a broken reference for a file that could not be read (no content)
// or holds neither an id nor "ref:" and a name.
std::optional<GitRefInfo> parse_loose_ref(std::string name, const std::optional<std::string>& file);

// One reference of a packed-refs file: its name, the hex digits of its id and of the commit it
// peels to (empty without a "^" line after it), its lines as they stand in the file (line feeds
// included), and the number of its first line.
struct PackedRefLines {
  std::string_view name;
  std::string_view id_hex;
  std::string_view peeled_hex;
  std::string_view lines;
  std::size_t line_number = 0;
};

// Reads the text of a packed-refs file one reference at a time: an optional header and other
// comment lines ("#..."), then per reference a line "<40 hex digits> <name>", optionally followed
// by a line "^<40 hex digits>"; a carriage return before a line feed is not part of the line.
// Lines are checked for their shape as they are read, ids are not decoded. Throws
// GitLibraryError ("corrupted packed references file '<file>' (line <n>)") for a malformed line.
class PackedRefsReader {
 public:
  // `text` must outlive the reader, and `file` (named in errors) too.
  PackedRefsReader(std::string_view text, const std::filesystem::path& file);

  // The header and the other comment lines before the first reference, with their line feeds.
  std::string_view header() const { return text_.substr(0, header_end_); }
  // The next reference; nothing after the last.
  std::optional<PackedRefLines> next();
  // The error for line `line_number` of the file.
  GitLibraryError corrupted(std::size_t line_number) const;

 private:
  std::string_view line();

  std::string_view text_;
  const std::filesystem::path& file_;
  std::size_t header_end_ = 0;
  std::size_t pos_ = 0;
  std::size_t line_number_ = 0;
};

}  // namespace qv
