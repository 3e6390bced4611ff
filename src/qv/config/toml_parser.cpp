/*
 * Parses TOML text by recursive descent into a Document, a lone value or a list of keys, and keeps
 * the written blanks, comments and spellings beside the values. A Parser walks the text once
 * through `pos_`, after a UTF-8 check that lets the later steps work byte by byte. For a document,
 * blank and comment lines are gathered and become the prefix of the next header or key-value line.
 * A header chooses the table in `section_`, and the key-value lines after it insert there. Errors
 * are thrown as ParseError, so a failed parse returns no partial result.
 */
#include "qv/config/toml_parser.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "qv/core/ascii.h"
#include "qv/core/hex_util.h"
#include "qv/core/utf8.h"

namespace qv::toml {

namespace {

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
// Control characters that may appear nowhere except as line endings (and tab, allowed).
constexpr bool is_forbidden_control(unsigned char c) {
  // Bytes from 0x80 up pass: they belong to multi-byte characters, which check_utf8 has checked.
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Digits with single underscores between them.
bool valid_digit_run(std::string_view d, bool (*digit)(char)) {
  // With a digit at both ends, an underscore found in the loop has a neighbour on each side, so
  // d[i - 1] and d[i + 1] stay in range. `1_000` passes; `1__0` and `_1` fail.
  if (d.empty() || !digit(d.front()) || !digit(d.back())) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '_') {
      if (!digit(d[i + 1]) || !digit(d[i - 1])) return false;
    } else if (!digit(d[i])) {
      return false;
    }
  }
  return true;
}

// For each byte, whether a run of plain string characters stops there: at the closing quote,
// at a backslash in basic strings, at control characters (line ends included).
constexpr std::array<bool, 256> plain_run_stops(char quote) {
  std::array<bool, 256> stops{};
  for (std::size_t c = 0; c < stops.size(); ++c) {
    stops[c] = is_forbidden_control(static_cast<unsigned char>(c));
  }
  stops[static_cast<unsigned char>(quote)] = true;
  // Literal strings have no escapes, so a backslash is plain text there.
  if (quote == '"') stops['\\'] = true;
  return stops;
}

// Built at compile time, so append_plain_run needs only one table lookup per byte.
constexpr std::array<bool, 256> kBasicRunStops = plain_run_stops('"');
constexpr std::array<bool, 256> kLiteralRunStops = plain_run_stops('\'');

// These are plain functions because number() hands one of them to valid_digit_run as a pointer.
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_binary_digit(char c) { return c == '0' || c == '1'; }

// Needed before std::from_chars, which would stop at an underscore: `1_000.5` becomes `1000.5`.
std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// A key with its byte span in the text. Duplicates show up only on insertion, after the whole line
// is read, and the span lets that error still point at the key.
struct ParsedKey {
  Key key;
  std::size_t offset;
  std::size_t length;
};

}  // namespace

// --- ParseError ---

ParseError::ParseError(std::string_view source, std::size_t offset, std::size_t length,
                       std::string reason)
    : Error(""), reason_(std::move(reason)) {
  // Errors at the end of the input, and spans reaching past it, are allowed; the offset is held
  // within the text.
  offset = std::min(offset, source.size());
  std::size_t line_start = 0;
  if (offset > 0) {
    if (std::size_t nl = source.rfind('\n', offset - 1); nl != std::string_view::npos) {
      line_start = nl + 1;
    }
  }
  line_ = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (source[i] == '\n') ++line_;
  }
  std::size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  if (line_end > line_start && source[line_end - 1] == '\r') --line_end;

  // The shown line, with bytes that are not printable text replaced, and the character columns
  // of the span.
  std::string shown;
  // `col` counts characters from 1, the caret bounds count them from 0, and offsets count bytes.
  // In `é = x` the `x` is at byte 5 but in column 5, because `é` takes two bytes and one column.
  std::size_t col = 1, caret_from = 0, caret_to = 0;
  // A span covers at least one byte and is cut at the end of its first line, since only that line
  // is shown.
  std::size_t span_end = std::min(offset + std::max<std::size_t>(length, 1), line_end);
  std::size_t chars = 0;
  for (std::size_t i = line_start; i < line_end;) {
    if (i == offset) caret_from = chars;
    char32_t decoded;
    std::size_t n = decode_utf8_char(source, i, decoded);
    auto c = static_cast<unsigned char>(source[i]);
    // Undecodable bytes and control characters are replaced one byte at a time, so the loop moves
    // on and each takes one column.
    if (n == 0 || (n == 1 && is_forbidden_control(c))) {
      shown += "\xEF\xBF\xBD";
      n = 1;
    } else {
      shown.append(source.substr(i, n));
    }
    if (i < offset) ++col;
    ++chars;
    i += n;
    // Only characters that end within the span count. A one-byte span on a two-byte character
    // leaves no width, and the minimum of one caret below covers that case.
    if (i <= span_end) caret_to = chars;
  }
  // The loop does not reach an offset at the line end or the end of the input, so the caret goes
  // one place after the last character.
  if (offset >= line_end) {
    caret_from = chars;
    caret_to = chars + 1;
  }
  column_ = col;
  std::size_t carets = caret_to > caret_from ? caret_to - caret_from : 1;
  std::string number = std::to_string(line_);
  std::string pad(number.size(), ' ');
  // The message is set last, because line, column and the shown text are computed in this body;
  // the base class starts with an empty one. `pad` is as wide as the line number, which keeps the
  // bars aligned.
  set_message(fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                          line_, column_, pad, number, shown, pad, std::string(caret_from, ' '),
                          std::string(carets, '^'), reason_));
}

// --- Parser ---

class Parser {
 public:
  // Only a view is kept, so the text must outlive the parser. `pos_` is not rewound, so one Parser
  // serves one call of document(), dotted_key() or lone_value().
  explicit Parser(std::string_view text) : s_(text) {}

  Document document();
  std::vector<Key> dotted_key();
  Value lone_value();

 private:
  [[noreturn]] void fail(std::size_t at, std::size_t length, std::string reason) const {
    throw ParseError(s_, at, length, std::move(reason));
  }
  [[noreturn]] void fail_here(std::string reason) const { fail(pos_, 1, std::move(reason)); }

  bool eof() const { return pos_ >= s_.size(); }
  // Returns '\0' past the end, so looking ahead needs no bounds check. A NUL byte in the text
  // reads the same; use eof() to tell the two apart.
  char peek(std::size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  std::string_view slice(std::size_t from) const { return s_.substr(from, pos_ - from); }

  void check_utf8() const;
  void append_plain_run(std::string& out, char quote);
  void skip_blanks();
  bool at_newline() const;
  void skip_newline();
  void skip_comment();
  // Blanks, newlines and comments (inside arrays).
  void skip_trivia();
  // Blanks and an optional comment up to the end of the line; returns them. Then reads the line
  // ending into `eol` (empty at the end of the input).
  std::string line_rest(std::string& eol);

  ParsedKey simple_key();
  // Reads a dotted key into `keys`, which it clears first.
  void key_path(std::vector<ParsedKey>& keys);

  // `depth` is the level an array or inline table starting here would have. A lone value starts at
  // 1, and each array passes depth + 1 to its elements.
  Value value(std::size_t depth);
  // A string, boolean, number or date-time; the written one keeps its text.
  Value scalar_value();
  Value written_scalar_value();
  Value string_value();
  // Basic strings (quote '"') take escapes; literal strings (quote '\'') do not.
  std::string single_line_string(char quote);
  std::string multiline_string(char quote);
  void escape(std::string& out);
  Value number_or_datetime();
  Value number(std::size_t start, std::string_view token);
  Value array(std::size_t depth);
  Value inline_table(std::size_t depth);

  void header(Document& doc, std::string prefix);
  void key_value_line(std::string prefix);
  // "key = value", up to the end of the value: the key as written goes into `layout`, the blanks
  // after "=" become the value's prefix. `depth` is that of the table the key path starts in;
  // `no_equals` is the complaint when no "=" follows the key.
  // The keys go into `keys`.
  Value key_value(std::vector<ParsedKey>& keys, LineLayout& layout, std::size_t depth,
                  std::string_view no_equals);
  // Inserts `value` under the dotted `keys` in `table`: dotted tables are created or, when they
  // were created by dotted keys of the same body, extended.
  void insert_dotted(Table& table, std::vector<ParsedKey>& keys, Value&& value, LineLayout&& layout,
                     bool in_inline);
  // Nested arrays and inline tables recurse, so this limit also bounds the call stack. A depth
  // equal to the limit is still accepted.
  void check_depth(std::size_t depth, std::size_t at) const {
    if (depth > kMaxNestingDepth) fail(at, 1, "document nesting is too deep");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  // Shared by headers, key-value lines and inline table entries, and taken once an entry is read.
  // In `a = {b = 1}`, `b` gets 1 and `a` gets 2.
  std::size_t next_position_ = 1;
  // The table that key-value lines insert into. It points into the Document being built: first the
  // root, then the table of the latest header.
  Table* section_ = nullptr;
  // The number of keys in the current header, 0 at the root. After `[a.b]`, the array in `c.d =
  // []` is at depth 2 + 2 = 4.
  std::size_t section_depth_ = 0;
  // The keys of the current key-value line or header, kept to reuse their storage.
  std::vector<ParsedKey> keys_;
};

void Parser::check_utf8() const {
  // Configuration text is nearly all ASCII, which is valid on its own: skip it eight bytes at a
  // time and check from the first word that holds another byte.
  std::size_t from = pos_;
  while (s_.size() - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s_.data() + from, sizeof word);
    // ASCII bytes have the top bit clear, so one mask tests all eight. Everything before this word
    // is ASCII, so the full check starts on a character boundary.
    if (word & 0x8080808080808080ULL) break;
    from += 8;
  }
  // Also covers the last bytes, fewer than eight. `valid_up_to` counts from the start of the
  // substring, hence the added `from`.
  if (auto error = find_utf8_error(s_.substr(from)))
    fail(from + error->valid_up_to, 1, "invalid UTF-8");
}

void Parser::skip_blanks() {
  while (!eof() && (peek() == ' ' || peek() == '\t')) ++pos_;
}

// A carriage return counts only together with a line feed; a lone one is not a line ending.
bool Parser::at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

// Call only when at_newline() holds: a '\r' then means a two-byte ending.
void Parser::skip_newline() { pos_ += peek() == '\r' ? 2 : 1; }

// Stops in front of the line ending and leaves it to the caller. A lone '\r' is rejected as a
// control character.
void Parser::skip_comment() {
  ++pos_;  // '#'
  while (!eof() && peek() != '\n') {
    auto c = static_cast<unsigned char>(peek());
    if (c == '\r' && peek(1) == '\n') break;
    if (is_forbidden_control(c)) fail_here("control characters are not allowed in comments");
    ++pos_;
  }
}

// Returns quietly at the end of the input or at the first other character. array() decides whether
// that is an error.
void Parser::skip_trivia() {
  while (!eof()) {
    char c = peek();
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (at_newline()) {
      skip_newline();
    } else if (c == '#') {
      skip_comment();
    } else {
      return;
    }
  }
}

std::string Parser::line_rest(std::string& eol) {
  std::size_t start = pos_;
  skip_blanks();
  if (peek() == '#') skip_comment();
  std::string rest(slice(start));
  // The last line may end without a newline. `eol` is cleared so that it holds nothing from
  // before.
  if (eof()) {
    eol.clear();
  } else if (at_newline()) {
    std::size_t nl = pos_;
    skip_newline();
    eol = std::string(slice(nl));
  } else {
    // `a = 1 b = 2` on one line fails here, at the `b`.
    fail_here("expected newline, `#`");
  }
  return rest;
}

ParsedKey Parser::simple_key() {
  std::size_t start = pos_;
  const char quote = peek();
  if (quote != '"' && quote != '\'') {
    while (!eof() && is_bare_key_char(peek())) ++pos_;
    // Catches an empty key, also after a dot, as in `a. = 1`.
    if (pos_ == start) fail_here("invalid key");
    return ParsedKey{Key::written_bare(std::string(slice(start))), start, pos_ - start};
  }
  // An empty quoted key `""` is allowed; only a third quote makes it a multi-line string.
  if (peek(1) == quote && peek(2) == quote) fail_here("multi-line strings are not allowed as keys");
  std::string text = single_line_string(quote);
  return ParsedKey{Key(std::move(text), std::string(slice(start))), start, pos_ - start};
}

void Parser::key_path(std::vector<ParsedKey>& keys) {
  keys.clear();
  keys.push_back(simple_key());
  while (true) {
    std::size_t save = pos_;
    skip_blanks();
    if (peek() != '.') {
      // Blanks not followed by a dot are given back, so the path ends right after its last key and
      // callers skip them themselves.
      pos_ = save;
      break;
    }
    ++pos_;
    skip_blanks();
    keys.push_back(simple_key());
    // Each dotted key but the last stands for a table, so a long path counts as nesting just like
    // brackets do.
    check_depth(keys.size(), keys.back().offset);
  }
}

// --- strings ---

void Parser::escape(std::string& out) {
  // Kept at the backslash so that errors mark the escape from its start.
  std::size_t start = pos_;
  ++pos_;  // backslash
  char c = peek();
  switch (c) {
    case 'b':
      out += '\b';
      break;
    case 't':
      out += '\t';
      break;
    case 'n':
      out += '\n';
      break;
    case 'f':
      out += '\f';
      break;
    case 'r':
      out += '\r';
      break;
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case 'u':
    case 'U': {
      std::size_t digits = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      // `pos_` is on the `u`, so the digits are at peek(1) onwards. At the end of the input peek
      // gives '\0', which is no hex digit, so a cut-off escape fails too.
      for (std::size_t i = 1; i <= digits; ++i) {
        int value = hex_digit_value(peek(i));
        if (value < 0) fail(start, i + 1, "invalid unicode escape");
        cp = cp * 16 + static_cast<std::uint32_t>(value);
      }
      // Eight hex digits fill exactly 32 bits, so `cp` cannot wrap before this check. Surrogates
      // are refused because they have no UTF-8 form.
      if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        fail(start, digits + 2, "escape is not a Unicode scalar value");
      }
      append_utf8(out, cp);
      // Moves from the `u` to the last digit; the increment after the switch then steps past it,
      // as it does for one-letter escapes.
      pos_ += digits;
      break;
    }
    default:
      fail(start, 2, "invalid escape sequence");
  }
  ++pos_;
}

// Copies the characters from pos_ on that a string quoted by `quote` takes as they are, all at
// once: the loops below then see only quotes, escapes, line ends and control characters.
void Parser::append_plain_run(std::string& out, char quote) {
  const std::array<bool, 256>& stops = quote == '"' ? kBasicRunStops : kLiteralRunStops;
  const std::size_t from = pos_;
  while (pos_ < s_.size() && !stops[static_cast<unsigned char>(s_[pos_])]) ++pos_;
  out.append(s_.data() + from, pos_ - from);
}

std::string Parser::single_line_string(char quote) {
  std::size_t start = pos_;
  ++pos_;
  std::string out;
  while (true) {
    append_plain_run(out, quote);
    // Must follow append_plain_run, which can run to the end of the input. The error marks the
    // opening quote, not the end.
    if (eof()) fail(start, 1, "unterminated string");
    char c = peek();
    if (c == quote) {
      ++pos_;
      return out;
    }
    if (c == '\\' && quote == '"') {
      escape(out);
      continue;
    }
    if (c == '\n' || c == '\r') fail_here("newlines are not allowed in single-line strings");
    if (is_forbidden_control(static_cast<unsigned char>(c))) {
      fail_here("control characters are not allowed in strings");
    }
    out += c;
    ++pos_;
  }
}

std::string Parser::multiline_string(char quote) {
  std::size_t start = pos_;
  pos_ += 3;
  // One line ending right after the opening quotes is not part of the text; a second one is.
  if (at_newline()) skip_newline();
  std::string out;
  while (true) {
    append_plain_run(out, quote);
    if (eof()) fail(start, 3, "unterminated string");
    char c = peek();
    if (c == quote) {
      // Up to two quotes may stand right before the closing three.
      std::size_t q = 0;
      while (peek(q) == quote) ++q;
      if (q >= 3) {
        if (q > 5) fail(pos_, q, "too many quotes at the end of a multi-line string");
        // In `"""a"""""` the run has five quotes: two belong to the text and three close it,
        // giving `a""`. Shorter runs of one or two are plain text.
        out.append(q - 3, quote);
        pos_ += q;
        return out;
      }
      out.append(q, quote);
      pos_ += q;
    } else if (c == '\\' && quote == '"') {
      // A backslash at the end of a line trims the line ending and the blanks that follow.
      std::size_t save = pos_;
      ++pos_;
      skip_blanks();
      if (at_newline()) {
        // Goes on over blank lines too, up to the first character that is neither blank nor line
        // ending.
        while (!eof() && (peek() == ' ' || peek() == '\t' || at_newline())) {
          if (at_newline()) {
            skip_newline();
          } else {
            ++pos_;
          }
        }
      } else {
        // The blanks did not lead to a line ending, so go back to the backslash and read an
        // ordinary escape. A backslash followed by a space and a letter fails there.
        pos_ = save;
        escape(out);
      }
    } else if (at_newline()) {
      skip_newline();
      // A CRLF inside the string becomes a single '\n' in the value; the written text kept by
      // written_scalar_value still has both bytes.
      out += '\n';
    } else if (is_forbidden_control(static_cast<unsigned char>(c))) {
      fail_here("control characters are not allowed in strings");
    } else {
      out += c;
      ++pos_;
    }
  }
}

Value Parser::string_value() {
  char q = peek();
  // Two quotes without a third are an empty single-line string.
  return peek(1) == q && peek(2) == q ? multiline_string(q) : single_line_string(q);
}

// --- numbers and date-times ---

Value Parser::number_or_datetime() {
  std::size_t start = pos_;
  // Tried before numbers, because the token scan below stops at ':' and would cut a time in half.
  // Text recognised as a date-time is not retried as a number.
  if (std::size_t n = datetime_prefix_length(s_.substr(pos_)); n > 0) {
    auto dt = Datetime::parse(s_.substr(pos_, n));
    if (!dt) fail(start, n, "invalid date-time");
    pos_ += n;
    return *dt;
  }
  // Takes letters as well as digits, so `12abc` is reported whole as one bad number and not as 12
  // followed by stray text.
  auto token_char = [](char c) { return is_bare_key_char(c) || c == '.' || c == '+'; };
  while (!eof() && token_char(peek())) ++pos_;
  if (pos_ == start) fail_here("expected a value");
  return number(start, slice(start));
}

Value Parser::number(std::size_t start, std::string_view t) {
  // Always throws, through fail(), so the code after a `bad` call can rely on the check before it.
  auto bad = [&](std::string_view what) { fail(start, t.size(), std::string(what)); };
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (body == "nan") {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    // The sizes differ only when a sign was removed above.
    if (body.size() != t.size()) bad("a sign is not allowed on hexadecimal, octal or binary");
    int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    auto digit = base == 16 ? is_hex_digit : base == 8 ? is_octal_digit : is_binary_digit;
    std::string_view digits = body.substr(2);
    if (!valid_digit_run(digits, digit)) bad("invalid integer");
    std::uint64_t v = 0;
    for (char c : digits) {
      if (c == '_') continue;
      auto d = static_cast<std::uint64_t>(hex_digit_value(c));
      // Tests before multiplying, so `v` cannot wrap. For `0x8000000000000000`, `v` is
      // 0x800000000000000 before the last digit, above the limit 0x7ffffffffffffff, and the number
      // is refused.
      if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) /
                  static_cast<std::uint64_t>(base)) {
        bad("integer number overflowed");
      }
      v = v * static_cast<std::uint64_t>(base) + d;
    }
    return static_cast<std::int64_t>(v);
  }
  std::size_t frac_at = body.find('.');
  std::size_t exp_at = body.find_first_of("eE");
  // A missing '.' or exponent gives npos, the largest value, so min picks whichever comes first,
  // or the whole body. `1.5e3` and `1e3` both give "1".
  std::string_view int_part = body.substr(0, std::min(frac_at, exp_at));
  if (!valid_digit_run(int_part, is_ascii_digit)) bad("invalid number");
  // `0` and `0.5` pass; `01` and `0_1` fail.
  if (int_part.size() > 1 && int_part[0] == '0') bad("leading zeros are not allowed");
  if (frac_at == std::string_view::npos && exp_at == std::string_view::npos) {
    // Accumulate negatively so that the most negative integer fits.
    std::int64_t v = 0;
    for (char c : int_part) {
      if (c == '_') continue;
      int d = c - '0';
      // Division truncates toward zero, so this is exact. With `v` at -922337203685477580, digit 8
      // gives the limit -922337203685477580 and passes, while digit 9 gives -922337203685477579
      // and overflows.
      if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
        bad("integer number overflowed");
      }
      v = v * 10 - d;
    }
    if (!negative) {
      // 9223372036854775808 without a minus gets this far, but its negation does not fit in 64
      // bits.
      if (v == std::numeric_limits<std::int64_t>::min()) bad("integer number overflowed");
      v = -v;
    }
    return v;
  }
  if (frac_at != std::string_view::npos) {
    // Refuses a dot after the exponent, as in `1e5.0`. The length computed below for the fraction
    // needs this order.
    if (exp_at != std::string_view::npos && exp_at < frac_at) bad("invalid float");
    std::string_view frac =
        body.substr(frac_at + 1, exp_at == std::string_view::npos ? std::string_view::npos
                                                                  : exp_at - frac_at - 1);
    // Digits are required after the dot, so `1.` and `1.e5` fail.
    if (!valid_digit_run(frac, is_ascii_digit)) bad("invalid float");
  }
  if (exp_at != std::string_view::npos) {
    std::string_view exp = body.substr(exp_at + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
    if (!valid_digit_run(exp, is_ascii_digit)) bad("invalid float");
  }
  std::string clean = without_underscores(body);
  double v = 0;
  auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (ec == std::errc::result_out_of_range) {
    bool tiny = exp_at != std::string_view::npos && body[exp_at + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    bad("invalid float");
  }
  // The sign was cut off at the start and is applied to the finished double, so `-0.0` stays
  // negative zero.
  return negative ? -v : v;
}

// --- arrays and inline tables ---

Value Parser::array(std::size_t depth) {
  // Remembered so that an unclosed array is reported at its opening bracket and not at the end of
  // the input.
  std::size_t open = pos_;
  check_depth(depth, open);
  ++pos_;
  Array a;
  while (true) {
    std::size_t lead = pos_;
    skip_trivia();
    if (eof()) fail(open, 1, "unclosed array");
    if (peek() == ']') {
      // Only an empty array ends here, as a bracket after a comma is handled below. Its inner
      // blanks and comments become the trailing text.
      a.trailing = std::string(slice(lead));
      ++pos_;
      break;
    }
    std::string prefix(slice(lead));
    Value v = value(depth + 1);
    std::size_t after = pos_;
    skip_trivia();
    // The text before an element becomes its prefix and the text up to the comma or bracket its
    // suffix. In `[ 1 , 2 ]` both elements get one blank on each side.
    v.decor().prefix = std::move(prefix);
    v.decor().suffix = std::string(slice(after));
    a.values.push_back(std::move(v));
    if (eof()) fail(open, 1, "unclosed array");
    if (peek() == ',') {
      ++pos_;
      std::size_t after_comma = pos_;
      skip_trivia();
      if (peek() == ']') {
        a.trailing_comma = true;
        a.trailing = std::string(slice(after_comma));
        ++pos_;
        break;
      }
      // Go back so that the next turn reads the same blanks and comments again, as the prefix of
      // the next element.
      pos_ = after_comma;
    } else if (peek() == ']') {
      ++pos_;
      break;
    } else {
      fail_here("expected `,` or `]`");
    }
  }
  return Value(std::move(a));
}

Value Parser::inline_table(std::size_t depth) {
  std::size_t open = pos_;
  check_depth(depth, open);
  ++pos_;
  Table t(Table::Kind::kInline);
  std::size_t lead = pos_;
  skip_blanks();
  if (peek() == '}') {
    // An empty "{}" keeps no trailing text, so that entries added later get the usual blank.
    if (pos_ > lead) t.set_trailing(std::string(slice(lead)));
    ++pos_;
    return Value::inline_table(std::move(t));
  }
  // Not keys_: the key-value line that holds this table still needs those.
  std::vector<ParsedKey> keys;
  while (true) {
    // Reached when the input ends after the opening brace or after a comma.
    if (eof()) fail(open, 1, "unclosed inline table");
    if (at_newline() || peek() == '\r') fail_here("newlines are not allowed in inline tables");
    LineLayout layout;
    layout.prefix = std::string(slice(lead));
    Value v = key_value(keys, layout, depth, "expected `=`");
    std::size_t after = pos_;
    skip_blanks();
    // The position is taken after the value, so entries of a nested inline table are numbered
    // before the entry that holds them.
    layout.position = next_position_++;
    if (peek() == ',') {
      v.decor().suffix = std::string(slice(after));
      insert_dotted(t, keys, std::move(v), std::move(layout), true);
      ++pos_;
      lead = pos_;
      skip_blanks();
      if (peek() == '}') fail_here("trailing commas are not allowed in inline tables");
    } else if (peek() == '}') {
      v.decor().suffix = std::string();
      // The blanks before the closing brace belong to the table, not to the last value, whose
      // suffix stays empty: `{ a = 1 }` has " " as its trailing text.
      t.set_trailing(std::string(slice(after)));
      insert_dotted(t, keys, std::move(v), std::move(layout), true);
      ++pos_;
      break;
    } else if (eof()) {
      fail(open, 1, "unclosed inline table");
    } else if (at_newline() || peek() == '\r') {
      fail_here("newlines are not allowed in inline tables");
    } else {
      fail_here("expected `,` or `}`");
    }
  }
  return Value::inline_table(std::move(t));
}

Value Parser::scalar_value() {
  char c = peek();
  if (c == '"' || c == '\'') return string_value();
  // The character after the word is checked so that `trueish` is not read as `true` with text left
  // over.
  if (s_.substr(pos_, 4) == "true" && !is_bare_key_char(peek(4))) {
    pos_ += 4;
    return true;
  }
  if (s_.substr(pos_, 5) == "false" && !is_bare_key_char(peek(5))) {
    pos_ += 5;
    return false;
  }
  // 'i' and 'n' are let through for `inf` and `nan`; number() refuses other words, such as `no`.
  if (is_ascii_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
    return number_or_datetime();
  }
  fail_here("expected a value");
}

Value Parser::written_scalar_value() {
  std::size_t start = pos_;
  Value v = scalar_value();
  // Keeps the spelling, such as `0xFF` or `1_000`, which the parsed value alone no longer shows.
  v.set_written(std::string(slice(start)));
  return v;
}

Value Parser::value(std::size_t depth) {
  if (eof() || at_newline()) fail_here("expected a value");
  if (peek() == '[') return array(depth);
  if (peek() == '{') return inline_table(depth);
  return written_scalar_value();
}

// --- tables ---

void Parser::insert_dotted(Table& table, std::vector<ParsedKey>& keys, Value&& value,
                           LineLayout&& layout, bool in_inline) {
  Table* cur = &table;
  // Walks through every key but the last, finding or creating one table per step.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    ParsedKey& k = keys[i];
    Entry* e = cur->find(k.key.get());
    if (!e) {
      if (in_inline) {
        // Within an inline table, subtables are stored as values rather than as table items.
        // Marking them dotted lets `{a.b = 1, a.c = 2}` extend `a`.
        Value sub = Value::inline_table(Table());
        sub.as_inline_table().set_kind(Table::Kind::kDotted);
        cur = &cur->insert(std::move(k.key), std::move(sub)).as_value()->as_inline_table();
      } else {
        cur = cur->insert(std::move(k.key), Table(Table::Kind::kDotted)).as_table();
      }
      continue;
    }
    Table* next = e->item.as_table_like();
    // A table that only exists because a header named a table below it has not been defined
    // yet; dotted keys define it now, so its values are written in this section and a header
    // for it later is a redefinition.
    if (!in_inline && next && next->kind() == Table::Kind::kImplicit && e->item.is_table()) {
      // After `[a.b.c]` and `[a]`, the line `b.d = 1` turns `b` from implicit to dotted, so a
      // later `[a.b]` fails in header().
      next->set_kind(Table::Kind::kDotted);
    }
    // Only dotted tables may be extended: `a = {}` followed by `a.b = 1` fails here.
    if (!next || next->kind() != Table::Kind::kDotted) {
      fail(k.offset, k.length,
           next ? fmt::format("duplicate key `{}`: its table is already defined", k.key.get())
                : fmt::format("duplicate key `{}`: it holds a value, not a table", k.key.get()));
    }
    cur = next;
  }
  ParsedKey& leaf = keys.back();
  // The error text reads leaf.key after the move, which relies on try_insert leaving the key
  // untouched when it refuses it.
  if (!cur->try_insert(std::move(leaf.key), std::move(value), std::move(layout))) {
    fail(leaf.offset, leaf.length, fmt::format("duplicate key `{}`", leaf.key.get()));
  }
}

Value Parser::key_value(std::vector<ParsedKey>& keys, LineLayout& layout, std::size_t depth,
                        std::string_view no_equals) {
  std::size_t key_start = pos_;
  key_path(keys);
  skip_blanks();
  // Includes the blanks before the equals sign: `a . b = 1` gives `a . b `.
  layout.key_text = std::string(slice(key_start));
  if (peek() != '=') fail_here(std::string(no_equals));
  ++pos_;
  std::size_t value_lead = pos_;
  skip_blanks();
  std::string value_prefix(slice(value_lead));
  // Each key of the path adds a level: at the root, the array in `a.b = []` is at depth 2.
  depth += keys.size();
  check_depth(depth, key_start);
  Value v = value(depth);
  v.decor().prefix = std::move(value_prefix);
  return v;
}

void Parser::key_value_line(std::string prefix) {
  LineLayout layout;
  layout.prefix = std::move(prefix);
  Value v = key_value(keys_, layout, section_depth_, "expected `.`, `=`");
  v.decor().suffix = line_rest(layout.eol);
  layout.position = next_position_++;
  // Inserted only once the whole line has been read, so a syntax error later in the line is
  // reported before a duplicate key.
  insert_dotted(*section_, keys_, std::move(v), std::move(layout), false);
}

void Parser::header(Document& doc, std::string prefix) {
  std::size_t start = pos_;
  bool aot = peek(1) == '[';
  pos_ += aot ? 2 : 1;
  skip_blanks();
  std::vector<ParsedKey>& keys = keys_;
  key_path(keys);
  skip_blanks();
  // The two closing brackets must touch: `[[a] ]` is refused.
  if (peek() != ']' || (aot && peek(1) != ']')) fail_here(aot ? "expected `]]`" : "expected `]`");
  pos_ += aot ? 2 : 1;
  HeaderLayout layout;
  layout.prefix = std::move(prefix);
  layout.text = std::string(slice(start));
  layout.suffix = line_rest(layout.eol);
  layout.position = next_position_++;

  Table* cur = &doc.root_;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    ParsedKey& k = keys[i];
    Item* item = cur->get(k.key.get());
    if (!item) {
      // Made only to reach a deeper table. Being implicit, it can still be defined once by its own
      // header.
      cur = cur->insert(std::move(k.key), Table(Table::Kind::kImplicit)).as_table();
    } else if (Table* t = item->as_table()) {
      cur = t;
    } else if (ArrayOfTables* a = item->as_array_of_tables()) {
      // After `[[a]]`, a header `[a.b]` goes into the latest `a`. back() is valid because the
      // array is given its first table in the same call that creates it.
      cur = &a->tables.back();
    } else {
      fail(k.offset, k.length,
           fmt::format("duplicate key `{}`: it holds a value, not a table", k.key.get()));
    }
  }
  ParsedKey& leaf = keys.back();
  Item* item = cur->get(leaf.key.get());
  Table* section = nullptr;
  if (aot) {
    if (!item) {
      item = &cur->insert(std::move(leaf.key), ArrayOfTables());
    } else if (!item->is_array_of_tables()) {
      // An array written as a value, `a = []`, cannot be extended by `[[a]]`.
      fail(leaf.offset, leaf.length,
           fmt::format("duplicate key `{}`: it is not an array of tables", leaf.key.get()));
    }
    auto& tables = item->as_array_of_tables()->tables;
    tables.emplace_back(Table::Kind::kHeader);
    // Taken after the append, which may move the older tables of the array.
    section = &tables.back();
  } else if (!item) {
    section = cur->insert(std::move(leaf.key), Table(Table::Kind::kHeader)).as_table();
  } else if (Table* t = item->as_table(); t && t->kind() == Table::Kind::kImplicit) {
    // `[a.b]` followed by `[a]` is valid and defines `a` here; a second `[a]` finds a header table
    // and fails.
    t->set_kind(Table::Kind::kHeader);
    section = t;
  } else {
    fail(leaf.offset, leaf.length, fmt::format("duplicate key `{}`", leaf.key.get()));
  }
  section->set_header(std::move(layout));
  section_ = section;
  section_depth_ = keys.size();
}

Document Parser::document() {
  Document doc;
  if (s_.starts_with("\xEF\xBB\xBF")) {
    // The byte order mark is recorded and skipped, so it ends up in no prefix. Error offsets still
    // count from the start of the text.
    doc.bom_ = true;
    pos_ = 3;
  }
  check_utf8();
  // The first line ending sets the newline style of the document; each line also keeps its own
  // ending in its layout.
  if (std::size_t nl = s_.find('\n');
      nl != std::string_view::npos && nl > 0 && s_[nl - 1] == '\r') {
    doc.newline_ = "\r\n";
  }
  section_ = &doc.root_;
  section_depth_ = 0;
  // Blank and comment lines read since the last header or key-value line, waiting for the next
  // one.
  std::string pending;
  bool any_line = false;
  while (true) {
    std::size_t start = pos_;
    skip_blanks();
    if (eof()) {
      pending += slice(start);
      break;
    }
    char c = peek();
    if (c == '#' || at_newline()) {
      if (c == '#') skip_comment();
      if (!eof()) {
        if (!at_newline()) fail_here("expected newline");
        skip_newline();
      }
      pending += slice(start);
      continue;
    }
    // Without this check, a lone carriage return would be reported as an invalid key.
    if (c == '\r') fail_here("carriage return must be followed by a line feed");
    std::string prefix = std::move(pending);
    // A moved-from string has unspecified content, so it is emptied before it is used again.
    pending.clear();
    prefix += slice(start);
    any_line = true;
    if (c == '[') {
      header(doc, std::move(prefix));
    } else {
      key_value_line(std::move(prefix));
    }
  }
  if (any_line) {
    doc.trailing_ = std::move(pending);
  } else {
    // With no header or key-value line to attach to, the comments become the prefix of the root
    // table instead of the document's trailing text.
    doc.root_.set_prefix(std::move(pending));
  }
  return doc;
}

std::vector<Key> Parser::dotted_key() {
  check_utf8();
  skip_blanks();
  if (eof()) fail_here("expected a key");
  std::vector<ParsedKey> keys;
  key_path(keys);
  skip_blanks();
  // Only spaces and tabs may follow the key, so a line ending after it is an error.
  if (!eof()) fail_here("unexpected content after the key");
  std::vector<Key> out;
  out.reserve(keys.size());
  for (auto& k : keys) out.push_back(std::move(k.key));
  return out;
}

Value Parser::lone_value() {
  check_utf8();
  // Line endings are allowed around a lone value, but comments are not.
  const auto skip_space = [this] {
    while (!eof() && (peek() == ' ' || peek() == '\t' || at_newline())) {
      if (at_newline()) {
        skip_newline();
      } else {
        ++pos_;
      }
    }
  };
  skip_space();
  Value v = value(1);
  skip_space();
  if (!eof()) fail_here("unexpected content after the value");
  v.decor() = {};
  return v;
}

Document Document::parse(std::string_view text) { return Parser(text).document(); }

Value parse_value(std::string_view text) { return Parser(text).lone_value(); }

std::vector<Key> parse_dotted_key(std::string_view text) { return Parser(text).dotted_key(); }

}  // namespace qv::toml
