// Refspecs and push leases in the text forms git takes on its command line.
//
// A refspec names the ref on the receiving side (destination) and, unless it deletes that ref, the
// ref or commit it takes its value from (source). Fetch writes a forced refspec with a leading "+";
// push never does, because every pushed ref is guarded by a lease on where the remote ref is
// expected to be instead ("--force-with-lease=<destination>:<expected commit>", nothing after the
// colon when the ref must not exist yet).
//
// Threading: values.
#pragma once

#include <optional>
#include <string>

#include "qv/core/object_id.h"

namespace qv {

struct RefSpec {
  std::string destination;
  std::optional<std::string> source;
  bool forced = false;

  // A forced refspec from `source` to `destination`.
  static RefSpec forced_update(std::string source, std::string destination);
  // A refspec that deletes `destination`.
  static RefSpec deletion(std::string destination);

  // "<source>:<destination>", or ":<destination>" without a source.
  std::string refspec_text() const;
  // The fetch form: the refspec text, after "+" when forced.
  std::string to_git_format() const;
  // The form shown in messages and written into the Git configuration: "+<source>:<destination>",
  // or ":<destination>" without a source.
  std::string display_text() const;

  friend bool operator==(const RefSpec&, const RefSpec&) = default;
};

// Excludes refs matching `source` from a fetch.
struct NegativeRefSpec {
  std::string source;

  // "^<source>".
  std::string to_git_format() const;

  friend bool operator==(const NegativeRefSpec&, const NegativeRefSpec&) = default;
};

// A pushed refspec and where the caller expects the remote ref to point now (nothing: the remote
// ref must not exist).
struct RefToPush {
  RefSpec refspec;
  std::optional<CommitId> expected_location;

  // "<destination>:<expected commit in lowercase hex>", or "<destination>:".
  std::string to_git_lease() const;
};

}  // namespace qv
