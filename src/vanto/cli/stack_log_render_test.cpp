#include "vanto/cli/stack_log_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/process.h"
#include "qv/core/utf8.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_repo_test_util.h"
#include "qvcli/output/writer.h"

namespace vanto {
namespace {

using qv::CommitId;
using qv::cli::FormatterFactory;

class FakeRequest final : public ChangeRequest {
 public:
  FakeRequest(ChangeRequestState state, std::string url, std::string ref, std::string title)
      : state_(state), url_(std::move(url)), ref_(std::move(ref)), title_(std::move(title)) {}
  ForgeMeta to_forge_meta() const override { return {}; }
  std::string id() const override { return ref_; }
  ChangeRequestState state() const override { return state_; }
  const std::string& url() const override { return url_; }
  std::string qualified_ref() const override { return ref_; }
  const std::string& title() const override { return title_; }
  const std::optional<std::string>& body() const override { return body_; }

 private:
  ChangeRequestState state_;
  std::string url_, ref_, title_;
  std::optional<std::string> body_;
};

ChangeRequestLookup fetched(ChangeRequestState state, std::string url, std::string ref,
                            std::string title) {
  return std::make_unique<FakeRequest>(state, std::move(url), std::move(ref), std::move(title));
}

qv::StackedConfig config_with(std::string_view user_toml) {
  qv::StackedConfig config;
  qv::add_config_layer(config, qv::parse_config_layer(qv::ConfigSource::User, user_toml));
  return config;
}

// 0 (trunk "main") <- 1 a <- 2 b <- 3 <- 4 c, and 0 <- 5 d: two stacks above the trunk.
struct Scene {
  std::unique_ptr<qv::testing::TestRepo> repo =
      qv::testing::make_test_repo({{}, {0}, {1}, {2}, {3}, {0}}, {});
  std::optional<qv::testing::ViewRepo> access;
  BookmarkGraph graph;
  std::vector<const BookmarkNode*> order;
  std::optional<std::string> trunk = "main";
  ChangeRequests records;
  ChangeRequestStatuses statuses;
  std::optional<CommitId> current;
  std::set<std::string> needs_rebase;

  Scene() {
    qv::View view;
    view.head_ids = {id(4), id(5)};
    for (auto [name, commit] : {std::pair{"main", 0}, {"a", 1}, {"b", 2}, {"c", 4}, {"d", 5}}) {
      qv::view_set_local_bookmark(view, qv::RefName(name), qv::RefTarget::normal(id(commit)));
    }
    access.emplace(*repo, std::move(view));
    graph = bookmark_graph_all_bookmarks(*access, id(0));
    order = bookmark_graph_topological_order(graph);
  }

  const CommitId& id(int i) const { return repo->ids.at(static_cast<std::size_t>(i)); }

  std::string draw(const qv::StackedConfig& config, const FormatterFactory& factory,
                   OutputFidelity fidelity = OutputFidelity::Modern) const {
    const StackLogContext context{*access, config, factory, fidelity};
    return draw_stack_log(
        context, StackLogInputs{order, graph, trunk, records, statuses, current, needs_rebase});
  }
  std::string draw_plain(OutputFidelity fidelity = OutputFidelity::Modern) const {
    return draw(config_with("ui.graph.style = 'curved'"), FormatterFactory::plain_text(), fidelity);
  }
};

// Records and statuses for every kind of row: a fetched pull request (a), a merge request whose
// fetch failed (b), no record (c), a pull request never fetched that needs a rebase (d).
void track_everything(Scene& scene) {
  scene.records["a"] = GitHubMeta{.number = 12};
  scene.records["b"] = GitLabMeta{.id = 900, .iid = 7};
  scene.records["d"] = GitHubMeta{.number = 13};
  scene.statuses["a"] = fetched(ChangeRequestState::Open, "https://github.com/o/r/pull/12",
                                "o/r#12", "Add the parser");
  scene.statuses["b"] = std::string("HTTP 500");
  scene.needs_rebase = {"d", "c"};
}

TEST(StackLogRenderTest, PlainDrawingOfTwoStacks) {
  Scene scene;
  track_everything(scene);
  // Stack tops first, each stack bottom drawn on the trunk bookmark; every bookmark takes two
  // lines, the second holding the title when there is one.
  EXPECT_EQ(scene.draw_plain(),
            "○ c (no change request) (needs rebase)\n"
            "│\n"
            "○ b \uE0B6 ? \uE0B4 #!7\n"
            "│\n"
            "○ a \uE0B6 Open \uE0B4 o/r#12 (https://github.com/o/r/pull/12)\n"
            "│ Add the parser\n"
            "│ ○ d \uE0B6 ? \uE0B4 #13 (needs rebase)\n"
            "├─╯\n"
            "◆ main\n");
  EXPECT_EQ(scene.draw_plain(OutputFidelity::Classic),
            "○ c (no change request) (needs rebase)\n"
            "│\n"
            "○ b [?] #!7\n"
            "│\n"
            "○ a [Open] o/r#12 (https://github.com/o/r/pull/12)\n"
            "│ Add the parser\n"
            "│ ○ d [?] #13 (needs rebase)\n"
            "├─╯\n"
            "◆ main\n");

  // Without a trunk bookmark the stack bottoms have no parent line.
  scene.trunk.reset();
  scene.records.clear();
  scene.statuses.clear();
  scene.needs_rebase.clear();
  EXPECT_EQ(scene.draw_plain(),
            "○ c (no change request)\n│\n○ b (no change request)\n│\n"
            "○ a (no change request)\n\n  ○ d (no change request)\n\n");
  // Nothing at all: nothing drawn; only a trunk: its row alone.
  Scene empty;
  empty.order.clear();
  empty.graph = BookmarkGraph{};
  EXPECT_EQ(empty.draw_plain(), "◆ main\n");
  empty.trunk.reset();
  EXPECT_EQ(empty.draw_plain(), "");
}

TEST(StackLogRenderTest, MarkerFollowsTheCurrentCommit) {
  struct Case {
    const char* name;
    std::optional<int> current;
    std::string expected_marks;
  };
  // The glyph of each row in drawing order: c, b, a, d.
  const Case cases[] = {
      {"unknown", std::nullopt, "○○○○"},
      {"at a bookmark", 2, "○@○○"},
      {"between two bookmarks", 3, "◉○○○"},
      {"at the trunk: the stack bottoms are both just above", 0, "○○○◉"},
      {"in the other stack", 5, "○○○@"},
  };
  for (const Case& c : cases) {
    Scene scene;
    if (c.current) scene.current = scene.id(*c.current);
    std::string marks;
    const std::string drawing = scene.draw_plain();
    std::size_t pos = 0;
    while ((pos = drawing.find(" (no change request)", pos)) != std::string::npos) {
      const std::size_t line = drawing.rfind('\n', pos);
      const std::size_t start = line == std::string::npos ? 0 : line + 1;
      // "│ ○ d": the glyph is the last cell before the name.
      const std::string row = drawing.substr(start, pos - start);
      const std::size_t name = row.rfind(' ');
      const std::size_t cell = row.rfind(' ', name - 1);
      const std::size_t from = cell == std::string::npos ? 0 : cell + 1;
      marks += row.substr(from, name - from);
      pos = drawing.find('\n', pos);
    }
    EXPECT_EQ(marks, c.expected_marks) << c.name << "\n" << drawing;
  }
}

// The marker against `git merge-base --is-ancestor` on the same history, for a table of places of
// the current commit: the rule (the first bookmark at the current commit, else the first one
// above it whose bookmarks below are at or under it) with git's answers, against the drawing.
// The history: 0, a base; 1, the workspace's first commit on it, a leaf that the index holds
// before everything else; 2 to 301 a history on 0 with merges, the trunk at 280; five stacks of
// three commits off the trunk, off commits above and below it and off the top, bookmarks on the
// first and third commit of each; a merge of two stack tops with a bookmark; bookmarks on history
// commits above and below the trunk.
TEST(StackLogRenderTest, MarkerAgreesWithGitAncestry) {
  qv::testing::TestGraph graph = {{}, {0}};
  for (std::vector<std::uint32_t> parents : qv::testing::random_test_graph(300, 5)) {
    for (std::uint32_t& p : parents) p += 2;
    if (parents.empty()) parents = {0};
    graph.push_back(std::move(parents));
  }
  constexpr std::uint32_t kTrunk = 280;
  std::map<std::string, std::uint32_t> bookmarks = {
      {"main", kTrunk}, {"hist-a", 295}, {"hist-b", 299}, {"hist-c", 100}};
  std::vector<std::uint32_t> stack_tops;
  for (const std::uint32_t base : {kTrunk, kTrunk, 290u, 270u, 301u}) {
    std::uint32_t below = base;
    for (int k = 0; k < 3; ++k) {
      graph.push_back({below});
      below = static_cast<std::uint32_t>(graph.size() - 1);
      if (k != 1) {
        bookmarks["s" + std::to_string(stack_tops.size()) + "-" + std::to_string(k)] = below;
      }
    }
    stack_tops.push_back(below);
  }
  graph.push_back({stack_tops[0], stack_tops[1]});
  bookmarks["merged"] = static_cast<std::uint32_t>(graph.size() - 1);

  const std::unique_ptr<qv::testing::TestRepo> repo = qv::testing::make_test_repo(graph, {});
  qv::testing::TempDir git_dir;
  const std::vector<CommitId> git_ids = qv::testing::write_git_graph(git_dir.path() / "g", graph);
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> asked;
  // Whether commit `a` is commit `d` or one of its ancestors, as git says.
  auto git_is_ancestor = [&](std::uint32_t a, std::uint32_t d) {
    auto [it, inserted] = asked.try_emplace({a, d}, false);
    if (inserted) {
      qv::ProcessSpec spec;
      spec.argv = {"git", "merge-base", "--is-ancestor", git_ids[a].hex(), git_ids[d].hex()};
      spec.cwd = git_dir.path() / "g";
      const qv::ProcessOutput out = qv::run_process(spec);
      EXPECT_TRUE(out.exit_code == 0 || out.exit_code == 1) << out.stderr_data;
      it->second = out.exit_code == 0;
    }
    return it->second;
  };

  qv::View view;
  std::set<std::uint32_t> has_child;
  for (const auto& parents : graph) has_child.insert(parents.begin(), parents.end());
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    if (!has_child.contains(i)) view.head_ids.insert(repo->ids[i]);
  }
  std::map<CommitId, std::uint32_t> number_of;
  for (std::uint32_t i = 0; i < graph.size(); ++i) number_of[repo->ids[i]] = i;
  for (const auto& [name, commit] : bookmarks) {
    qv::view_set_local_bookmark(view, qv::RefName(name), qv::RefTarget::normal(repo->ids[commit]));
  }
  const qv::testing::ViewRepo access(*repo, std::move(view));
  const BookmarkGraph bookmark_graph = bookmark_graph_all_bookmarks(access, repo->ids[kTrunk]);
  const std::vector<const BookmarkNode*> order = bookmark_graph_topological_order(bookmark_graph);
  ASSERT_GE(order.size(), 10u);

  auto expected_marker = [&](std::uint32_t at) -> std::string {
    for (const BookmarkNode* node : order) {
      for (const CommitId& id : node->commit_ids) {
        if (number_of.at(id) == at) return "@ " + node->name;
      }
    }
    for (const BookmarkNode* node : order) {
      if (node->commit_ids.empty()) continue;
      const std::uint32_t top = number_of.at(node->commit_ids.front());
      if (top == at || !git_is_ancestor(at, top)) continue;
      bool below_all = true;
      for (const BookmarkEdge& edge : bookmark_graph_parent_edges(bookmark_graph, node->name)) {
        const BookmarkNode* below = bookmark_graph_node(bookmark_graph, edge.target);
        below_all = below_all && below && !below->commit_ids.empty() && below->name != node->name &&
                    git_is_ancestor(number_of.at(below->commit_ids.front()), at);
      }
      if (below_all) return "\u25C9 " + node->name;
    }
    return "";
  };
  auto drawn_marker = [&](std::uint32_t at) -> std::string {
    const std::optional<CommitId> current = repo->ids[at];
    const std::optional<std::string> trunk = "main";
    const ChangeRequests records;
    const ChangeRequestStatuses statuses;
    const std::set<std::string> needs_rebase;
    const qv::StackedConfig config = config_with("");
    const std::string drawing = draw_stack_log(
        StackLogContext{access, config, FormatterFactory::plain_text()},
        StackLogInputs{order, bookmark_graph, trunk, records, statuses, current, needs_rebase});
    // The row whose graph cells, before the bookmark name, hold a marker glyph.
    std::istringstream lines(drawing);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t end = line.find(" (no change request)");
      if (end == std::string::npos) continue;
      const std::size_t name = line.rfind(' ', end - 1) + 1;
      const std::string cells = line.substr(0, name);
      for (const std::string glyph : {"@", "\u25C9"}) {
        if (cells.find(glyph) != std::string::npos) {
          return glyph + " " + line.substr(name, end - name);
        }
      }
    }
    return "";
  };
  std::set<std::string> kinds;
  std::vector<std::uint32_t> places = {0, 1, 2, 100, 200, kTrunk, 270, 290, 295, 301};
  for (std::uint32_t i = 302; i < graph.size(); ++i) places.push_back(i);
  for (const std::uint32_t at : places) {
    const std::string expected = expected_marker(at);
    EXPECT_EQ(drawn_marker(at), expected) << "current commit " << at;
    kinds.insert(expected.substr(0, expected.find(' ')));
  }
  // The table reaches every outcome: a current bookmark, a nearby one, none.
  EXPECT_EQ(kinds, (std::set<std::string>{"", "@", "\u25C9"}));
}

TEST(StackLogRenderTest, ColourDrawingIsByteExact) {
  Scene scene;
  track_everything(scene);
  scene.current = scene.id(2);
  const qv::StackedConfig config = config_with("ui.graph.style = 'curved'");
  const FormatterFactory colour = FormatterFactory::color(nullptr, false);
  // The `vanto` label stays pushed through each first line; the link is an OSC 8 hyperlink
  // ended by ESC backslash; the pill's caps take the pill's background as their foreground.
  EXPECT_EQ(
      scene.draw(config, colour),
      "○ \x1B[38;5;5mc\x1B[39m \x1B[38;5;8m(no change request)\x1B[39m "
      "\x1B[1m\x1B[38;5;3m(needs rebase)\x1B[0m\n"
      "│\n"
      "\x1B[1m\x1B[38;5;2m@\x1B[0m \x1B[38;5;5mb\x1B[39m "
      "\x1B[0m\x1B[38;5;8m\x1B[49m\uE0B6\x1B[38;2;255;255;255m\x1B[48;5;8m ? "
      "\x1B[38;5;8m\x1B[49m\uE0B4\x1B[0m \x1B[38;5;3m#!7\x1B[39m\n"
      "│\n"
      "○ \x1B[38;5;5ma\x1B[39m "
      "\x1B[0m\x1B[38;2;35;134;54m\x1B[49m\uE0B6\x1B[38;2;255;255;255m\x1B[48;2;35;134;54m Open "
      "\x1B[38;2;35;134;54m\x1B[49m\uE0B4\x1B[0m "
      "\x1B]8;;https://github.com/o/r/pull/12\x1B\\"
      "\x1B[4m\x1B[38;5;12mo/r#12\x1B[24m\x1B[39m\x1B]8;;\x1B\\\n"
      "│ \x1B[39mAdd the parser\x1B[39m\n"
      "│ ○ \x1B[38;5;5md\x1B[39m "
      "\x1B[0m\x1B[38;5;8m\x1B[49m\uE0B6\x1B[38;2;255;255;255m\x1B[48;5;8m ? "
      "\x1B[38;5;8m\x1B[49m\uE0B4\x1B[0m \x1B[38;5;3m#13\x1B[39m "
      "\x1B[1m\x1B[38;5;3m(needs rebase)\x1B[0m\n"
      "├─╯\n"
      "◆ \x1B[38;5;6mmain\x1B[39m\n");
}

TEST(StackLogRenderTest, FidelityColoursAndUserOverrides) {
  Scene scene;
  track_everything(scene);
  const FormatterFactory colour = FormatterFactory::color(nullptr, false);
  const std::string link = "\x1B]8;;https://github.com/o/r/pull/12\x1B\\";
  struct Case {
    const char* name;
    std::string config;
    FormatterFactory factory;
    OutputFidelity fidelity;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"classic on a colour terminal: bracketed bold pill, plain link",
       "",
       colour,
       OutputFidelity::Classic,
       {"\x1B[1m\x1B[38;2;35;134;54m[Open]\x1B[0m o/r#12 (https://github.com/o/r/pull/12)",
        "\x1B[1m\x1B[38;5;8m[?]\x1B[0m \x1B[38;5;3m#!7"},
       {link, "\uE0B6"}},
      {"modern without colour: capped pill, plain link",
       "",
       FormatterFactory::sanitized(),
       OutputFidelity::Modern,
       {"a \uE0B6 Open \uE0B4 o/r#12 (https://github.com/o/r/pull/12)\n"},
       {link, "\x1B"}},
      {"user colours win over the defaults",
       "colors.'vanto bookmark' = 'red'\ncolors.'vanto status_open cap' = { fg = 'blue' }",
       colour,
       OutputFidelity::Modern,
       {"\x1B[38;5;1ma\x1B[39m", "\x1B[38;5;4m\x1B[49m\uE0B6"},
       {"\x1B[38;5;5m"}},
      {"an unknown graph style draws curved",
       "ui.graph.style = 'zigzag'",
       FormatterFactory::plain_text(),
       OutputFidelity::Modern,
       {"├─╯\n◆ main\n"},
       {}},
      {"ascii style",
       "ui.graph.style = 'ascii'",
       FormatterFactory::plain_text(),
       OutputFidelity::Modern,
       {"+-'\n"},
       {"├"}},
  };
  for (const Case& c : cases) {
    const std::string drawing = scene.draw(config_with(c.config), c.factory, c.fidelity);
    for (const std::string& text : c.present) {
      EXPECT_NE(drawing.find(text), std::string::npos) << c.name << "\n" << drawing;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(drawing.find(text), std::string::npos) << c.name << "\n" << drawing;
    }
  }
}

// A forge that answers with escape sequences must not reach the terminal with them: the URL is
// no hyperlink and every escape byte of forge text is shown as U+241B.
TEST(StackLogRenderTest, HostileForgeTextCannotDriveTheTerminal) {
  for (const char* url : {"https://x/\x1B]8;;https://evil\x1B\\", "https://x/\x07",
                          "https://x/\x7F", "https://x/\n"}) {
    Scene scene;
    scene.records["a"] = GitHubMeta{.number = 12};
    scene.statuses["a"] =
        fetched(ChangeRequestState::Merged, url, "o/r#12\x1B[2J", "title\x1B]0;owned\x07");
    for (const FormatterFactory& factory :
         {FormatterFactory::color(nullptr, false), FormatterFactory::plain_text()}) {
      const std::string drawing = scene.draw(config_with(""), factory);
      EXPECT_EQ(drawing.find("\x1B]8;;https"), std::string::npos) << drawing;
      EXPECT_EQ(drawing.find("\x1B[2J"), std::string::npos) << drawing;
      EXPECT_EQ(drawing.find("\x1B]0"), std::string::npos) << drawing;
      EXPECT_NE(drawing.find("o/r#12\u241B[2J"), std::string::npos) << drawing;
      EXPECT_NE(drawing.find("title\u241B]0;owned"), std::string::npos) << drawing;
    }
  }
}

// No control character of forge text is obeyed: a carriage return or backspaces that would draw
// over the graph, a line feed that would start a row of its own, C1 controls and bytes that are
// not UTF-8 are all shown escaped, on the one line each part has. The drawing keeps its shape.
TEST(StackLogRenderTest, EveryControlInForgeTextIsShownEscaped) {
  struct Case {
    std::string title, ref, url;
    std::string shown_title, shown_ref;
  };
  const std::string url = "https://github.com/o/r/pull/12";
  const std::vector<Case> cases = {
      {"x\r>>> FORGED LINE <<<", "o/r#12", url, "x\\r>>> FORGED LINE <<<", "o/r#12"},
      {"ok\b\b\b\b\b\b\b\bforged", "o/r#12\x7f", url,
       "ok\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}forged", "o/r#12\\u{7f}"},
      {"one\n\xE2\x97\x8B forged row", "o/r#12", url, "one\\n\xE2\x97\x8B forged row", "o/r#12"},
      {"csi \xC2\x9B"
       "2J osc \xC2\x9D"
       "0;x",
       "o/r#12\x9b", url + "\x9b", "csi \\u{9b}2J osc \\u{9d}0;x", "o/r#12\xEF\xBF\xBD"},
      {"bad \xFF\xC2", "o/r#12", url + "\xC2\x9C", "bad \xEF\xBF\xBD\xEF\xBF\xBD", "o/r#12"},
  };
  // What the drawing shows with `title`, `ref` and `url` for a's change request.
  const auto drawing_with = [](const std::string& title, const std::string& ref,
                               const std::string& url, const FormatterFactory& factory) {
    Scene scene;
    track_everything(scene);
    scene.statuses["a"] = fetched(ChangeRequestState::Open, url, ref, title);
    return scene.draw(config_with(""), factory);
  };
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (const FormatterFactory& factory :
         {FormatterFactory::plain_text(), FormatterFactory::color(nullptr, false)}) {
      std::string drawing = drawing_with(c.title, c.ref, c.url, factory);
      EXPECT_EQ(lines(drawing), lines(drawing_with("t", "o/r#12", url, factory))) << drawing;
      EXPECT_NE(drawing.find(c.shown_title), std::string::npos) << drawing;
      EXPECT_NE(drawing.find(c.shown_ref), std::string::npos) << drawing;
      // Without the formatter's own styles and links, no control is left but the line ends.
      drawing =
          std::regex_replace(drawing, std::regex("\x1B\\[[0-9;]*m|\x1B\\]8;;[^\x1B]*\x1B\\\\"), "");
      EXPECT_TRUE(qv::is_valid_utf8(drawing)) << drawing;
      for (std::size_t i = 0; i < drawing.size(); ++i) {
        const auto byte = static_cast<unsigned char>(drawing[i]);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || byte == '\n') << i << ": " << drawing;
        const bool c1 = byte == 0xC2 && i + 1 < drawing.size() &&
                        static_cast<unsigned char>(drawing[i + 1]) <= 0x9F;
        EXPECT_FALSE(c1) << i << ": " << drawing;
      }
    }
  }
  // A hostile address is no hyperlink: it is shown escaped, in parentheses.
  const std::string drawing =
      drawing_with("t", "o/r#12", url + "\x9b", FormatterFactory::color(nullptr, false));
  EXPECT_EQ(drawing.find("\x1B]8;;"), std::string::npos) << drawing;
  EXPECT_NE(drawing.find("(" + url + "\xEF\xBF\xBD)"), std::string::npos) << drawing;
}

TEST(StackLogRenderTest, RecordIdsAndPills) {
  EXPECT_EQ(change_request_record_id(GitHubMeta{.number = 42}), "42");
  EXPECT_EQ(change_request_record_id(GitLabMeta{.id = 1, .iid = 7}), "!7");
  EXPECT_EQ(change_request_record_id(ForgeMeta{}), "?");
  const char* const texts[] = {"Draft", "Open", "Closed", "Merged", "?"};
  for (int i = 0; i < 5; ++i) {
    qv::cli::BufferWriter out;
    auto formatter = FormatterFactory::plain_text().new_formatter(out);
    write_status_pill(*formatter, i, true);
    write_status_pill(*formatter, i, false);
    EXPECT_EQ(out.bytes(), std::string("[") + texts[i] + "]\uE0B6 " + texts[i] + " \uE0B4");
  }
}

}  // namespace
}  // namespace vanto
