// Prints what the GitHub client sends to GitHub's GraphQL API and what it reads back, as one JSON
// object, for the schema test of tests/forge_api:
//   "requests": [{"name": ..., "body": <the request body the batch lookup sends>}, ...]
//   "enums": {"PullRequestState": [the values the lookup tells apart]}
// The bodies come from the function the lookup sends them with, so a change of the query is
// checked as it is made.
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vanto/forge/github_batch_lookup.h"

int main() {
  struct Case {
    const char* name;
    const char* owner;
    const char* repo;
    std::vector<std::uint64_t> numbers;
  };
  const std::vector<Case> cases = {
      {"one pull request", "acme", "widgets", {7}},
      {"several, one asked twice", "acme", "widgets", {7, 9, 7}},
      {"the largest number GitHub takes", "acme", "widgets", {vanto::kMaxGraphQlInt}},
      {"names that need escaping", "we\"ird\\owner", "r\nepo\x01", {1}},
  };
  nlohmann::json out;
  out["requests"] = nlohmann::json::array();
  for (const Case& c : cases) {
    out["requests"].push_back({{"name", c.name},
                               {"body", nlohmann::json::parse(vanto::pull_requests_request_body(
                                            c.owner, c.repo, c.numbers))}});
  }
  out["enums"]["PullRequestState"] = {vanto::kGraphQlMerged, vanto::kGraphQlClosed,
                                      vanto::kGraphQlOpen};
  std::cout << out.dump(2) << "\n";
  return 0;
}
