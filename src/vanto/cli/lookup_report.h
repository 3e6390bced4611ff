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

// The bookmarks of `failures` whose record the forge contradicts (ForgeError::is_contradiction()),
// each once, in the order of `failures`.
std::vector<std::string> contradicted_bookmarks(const LookupFailures& failures);

// With any `bookmarks` (contradicted_bookmarks): the hint "Drop a record the forge contradicts
// with `qv stack untrack {names}`, then run the command again." (names separated by blanks), then
// the failure "the forge contradicts the tracked change request(s) of {names}; {outcome}"
// (names separated by ", "). Nothing without any.
void fail_on_contradicted_records(qv::cli::Ui& ui, const std::vector<std::string>& bookmarks,
                                  std::string_view outcome);

}  // namespace vanto
