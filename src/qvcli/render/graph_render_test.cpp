// The graph renderer: golden drawings of small graphs in every style, a checker that every drawn
// line is connected and leads from each node to its parents, run on random graphs, and git's own
// graph as a reference for the columns nodes are drawn in.
#include "qvcli/render/graph_render.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/file_util.h"
#include "qv/dag/graph_test_support.h"
#include "qvcli/config/builtin_config.h"
#include "support/git_repo_fixture.h"

namespace qv::cli {
namespace {

using Edges = std::vector<GraphNodeEdge<std::string>>;
using Item = dag::GraphItem<std::string, std::string>;

std::vector<Item> items_of(const std::string& text) {
  std::vector<Item> items;
  for (const auto& item : dag::testing::parse_items(text)) items.push_back(item.value());
  return items;
}

// Draws the items children first; each message is the node's name (with "|" for a line break).
std::string draw(GraphStyle style, const std::string& text, std::string_view glyph = "o") {
  BufferWriter out;
  auto log = new_graph_renderer<std::string>(style, out);
  for (const Item& item : items_of(text)) {
    std::string message = item.node;
    for (char& c : message) c = c == '|' ? '\n' : c;
    log->add_node(item.node.substr(0, item.node.find('|')), item.edges, glyph, message);
  }
  return out.take();
}

struct GoldenCase {
  const char* graph;
  const char* drawn;
};

const GoldenCase kCurved[] = {
    {"a(b) b(c) c()", "o a\no b\no c\n"},
    // Two parents: the second forks to the right and merges back.
    {"m(a,b) a(c) b(c) c()", "o   m\n├─╮\no │ a\n│ o b\n├─╯\no c\n"},
    // Two heads of one parent meet under the second.
    {"x(c) y(c) c()", "o x\n│ o y\n├─╯\no c\n"},
    // A line to the right moves into the column the node frees.
    {"a(c) b(d) c(d) d()", "o a\n│ o b\no │ c\n├─╯\no d\n"},
    // Parents outside the graph end in "~"; a line to an ancestor is dotted.
    {"a(x?) b(c~) c(y?,z?)", "o a\n~\no b\no   c\n├─╮\n~ ~\n"},
    {"a(c~) b(c) c()", "o a\n╷ o b\n├─╯\no c\n"},
    // Three parents: a fork to both sides in the middle; freed columns stay as gaps.
    {"o(a,b,c) a() b() c()", "o     o\n├─┬─╮\no │ │ a\n  o │ b\n    o c\n"},
    // A new line takes a gap to the left when there is none to the right.
    {"a(b) c(d) b() d(e,f) e() f()", "o a\n│ o c\no │ b\n  o d\n╭─┤\n│ o e\no f\n"},
    // A parent to the left and a new one: the node's column goes on to the new one.
    {"s(a) t(a,b) a() b()", "o s\n│ o t\n├─┤\no │ a\n  o b\n"},
    // A merge to the left crosses the line in between.
    {"p(a) q(b) r(a) a() b()", "o p\n│ o q\n│ │ o r\n├─┼─╯\no │ a\n  o b\n"},
    {"h(a,b) k(c) a(c) b(c) c()", "o   h\n├─╮\n│ │ o k\no │ │ a\n├─┼─╯\n│ o b\n├─╯\no c\n"},
    // Message lines beyond the graph's rows continue the lines; the link row takes the second.
    {"m|two|three(a,b) a|two(b) b()", "o   m\n├─╮ two\n│ │ three\no │ a\n├─╯ two\no b\n"},
    {"t|two|three(x?) u()", "o t\n~ two\n  three\no u\n"},
};

TEST(GraphRender, DrawsCurvedGoldens) {
  for (const GoldenCase& c : kCurved) {
    EXPECT_EQ(draw(GraphStyle::Curved, c.graph), c.drawn) << c.graph;
  }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(GraphRender, SquareDiffersFromCurvedInFiveCells) {
  const std::vector<std::pair<std::string, std::string>> swaps = {
      {"╷", "·"}, {"╯", "┘"}, {"╰", "└"}, {"╮", "┐"}, {"╭", "┌"}};
  for (const GoldenCase& c : kCurved) {
    std::string expected = c.drawn;
    for (const auto& [from, to] : swaps) expected = replace_all(expected, from, to);
    EXPECT_EQ(draw(GraphStyle::Square, c.graph), expected) << c.graph;
  }
  // The corners that only the square table changes do occur.
}

TEST(GraphRender, DrawsAsciiStyles) {
  EXPECT_EQ(draw(GraphStyle::Ascii, "m(a,b) a(c~) b(c) c(z?)"),
            "o   m\n+-.\no | a\n: o b\n+-'\no c\n~\n");
  EXPECT_EQ(draw(GraphStyle::AsciiLarge, "m(a,b) a(c~) b(c) c(z?)"),
            "o     m\n+--.\no  |  a\n:  o  b\n+--'\no  c\n~\n");
}

TEST(GraphRender, PadsGlyphsByDisplayWidth) {
  // "◆" is one column, "◆︎" a narrow presentation, "🔥" two: each glyph cell is two
  // columns.
  EXPECT_EQ(draw(GraphStyle::Curved, "a(b) b()", "◆"), "◆ a\n◆ b\n");
  EXPECT_EQ(draw(GraphStyle::Curved, "a(b) b()", "🔥"), "🔥a\n🔥b\n");
  EXPECT_EQ(draw(GraphStyle::Curved, "x(c) y(c) c()", "@"), "@ x\n│ @ y\n├─╯\n@ c\n");
  // A styled glyph is as wide as its text.
  EXPECT_EQ(draw(GraphStyle::Curved, "a(b) b()", "\x1b[1m\x1b[38;5;2m@\x1b[0m"),
            "\x1b[1m\x1b[38;5;2m@\x1b[0m a\n\x1b[1m\x1b[38;5;2m@\x1b[0m b\n");
}

// A row with no text beside the graph ends at the graph's last line: no blanks at the end.
TEST(GraphRender, RowsWithoutTextHaveNoTrailingBlanks) {
  const auto draw_with = [](const std::string& graph, const std::string& message) {
    BufferWriter out;
    auto log = new_graph_renderer<std::string>(GraphStyle::Curved, out);
    for (const Item& item : items_of(graph)) log->add_node(item.node, item.edges, "o", message);
    return out.take();
  };
  EXPECT_EQ(draw_with("m(a,b) a(c) b(c) c()", ""), "o\n├─╮\no │\n│ o\n├─╯\no\n");
  EXPECT_EQ(draw_with("m(a,b) a(c) b(c) c()", "x\n\ny"),
            "o   x\n├─╮\n│ │ y\no │ x\n│ │\n│ │ y\n│ o x\n├─╯\n│   y\no x\n\n  y\n");
}

TEST(GraphRender, ConvertsEdgesToLinks) {
  using Link = GraphLink<std::string>;
  const struct {
    std::uint8_t kind;
    Link link;
  } cases[] = {
      {0, {GraphLinkKind::Anonymous, std::nullopt}},
      {1, {GraphLinkKind::Parent, "t"}},
      {2, {GraphLinkKind::Ancestor, "t"}},
      {7, {GraphLinkKind::Ancestor, "t"}},
  };
  for (const auto& c : cases) {
    const GraphNodeEdge<std::string> edge{"t", static_cast<GraphEdgeKind>(c.kind)};
    EXPECT_EQ(edge_to_renderer_link(edge), c.link) << int(c.kind);
  }
}

// Keeps each write apart; fails every write once `fail` is set.
class RecordingWriter final : public Writer {
 public:
  std::size_t write(std::string_view bytes) override {
    if (fail) throw IoError(EPIPE);
    writes.emplace_back(bytes);
    return bytes.size();
  }
  void flush() override {}
  std::vector<std::string> writes;
  bool fail = false;
};

TEST(GraphRender, WritesOnePiecePerNodeAndWidthDrawsNothing) {
  RecordingWriter out;
  auto log = new_graph_renderer<std::string>(GraphStyle::Curved, out);
  const Edges two = {GraphNodeEdge<std::string>::direct("a"),
                     GraphNodeEdge<std::string>::direct("b")};
  const Edges none;
  EXPECT_EQ(log->width(std::nullopt, std::nullopt), 2u);
  log->add_node("m", two, "o", "m");
  EXPECT_EQ(log->width(std::string("a"), Edges{GraphNodeEdge<std::string>::missing("x")}), 4u);
  EXPECT_EQ(log->width(std::string("b"), std::span<const GraphNodeEdge<std::string>>(none)), 4u);
  EXPECT_EQ(log->width(std::nullopt, two), 6u);
  log->add_node("a", none, "o", "a");
  EXPECT_EQ(out.writes, (std::vector<std::string>{"o   m\n├─╮\n", "o │ a\n"}));
}

TEST(GraphRender, ReturnsTheWritersErrorAfterMovingPastTheNode) {
  RecordingWriter out;
  auto log = new_graph_renderer<std::string>(GraphStyle::Curved, out);
  out.fail = true;
  EXPECT_THROW(log->add_node("x", Edges{GraphNodeEdge<std::string>::direct("c")}, "o", "x"),
               IoError);
  out.fail = false;
  log->add_node("y", Edges{GraphNodeEdge<std::string>::direct("c")}, "o", "y");
  EXPECT_EQ(out.writes, (std::vector<std::string>{"│ o y\n├─╯\n"}));
}

TEST(GraphRender, ReadsTheConfiguredStyle) {
  StackedConfig config;
  for (ConfigLayer& layer : build_builtin_config_layers())
    add_config_layer(config, std::move(layer));
  EXPECT_EQ(configured_graph_style(config), GraphStyle::Curved);
  const struct {
    const char* text;
    GraphStyle style;
  } cases[] = {{"ascii", GraphStyle::Ascii},
               {"ascii-large", GraphStyle::AsciiLarge},
               {"curved", GraphStyle::Curved},
               {"square", GraphStyle::Square}};
  for (const auto& c : cases) {
    StackedConfig user = config;
    add_config_layer(user, parse_config_layer(ConfigSource::User,
                                              std::string("ui.graph.style = \"") + c.text + "\""));
    EXPECT_EQ(configured_graph_style(user), c.style) << c.text;
  }
  add_config_layer(config, parse_config_layer(ConfigSource::User, "ui.graph.style = \"round\""));
  EXPECT_THROW(configured_graph_style(config), ConfigLookupError);
}

// ---- A checker for drawn graphs (curved style, glyph "o", messages starting with "#") ----

using detail::kCellDown;
using detail::kCellLeft;
using detail::kCellRight;
using detail::kCellUp;
constexpr std::uint8_t kNodeCell = 0x80;
constexpr std::uint8_t kTermCell = 0x40;

std::uint8_t cell_bits(char32_t c) {
  constexpr std::uint8_t U = kCellUp, D = kCellDown, L = kCellLeft, R = kCellRight;
  switch (c) {
    case U' ':
      return 0;
    case U'─':
      return L | R;
    case U'│':
    case U'╷':
      return U | D;
    case U'╯':
      return U | L;
    case U'╰':
      return U | R;
    case U'┴':
      return U | L | R;
    case U'╮':
      return D | L;
    case U'╭':
      return D | R;
    case U'┬':
      return D | L | R;
    case U'┤':
      return U | D | L;
    case U'├':
      return U | D | R;
    case U'┼':
      return U | D | L | R;
    case U'~':
      return kTermCell;
    case U'o':
      return kNodeCell;
    default:
      return 0xFF;
  }
}

std::u32string decode(std::string_view line) {
  std::u32string out;
  for (std::size_t pos = 0; pos < line.size();) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_char(line, pos, c);
    if (n == 0) throw std::runtime_error("bad UTF-8");
    out += c;
    pos += n;
  }
  return out;
}

struct DrawnGraph {
  std::vector<std::vector<std::uint8_t>> cells;
  std::vector<std::string> messages;
  std::vector<std::size_t> message_columns;
};

// Splits each row into two-column cells up to its message (or its end); a cell's second column
// must be "─" exactly when a line leaves it to the right.
::testing::AssertionResult parse_drawn(const std::string& text, DrawnGraph& graph) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::u32string row = decode(line);
    std::vector<std::uint8_t> cells;
    std::size_t i = 0;
    for (; i < row.size() && row[i] != U'#'; i += 2) {
      const std::uint8_t bits = cell_bits(row[i]);
      if (bits == 0xFF) return ::testing::AssertionFailure() << "unknown cell in " << line;
      const char32_t second = i + 1 < row.size() ? row[i + 1] : U' ';
      const bool right = row[i] != U'o' && (bits & kCellRight);
      if ((second == U'─') != right) {
        return ::testing::AssertionFailure() << "broken cell in " << line;
      }
      cells.push_back(bits);
    }
    graph.cells.push_back(cells);
    std::string message;
    for (std::size_t k = i; k < row.size(); ++k) append_utf8(message, row[k]);
    graph.messages.push_back(message);
    graph.message_columns.push_back(i);
  }
  return ::testing::AssertionSuccess();
}

std::uint8_t at(const DrawnGraph& g, std::size_t r, std::size_t c) {
  return r < g.cells.size() && c < g.cells[r].size() ? g.cells[r][c] : 0;
}

// Every line end meets a line of its neighbour; each node's lines reach all of its drawn parents
// (and a "~" when a parent is outside the graph), following lines down and sideways, in any
// direction at a junction; the nodes and their message lines come in order.
::testing::AssertionResult check_drawn(const std::vector<Item>& items,
                                       const std::vector<std::string>& messages,
                                       const std::string& text) {
  DrawnGraph g;
  if (auto parsed = parse_drawn(text, g); !parsed) return parsed;
  std::set<std::string> has_children;
  for (const Item& item : items) {
    for (const auto& e : item.edges) {
      if (e.kind != GraphEdgeKind::Missing) has_children.insert(e.target);
    }
  }
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> node_at;
  std::vector<std::string> message_lines;
  for (const std::string& m : messages) {
    std::istringstream s(m);
    std::string l;
    while (std::getline(s, l)) message_lines.push_back(l);
  }
  std::vector<std::string> drawn_lines;
  for (const std::string& m : g.messages) {
    if (!m.empty()) drawn_lines.push_back(m);
  }
  if (drawn_lines != message_lines) return ::testing::AssertionFailure() << "messages out of order";
  std::size_t next = 0;
  for (std::size_t r = 0; r < g.cells.size(); ++r) {
    for (std::size_t c = 0; c < g.cells[r].size(); ++c) {
      const std::uint8_t bits = g.cells[r][c];
      if (bits == kNodeCell) {
        if (next >= items.size() || g.messages[r] != "#" + items[next].node) {
          return ::testing::AssertionFailure() << "node " << next << " misplaced at row " << r;
        }
        node_at[{r, c}] = next++;
        const bool out = !items[node_at[{r, c}]].edges.empty();
        if (bool(at(g, r + 1, c) & (kCellUp | kNodeCell | kTermCell)) != out) {
          return ::testing::AssertionFailure() << "line under node at row " << r << "\n" << text;
        }
        const bool in = has_children.count(items[node_at[{r, c}]].node) > 0;
        if (bool(r > 0 && (at(g, r - 1, c) & (kCellDown | kNodeCell))) != in) {
          return ::testing::AssertionFailure() << "line above node at row " << r << "\n" << text;
        }
        continue;
      }
      if (bits == kTermCell) {
        if (!(r > 0 && (at(g, r - 1, c) & (kCellDown | kNodeCell))) ||
            (at(g, r + 1, c) & kCellUp)) {
          return ::testing::AssertionFailure() << "loose ~ at row " << r;
        }
        continue;
      }
      if (bool(bits & kCellRight) != bool(at(g, r, c + 1) & kCellLeft) ||
          bool(bits & kCellLeft) != (c > 0 && (at(g, r, c - 1) & kCellRight)) ||
          (bool(bits & kCellDown) && !(at(g, r + 1, c) & (kCellUp | kNodeCell | kTermCell))) ||
          (bool(bits & kCellUp) && !(r > 0 && (at(g, r - 1, c) & (kCellDown | kNodeCell))))) {
        return ::testing::AssertionFailure()
               << "broken line at row " << r << " column " << c << "\n"
               << text;
      }
    }
  }
  if (next != items.size()) return ::testing::AssertionFailure() << "nodes missing";
  for (const auto& [pos, index] : node_at) {
    std::set<std::string> reached;
    bool terminated = false;
    // (row, column, the side entered from: 0 top, 1 left, 2 right)
    std::set<std::tuple<std::size_t, std::size_t, int>> seen;
    std::vector<std::tuple<std::size_t, std::size_t, int>> todo = {{pos.first + 1, pos.second, 0}};
    while (!todo.empty()) {
      auto [r, c, from] = todo.back();
      todo.pop_back();
      if (r >= g.cells.size() || !seen.insert({r, c, from}).second) continue;
      const std::uint8_t bits = at(g, r, c);
      if (bits == kNodeCell) {
        if (from == 0) reached.insert(items[node_at.at({r, c})].node);
        continue;
      }
      if (bits == kTermCell) {
        terminated = true;
        continue;
      }
      if ((bits & kCellDown)) todo.push_back({r + 1, c, 0});
      if ((bits & kCellLeft) && from != 1 && c > 0) todo.push_back({r, c - 1, 2});
      if ((bits & kCellRight) && from != 2) todo.push_back({r, c + 1, 1});
    }
    for (const auto& e : items[index].edges) {
      if (e.kind == GraphEdgeKind::Missing ? !terminated : !reached.count(e.target)) {
        return ::testing::AssertionFailure()
               << items[index].node << " does not reach " << e.target << "\n"
               << text;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(GraphRender, CheckerCatchesBrokenDrawings) {
  const std::vector<Item> items = items_of("m(a,b) a(c) b(c) c()");
  const std::vector<std::string> messages = {"#m", "#a", "#b", "#c"};
  EXPECT_TRUE(check_drawn(items, messages, "o   #m\n├─╮\no │ #a\n│ o #b\n├─╯\no #c\n"));
  for (const char* broken :
       {"o   #m\n├─╮\no │ #a\n│ o #b\n│ ╯\no #c\n", "o   #m\n├─╮\no   #a\n│ o #b\n├─╯\no #c\n",
        "o   #m\n│ ╮\no │ #a\n│ o #b\n├─╯\no #c\n", "o   #m\n├─╮\no │ #a\n╵ o #b\n├─╯\no #c\n",
        "o   #m\n├─╮\no │ #b\n│ o #a\n├─╯\no #c\n"}) {
    EXPECT_FALSE(check_drawn(items, messages, broken)) << broken;
  }
}

TEST(GraphRender, DrawsRandomGraphsConnected) {
  std::mt19937 random(41);
  for (int round = 0; round < 150; ++round) {
    const int n = 1 + static_cast<int>(random() % 40);
    std::vector<Item> items;
    std::vector<std::string> messages;
    for (int i = 0; i < n; ++i) {
      Item item{"n" + std::to_string(i), {}};
      const int parents =
          i + 1 == n ? static_cast<int>(random() % 2) : static_cast<int>(random() % 4);
      for (int p = 0; p < parents; ++p) {
        const unsigned roll = random() % 10;
        if (roll == 0 || i + 1 == n) {
          item.edges.push_back(GraphNodeEdge<std::string>::missing("x"));
          continue;
        }
        // Mostly near parents, sometimes far ones, so that lines stay open across many rows.
        const int span = roll < 7 ? 3 : n;
        const int j = i + 1 + static_cast<int>(random() % std::min(span, n - i - 1));
        const std::string target = "n" + std::to_string(j);
        item.edges.push_back(roll == 9 ? GraphNodeEdge<std::string>::indirect(target)
                                       : GraphNodeEdge<std::string>::direct(target));
      }
      messages.push_back(random() % 5 == 0 ? "#" + item.node + "\n#more\n#lines" : "#" + item.node);
      items.push_back(std::move(item));
    }
    BufferWriter out;
    auto log = new_graph_renderer<std::string>(GraphStyle::Curved, out);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t width = log->width(items[i].node, items[i].edges);
      const std::size_t before = out.bytes().size();
      log->add_node(items[i].node, items[i].edges, "o", messages[i]);
      const std::u32string first_row = decode(
          std::string_view(out.bytes()).substr(before, out.bytes().find('\n', before) - before));
      ASSERT_EQ(first_row.find(U'#'), width) << "width of node " << i;
    }
    ASSERT_TRUE(check_drawn(items, messages, out.bytes())) << "round " << round;
  }
}

// ---- git's own graph as a reference ----

// The history is made with `git commit-tree`: "name:parent,parent" words, parents first.
std::string git_history(const std::filesystem::path& repo, const std::string& history) {
  using testing::run_git;
  using testing::trim_newline;
  const std::string tree =
      trim_newline(run_git(repo, {"hash-object", "-t", "tree", "-w", "/dev/null"}));
  std::map<std::string, std::string> ids;
  std::string refs;
  std::istringstream words(history);
  std::string word;
  while (words >> word) {
    const auto colon = word.find(':');
    const std::string name = word.substr(0, colon);
    std::vector<std::string> args = {"commit-tree", tree, "-m", name};
    std::istringstream parents(colon == std::string::npos ? "" : word.substr(colon + 1));
    std::string p;
    while (std::getline(parents, p, ',')) {
      args.push_back("-p");
      args.push_back(ids.at(p));
    }
    ids[name] = trim_newline(run_git(repo, args));
    refs += "update refs/heads/" + name + " " + ids[name] + "\n";
  }
  run_git(repo, {"update-ref", "--stdin"}, refs);
  return run_git(repo, {"log", "--all", "--topo-order", "--format=%s%x09%P"});
}

TEST(GraphRender, PlacesNodesInGitsColumns) {
  const char* histories[] = {
      "a b:a c:b d:c", "a b:a s:a m:b,s c:m", "a b:a s1:a s2:s1 m1:b,s2 c:m1 t:m1 m2:c,t d:m2",
      "a b:a x:b y:b", "a b:a x:b y:b z:b",
  };
  for (const char* history : histories) {
    testing::GitRepoFixture repo;
    const std::string order = git_history(repo.dir() / "repo.git", history);
    // Names and parent names, in git's order.
    std::map<std::string, std::string> name_of;
    std::istringstream s(order);
    std::string line;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    const std::string ids = testing::run_git(repo.dir() / "repo.git",
                                             {"log", "--all", "--topo-order", "--format=%H %s"});
    std::istringstream is(ids);
    while (std::getline(is, line)) name_of[line.substr(0, 40)] = line.substr(41);
    while (std::getline(s, line)) {
      const auto tab = line.find('\t');
      std::vector<std::string> parents;
      std::istringstream ps(line.substr(tab + 1));
      std::string p;
      while (ps >> p) parents.push_back(name_of.at(p));
      rows.push_back({line.substr(0, tab), parents});
    }
    BufferWriter out;
    auto log = new_graph_renderer<std::string>(GraphStyle::Ascii, out);
    for (const auto& [name, parents] : rows) {
      Edges edges;
      for (const std::string& p : parents) edges.push_back(GraphNodeEdge<std::string>::direct(p));
      log->add_node(name, edges, "*", name);
    }
    // The column of each node's "*" and the text beside it, in both drawings.
    auto columns = [](const std::string& drawn) {
      std::vector<std::pair<std::size_t, std::string>> out;
      std::istringstream d(drawn);
      std::string l;
      while (std::getline(d, l)) {
        const auto star = l.find('*');
        if (star == std::string::npos) continue;
        const auto text = l.find_first_not_of(" |", star + 1);
        out.push_back({star / 2, l.substr(text)});
      }
      return out;
    };
    const std::string git = testing::run_git(
        repo.dir() / "repo.git", {"log", "--all", "--topo-order", "--graph", "--format=%s"});
    EXPECT_EQ(columns(out.bytes()), columns(git)) << history << "\n" << out.bytes() << "\n" << git;
    if (std::string(history).find(',') == std::string::npos &&
        std::string(history).find(" x:") == std::string::npos) {
      EXPECT_EQ(out.bytes(), git) << history;
    }
  }
}

}  // namespace
}  // namespace qv::cli
