/*
 * Turns the cell bits of a node's rows into text in one of four glyph styles. Drawing pairs each
 * graph row with a line of the message, picks a table entry for each cell from its line bits, and
 * appends finished lines to the caller's string. Nothing is kept between calls. The tables are
 * constants that live as long as the program, so a renderer may hold a reference to one.
 */
#include "qvcli/render/graph_render.h"

#include <algorithm>
#include <string>

#include "qvcli/output/text_width.h"

namespace qv::cli {

GraphStyle configured_graph_style(const StackedConfig& config) {
  return config_get_graph_style(config, ConfigKeyPath::from_keys({"ui", "graph", "style"}));
}

namespace detail {

namespace {

// glyph_index picks entries by position, so the four tables must keep the same order. A cell with
// a line to the right fills its last columns with the horizontal, which is what joins it to its
// neighbour.
constexpr GraphGlyphs kAscii{
    {"  ", "--", "| ", ": ", "' ", "'-", "'-", ". ", ".-", ".-", "+ ", "+-", "+-", "~ "}, 2};
constexpr GraphGlyphs kAsciiLarge{{"   ", "---", "|  ", ":  ", "'  ", "'--", "'--", ".  ", ".--",
                                   ".--", "+  ", "+--", "+--", "~  "},
                                  3};
constexpr GraphGlyphs kCurved{
    {"  ", "──", "│ ", "╷ ", "╯ ", "╰─", "┴─", "╮ ", "╭─", "┬─", "┤ ", "├─", "┼─", "~ "}, 2};
constexpr GraphGlyphs kSquare{
    {"  ", "──", "│ ", "· ", "┘ ", "└─", "┴─", "┐ ", "┌─", "┬─", "┤ ", "├─", "┼─", "~ "}, 2};

// The table entry that draws a cell's lines.
std::size_t glyph_index(std::uint8_t bits) {
  if (bits & kCellTermination) return 13;
  constexpr std::uint8_t U = kCellUp, D = kCellDown, L = kCellLeft, R = kCellRight;
  // The dotted bit is masked off here and matters only for a plain vertical: up, down and dotted
  // (1 + 2 + 16) give entry 3, without dotted entry 2. A dotted line crossed by a horizontal is
  // drawn as the ordinary crossing, 12.
  switch (bits & (U | D | L | R)) {
    case 0:
      return 0;
    case L | R:
      return 1;
    case U | L:
      return 4;
    case U | R:
      return 5;
    case U | L | R:
      return 6;
    case D | L:
      return 7;
    case D | R:
      return 8;
    case D | L | R:
      return 9;
    case U | D | L:
      return 10;
    case U | D | R:
      return 11;
    case U | D | L | R:
      return 12;
    default:
      return (bits & kCellDotted) ? 3 : 2;
  }
}

// Cuts only trailing empty cells; gaps between lines still count, so {3, 0, 3, 0} gives 3.
std::size_t used_cells(const GraphCells& cells) {
  std::size_t n = cells.size();
  while (n > 0 && cells[n - 1] == 0) --n;
  return n;
}

// A node glyph may come styled; its select-graphic-rendition sequences take no columns.
std::size_t glyph_width(std::string_view glyph) {
  if (glyph.find('\x1b') == std::string_view::npos) return display_width(glyph);
  std::string visible;
  for (std::size_t i = 0; i < glyph.size(); ++i) {
    if (glyph[i] == '\x1b' && i + 1 < glyph.size() && glyph[i + 1] == '[') {
      // Skips to the final byte of the sequence, between 0x40 and 0x7e, and the loop's increment
      // steps past it. An unfinished sequence swallows the rest of the glyph.
      std::size_t end = i + 2;
      while (end < glyph.size() && (glyph[end] < 0x40 || glyph[end] > 0x7e)) ++end;
      i = end;
      continue;
    }
    visible += glyph[i];
  }
  return display_width(visible);
}

void draw_cells(const GraphGlyphs& glyphs, const GraphCells& cells, std::size_t width,
                std::string_view glyph, std::string& out) {
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint8_t bits = i < cells.size() ? cells[i] : 0;
    if (bits & kCellNode) {
      out += glyph;
      const std::size_t w = glyph_width(glyph);
      // A glyph wider than the cell is not cut, so it pushes the rest of its row to the right.
      if (w < glyphs.cell_width) out.append(glyphs.cell_width - w, ' ');
    } else {
      out += glyphs.cells[glyph_index(bits)];
    }
  }
}

}  // namespace

const GraphGlyphs& graph_glyphs(GraphStyle style) {
  switch (style) {
    case GraphStyle::Ascii:
      return kAscii;
    case GraphStyle::AsciiLarge:
      return kAsciiLarge;
    case GraphStyle::Square:
      return kSquare;
    case GraphStyle::Curved:
      break;
  }
  return kCurved;
}

// Padding counts here even if a short message would never show it, since the message is not known.
std::size_t graph_rows_cells(const GraphNodeRows& rows) {
  return std::max({used_cells(rows.node), used_cells(rows.links), used_cells(rows.terminations),
                   used_cells(rows.padding)});
}

void draw_graph_rows(const GraphGlyphs& glyphs, const GraphNodeRows& rows, std::string_view glyph,
                     std::string_view message, std::string& out) {
  std::vector<const GraphCells*> graph_rows{&rows.node};
  if (!rows.links.empty()) graph_rows.push_back(&rows.links);
  if (!rows.terminations.empty()) graph_rows.push_back(&rows.terminations);

  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    const std::size_t end = message.find('\n', pos);
    if (end == std::string_view::npos) {
      // A final newline adds no line, but an empty message still gives one: "a\n" and "" both
      // yield a single line.
      if (pos < message.size() || lines.empty()) lines.push_back(message.substr(pos));
      break;
    }
    lines.push_back(message.substr(pos, end - pos));
    pos = end + 1;
  }

  const std::size_t count = std::max(graph_rows.size(), lines.size());
  // One width for all rows keeps the message lines aligned: if the node row uses 1 cell and the
  // links row 3, both texts start after 3 cells.
  std::size_t width = 0;
  for (const GraphCells* cells : graph_rows) width = std::max(width, used_cells(*cells));
  if (lines.size() > graph_rows.size()) width = std::max(width, used_cells(rows.padding));
  for (std::size_t r = 0; r < count; ++r) {
    const GraphCells& cells = r < graph_rows.size() ? *graph_rows[r] : rows.padding;
    const std::size_t start = out.size();
    const std::string_view line = r < lines.size() ? lines[r] : std::string_view();
    if (!line.empty()) {
      draw_cells(glyphs, cells, width, glyph, out);
      out += line;
    } else {
      // Nothing follows the graph on this row: no padding to the message column, and no blanks
      // at the end of the line.
      draw_cells(glyphs, cells, used_cells(cells), glyph, out);
      while (out.size() > start && out.back() == ' ') out.pop_back();
    }
    out += '\n';
  }
}

}  // namespace detail

}  // namespace qv::cli
