// A record whose change request the forge does not have, in a repository it shows us, is refuted
// like one it answers with another change request (stack_ownership_test.cpp): the command stops,
// and its hint names every such record in the command that drops them, each name quoted for the
// shell, pasted into bash as printed. A repository the token cannot see is no answer about its
// change requests: those look-ups only failed. The real program against the fake forges.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"
#include "vanto/forge/change_request_store.h"

namespace qv::testing {
namespace stack_refuted_records_test {

namespace fs = std::filesystem;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

bool on_gitlab(const SubmitHarness& h) { return h.kind() == ForgeKind::GitLab; }

vanto::ForgeMeta record_of(const SubmitHarness& h, std::uint64_t number,
                           const std::string& branch) {
  if (on_gitlab(h)) {
    return vanto::GitLabMeta{.iid = number, .source_branch = branch, .target_branch = "main"};
  }
  return vanto::GitHubMeta{.number = number,
                           .source_branch = branch,
                           .target_branch = "main",
                           .source_repo = SubmitHarness::kProject,
                           .target_repo = SubmitHarness::kProject};
}

class StackRefutedRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

// Which records `stack clean` and `stack untrack --all-inactive` stop on, told apart alone: a
// number the forge does not have in a repository it shows is refuted, and the hint, pasted, drops
// exactly those records, their names quoted (one would otherwise run `touch`, one be an option); a
// repository the token cannot see (GitHub's GraphQL finds no repository; GitLab's project reads
// 404, whatever the merge request's 404 says) is a look-up that failed, with no hint to drop
// anything.
TEST_F(StackRefutedRecordsTest, OnlyAnAbsentChangeRequestOfAVisibleRepositoryIsRefuted) {
  enum class Seen { Visible, GitHubRepositoryUnresolved, GitLabProjectNotFound, GitLabBare404 };
  struct Case {
    const char* name;
    ForgeKind kind;
    Seen seen;
  };
  const std::vector<Case> cases = {
      {"GitHub, no such pull request", ForgeKind::GitHub, Seen::Visible},
      {"GitHub, repository not shown", ForgeKind::GitHub, Seen::GitHubRepositoryUnresolved},
      {"GitLab, no such merge request", ForgeKind::GitLab, Seen::Visible},
      {"GitLab, project not shown", ForgeKind::GitLab, Seen::GitLabProjectNotFound},
      {"GitLab, project not shown, a bare 404 for the merge request", ForgeKind::GitLab,
       Seen::GitLabBare404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    TempDir marks;
    const std::string injected = "fix;touch${IFS}" + (marks.path() / "touched").string();
    const std::vector<std::string> names = {injected, "-it's"};
    h.workspace().repo().record_operation("named", [&](View& view) {
      for (const std::string& name : names) set_bookmark(view, name, h.workspace().stack().s1);
    });
    h.workspace().init_working_copy();
    fs::create_directories(h.workspace().store_dir());
    const vanto::ChangeRequests records = {{injected, record_of(h, 7, injected)},
                                           {"-it's", record_of(h, 8, "-it's")}};
    vanto::save_change_requests(h.workspace().store_dir(), records);
    const std::string project = "/api/v4/projects/acme%2Fwidgets";
    switch (c.seen) {
      case Seen::Visible:
        break;
      case Seen::GitHubRepositoryUnresolved:
        forge.set_interceptor([](const RecordedRequest& r) -> std::optional<FakeResponse> {
          if (r.path != "/graphql") return std::nullopt;
          return FakeResponse{
              200,
              R"({"data":{"repository":null},"errors":[{"type":"NOT_FOUND","path":["repository"],)"
              R"("locations":[{"line":1,"column":9}],"message":"Could not resolve to a )"
              R"(Repository with the name 'acme/widgets'."}]})"};
        });
        break;
      case Seen::GitLabProjectNotFound:
      case Seen::GitLabBare404: {
        const bool bare = c.seen == Seen::GitLabBare404;
        forge.set_interceptor(
            [project, bare](const RecordedRequest& r) -> std::optional<FakeResponse> {
              if (!r.path.starts_with(project)) return std::nullopt;
              const bool merge_request = r.path.starts_with(project + "/merge_requests/");
              return FakeResponse{404, bare && merge_request
                                           ? R"({"message":"404 Not found"})"
                                           : R"({"message":"404 Project Not Found"})"};
            });
        break;
      }
    }

    const bool refuted = c.seen == Seen::Visible;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stack", "clean"},
          std::vector<std::string>{"stack", "untrack", "--all-inactive"}}) {
      const ProgramRun r = h.run(args);
      EXPECT_EQ(r.status, 1) << args[1] << r.err;
      EXPECT_EQ(has(r.err, "Hint: Drop"), refuted) << args[1] << r.err;
      EXPECT_TRUE(r.err.ends_with(
          refuted ? fmt::format("error: the forge does not have the tracked change request(s) of "
                                "-it's, {}; their records stay tracked\n",
                                injected)
                  : "error: could not look up 2 tracked change request(s); their records stay "
                    "tracked\n"))
          << args[1] << r.err;
    }
    EXPECT_EQ(vanto::load_change_requests(h.workspace().store_dir()), records);
    if (!refuted) continue;

    const ProgramRun clean = h.run({"stack", "clean"});
    const std::optional<std::string> untrack = hinted_command(clean.err, "qv-vanto ");
    ASSERT_TRUE(untrack) << clean.err;
    const ProgramRun pasted = h.run_pasted(*untrack);
    ASSERT_EQ(pasted.status, 0) << *untrack << "\n" << pasted.err;
    EXPECT_TRUE(pasted.err.ends_with("Removed 2 entry(ies) from tracking\n")) << pasted.err;
    EXPECT_FALSE(fs::exists(marks.path() / "touched"));
    EXPECT_TRUE(vanto::load_change_requests(h.workspace().store_dir()).empty());
  }
}

}  // namespace stack_refuted_records_test
}  // namespace qv::testing
