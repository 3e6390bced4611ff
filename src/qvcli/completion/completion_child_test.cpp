#include "qvcli/completion/completion_child.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "qv/core/file_util.h"
#include "qv/core/process.h"
#include "qvcli/completion/name_completers.h"
#include "qvcli/completion/query_texts.h"
#include "qvcli/completion/stand_in_query_test_support.h"

namespace qv::cli {
namespace {

using testing::StandInQuery;
using testing::values;
using V = std::vector<std::string>;

TEST(SplitCandidateLine, ValueBeforeTheFirstSpaceAndHelpAfterIt) {
  struct Case {
    std::string line;
    CompletionCandidate want;
  };
  const Case cases[] = {
      {"main (no description set)", {"main", "(no description set)", 0}},
      {"main ", {"main", "", 0}},
      {"main", {"main", "", 0}},
      {" lead", {"", "lead", 0}},
      {"a  two\tspaces ", {"a", " two\tspaces ", 0}},
      {"", {"", "", 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_candidate_line(c.line), c.want) << c.line;
}

// Lines end at "\n" or "\r\n"; the text after the last break is a line when not empty; an empty
// line inside is a candidate with an empty value; invalid bytes become U+FFFD. A child that fails
// after printing still gives what it printed, and its standard error is dropped.
TEST(CompletionChild, EveryPrintedLineCountsWhateverTheExitStatus) {
  StandInQuery query;
  query.respond(1, "a\r\nb x\n\nc\xff y\nlast", 3, "error: something\n");
  std::vector<CompletionCandidate> got = complete_tags(query.env());
  EXPECT_EQ(values(got), (V{"a", "b", "", "c\xEF\xBF\xBD", "last"}));
  EXPECT_EQ(got[1].help, "x");
  EXPECT_EQ(got[3].help, "y");
  EXPECT_EQ(query.errors(), "");
}

// The program that does not offer the listing ends with a usage error and prints nothing.
TEST(CompletionChild, AProgramWithoutTheListingOffersNothing) {
  StandInQuery query;
  query.respond(1, "", 2, "error: unrecognized subcommand 'tag'\n");
  EXPECT_EQ(values(complete_tags(query.env())), V{});
  EXPECT_EQ(query.errors(), "");
}

TEST(CompletionChild, PreparationAndStartFailuresAreReportedAndOfferNothing) {
  StandInQuery query;
  CompletionEnv env = query.env();
  env.prepare = [] {
    return CompletionQueryResult(CommandError(CommandErrorKind::Config, Error("Config error: x")));
  };
  EXPECT_EQ(values(complete_tags(env)), V{});
  EXPECT_EQ(query.errors(), "Config error: x\n");

  StandInQuery missing;
  env = missing.env();
  env.prepare = [] {
    return CompletionQueryResult(CompletionQuery{
        QueryCommand{"/nonexistent/qv", {}}, settings_from_config(stacked_config_with_defaults())});
  };
  EXPECT_EQ(values(complete_tags(env)), V{});
  EXPECT_EQ(missing.errors(), std::string(IoError(ENOENT).what()) + "\n");
}

// A child that does not end in time is killed and reaped and counts as one that printed nothing.
// A child that does not end in time is killed and reaped and counts as one that printed nothing.
TEST(CompletionChild, AStuckChildIsKilledAndReapedAtTheDeadline) {
  for (const auto time : testing::growing_deadlines(std::chrono::milliseconds(300))) {
    StandInQuery query;
    query.respond(1, "main help\n", 0, "", /*then_hang=*/true);
    CompletionEnv env = query.env();
    env.deadline = std::chrono::steady_clock::now() + time;
    EXPECT_EQ(values(complete_tags(env)), V{});
    if (query.pid(1) <= 0) continue;
    EXPECT_TRUE(testing::process_gone(query.pid(1)));
    return;
  }
  ADD_FAILURE() << "the stand-in never recorded its process id";
}

// The children of one request share its deadline: once a stuck one has used it up, the queries
// after it are not started (each with a time of its own, one Tab could wait many times as long).
TEST(CompletionChild, ChildrenShareTheDeadlineOfTheRequest) {
  for (const auto time : testing::growing_deadlines(std::chrono::seconds(2))) {
    StandInQuery query;
    for (int n = 1; n <= 3; ++n) query.respond(n, "main help\n", 0, "", /*then_hang=*/true);
    CompletionEnv env = query.env();
    env.deadline = std::chrono::steady_clock::now() + time;
    EXPECT_EQ(values(complete_revisions(env, "ma", std::nullopt)), V{});
    if (query.pid(1) <= 0) continue;
    EXPECT_EQ(query.calls(), 1);
    EXPECT_TRUE(testing::process_gone(query.pid(1)));
    return;
  }
  ADD_FAILURE() << "the stand-in never recorded its process id";
}

// What a child leaves running (holding its output open) is killed with it once the child has
// exited, so the output ends then: waiting for the deadline instead would give nothing.
TEST(CompletionChild, WhatAChildLeavesRunningGoesWithIt) {
  StandInQuery query;
  query.respond(1, "v1 one\nv2 two\n");
  query.leave_running(1);
  CompletionEnv env = query.env();
  env.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(values(complete_tags(env)), (V{"v1", "v2"}));
  EXPECT_TRUE(testing::process_goes(query.leftover_pid(1)));
}

// A process the child started that moved to a session of its own, out of reach of a kill of the
// child's group, and its own child, both holding the output open: they end with the child, so the
// output ends then, and neither outlives the request. A child the completing process had before
// is left alone.
TEST(CompletionChild, WhatAChildLeavesRunningInASessionOfItsOwnGoesWithIt) {
  ChildProcess earlier({.argv = {"sleep", "300"}});
  StandInQuery query;
  query.respond(1, "v1 one\nv2 two\n");
  query.leave_detached(1);
  CompletionEnv env = query.env();
  env.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  EXPECT_EQ(values(complete_tags(env)), (V{"v1", "v2"}));
  EXPECT_TRUE(testing::process_gone(query.leftover_pid(1)));
  EXPECT_TRUE(testing::process_gone(query.descendant_pid(1)));
  EXPECT_EQ(::waitpid(earlier.pid(), nullptr, WNOHANG), 0) << "an earlier child was ended";
}

// The same left behind by a child that is still running at the deadline.
TEST(CompletionChild, WhatAStuckChildLeftInASessionOfItsOwnGoesAtTheDeadline) {
  for (const auto time : testing::growing_deadlines(std::chrono::seconds(2))) {
    StandInQuery query;
    query.respond(1, "main help\n", 0, "", /*then_hang=*/true);
    query.leave_detached(1);
    CompletionEnv env = query.env();
    env.deadline = std::chrono::steady_clock::now() + time;
    EXPECT_EQ(values(complete_tags(env)), V{});
    if (query.descendant_pid(1) <= 0) continue;
    for (pid_t pid : {query.pid(1), query.leftover_pid(1), query.descendant_pid(1)}) {
      EXPECT_TRUE(testing::process_gone(pid)) << pid;
    }
    return;
  }
  ADD_FAILURE() << "the stand-in never recorded what it left running";
}

// An interrupt of the completing process (the user's Ctrl-C while the shell waits) kills the
// child's group, which the terminal's signal no longer reaches, and what the child left in a
// session of its own, before the process ends of it.
TEST(CompletionChildDeathTest, AnInterruptKillsTheChildFirst) {
  for (bool detached : {false, true}) {
    StandInQuery query;
    query.respond(1, "", 0, "", /*then_hang=*/true);
    query.interrupt_parent(1);
    if (detached) {
      query.leave_detached(1);
    } else {
      query.leave_running(1);
    }
    CompletionEnv env = query.env();
    env.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    EXPECT_EXIT(complete_tags(env), ::testing::KilledBySignal(SIGINT), "");
    std::vector<pid_t> pids = {query.pid(1), query.leftover_pid(1)};
    if (detached) pids.push_back(query.descendant_pid(1));
    for (pid_t pid : pids) EXPECT_TRUE(testing::process_goes(pid)) << pid << " " << detached;
  }
}

TEST(EscapeGlob, EachMetacharacterAndTheBackslashStandInBrackets) {
  EXPECT_EQ(escape_glob("a?b*c[d]e{f}g\\h.i"), "a[?]b[*]c[[]d[]]e[{]f[}]g[\\]h.i");
  EXPECT_EQ(escape_glob(""), "");
}

// The texts of the child queries, byte for byte: each written here as its lines and indents.
TEST(QueryTexts, AreTheExactTemplates) {
  auto lines = [](std::vector<std::pair<int, std::string>> rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out += '\n';
      out += std::string(static_cast<std::size_t>(rows[i].first), ' ') + rows[i].second;
    }
    return out;
  };
  auto help_alias = [&](const std::string& name, const std::string& kind) {
    return lines({{0, "template-aliases.'" + name + "()'='''"},
                  {0, R"x(" " ++)x"},
                  {0, "coalesce("},
                  {4, "if(!present, \"(deleted " + kind + ")\"),"},
                  {4, "if(!normal_target, \"(conflicted " + kind + ")\"),"},
                  {4, R"x(if(!normal_target.description(), "(no description set)"),)x"},
                  {4, "normal_target.description().first_line(),"},
                  {0, ")"},
                  {0, "'''"}});
  };
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string want;
    std::size_t length;
  };
  const Case cases[] = {
      {"tag help", kTagHelpAlias, help_alias("tag_help", "tag"), 243},
      {"bookmark help", kBookmarkHelpAlias, help_alias("bookmark_help", "bookmark"), 258},
      {"operation", kOperationTemplate,
       lines({{0, ""},
              {16, R"x(separate(" ",)x"},
              {20, "id.short(),"},
              {20, R"x("(" ++ format_timestamp(time.end()) ++ ")",)x"},
              {20, "description.first_line(),"},
              {16, R"x() ++ "\n")x"}}),
       198},
      {"workspace", kWorkspaceTemplate,
       lines({{0, R"x(name ++ "\t" ++ if()x"},
              {4, "target.description(),"},
              {4, "target.description().first_line(),"},
              {4, R"x("(no description set)")x"},
              {0, R"x() ++ "\n")x"}}) +
           "\n",
       122},
      {"remote bookmark", kRemoteBookmarkTemplate,
       lines({{0, ""},
              {16, R"x(if(remote != "git",)x"},
              {20, R"x(if(!remote, name) ++ "\t" ++)x"},
              {20, R"x(if(remote, name ++ "@" ++ remote) ++ "\t" ++)x"},
              {20, R"x(if(tracked, "tracked") ++ "\t" ++)x"},
              {20, R"x(bookmark_help() ++ "\n")x"},
              {16, ")"}}),
       266},
      {"change id", kChangeIdTemplate,
       lines({{0, ""},
              {16, R"x(join(" ",)x"},
              {20, R"x(separate("/",)x"},
              {24, "change_id.shortest(),"},
              {24, "if(hidden || divergent, change_offset),"},
              {20, "),"},
              {20, R"x(if(description, description.first_line(), "(no description set)"),)x"},
              {16, R"x() ++ "\n")x"}}),
       306},
      {"config list", kConfigListTemplate,
       "name ++ \"\\t\" ++ source ++ \"\\t\" ++ stringify(value).replace(regex:'\\n\\s*', \" \") "
       "++ \"\\n\"",
       86},
      {"file list", kFileListTemplate, "path.display() ++ \"\\n\"", 22},
      {"changed files", kChangedFilesTemplate,
       lines(
           {{0, "concat("},
            {2, R"x(status ++ ' ' ++ path.display() ++ "\n",)x"},
            {2,
             R"x(if(status == 'renamed', 'renamed.source ' ++ source.path().display() ++ "\n"),)x"},
            {0, ")"}}) +
           "\n",
       134},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.want) << c.name;
    EXPECT_EQ(c.text.size(), c.length) << c.name;
  }
}

}  // namespace
}  // namespace qv::cli
