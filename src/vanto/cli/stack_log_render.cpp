/*
 * Draws the stack graph as text and writes it to standard output. draw_stack_log() picks the
 * bookmark to mark, prepares a formatter with this command's colors, renders every row and glyph
 * into strings of their own, and hands them to the graph renderer from the heads down to the
 * trunk. Text from the forge or the repository goes through write_outside_text(), while escape
 * sequences made here go to the raw writer. The colors hang on label names, so the tables and the
 * push_label() calls must agree.
 */
#include "vanto/cli/stack_log_render.h"

#include <algorithm>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/utf8.h"
#include "qv/index/index_queries.h"
#include "qvcli/output/writer.h"
#include "qvcli/render/graph_render.h"
#include "vanto/forge/text.h"

namespace vanto {

using qv::CommitId;
using qv::cli::Formatter;
using qv::cli::FormatterFactory;

// Colors for the pill form. A pill's background equals the foreground of its "cap" rule, so the
// rounded ends look joined to the body; change the two together.
const std::string_view kStackLogModernColors = R"([colors]
"vanto bookmark" = "magenta"
"vanto cr_id" = { fg = "yellow" }
"vanto cr_title" = { fg = "default" }
"vanto url" = { fg = "bright blue", underline = true }
"vanto trunk" = "cyan"
"vanto no_cr" = { fg = "bright black" }
"vanto status_open" = { fg = "#ffffff", bg = "#238636", bold = false }
"vanto status_open cap" = { fg = "#238636", bg = "default", bold = false }
"vanto status_draft" = { fg = "#ffffff", bg = "#555555", bold = false }
"vanto status_draft cap" = { fg = "#555555", bg = "default", bold = false }
"vanto status_closed" = { fg = "#ffffff", bg = "#DA3743", bold = false }
"vanto status_closed cap" = { fg = "#DA3743", bg = "default", bold = false }
"vanto status_merged" = { fg = "#ffffff", bg = "#A371F7", bold = false }
"vanto status_merged cap" = { fg = "#A371F7", bg = "default", bold = false }
"vanto status_unknown" = { fg = "#ffffff", bg = "bright black", bold = false }
"vanto status_unknown cap" = { fg = "bright black", bg = "default", bold = false }
"vanto current" = { fg = "green", bold = true }
"vanto nearby" = { fg = "green", bold = true }
"vanto rebase_warning" = { fg = "yellow", bold = true }
)";

// Has no "cap" rules, because the classic form of write_status_pill() writes brackets and pushes
// no such label. The state color is in the foreground here.
const std::string_view kStackLogClassicColors = R"([colors]
"vanto bookmark" = "magenta"
"vanto cr_id" = { fg = "yellow" }
"vanto cr_title" = { fg = "default" }
"vanto url" = { fg = "bright blue", underline = true }
"vanto trunk" = "cyan"
"vanto no_cr" = { fg = "bright black" }
"vanto status_open" = { fg = "#238636", bold = true }
"vanto status_draft" = { fg = "#555555", bold = true }
"vanto status_closed" = { fg = "#DA3743", bold = true }
"vanto status_merged" = { fg = "#A371F7", bold = true }
"vanto status_unknown" = { fg = "bright black", bold = true }
"vanto current" = { fg = "green", bold = true }
"vanto nearby" = { fg = "green", bold = true }
"vanto rebase_warning" = { fg = "yellow", bold = true }
)";

namespace {

// Index of the last entry in both tables below and the upper bound of the clamp in
// write_status_pill(). A new state has to go before it, with this number raised.
constexpr int kUnknownState = 4;

// Indexed by the integer value of a change request's state, so the order here and in kStateTexts
// must follow that enumeration. The names are also the labels in the color tables.
constexpr std::string_view kStateLabels[] = {"status_draft", "status_open", "status_closed",
                                             "status_merged", "status_unknown"};
constexpr std::string_view kStateTexts[] = {"Draft", "Open", "Closed", "Merged", "?"};

// The two caps are private-use code points, so they show as half circles only in a font that
// supplies them.
constexpr std::string_view kLeftCap = "\xEE\x82\xB6";      // U+E0B6
constexpr std::string_view kRightCap = "\xEE\x82\xB4";     // U+E0B4
constexpr std::string_view kPlainGlyph = "\xE2\x97\x8B";   // ○ U+25CB
constexpr std::string_view kNearbyGlyph = "\xE2\x97\x89";  // ◉ U+25C9
constexpr std::string_view kTrunkGlyph = "\xE2\x97\x86";   // ◆ U+25C6

enum class Marker { Current, Nearby };

// Text that came from outside (a forge, the repository's names): every control character shown,
// none obeyed, whatever the formatter, so it cannot drive the terminal or break the drawing's
// lines.
void write_outside_text(Formatter& formatter, std::string_view text) {
  formatter.write_all(terminal_text(text, TerminalTextForm::Line));
}

// A URL may go between the bytes of a hyperlink only when it holds nothing a terminal obeys: no
// control to end the sequence early or start another, and no byte that is not UTF-8.
bool safe_in_hyperlink(std::string_view url) {
  // Compares the cleaned form with the input: an escape byte in the URL would be rewritten, the
  // two would differ, and the caller then prints the URL as visible text.
  return terminal_text(url, TerminalTextForm::Line) == url;
}

// The bookmark that carries the marker, if any: the first one at the current commit, else the
// first one just above it (the current commit strictly below it and at or above every bookmark
// directly below it).
//
// The index is asked about all bookmarks together, in one walk for each of the two questions:
// asked bookmark by bookmark, each question walks down to the current commit's generation, which
// for a current commit just above the root (a new workspace over an old Git repository) is the
// whole history, once per bookmark.
std::optional<std::pair<std::string, Marker>> choose_marker(const StackLogContext& context,
                                                            const StackLogInputs& inputs) {
  if (!inputs.current_commit) return std::nullopt;
  const CommitId& current = *inputs.current_commit;
  // Any commit of a bookmark counts here, not just its first, and this test needs no index.
  for (const BookmarkNode* node : inputs.order) {
    if (std::find(node->commit_ids.begin(), node->commit_ids.end(), current) !=
        node->commit_ids.end()) {
      return std::pair{node->name, Marker::Current};
    }
  }
  // `placed` and `tops` run in parallel, as does `is_above` later: index i means the same bookmark
  // in all three. Bookmarks without commits are left out, which makes front() valid.
  std::vector<const BookmarkNode*> placed;
  std::vector<CommitId> tops;
  for (const BookmarkNode* node : inputs.order) {
    if (node->commit_ids.empty()) continue;
    placed.push_back(node);
    tops.push_back(node->commit_ids.front());
  }
  const qv::IndexQueries& index = context.repository.commit_index();
  // A bookmark's candidates for "directly below", or none when one of them cannot be: then the
  // bookmark is passed over.
  auto bookmarks_below = [&](const BookmarkNode& node) -> std::optional<std::vector<CommitId>> {
    // An empty list and no list differ: a bookmark with no parent edges gives an empty list and
    // can still qualify, while an unusable parent gives nullopt and rules the bookmark out.
    std::vector<CommitId> below_ids;
    for (const BookmarkEdge& edge : bookmark_graph_parent_edges(inputs.graph, node.name)) {
      const BookmarkNode* below = bookmark_graph_node(inputs.graph, edge.target);
      if (!below || below->commit_ids.empty() || below->name == node.name) return std::nullopt;
      below_ids.push_back(below->commit_ids.front());
    }
    return below_ids;
  };
  try {
    const std::vector<bool> above_current = index.is_ancestor_of_each(current, tops);
    std::vector<bool> is_above(placed.size());
    std::vector<CommitId> below_ids;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      // The inequality keeps "above" strict, whatever the index answers for a commit and itself.
      is_above[i] = above_current[i] && tops[i] != current;
      if (!is_above[i]) continue;
      if (std::optional<std::vector<CommitId>> ids = bookmarks_below(*placed[i])) {
        below_ids.insert(below_ids.end(), ids->begin(), ids->end());
      }
    }
    // Two stacks may share a lower bookmark; sorting and removing duplicates asks about it once,
    // and the sorted order is what the binary search below relies on.
    std::sort(below_ids.begin(), below_ids.end());
    below_ids.erase(std::unique(below_ids.begin(), below_ids.end()), below_ids.end());
    const std::vector<bool> below_current = index.each_is_ancestor_of(below_ids, current);
    auto at_or_below_current = [&](const CommitId& id) {
      // Finds an exact match for every id it is given, because the last loop asks about the same
      // bookmarks whose lower ids were collected above. Calling it with another id could read a
      // wrong entry or run past the end.
      const auto it = std::lower_bound(below_ids.begin(), below_ids.end(), id);
      return below_current[static_cast<std::size_t>(it - below_ids.begin())];
    };
    // With commits A, @, B, C in a line and bookmarks a, b and c on A, B and C, b is chosen: it is
    // above @ and its lower neighbour A is below @. c fails, as its neighbour B is not. all_of()
    // accepts an empty list, so a lowest bookmark above @ qualifies too.
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!is_above[i]) continue;
      const std::optional<std::vector<CommitId>> ids = bookmarks_below(*placed[i]);
      if (ids && std::all_of(ids->begin(), ids->end(), at_or_below_current)) {
        return std::pair{placed[i]->name, Marker::Nearby};
      }
    }
  } catch (const qv::Error&) {
    // A commit the index cannot answer for marks no bookmark nearby.
  }
  return std::nullopt;
}

FormatterFactory drawing_factory(const StackLogContext& context) {
  // A formatter that does not color has no use for the tables and is passed on as it is.
  if (context.formatter_factory.kind() != FormatterFactory::Kind::Color) {
    return context.formatter_factory;
  }
  // Works on a local copy, so the color layer stays out of the configuration in the context.
  qv::StackedConfig config = context.config;
  const std::string_view table =
      context.fidelity == OutputFidelity::Classic ? kStackLogClassicColors : kStackLogModernColors;
  qv::add_config_layer(config, qv::parse_config_layer(qv::ConfigSource::Default, table));
  return qv::cli::load_color_rules(config, /*debug=*/false);
}

qv::cli::GraphStyle drawing_graph_style(const qv::StackedConfig& config) {
  try {
    return qv::cli::configured_graph_style(config);
  } catch (const qv::Error&) {
    // A bad graph style setting changes the look instead of ending the command.
    return qv::cli::GraphStyle::Curved;
  }
}

void write_link(Formatter& formatter, const ChangeRequest& request, bool modern) {
  const std::string& url = request.url();
  const std::string reference = request.qualified_ref();
  // All three conditions matter: without color or in classic form the sequence is unwanted, and an
  // unclean URL could break out of it.
  if (modern && formatter.emits_color() && safe_in_hyperlink(url)) {
    // Builds an OSC 8 hyperlink: the opening sequence carries the URL, the reference is the
    // visible text, and the same sequence with an empty URL closes the link. The closing part must
    // follow, or the text after it would belong to the link.
    std::string open = "\x1b]8;;";
    open += url;
    open += "\x1b\\";
    formatter.raw_writer().write_all(open);
    formatter.push_label("url");
    write_outside_text(formatter, reference);
    formatter.pop_label();
    formatter.raw_writer().write_all("\x1b]8;;\x1b\\");
    return;
  }
  // The plain form spells the URL out, as in "REF (URL)".
  write_outside_text(formatter, reference);
  formatter.write_all(" (");
  write_outside_text(formatter, url);
  formatter.write_all(")");
}

// Null both when the bookmark has no status and when the status is an error text; the row then
// shows the unknown state. The pointer refers into the lookup, which keeps ownership.
const ChangeRequest* fetched(const ChangeRequestLookup* lookup) {
  if (!lookup) return nullptr;
  const auto* request = std::get_if<std::unique_ptr<ChangeRequest>>(lookup);
  return request ? request->get() : nullptr;
}

// Writes two lines per bookmark: name, state and notes on the first, the title on the second.
// Without a title the second line is empty, so rows stay the same height. Each push_label() needs
// its pop_label() on every path, or later text would take the wrong color.
void write_row_text(Formatter& formatter, const StackLogContext& context, const BookmarkNode& node,
                    const ForgeMeta* record, const ChangeRequestLookup* status, bool needs_rebase) {
  const bool classic = context.fidelity == OutputFidelity::Classic;
  const ChangeRequest* request = fetched(status);
  formatter.push_label("vanto");
  formatter.push_label("bookmark");
  write_outside_text(formatter, node.name);
  formatter.pop_label();
  formatter.write_all(" ");
  if (!record) {
    formatter.push_label("no_cr");
    formatter.write_all("(no change request)");
    formatter.pop_label();
  } else if (request) {
    write_status_pill(formatter, static_cast<int>(request->state()), classic);
    formatter.write_all(" ");
    write_link(formatter, *request, !classic);
  } else {
    // Reached when a record exists but no change request was fetched; the id then comes from the
    // stored record instead of the forge.
    write_status_pill(formatter, kUnknownState, classic);
    formatter.write_all(" ");
    formatter.push_label("cr_id");
    formatter.write_all("#" + change_request_record_id(*record));
    formatter.pop_label();
  }
  if (needs_rebase) {
    formatter.write_all(" ");
    formatter.push_label("rebase_warning");
    formatter.write_all("(needs rebase)");
    formatter.pop_label();
  }
  // Popped before the line break, which keeps the break outside the labels; the title line pushes
  // the outer label anew.
  formatter.pop_label();
  formatter.write_all("\n");
  if (request && !request->title().empty()) {
    formatter.push_label("vanto");
    formatter.push_label("cr_title");
    write_outside_text(formatter, request->title());
    formatter.pop_label();
    formatter.pop_label();
  }
  formatter.write_all("\n");
}

// `write` fills a fresh formatter of the factory; the bytes it produced.
template <class Write>
std::string formatted(const FormatterFactory& factory, Write&& write) {
  qv::cli::BufferWriter buffer;
  {
    // The inner block destroys the formatter before the buffer is taken, so nothing still refers
    // to the buffer at that point.
    std::unique_ptr<Formatter> formatter = factory.new_formatter(buffer);
    write(*formatter);
    formatter->flush();
  }
  return buffer.take();
}

// Gives a pointer into the map instead of a copy, null when the key is missing. It stays valid as
// long as the map keeps that entry.
template <class M, class K>
const typename M::mapped_type* find_in(const M& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string change_request_record_id(const ForgeMeta& meta) {
  if (const GitHubMeta* github = as_github(meta)) return std::to_string(github->number);
  if (const GitLabMeta* gitlab = as_gitlab(meta)) return "!" + std::to_string(gitlab->iid);
  return "?";
}

void write_status_pill(Formatter& formatter, int state_index, bool classic) {
  // Keeps the index inside both tables: -1 becomes 0, shown as "Draft", and 9 becomes 4, shown as
  // "?".
  const auto index = static_cast<std::size_t>(std::clamp(state_index, 0, kUnknownState));
  formatter.push_label(kStateLabels[index]);
  if (classic) {
    formatter.write_all("[");
    formatter.write_all(kStateTexts[index]);
    formatter.write_all("]");
  } else {
    // Pushed inside the state's label, so a rule such as "vanto status_open cap" matches the end
    // pieces while the body keeps the plain state rule. The caller must have pushed "vanto"
    // already.
    formatter.push_label("cap");
    formatter.write_all(kLeftCap);
    formatter.pop_label();
    formatter.write_all(" ");
    formatter.write_all(kStateTexts[index]);
    formatter.write_all(" ");
    formatter.push_label("cap");
    formatter.write_all(kRightCap);
    formatter.pop_label();
  }
  formatter.pop_label();
}

std::string draw_stack_log(const StackLogContext& context, const StackLogInputs& inputs) {
  const auto marker = choose_marker(context, inputs);
  const FormatterFactory factory = drawing_factory(context);

  qv::cli::BufferWriter drawing;
  auto log = qv::cli::new_graph_renderer<std::string>(drawing_graph_style(context.config), drawing);
  // Walks the order backwards, because the renderer is fed from the heads down and the trunk
  // closes the graph.
  for (auto it = inputs.order.rbegin(); it != inputs.order.rend(); ++it) {
    const BookmarkNode& node = **it;
    // Formatted into a string of its own first, since the renderer places the text beside the
    // graph lines. Bytes that are not UTF-8 are replaced on the way.
    const std::string text = qv::utf8_lossy(formatted(factory, [&](Formatter& formatter) {
      write_row_text(formatter, context, node, find_in(inputs.records, node.name),
                     find_in(inputs.statuses, node.name), inputs.needs_rebase.contains(node.name));
    }));

    std::string glyph(kPlainGlyph);
    if (marker && marker->first == node.name) {
      const bool current = marker->second == Marker::Current;
      std::string written = formatted(factory, [&](Formatter& formatter) {
        formatter.push_label("vanto");
        formatter.push_label(current ? "current" : "nearby");
        formatter.write_all(current ? std::string_view("@") : kNearbyGlyph);
        formatter.pop_label();
        formatter.pop_label();
      });
      // Falls back to the plain glyph if the colored bytes are not valid UTF-8; the bookmark is
      // then drawn without its marker.
      if (qv::is_valid_utf8(written)) glyph = std::move(written);
    }

    std::vector<qv::dag::GraphNodeEdge<std::string>> parents;
    for (BookmarkEdge& edge : bookmark_graph_parent_edges(inputs.graph, node.name)) {
      parents.push_back({std::move(edge.target), edge.kind});
    }
    // A bookmark with no parent in the graph is tied to the trunk, which joins separate stacks at
    // one node. Without a trunk bookmark it stays a loose end, and no trunk row is added below.
    if (parents.empty() && inputs.trunk_bookmark) {
      parents.push_back(qv::dag::GraphNodeEdge<std::string>::direct(*inputs.trunk_bookmark));
    }
    log->add_node(node.name, parents, glyph, text);
  }
  // Added last and without parents, under the same name the edges above point to.
  if (inputs.trunk_bookmark) {
    const std::string text = qv::utf8_lossy(formatted(factory, [&](Formatter& formatter) {
      formatter.push_label("vanto");
      formatter.push_label("trunk");
      write_outside_text(formatter, *inputs.trunk_bookmark);
      formatter.pop_label();
      formatter.pop_label();
      formatter.write_all("\n");
    }));
    log->add_node(*inputs.trunk_bookmark, {}, kTrunkGlyph, text);
  }
  // The renderer writes into `drawing`, so it is destroyed before the buffer is taken from under
  // it.
  log.reset();
  return drawing.take();
}

void render_stack_log(const StackLogContext& context, qv::cli::Ui& ui,
                      const StackLogInputs& inputs) {
  // The whole drawing is built before the first byte is written, so an error while drawing leaves
  // standard output untouched.
  const std::string drawing = draw_stack_log(context, inputs);
  qv::cli::StreamWriter out = ui.stdout_target();
  out.write_all(drawing);
  // Flushed here, so the drawing is out before the caller writes its warnings and a write error
  // surfaces in this call.
  out.flush();
}

}  // namespace vanto
