/*
 * Turns the failures collected while asking forges about change requests into warnings, hints and
 * the error that ends a command. lookup_failure_reports() builds the texts and
 * warn_lookup_failures() writes them; the fail_on functions write first and then throw, so the
 * details are out before the short error. refuted_records() picks from the same failures the ones
 * where the forge gave a definite answer against the record, and fail_on_lookup_or_refuted() uses
 * that to choose which error to throw. No state is kept between calls.
 */
#include "vanto/cli/lookup_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "qv/core/shell_word.h"
#include "vanto/cli/error_report.h"
#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"
#include "vanto/forge/text.h"

namespace vanto {

// The host is read from the concrete client classes, hence the casts. A client of another class is
// named by its slug alone, "owner/repo" without a host.
std::string forge_location(const ForgeClient& forge) {
  if (const auto* github = dynamic_cast<const GitHubForge*>(&forge)) {
    return github->host() + "/" + github->project_slug();
  }
  if (const auto* gitlab = dynamic_cast<const GitLabForge*>(&forge)) {
    return gitlab->host() + "/" + gitlab->project_slug();
  }
  return forge.project_slug();
}

namespace {

// `lines` with `indent` after each of its line breaks: a failure's causes under its message.
std::string indented_lines(const std::string& lines, std::string_view indent) {
  std::string out;
  for (char c : lines) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

// Works in two passes: the first files the failures under their client, the second renders one
// text per client.
std::vector<std::string> lookup_failure_reports(const LookupFailures& failures) {
  struct Failed {
    std::string bookmark;
    std::string report;
  };
  struct Report {
    const ForgeClient* forge;
    std::vector<Failed> failed;
  };
  std::vector<Report> reports;
  for (const LookupFailure& failure : failures) {
    // A linear search over a vector keeps the clients in the order first met; a map keyed by the
    // pointer would order them by address.
    auto report = std::find_if(reports.begin(), reports.end(),
                               [&](const Report& r) { return r.forge == failure.forge; });
    if (report == reports.end()) report = reports.insert(reports.end(), Report{failure.forge, {}});
    // The first failure of a bookmark under a client wins and later ones there are dropped. The
    // same bookmark under another client is still reported for that client.
    const bool known = std::any_of(report->failed.begin(), report->failed.end(),
                                   [&](const Failed& f) { return f.bookmark == failure.bookmark; });
    if (known) continue;
    // A null result has no message to print, so the fixed text "unknown failure" stands in.
    const std::exception* error = qv::exception_in(failure.error);
    report->failed.push_back(
        {failure.bookmark, error ? failure_report(*error) : std::string("unknown failure")});
  }

  std::vector<std::string> out;
  for (const Report& report : reports) {
    std::vector<std::string> bookmarks;
    // Compares each text with the first one, so a single failure counts as alike. front() is valid
    // because a new report gets its first failure in the same turn of the loop that creates it.
    bool alike = true;
    for (const Failed& failed : report.failed) {
      bookmarks.push_back(shown_name(failed.bookmark));
      alike = alike && failed.report == report.failed.front().report;
    }
    std::string text = fmt::format(
        "Could not look up the change request{} of {} on {}", bookmarks.size() == 1 ? "" : "s",
        fmt::join(bookmarks, ", "),
        report.forge ? shown_name(forge_location(*report.forge)) : std::string("the forge"));
    if (alike) {
      text += "\n  caused by: " + report.failed.front().report;
    } else {
      for (const Failed& failed : report.failed) {
        // The first line follows the bookmark's name, so just the later lines need the extra
        // indent: "  caused by: X" becomes "    caused by: X", one level below its bookmark.
        text += "\n  " + shown_name(failed.bookmark) + ": " + indented_lines(failed.report, "  ");
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

void warn_lookup_failures(qv::cli::Ui& ui, const LookupFailures& failures) {
  for (const std::string& report : lookup_failure_reports(failures)) {
    ui.make_warning_output().write_all(report + "\n");
  }
}

void fail_on_lookup_failures(qv::cli::Ui& ui, const LookupFailures& failures) {
  if (failures.empty()) return;
  warn_lookup_failures(ui, failures);
  // A set, because a bookmark that failed on two clients is still one record: failures for a, b
  // and a again give 2.
  std::set<std::string> bookmarks;
  for (const LookupFailure& failure : failures) bookmarks.insert(failure.bookmark);
  throw qv::Error(
      fmt::format("could not look up {} tracked change request(s); their records stay tracked",
                  bookmarks.size()));
}

std::vector<RefutedRecord> refuted_records(const LookupFailures& failures,
                                           const ChangeRequests& records) {
  std::vector<RefutedRecord> refuted;
  for (const LookupFailure& failure : failures) {
    // The cast of a null pointer gives null, so a failure that holds no readable exception and one
    // that is not a ForgeError are both passed over here.
    const auto* error = dynamic_cast<const ForgeError*>(qv::exception_in(failure.error));
    if (!error || !(error->is_contradiction() || error->is_not_found())) continue;
    // Another repository's answer for the number says nothing about the record.
    const auto record = records.find(failure.bookmark);
    // The null check on the client must come first, since the last condition dereferences it.
    if (!failure.forge || record == records.end() ||
        !client_serves_record(*failure.forge, record->second)) {
      continue;
    }
    const bool known = std::any_of(refuted.begin(), refuted.end(), [&](const RefutedRecord& r) {
      return r.bookmark == failure.bookmark;
    });
    // The filter above let through contradictions and not-found answers, so what is not a
    // contradiction is an absent change request. An error that were both would count as a
    // contradiction.
    if (!known) refuted.push_back({failure.bookmark, !error->is_contradiction()});
  }
  return refuted;
}

void fail_on_refuted_records(qv::cli::Ui& ui, const std::vector<RefutedRecord>& records,
                             std::string_view outcome) {
  if (records.empty()) return;
  // As `records` is not empty, at least one of the two flags is set, and the verb below covers the
  // three cases left: with one absent and one contradicted record it is "contradicts or does not
  // have".
  const bool absent =
      std::any_of(records.begin(), records.end(), [](const RefutedRecord& r) { return r.absent; });
  const bool contradicted =
      std::any_of(records.begin(), records.end(), [](const RefutedRecord& r) { return !r.absent; });
  const std::string_view verb = !absent         ? "contradicts"
                                : !contradicted ? "does not have"
                                                : "contradicts or does not have";
  std::vector<std::string> names;
  std::vector<std::string> words;
  bool dash = false;
  for (const RefutedRecord& record : records) {
    names.push_back(record.bookmark);
    words.push_back(qv::shell_word(record.bookmark));
    // Tested on the raw name, not on the quoted word. One name such as "-x" is enough to put "--"
    // before the whole list, so that it is not read as an option.
    dash = dash || record.bookmark.starts_with('-');
  }
  // Pasted into a shell, the command drops these records and nothing else.
  ui.make_hint_output().write_all(fmt::format(
      "Drop the record{} the forge {} with `qv-vanto stack untrack {}{}`, then run the command "
      "again.\n",
      records.size() == 1 ? "" : "s", verb, dash ? "-- " : "", fmt::join(words, " ")));
  throw qv::Error(fmt::format("the forge {} the tracked change request(s) of {}; {}", verb,
                              fmt::join(names, ", "), outcome));
}

void fail_on_lookup_or_refuted(qv::cli::Ui& ui, const LookupFailures& failures,
                               const ChangeRequests& records, std::string_view outcome) {
  const std::vector<RefutedRecord> refuted = refuted_records(failures, records);
  if (refuted.empty()) {
    // fail_on_lookup_failures() writes the warnings itself; warning before this branch would print
    // them twice. It returns quietly when there are no failures, so callers need not check first.
    fail_on_lookup_failures(ui, failures);
    return;
  }
  warn_lookup_failures(ui, failures);
  // Throws here, because `refuted` is not empty.
  fail_on_refuted_records(ui, refuted, outcome);
}

}  // namespace vanto
