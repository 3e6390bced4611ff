/*
 * Turns the text of a GraphQL query into a tree of fields with their aliases, arguments, nested
 * selections and positions. It is a recursive descent parser: the document holds a selection set,
 * which reads fields, and a field may hold another selection set. The methods share one cursor
 * with its line and column, and move it through advance() so that positions stay right. The first
 * error throws GraphQlParseError and no partial tree is returned.
 */
#include "support/fake_graphql.h"

#include <cctype>

#include "qv/core/hex_util.h"

namespace qv::testing {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // The "query" keyword and the operation name are optional, so "{ a }" and "query Q { a }" give
  // the same fields. Variable definitions are not read: a "(" after the name fails on the expected
  // "{". Text left after the closing brace is an error too.
  std::vector<GraphQlField> document() {
    skip_ignored();
    if (peek_name() == "query") {
      read_name();
      skip_ignored();
      if (is_name_start(peek())) read_name();
      skip_ignored();
    }
    auto fields = selection_set(0);
    skip_ignored();
    if (pos_ < text_.size()) fail("Parse error on \"" + std::string(1, text_[pos_]) + "\"");
    return fields;
  }

 private:
  static bool is_name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }

  // Gives '\0' at the end of the text, so callers can compare without a bounds check. Loops that
  // wait for a closing character test pos_ as well, or they would not stop at the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  [[noreturn]] void fail(const std::string& message) const {
    throw GraphQlParseError(
        message + " at [" + std::to_string(line_) + ", " + std::to_string(column_) + "]", line_,
        column_);
  }

  // The caller makes sure that pos_ is inside the text. Columns start at 1 and count bytes, not
  // characters.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_ignored() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
        advance();
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') advance();
      } else {
        break;
      }
    }
  }

  // Reads the whole name without moving the cursor, so "queryFoo" is not mistaken for the keyword
  // "query".
  std::string peek_name() const {
    std::size_t p = pos_;
    if (p >= text_.size() || !is_name_start(text_[p])) return {};
    while (p < text_.size() && is_name_char(text_[p])) ++p;
    return text_.substr(pos_, p - pos_);
  }

  std::string read_name() {
    if (!is_name_start(peek())) fail("Expected NAME");
    std::string name;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) {
      name += text_[pos_];
      advance();
    }
    return name;
  }

  void expect(char c) {
    skip_ignored();
    if (peek() != c) fail(std::string("Expected \"") + c + "\"");
    advance();
  }

  // The outermost set has depth 0, so 33 nested levels pass and the next one fails, which bounds
  // the recursion. "{}" is refused after its brace is read, so the error is placed at [1, 3].
  std::vector<GraphQlField> selection_set(int depth) {
    if (depth > 32) fail("Query is nested too deeply");
    expect('{');
    std::vector<GraphQlField> fields;
    skip_ignored();
    while (peek() != '}') {
      if (pos_ >= text_.size()) fail("Unexpected end of document");
      fields.push_back(field(depth));
      skip_ignored();
    }
    advance();
    if (fields.empty()) fail("Expected a selection");
    return fields;
  }

  GraphQlField field(int depth) {
    GraphQlField f;
    // Taken before the name is read, so an aliased field is placed at its alias. In "a: title" the
    // first name becomes the alias and the second the field's name.
    f.line = line_;
    f.column = column_;
    std::string first = read_name();
    skip_ignored();
    if (peek() == ':') {
      advance();
      skip_ignored();
      f.alias = first;
      f.name = read_name();
      skip_ignored();
    } else {
      f.name = first;
    }
    if (peek() == '(') {
      advance();
      skip_ignored();
      while (peek() != ')') {
        if (pos_ >= text_.size()) fail("Unexpected end of document");
        std::string name = read_name();
        expect(':');
        skip_ignored();
        f.arguments[name] = value();
        skip_ignored();
      }
      advance();
      skip_ignored();
    }
    if (peek() == '{') f.selections = selection_set(depth + 1);
    return f;
  }

  // Reads strings, integers, true, false, null and enum names. Lists, objects and variables fail
  // in read_name on their first character. For 1.5 the value ends at 1, and the field then fails
  // on the dot.
  GraphQlValue value() {
    const char c = peek();
    if (c == '"') return GraphQlValue{string_value()};
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      std::string digits;
      if (c == '-') {
        digits += c;
        advance();
      }
      while (std::isdigit(static_cast<unsigned char>(peek()))) {
        digits += peek();
        advance();
      }
      if (digits.empty() || digits == "-") fail("Expected a number");
      // std::stoll throws for a number beyond 64 bits, and the catch turns that into a parse error
      // with a position.
      try {
        return GraphQlValue{static_cast<std::int64_t>(std::stoll(digits))};
      } catch (const std::exception&) {
        fail("Integer out of range");
      }
    }
    std::string name = read_name();
    if (name == "true") return GraphQlValue{true};
    if (name == "false") return GraphQlValue{false};
    if (name == "null") return GraphQlValue{};
    return GraphQlValue{GraphQlValue::Enum{name}};
  }

  // Four hex digits reach at most 0xFFFF, so three bytes are enough. 0xE9 becomes C3 A9 and 0x20AC
  // becomes E2 82 AC.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string string_value() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("Unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        advance();
        return out;
      }
      if (c == '\n' || c == '\r') fail("Unterminated string");
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') fail("Invalid character in string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      // At the end of the text peek() gives '\0', and the check that follows must come before
      // advance(), which would read past the end.
      const char e = peek();
      if (pos_ >= text_.size()) fail("Unterminated string");
      advance();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Checked once for the four digits, so the loop can index the text directly. Each digit
          // shifts the value by four bits: "00e9" goes 0, 0, 0xE, 0xE9.
          if (pos_ + 4 > text_.size()) fail("Bad unicode escape");
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = qv::hex_digit_value(text_[pos_]);
            if (digit < 0) fail("Bad unicode escape");
            cp = cp << 4 | static_cast<unsigned>(digit);
            advance();
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail("Bad escaped character");
      }
    }
  }

  // A reference, so the text must outlive the parser. parse_graphql_query keeps to this by using
  // the parser within one expression.
  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

std::vector<GraphQlField> parse_graphql_query(const std::string& text) {
  return Parser(text).document();
}

}  // namespace qv::testing
