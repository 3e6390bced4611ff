/*
 * Builds error records for a byte position or a span of a text and lays them out with the
 * offending line and a marker under it. The factories turn byte offsets into line and column
 * numbers and copy the lines to be shown, so rendering works from the record alone and does not
 * read the input again. Columns and marker padding must count characters by the same lead-byte
 * rule, or the marker drifts away from the text above it.
 */
#include "qv/revset/positioned_error.h"

#include <algorithm>

#include "qv/revset/expression_depth.h"

namespace qv {

namespace {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Characters are counted by their UTF-8 lead bytes, so a stray byte counts as one.
bool is_lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Scans from the start of the input, so the cost grows with `pos`. In "ab\ncd", offset 4 gives
// 2:2. A carriage return is skipped only when its line feed also lies before `pos`; with `pos` on
// the line feed itself, the carriage return takes a column.
LineColumn line_column(std::string_view input, std::size_t pos) {
  LineColumn lc;
  for (std::size_t i = 0; i < pos && i < input.size(); ++i) {
    char c = input[i];
    if (c == '\n') {
      ++lc.line;
      lc.column = 1;
    } else if (c == '\r' && i + 1 < pos && input[i + 1] == '\n') {
      // Counted with its line feed.
    } else if (is_lead_byte(c)) {
      ++lc.column;
    }
  }
  return lc;
}

// The line holding `pos`, with its line break.
std::string_view line_of(std::string_view input, std::size_t pos) {
  pos = std::min(pos, input.size());
  // The backward search excludes `pos`, so a line feed at `pos` belongs to the line it ends: in
  // "ab\ncd", offset 2 gives "ab\n" and offset 3 gives "cd".
  std::size_t begin = input.substr(0, pos).rfind('\n');
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::size_t end = input.find('\n', pos);
  end = end == std::string_view::npos ? input.size() : end + 1;
  return input.substr(begin, end - begin);
}

std::string without_line_breaks(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string with_visible_line_breaks(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\r') {
      out += "\u240D";
    } else if (c == '\n') {
      out += "\u240A";
    } else {
      out += c;
    }
  }
  return out;
}

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

std::string join_items(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += items.size() == 2 ? " or " : (i + 1 == items.size() ? ", or " : ", ");
    out += items[i];
  }
  return out;
}

}  // namespace

PositionedError PositionedError::at_position(std::string_view input, std::size_t position,
                                             std::string message) {
  QV_ASSERT(position <= input.size(), "error position outside its text");
  PositionedError e;
  e.message_ = std::move(message);
  e.start_ = position;
  auto lc = line_column(input, position);
  e.line_ = e.end_line_ = lc.line;
  e.column_ = e.end_column_ = lc.column;
  auto line = line_of(input, position);
  // A marker under a line break would have nothing visible above it, so the breaks of that line
  // are shown as symbols.
  bool at_break = position < input.size() && is_line_break(input[position]);
  e.line_text_ = at_break ? with_visible_line_breaks(line) : without_line_breaks(line);
  return e;
}

PositionedError PositionedError::at_span(const Span& span, std::string message) {
  QV_ASSERT(span.start <= span.end && span.end <= span.input.size(), "error span outside its text");
  std::string_view input = span.input;
  PositionedError e;
  e.message_ = std::move(message);
  e.start_ = span.start;
  e.end_ = span.end;
  auto start = line_column(input, span.start);
  e.line_ = start.line;
  e.column_ = start.column;
  // A span that ends with a line break points just past the break's symbol on its own line.
  LineColumn end = line_column(input, span.end);
  // For "ab\ncd" and the span 0 to 3, the plain end would be 2:1. Counting up to the line feed
  // gives 1:3 and the step past it 1:4, which keeps the span on one line.
  if (span.end > span.start && input[span.end - 1] == '\n') {
    end = line_column(input, span.end - 1);
    ++end.column;
  }
  e.end_line_ = end.line;
  e.end_column_ = end.column;

  std::string_view text = span.text();
  bool visible = !text.empty() && (is_line_break(text.front()) || is_line_break(text.back()));
  auto line = line_of(input, span.start);
  e.line_text_ = visible ? with_visible_line_breaks(line) : without_line_breaks(line);
  if (e.end_line_ > e.line_) {
    // The end offset is exclusive and may already lie on the next line, so the last byte inside
    // the span picks the line.
    auto end_line = line_of(input, span.end > span.start ? span.end - 1 : span.end);
    e.end_line_text_ = visible ? without_line_breaks(end_line) : with_visible_line_breaks(end_line);
  }
  return e;
}

std::string PositionedError::render() const {
  std::size_t widest = std::max(line_, end_line_);
  std::string pad(std::to_string(widest).size(), ' ');
  auto numbered = [&](std::size_t n) {
    std::string s = std::to_string(n);
    return std::string(pad.size() - s.size(), ' ') + s;
  };

  std::string marker;
  std::size_t first = column_;
  std::optional<std::size_t> last;
  if (end_) {
    std::size_t a = column_, b = end_column_;
    // Columns run backwards only when the span ends on a later line. The start is inclusive and
    // the end exclusive, so swapping them moves both bounds outwards: start 5 and end 2 become 1
    // and 6, which marks columns 1 to 5.
    if (a > b) {
      std::swap(a, b);
      a -= 1;
      b += 1;
    }
    first = a;
    last = b;
  }
  std::size_t seen = 0;
  for (std::size_t i = 0; i < line_text_.size() && seen + 1 < first; ++i) {
    if (!is_lead_byte(line_text_[i])) continue;
    // Tabs are copied into the padding so that the marker lines up whatever the tab width.
    marker += line_text_[i] == '\t' ? '\t' : ' ';
    ++seen;
  }
  if (last) {
    marker += '^';
    // Columns 3 to 6 give "^-^", three wide; an empty or one-character span keeps the single
    // caret.
    if (*last - first > 1) {
      marker.append(*last - first - 2, '-');
      marker += '^';
    }
  } else {
    marker += "^---";
  }

  std::string out = pad + "--> " + std::to_string(line_) + ":" + std::to_string(column_) + "\n";
  out += pad + " |\n";
  out += numbered(line_) + " | " + line_text_ + "\n";
  if (end_line_text_) {
    if (end_line_ - line_ > 1) out += pad + " | ...\n";
    out += numbered(end_line_) + " | " + *end_line_text_ + "\n";
  }
  out += pad + " | " + marker + "\n";
  out += pad + " |\n";
  out += pad + " = " + message_;
  return out;
}

std::string grammar_failure_message(const std::vector<std::string>& expected,
                                    const std::vector<std::string>& unexpected) {
  if (expected.empty() && unexpected.empty()) return "unknown parsing error";
  if (unexpected.empty()) return "expected " + join_items(expected);
  if (expected.empty()) return "unexpected " + join_items(unexpected);
  return "unexpected " + join_items(unexpected) + "; expected " + join_items(expected);
}

PositionedError detail::limit_failure_record(std::string_view input,
                                             const peg::ParseFailure& failure) {
  // Either limit leaves the rule lists empty, so the ordinary grammar message would say only
  // "unknown parsing error".
  if (failure.too_long) {
    return PositionedError::at_position({}, 0, input_too_long_message(peg::kMaxInputLength));
  }
  QV_ASSERT(failure.too_deep, "a grammar failure within the limits");
  return PositionedError::at_position(input, failure.position,
                                      nested_too_deeply_message(peg::kMaxNesting));
}

}  // namespace qv
