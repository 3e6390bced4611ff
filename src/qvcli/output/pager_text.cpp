/*
 * Turns one line of text into screen rows in two passes. The line is first split into tokens of
 * known column width, with escape sequences either dropped or kept at width 0. The tokens are then
 * cut into rows by index, or filtered through a sideways window when nothing wraps. While rows are
 * built, tokens pass through a running state in line order, which lets a row reopen the style and
 * link left open by the one before. No state outlives a call.
 */
#include "qvcli/output/pager_text.h"

#include <algorithm>

#include "qvcli/output/text_width.h"

namespace qv::cli {

namespace {

// A token is never split between rows, so whatever must stay together goes into one token. Style
// and link tokens keep width 0.
struct Token {
  enum Kind { Text, Blank, Style, Link };
  Kind kind;
  std::string bytes;
  std::size_t width = 0;
};

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kLinkEnd = "\x1b]8;;\x1b\\";

// The length of the escape sequence at `pos` (which holds ESC), and what it is.
std::size_t escape_length(std::string_view line, std::size_t pos, Token::Kind& kind, bool& keep) {
  keep = false;
  // A lone ESC at the end of the line is one byte to drop.
  if (pos + 1 >= line.size()) return 1;
  const char intro = line[pos + 1];
  if (intro == '[') {
    // Parameter bytes run from 0x20 to 0x3F and one final byte from 0x40 to 0x7E ends the
    // sequence. "ESC[31m" is 5 bytes long and is kept because it ends in "m".
    std::size_t i = pos + 2;
    while (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x20 &&
           static_cast<unsigned char>(line[i]) <= 0x3F) {
      ++i;
    }
    if (i >= line.size() || static_cast<unsigned char>(line[i]) < 0x40 ||
        static_cast<unsigned char>(line[i]) > 0x7E) {
      // Cut off or malformed: the bytes so far are dropped, and the byte that did not fit is left
      // for the caller to read as text.
      return i - pos;
    }
    kind = Token::Style;
    keep = line[i] == 'm';
    return i + 1 - pos;
  }
  if (intro == ']') {
    std::size_t i = pos + 2;
    while (i < line.size()) {
      // Sequences ended by BEL are dropped, so each link token ends in the two bytes "ESC \",
      // which RowState::apply subtracts.
      if (line[i] == '\a') return i + 1 - pos;
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '\\') {
        kind = Token::Link;
        keep = line.substr(pos + 2).starts_with("8;");
        return i + 2 - pos;
      }
      ++i;
    }
    return i - pos;
  }
  return 2;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c == 0x1b) {
      Token::Kind kind = Token::Style;
      bool keep = false;
      const std::size_t n = escape_length(line, pos, kind, keep);
      if (keep) tokens.push_back({kind, std::string(line.substr(pos, n)), 0});
      pos += n;
      continue;
    }
    if (c == '\t') {
      // In "a\tb" the tab starts at column 1 and becomes 7 blanks. Columns count from the start of
      // the line, not of the row.
      const std::size_t n = 8 - column % 8;
      for (std::size_t i = 0; i < n; ++i) tokens.push_back({Token::Blank, " ", 1});
      column += n;
      ++pos;
      continue;
    }
    // Only a carriage return at the very end is dropped; elsewhere it is shown as "^M".
    if (c == '\r' && pos + 1 == line.size()) break;
    if (c < 0x20 || c == 0x7f) {
      tokens.push_back({Token::Text, {'^', static_cast<char>(c == 0x7f ? '?' : c + 0x40)}, 2});
      column += 2;
      ++pos;
      continue;
    }
    const Grapheme g = next_grapheme(line, pos);
    const std::string_view bytes = line.substr(pos, g.size);
    tokens.push_back({bytes == " " ? Token::Blank : Token::Text, std::string(bytes),
                      static_cast<std::size_t>(g.width)});
    column += static_cast<std::size_t>(g.width);
    pos += g.size;
  }
  return tokens;
}

// Where each row starts (token indices), for a wrapping mode that wraps.
std::vector<std::size_t> row_starts(const std::vector<Token>& tokens, bool at_words,
                                    std::size_t width) {
  std::vector<std::size_t> starts{0};
  std::size_t column = 0;
  std::size_t after_blank = 0;  // 0: no blank in this row yet
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t w = tokens[i].width;
    if (w == 0) continue;
    // Requiring a filled column keeps a token wider than the row from producing empty rows.
    if (column > 0 && column + w > width) {
      std::size_t start = i;
      // With "one two three four" at width 8, the "u" overflows the second row, so the row breaks
      // after "three " and "fo" moves down, leaving column at 2.
      if (at_words && after_blank > starts.back() && after_blank < i) start = after_blank;
      column = 0;
      for (std::size_t k = start; k < i; ++k) column += tokens[k].width;
      // The moved part can still be too long: for " abc漢" at width 4, "abc" takes 3 columns and
      // the wide character 2, so the break goes directly before that character.
      if (column + w > width) {
        start = i;
        column = 0;
      }
      starts.push_back(start);
      after_blank = 0;
    }
    column += w;
    if (tokens[i].kind == Token::Blank) after_blank = i + 1;
  }
  return starts;
}

// Keeps the colours and the link in effect so that each row can restate them.
struct RowState {
  std::string style;
  std::string link;

  void apply(const Token& t) {
    if (t.kind == Token::Style) {
      // Only a plain reset clears the list. A combined one such as "ESC[0;31m" is appended, and
      // replaying the list in order still gives the right colours.
      if (t.bytes == "\x1b[m" || t.bytes == kReset) {
        style.clear();
      } else {
        style += t.bytes;
      }
    } else if (t.kind == Token::Link) {
      // "ESC ] 8 ; params ; uri ST": an empty address ends the link.
      const std::size_t uri = t.bytes.find(';', 4);
      // The closing form "ESC]8;;ESC\" has 7 bytes with the second semicolon at index 4, and 5 >=
      // 5 marks it as the end.
      const bool ends = uri == std::string::npos || uri + 1 >= t.bytes.size() - 2;
      link = ends ? std::string() : t.bytes;
    }
  }
};

void close_row(const RowState& state, bool styled, std::string& row) {
  if (styled) row += kReset;
  if (!state.link.empty()) row += kLinkEnd;
}

}  // namespace

std::vector<std::string> layout_pager_line(std::string_view line, BuiltinPagerWrapping wrapping,
                                           std::size_t width, std::size_t left) {
  // Two columns are the least that can hold a wide character.
  width = std::max<std::size_t>(width, 2);
  const std::vector<Token> tokens = tokenize(line);
  RowState state;
  std::vector<std::string> rows;
  if (wrapping == BuiltinPagerWrapping::None) {
    std::string row;
    bool styled = false;
    std::size_t column = 0;
    for (const Token& t : tokens) {
      if (t.width == 0) {
        // Sequences left of the window are still emitted, because they decide how the visible part
        // looks.
        state.apply(t);
        row += t.bytes;
        styled = styled || t.kind == Token::Style;
        continue;
      }
      const std::size_t end = column + t.width;
      if (column >= left && end <= left + width) {
        row += t.bytes;
      } else if (end > left && column < left + width) {
        // A wide character cut by the window's edge.
        row.append(std::min(end, left + width) - std::max(column, left), ' ');
      }
      column = end;
    }
    close_row(state, styled, row);
    rows.push_back(std::move(row));
    return rows;
  }
  const std::vector<std::size_t> starts =
      row_starts(tokens, wrapping == BuiltinPagerWrapping::Word, width);
  for (std::size_t r = 0; r < starts.size(); ++r) {
    // The last row runs to the end of the tokens; an empty line has the single start 0 and gives
    // one empty row.
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : tokens.size();
    std::string row = state.style + state.link;
    bool styled = !state.style.empty();
    for (std::size_t i = starts[r]; i < end; ++i) {
      state.apply(tokens[i]);
      styled = styled || tokens[i].kind == Token::Style;
      row += tokens[i].bytes;
    }
    close_row(state, styled, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qv::cli
