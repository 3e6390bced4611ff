#include "vanto/cli/lookup_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "vanto/cli/error_report.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"
#include "vanto/forge/text.h"

namespace vanto {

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
    auto report = std::find_if(reports.begin(), reports.end(),
                               [&](const Report& r) { return r.forge == failure.forge; });
    if (report == reports.end()) report = reports.insert(reports.end(), Report{failure.forge, {}});
    const bool known = std::any_of(report->failed.begin(), report->failed.end(),
                                   [&](const Failed& f) { return f.bookmark == failure.bookmark; });
    if (known) continue;
    const std::exception* error = qv::exception_in(failure.error);
    report->failed.push_back(
        {failure.bookmark, error ? failure_report(*error) : std::string("unknown failure")});
  }

  std::vector<std::string> out;
  for (const Report& report : reports) {
    std::vector<std::string> bookmarks;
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
  std::set<std::string> bookmarks;
  for (const LookupFailure& failure : failures) bookmarks.insert(failure.bookmark);
  throw qv::Error(
      fmt::format("could not look up {} tracked change request(s); their records stay tracked",
                  bookmarks.size()));
}

std::vector<std::string> contradicted_bookmarks(const LookupFailures& failures) {
  std::vector<std::string> names;
  for (const LookupFailure& failure : failures) {
    if (is_contradiction(failure.error) &&
        std::find(names.begin(), names.end(), failure.bookmark) == names.end()) {
      names.push_back(failure.bookmark);
    }
  }
  return names;
}

void fail_on_contradicted_records(qv::cli::Ui& ui, const std::vector<std::string>& bookmarks,
                                  std::string_view outcome) {
  if (bookmarks.empty()) return;
  std::vector<std::string> names;
  for (const std::string& bookmark : bookmarks) names.push_back(shown_name(bookmark));
  ui.make_hint_output().write_all(fmt::format(
      "Drop a record the forge contradicts with `qv stack untrack {}`, then run the command "
      "again.\n",
      fmt::join(names, " ")));
  throw qv::Error(fmt::format("the forge contradicts the tracked change request(s) of {}; {}",
                              fmt::join(bookmarks, ", "), outcome));
}

}  // namespace vanto
