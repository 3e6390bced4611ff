// What the stack commands say when the forge could not tell them about change requests: one
// report per forge client, naming the bookmarks it could not tell about, with the failures and
// their causes, so that a 401 on a batch of ten records is said once and a command never goes on
// to report that there was nothing to do.
//
// Threading: stateless functions on the command's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qvcli/output/ui.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/forge.h"

namespace vanto {

// Where a client's change requests live, for messages: "github.com/owner/repo".
std::string forge_location(const ForgeClient& forge);

// One report per client, in the order first met: "Could not look up the change request of
// {bookmark} on {location}" (or "the change requests of {a}, {b}"), then the failure with its
// causes ("  caused by: ..." lines) when every bookmark failed alike, else one line per bookmark,
// "  {bookmark}: " and its failure, causes indented below it. No final line break.
std::vector<std::string> lookup_failure_reports(const LookupFailures& failures);

// Writes each report as a warning, causes included.
void warn_lookup_failures(qv::cli::Ui& ui, const LookupFailures& failures);

// For a command that could not do its work for `failures`: warns about them and throws "could
// not look up {n} tracked change request(s); their records stay tracked". Nothing without any.
void fail_on_lookup_failures(qv::cli::Ui& ui, const LookupFailures& failures);

// A record the forge refutes: asked for its change request by a client that serves the record
// (client_serves_record()), it answered with another one (ForgeError::is_contradiction()), or
// said that it has none of that number (is_not_found()) in a repository it shows us. A record
// whose repository it does not show, or that was asked of another repository's client, is not
// refuted: its look-up failed.
struct RefutedRecord {
  std::string bookmark;
  // The forge has no such change request, rather than another one in its place.
  bool absent = false;

  bool operator==(const RefutedRecord&) const = default;
};

// The records of `failures` the forge refutes, each once, in the order of `failures`; `records`
// holds the records looked up.
std::vector<RefutedRecord> refuted_records(const LookupFailures& failures,
                                           const ChangeRequests& records);

// With any `records` (refuted_records): the hint "Drop the record(s) the forge {contradicts | does
// not have | contradicts or does not have} with `qv-vanto stack untrack {names}`, then run the
// command again." (each name quoted as a shell word where it needs it, after "--" when one starts
// with "-"), then the failure "the forge {same verb} the tracked change request(s) of {names};
// {outcome}" (names separated by ", "). Nothing without any.
void fail_on_refuted_records(qv::cli::Ui& ui, const std::vector<RefutedRecord>& records,
                             std::string_view outcome);

// For a command that could not do its work for `failures`: warns about them; then, when the forge
// refutes any of their records, fails as fail_on_refuted_records() with `outcome`, else as
// fail_on_lookup_failures(). Nothing without any.
void fail_on_lookup_or_refuted(qv::cli::Ui& ui, const LookupFailures& failures,
                               const ChangeRequests& records, std::string_view outcome);

}  // namespace vanto
