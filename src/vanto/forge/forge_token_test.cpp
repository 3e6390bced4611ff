// Tokens as the forge clients take them: a token that would break the header line it is sent in is
// refused before any request, naming where it came from and never showing it; `gh auth token`
// that succeeds without printing a token has none.
#include "vanto/forge/forge_token.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/forge_fixture.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_env.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_detection.h"

namespace vanto {
namespace {

using qv::testing::run_ok;

class ForgeTokenTest : public qv::testing::ForgeTest {};

TEST_F(ForgeTokenTest, ATokenThatWouldBreakItsHeaderIsRefusedBeforeAnyRequest) {
  const std::filesystem::path repo = temp().path() / "repo";
  std::filesystem::create_directories(repo);
  run_ok(repo, {"git", "init", "-q"});
  forge().add_github_repo("github.com", "o/r");
  forge().add_github_repo("github.example.test", "o/r");
  forge().add_gitlab_project("gitlab.com", "o/r");
  const std::string no_github =
      "no GitHub token found (checked GH_TOKEN, GITHUB_TOKEN, gh auth token)";
  const auto unusable = [](std::string source, std::string what) {
    return "the token from " + source + " holds " + what +
           "; a token is one line of printable characters";
  };
  const std::string line_break = "a line break";
  struct Case {
    const char* url;
    std::vector<std::pair<const char*, std::string>> vars;
    // What the fake gh does (it fails when empty); it is asked only when no variable holds a
    // token.
    std::string gh_script;
    // The reason after "failed to create {GitHub|GitLab} forge for remote `origin`: ".
    std::string error;
  };
  const std::vector<Case> cases = {
      {"https://github.com/o/r",
       {{"GH_TOKEN", "secret\r\nX-Injected: yes"}},
       "",
       unusable("GH_TOKEN", line_break)},
      // Refused, not passed over for the next source: the user meant this one.
      {"https://github.com/o/r",
       {{"GH_TOKEN", "secret\n\nbody"}, {"GITHUB_TOKEN", "good"}},
       "",
       unusable("GH_TOKEN", line_break)},
      {"https://github.com/o/r",
       {{"GITHUB_TOKEN", "sec\tret"}},
       "",
       unusable("GITHUB_TOKEN", "the control character U+0009")},
      {"https://github.example.test/o/r",
       {{"GH_ENTERPRISE_TOKEN", "secret\x1b[2J"}},
       "",
       unusable("GH_ENTERPRISE_TOKEN", "the control character U+001B")},
      {"https://github.com/o/r",
       {{"GH_TOKEN", "secret\xc2\x85tail"}},
       "",
       unusable("GH_TOKEN", "the control character U+0085")},
      {"https://gitlab.com/o/r",
       {{"GITLAB_TOKEN", "secret\rX-Injected: yes"}},
       "",
       unusable("GITLAB_TOKEN", line_break)},
      {"https://github.com/o/r",
       {},
       "printf 'secret\\nsecond line\\n'",
       unusable("`gh auth token --hostname github.com`", line_break)},
      // Success without a token is no token.
      {"https://github.com/o/r", {}, "exit 0", no_github},
      {"https://github.com/o/r", {}, "printf ' \\n\\n'", no_github},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    qv::testing::run_git_unchecked(repo, {"remote", "remove", "origin"});
    run_ok(repo, {"git", "remote", "add", "origin", c.url});
    // The fixture starts without any token variable; each case sets its own for its run.
    qv::testing::ScopedEnv scoped;
    for (const auto& [name, value] : c.vars) scoped.set(name, value);
    set_gh_script(c.gh_script.empty() ? "exit 1" : c.gh_script);
    forge().clear_requests();
    const bool gitlab = std::string_view(c.url).find("gitlab") != std::string_view::npos;
    try {
      DetectedForges detected =
          detect_forges_in_git_repo(repo, [](std::string_view host) -> std::optional<std::string> {
            if (host == "github.example.test") return "github";
            return std::nullopt;
          });
      const ForgeMeta record =
          gitlab ? ForgeMeta(GitLabMeta{.iid = 1}) : ForgeMeta(GitHubMeta{.number = 1});
      detected.forges.at("origin")->get_change_request(record);
      ADD_FAILURE() << "the token was taken";
    } catch (const ForgeDetectError& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt::format("failed to create {} forge for remote `origin`: {}",
                            gitlab ? "GitLab" : "GitHub", c.error));
      EXPECT_EQ(qv::format_error_chain(e, " | ").find("secret"), std::string::npos);
    }
    EXPECT_TRUE(forge().requests().empty());
  }
}

// Every control character is named, C0, DEL and C1; anything else may stand in a token.
TEST(UnusableTokenMessageTest, NamesTheFirstControlCharacter) {
  struct Case {
    std::string token;
    std::optional<std::string> what;
  };
  const std::vector<Case> cases = {
      {"ghp_abc123", std::nullopt},
      {"t\xc3\xbc\xc2\xa0x", std::nullopt},
      {"a\nb\x1b", "a line break"},
      {"a\rb", "a line break"},
      {std::string("a\0b", 3), "the control character U+0000"},
      {"a\x7f", "the control character U+007F"},
      {"a\xc2\x9b", "the control character U+009B"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> message = unusable_token_message(c.token, "SRC");
    ASSERT_EQ(message.has_value(), c.what.has_value()) << c.token;
    if (c.what) {
      EXPECT_EQ(*message, "the token from SRC holds " + *c.what +
                              "; a token is one line of printable characters");
    }
  }
}

}  // namespace
}  // namespace vanto
