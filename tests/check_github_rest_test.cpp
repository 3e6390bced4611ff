// scripts/check_github_rest.mjs, the check of the program's GitHub REST requests against GitHub's
// published description, run on small descriptions and request logs of its own: a request it
// cannot place must fail the check, never be passed over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

// A description with one documented operation: GET /repos/{owner}/{repo}/pulls?state=...
nlohmann::json description() {
  // The "state=all" that request() sends is one of the values allowed here, so the query itself
  // matches the description.
  nlohmann::json state = {{"name", "state"},
                          {"in", "query"},
                          {"schema", {{"type", "string"}, {"enum", {"open", "closed", "all"}}}}};
  nlohmann::json d;
  // Indexing creates the missing levels of the object, and array() makes the parameters a list
  // although there is only one.
  d["paths"]["/repos/{owner}/{repo}/pulls"]["get"]["parameters"] = nlohmann::json::array({state});
  return d;
}

struct Checked {
  // Also the result when the process ended without an exit code, so it cannot be mistaken for a
  // passing 0.
  int status = -1;
  std::string out;
};

// Lays out a package directory and a request log in a temporary directory, runs the script on them
// with node and returns its status and output. node must be found on the PATH.
Checked check(const std::vector<nlohmann::json>& requests) {
  TempDir dir;
  write_file(dir / "openapi/package.json", R"({"version":"0.0.0-test"})");
  // Both kinds of host get the same description, so a case can differ only in how its requests are
  // placed, not in what is documented.
  write_file(dir / "openapi/generated/api.github.com.deref.json", description().dump());
  write_file(dir / "openapi/generated/ghes-3.19.deref.json", description().dump());
  std::string log;
  // The log holds one JSON object per line; dump() without an indent writes no line breaks.
  for (const nlohmann::json& request : requests) log += request.dump() + "\n";
  write_file(dir / "requests.jsonl", log);
  ProcessSpec spec;
  spec.argv = {"node", std::string(QV_SOURCE_DIR) + "/scripts/check_github_rest.mjs",
               (dir / "openapi").string(), (dir / "requests.jsonl").string()};
  spec.stdin_mode = Stdio::Null;
  const ProcessOutput out = run_process(spec);
  // Standard error is not returned, so the lines a case expects must be on standard output.
  return {out.exit_code.value_or(-1), out.stdout_data};
}

nlohmann::json request(const std::string& host, const std::string& path,
                       const nlohmann::json& forge) {
  nlohmann::json r = {
      {"host", host}, {"method", "GET"}, {"path", path}, {"query", "state=all"}, {"body", ""}};
  // A discarded value means that the "forge" field is not written at all. That differs from
  // nullptr, which writes "forge": null.
  if (!forge.is_discarded()) r["forge"] = forge;
  return r;
}

TEST(CheckGitHubRestTest, ARequestItCannotPlaceFailsTheCheck) {
  const nlohmann::json no_field = nlohmann::json::value_t::discarded;
  const auto pulls = [&](const std::string& host, const std::string& prefix,
                         const nlohmann::json& forge) {
    // The path without its prefix is the documented operation; an Enterprise host needs the prefix
    // "/api/v3" for it to be found.
    return request(host, prefix + "/repos/acme/widgets/pulls", forge);
  };
  struct Case {
    const char* name;
    std::vector<nlohmann::json> requests;
    int status;
    // Pieces of text looked for anywhere in the output, in no set order; an entry may be only the
    // start of a line.
    std::vector<std::string> lines;
  };
  // The failing cases expect status 1, and those with a documented request beside the bad one
  // still count it as passed. In the second case the four requests give one pass, because the
  // GraphQL request and the two GitLab ones, one of them without a "forge" field, are only counted
  // as left out.
  const std::vector<Case> cases = {
      {"documented requests on both kinds of host",
       {pulls("api.github.com", "", "github"), pulls("github.example.test", "/api/v3", "github")},
       0,
       {"ok GET /repos/{owner}/{repo}/pulls (1 requests)",
        "ok Enterprise GET /repos/{owner}/{repo}/pulls (1 requests)", "2 passed, 0 failed"}},
      {"GraphQL and GitLab are left to their own checks",
       {pulls("api.github.com", "", "github"), request("api.github.com", "/graphql", "github"),
        request("gitlab.com", "/api/v4/projects/acme%2Fwidgets/merge_requests", "gitlab"),
        request("gitlab.example.test", "/api/v4/projects/1/merge_requests", no_field)},
       0,
       {"left to their own checks: 1 GraphQL, 2 GitLab requests", "1 passed, 0 failed"}},
      {"an Enterprise request outside /api/v3",
       {pulls("api.github.com", "", "github"), pulls("github.example.test", "", "github")},
       1,
       {"FAILED GET github.example.test/repos/acme/widgets/pulls (cannot be placed) (1 requests)",
        "  neither the REST API (/api/v3) nor GraphQL of a GitHub host", "1 passed, 1 failed"}},
      {"the same in a log that does not name the forge",
       {pulls("github.example.test", "", no_field)},
       1,
       {"FAILED GET github.example.test/repos/acme/widgets/pulls (cannot be placed)",
        "0 passed, 1 failed"}},
      {"a host no fake forge served",
       {pulls("api.github.com", "", "github"), pulls("elsewhere.example", "/api/v3", nullptr)},
       1,
       {"FAILED GET elsewhere.example/api/v3/repos/acme/widgets/pulls (cannot be placed)",
        "  no fake forge served this host", "1 passed, 1 failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Checked checked = check(c.requests);
    // The script's whole output is attached, since a wrong status alone would not show which
    // request was judged differently.
    EXPECT_EQ(checked.status, c.status) << checked.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(checked.out.find(line), std::string::npos) << line << "\n" << checked.out;
    }
  }
}

}  // namespace
}  // namespace qv::testing
