/*
 * Checks the texts of lookup_failure_reports() with stub clients and hand-made failures: grouping
 * by client, order, duplicates, and the alike and unlike forms.
 */
#include "vanto/cli/lookup_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vanto/forge/forge_client_test_util.h"

namespace vanto {
namespace {

// Neither a GitHub nor a GitLab client, so forge_location() falls back to the slug and the
// expected texts carry no host.
class Named final : public testing::StubForgeClient {
 public:
  explicit Named(std::string slug) : slug_(std::move(slug)) {}
  std::string project_slug() const override { return slug_; }

 private:
  std::string slug_;
};

// An empty `cause` gives an error without a cause, hence a report of one line.
std::exception_ptr failure(std::string message, std::string cause = {}) {
  if (cause.empty()) return std::make_exception_ptr(ForgeError(std::move(message)));
  return std::make_exception_ptr(ForgeError(std::move(message), qv::Error(std::move(cause))));
}

// Said once per client: the bookmarks it could not tell about, then their failure with its causes
// when they failed alike, else each bookmark's own.
TEST(LookupReport, OneReportPerClient) {
  const Named upstream("acme/app");
  const Named fork("me/app");
  // The clients are interleaved on purpose: fork comes first and so leads the result, although
  // upstream has more entries. The second failure of "a" must vanish, since the first one for that
  // client is kept.
  const LookupFailures failures = {
      {&fork, "d", failure("GitHub API 401 Unauthorized", "Bad credentials")},
      {&upstream, "a", failure("GitHub API 401 Unauthorized", "Bad credentials")},
      {&upstream, "b", failure("PR #9 not found")},
      {&fork, "e", failure("GitHub API 401 Unauthorized", "Bad credentials")},
      {&upstream, "a", failure("asked again elsewhere")},
  };
  EXPECT_EQ(lookup_failure_reports(failures),
            (std::vector<std::string>{
                "Could not look up the change requests of d, e on me/app\n"
                "  caused by: GitHub API 401 Unauthorized\n"
                "  caused by: Bad credentials",
                "Could not look up the change requests of a, b on acme/app\n"
                "  a: GitHub API 401 Unauthorized\n"
                "    caused by: Bad credentials\n"
                "  b: PR #9 not found",
            }));
  // A single bookmark takes the singular wording and the "caused by" form.
  EXPECT_EQ(lookup_failure_reports({{&upstream, "c", failure("PR #7 not found")}}),
            std::vector<std::string>{"Could not look up the change request of c on acme/app\n"
                                     "  caused by: PR #7 not found"});
  EXPECT_TRUE(lookup_failure_reports({}).empty());
}

}  // namespace
}  // namespace vanto
