// Drawing a directed acyclic graph as text, one node after another: every node gets a row with the
// graph's lines on the left, the node's glyph in its column and the first line of its message
// beside them; further rows carry the lines to its parents (merging into a line that already
// leads to a parent, forking into new ones, crossing lines in between), "~" under a parent that is
// not drawn, and the rest of the message.
//
// Nodes are added children first: a parent is added after every node that names it. A column
// holds one line per parent still to come, so two children of one parent meet in one line as soon
// as the second is drawn; a column that ends leaves a gap, which the next new line fills.
//
// Styles: "ascii" and "ascii-large" draw with ASCII characters in cells two and three columns
// wide; "curved" and "square" draw with box-drawing cells two columns wide, from a table of 14
// cells each (empty, horizontal, vertical, vertical to an ancestor, the three merges, the three
// forks, the three joins, termination).
//
// Threading: a renderer belongs to one thread; it borrows its writer for its lifetime.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/dag/graph_edge.h"
#include "qvcli/config/config_records.h"
#include "qvcli/output/writer.h"

namespace qv::cli {

using dag::GraphEdgeKind;
using dag::GraphNodeEdge;

// The value of `ui.graph.style`; throws the ConfigLookupError of the read.
GraphStyle configured_graph_style(const StackedConfig& config);

// What the row renderer takes for each parent of a node.
enum class GraphLinkKind : std::uint8_t {
  // A parent that is drawn.
  Parent,
  // A drawn node reached through nodes that are not drawn: its line is dotted.
  Ancestor,
  // A parent outside the graph: its line ends in "~" under the node.
  Anonymous,
};

template <class N>
struct GraphLink {
  GraphLinkKind kind = GraphLinkKind::Anonymous;
  std::optional<N> target;
  bool operator==(const GraphLink&) const = default;
};

// Kind 0 is a parent outside the graph (its target is not copied), 1 a drawn parent, any other
// value a drawn ancestor.
template <class N>
GraphLink<N> edge_to_renderer_link(const GraphNodeEdge<N>& edge) {
  switch (static_cast<std::uint8_t>(edge.kind)) {
    case 0:
      return {GraphLinkKind::Anonymous, std::nullopt};
    case 1:
      return {GraphLinkKind::Parent, edge.target};
    default:
      return {GraphLinkKind::Ancestor, edge.target};
  }
}

namespace detail {

// One cell of a row: the lines that leave its centre, and what else it shows.
enum GraphCellBits : std::uint8_t {
  kCellUp = 1,
  kCellDown = 2,
  kCellLeft = 4,
  kCellRight = 8,
  // A vertical line to an ancestor.
  kCellDotted = 16,
  kCellTermination = 32,
  kCellNode = 64,
};
using GraphCells = std::vector<std::uint8_t>;

// The glyph table of a style: 14 cells of equal display width.
struct GraphGlyphs {
  std::array<std::string_view, 14> cells;
  std::size_t cell_width;
};
const GraphGlyphs& graph_glyphs(GraphStyle style);

// The rows of one node: the node's own row, the row of its links (empty when its lines go
// straight down or it has none), the row that terminates lines to parents outside the graph
// (empty when there are none), and the row that continues the lines when the message needs more
// rows than these.
struct GraphNodeRows {
  GraphCells node;
  GraphCells links;
  GraphCells terminations;
  GraphCells padding;
};

// The cells the node's rows need, counted up to the last one that is not empty.
std::size_t graph_rows_cells(const GraphNodeRows& rows);

// Appends the node's rows with the glyph in the node's cell and the message's lines beside them.
void draw_graph_rows(const GraphGlyphs& glyphs, const GraphNodeRows& rows, std::string_view glyph,
                     std::string_view message, std::string& out);

}  // namespace detail

// The layout of the lines: which column each open line takes, and the cells of each node's rows.
template <class N>
class GraphRowRenderer {
 public:
  // Places the node (nullptr: a node no line leads to) with its parents and returns its rows.
  detail::GraphNodeRows next_row(const N* id, std::span<const GraphLink<N>> links) {
    using namespace detail;
    std::size_t node_column = id ? find(*id) : kNone;
    if (node_column == kNone) node_column = take_free(0);
    GraphNodeRows rows;
    rows.node = cells();
    rows.node[node_column] = kCellNode;
    GraphCells passing = cells();
    passing[node_column] = 0;
    columns_[node_column] = Column{};
    if (ended_ != kNone && ended_ < columns_.size() && columns_[ended_].kind == Column::Leaving) {
      columns_[ended_] = Column{};
    }
    ended_ = kNone;

    std::vector<std::size_t> targets;
    targets.reserve(links.size());
    std::vector<std::size_t> moved;
    bool terminations = false;
    for (const GraphLink<N>& link : links) {
      std::size_t j = kNone;
      if (link.kind == GraphLinkKind::Anonymous) {
        j = take_free(node_column);
        columns_[j] = Column{Column::Terminating, std::nullopt};
        terminations = true;
      } else {
        j = find(*link.target);
        if (j == kNone) {
          j = take_free(node_column);
          columns_[j] = Column{
              link.kind == GraphLinkKind::Parent ? Column::Parent : Column::Ancestor, link.target};
        } else {
          if (link.kind == GraphLinkKind::Parent) columns_[j].kind = Column::Parent;
          // The line to the only parent moves into the column the node frees, which keeps the
          // graph narrow. Its old column stays taken until the next node, so that no new line
          // seems to continue it. With more parents the moved line would meet their lines in one
          // horizontal and seem to lead to all of them.
          if (links.size() == 1 && j > node_column && columns_[node_column].kind == Column::Empty) {
            columns_[node_column] = std::move(columns_[j]);
            columns_[j] = Column{Column::Leaving, std::nullopt};
            moved.push_back(j);
            j = node_column;
          }
        }
      }
      targets.push_back(j);
    }
    for (std::size_t m : moved) columns_[m] = Column{};

    bool straight = moved.empty();
    for (std::size_t j : targets) straight = straight && j == node_column;
    if (!straight) {
      rows.links = std::move(passing);
      rows.links.resize(columns_.size(), 0);
      rows.links[node_column] |= kCellUp;
      std::size_t lo = node_column;
      std::size_t hi = node_column;
      for (std::size_t j : targets) {
        if (j == node_column) {
          rows.links[j] |= kCellDown;
          continue;
        }
        rows.links[j] |= kCellDown | (j < node_column ? kCellRight : kCellLeft);
        lo = std::min(lo, j);
        hi = std::max(hi, j);
      }
      for (std::size_t m : moved) hi = std::max(hi, m);
      for (std::size_t i = lo; i < node_column; ++i) {
        rows.links[i] |= kCellRight;
        rows.links[i + 1] |= kCellLeft;
      }
      for (std::size_t i = node_column; i < hi; ++i) {
        rows.links[i] |= kCellRight;
        rows.links[i + 1] |= kCellLeft;
      }
      for (std::size_t m : moved) rows.links[m] &= static_cast<std::uint8_t>(~kCellDown);
    }
    if (terminations) {
      rows.terminations = cells();
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].kind == Column::Terminating) {
          rows.terminations[i] = kCellTermination;
          columns_[i] = Column{};
        }
      }
    }
    // A node without parents keeps its column from the next node, which would otherwise be
    // drawn right under it as if it were its parent.
    if (targets.empty()) {
      columns_[node_column] = Column{Column::Leaving, std::nullopt};
      ended_ = node_column;
    }
    while (!columns_.empty() && columns_.back().kind == Column::Empty) columns_.pop_back();
    rows.padding = cells();
    return rows;
  }

  // The columns of open lines (some may be gaps).
  std::size_t open_columns() const { return columns_.size(); }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  struct Column {
    enum Kind : std::uint8_t { Empty, Parent, Ancestor, Terminating, Leaving };
    Kind kind = Empty;
    std::optional<N> target;
  };

  std::size_t find(const N& id) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].target && *columns_[i].target == id) return i;
    }
    return kNone;
  }

  // The free column nearest to the right of `from` (or `from` itself), else the nearest to its
  // left, else a new one at the end.
  std::size_t take_free(std::size_t from) {
    for (std::size_t i = from; i < columns_.size(); ++i) {
      if (columns_[i].kind == Column::Empty) return i;
    }
    for (std::size_t i = std::min(from, columns_.size()); i-- > 0;) {
      if (columns_[i].kind == Column::Empty) return i;
    }
    columns_.emplace_back();
    return columns_.size() - 1;
  }

  detail::GraphCells cells() const {
    using namespace detail;
    GraphCells out(columns_.size(), 0);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      switch (columns_[i].kind) {
        case Column::Empty:
        case Column::Leaving:
          break;
        case Column::Ancestor:
          out[i] = kCellUp | kCellDown | kCellDotted;
          break;
        case Column::Parent:
        case Column::Terminating:
          out[i] = kCellUp | kCellDown;
          break;
      }
    }
    return out;
  }

  std::vector<Column> columns_;
  std::size_t ended_ = kNone;
};

// The graph-log interface: add nodes in the order their rows are to appear.
template <class N>
class GraphLog {
 public:
  virtual ~GraphLog() = default;
  // Draws the node's rows and writes them with one write. Throws the writer's IoError; the
  // renderer has then already moved past the node.
  virtual void add_node(const N& id, std::span<const GraphNodeEdge<N>> parents,
                        std::string_view glyph, std::string_view message) = 0;
  // The columns the graph part of the node's rows would take, drawn now; draws nothing. No id:
  // a node no line leads to; no parents: none.
  virtual std::size_t width(const std::optional<N>& id,
                            std::optional<std::span<const GraphNodeEdge<N>>> parents) const = 0;
};

template <class N>
class RendererGraphLog final : public GraphLog<N> {
 public:
  RendererGraphLog(const detail::GraphGlyphs& glyphs, Writer& output)
      : glyphs_(glyphs), output_(output) {}

  void add_node(const N& id, std::span<const GraphNodeEdge<N>> parents, std::string_view glyph,
                std::string_view message) override {
    const std::vector<GraphLink<N>> links = to_links(parents);
    const detail::GraphNodeRows rows = renderer_.next_row(&id, links);
    text_.clear();
    detail::draw_graph_rows(glyphs_, rows, glyph, message, text_);
    output_.write_all(text_);
  }

  std::size_t width(const std::optional<N>& id,
                    std::optional<std::span<const GraphNodeEdge<N>>> parents) const override {
    GraphRowRenderer<N> copy = renderer_;
    const std::vector<GraphLink<N>> links =
        parents ? to_links(*parents) : std::vector<GraphLink<N>>{};
    const detail::GraphNodeRows rows = copy.next_row(id ? &*id : nullptr, links);
    return detail::graph_rows_cells(rows) * glyphs_.cell_width;
  }

 private:
  static std::vector<GraphLink<N>> to_links(std::span<const GraphNodeEdge<N>> parents) {
    std::vector<GraphLink<N>> links;
    links.reserve(parents.size());
    for (const GraphNodeEdge<N>& edge : parents) links.push_back(edge_to_renderer_link(edge));
    return links;
  }

  const detail::GraphGlyphs& glyphs_;
  Writer& output_;
  GraphRowRenderer<N> renderer_;
  std::string text_;
};

// A renderer of the style that writes to `output` (borrowed for the renderer's lifetime).
template <class N>
std::unique_ptr<GraphLog<N>> new_graph_renderer(GraphStyle style, Writer& output) {
  return std::make_unique<RendererGraphLog<N>>(detail::graph_glyphs(style), output);
}

}  // namespace qv::cli
