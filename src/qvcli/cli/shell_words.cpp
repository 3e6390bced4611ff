#include "qvcli/cli/shell_words.h"

#include <algorithm>
#include <cstdint>

#include "qv/core/shell_word.h"
#include "qv/core/utf8.h"

namespace qv::cli {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_octal(char c) { return c >= '0' && c <= '7'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A code point of "\u" or "\U" as bash writes it in a UTF-8 locale: the UTF-8 pattern stretched
// to six bytes, surrogates included; nothing from 2^31 on.
void append_code_point(std::string& out, std::uint32_t value) {
  const std::size_t length = value < 0x80         ? 1
                             : value < 0x800      ? 2
                             : value < 0x10000    ? 3
                             : value < 0x200000   ? 4
                             : value < 0x4000000  ? 5
                             : value < 0x80000000 ? 6
                                                  : 0;
  if (length == 0) return;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  std::string bytes(length, '\0');
  for (std::size_t at = length - 1; at > 0; --at) {
    bytes[at] = static_cast<char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  bytes[0] = static_cast<char>(kLead[length] | value);
  out += bytes;
}

// What bash makes of the text between the quotes of "$'...'": the escapes \a \b \e \E \f \n \r
// \t \v, \\ \' \" \?, \ and one to three octal digits, \x and one or two hex digits (or any
// number of them in braces), \u and one to four, \U and one to eight hex digits (a character, in
// UTF-8), \c and a character (its control character; "\c\\" is one backslash); a byte value is
// taken modulo 256. Any other backslash stays, with what follows it. A NUL ends the text: bash
// drops the rest of it up to the closing quote.
std::string decode_ansi_c(std::string_view body) {
  // The escapes of one letter, and what each stands for.
  static constexpr std::string_view kLetters = "abeEfnrtv\\'\"?";
  static constexpr std::string_view kMeanings = "\a\b\x1b\x1b\f\n\r\t\v\\'\"?";
  std::string out;
  std::size_t i = 0;
  const auto more = [&] { return i < body.size(); };
  // Up to `most` digits of `base` (0: any number of them) into `value`; how many there were.
  const auto digits = [&](int base, std::size_t most, std::uint32_t& value) {
    std::size_t count = 0;
    for (; more() && (most == 0 || count < most); ++i, ++count) {
      const int digit = base == 8 ? (is_octal(body[i]) ? body[i] - '0' : -1) : hex_value(body[i]);
      if (digit < 0) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return count;
  };
  while (more()) {
    const char c = body[i++];
    if (c != '\\' || !more()) {
      out += c;
      continue;
    }
    const char escape = body[i++];
    std::uint32_t value = 0;
    if (const std::size_t letter = kLetters.find(escape); letter != std::string_view::npos) {
      value = static_cast<unsigned char>(kMeanings[letter]);
    } else if (is_octal(escape)) {
      value = static_cast<std::uint32_t>(escape - '0');
      digits(8, 2, value);
      value &= 0xFF;
    } else if (escape == 'x') {
      const bool braced = more() && body[i] == '{';
      if (braced) ++i;
      const std::size_t count = digits(16, braced ? 0 : 2, value);
      if (braced && more() && body[i] == '}') ++i;
      if (!braced && count == 0) {
        out += "\\x";
        continue;
      }
      value &= 0xFF;
    } else if (escape == 'u' || escape == 'U') {
      if (digits(16, escape == 'u' ? 4 : 8, value) == 0) {
        (out += '\\') += escape;
        continue;
      }
      if (value > 0x7F) {
        append_code_point(out, value);
        continue;
      }
    } else if (escape == 'c' && more()) {
      const char control = body[i++];
      if (control == '\\' && more() && body[i] == '\\') ++i;
      value = control == '?' ? 0x7F : static_cast<unsigned char>(control) & 0x1Fu;
    } else {
      (out += '\\') += escape;
      continue;
    }
    if (value == 0) break;
    out += static_cast<char>(value);
  }
  return out;
}

class WordReader {
 public:
  // With `ansi_c`, "$'...'" is read as bash reads it (see read_ansi_c_quoted).
  explicit WordReader(std::string_view text, bool ansi_c = false) : text_(text), ansi_c_(ansi_c) {}

  std::optional<std::vector<std::string>> words() {
    std::vector<std::string> out;
    while (true) {
      skip_separators();
      if (at_end()) return out;
      if (peek() == '#') {
        while (!at_end() && peek() != '\n') ++pos_;
        continue;
      }
      bool finished = true;
      PartialShellWord word = read_word(true, finished);
      if (!finished) return std::nullopt;
      out.push_back(std::move(word.text));
    }
  }

  // The next word; with `stop_at_blank` false, the whole rest, its blanks taken literally. A quote
  // left open or a final backslash ends the word as it is, and `finished` is set to false.
  PartialShellWord read_word(bool stop_at_blank, bool& finished) {
    PartialShellWord word;
    while (!at_end() && !(stop_at_blank && is_blank(peek()))) {
      const std::size_t at = pos_;
      const char c = text_[pos_++];
      bool closed = true;
      if (c == '\'') {
        const std::size_t close = text_.find('\'', pos_);
        closed = close != std::string_view::npos;
        const std::size_t end = closed ? close : text_.size();
        word.text.append(text_.substr(pos_, end - pos_));
        pos_ = closed ? end + 1 : end;
      } else if (c == '"') {
        closed = read_double_quoted(word.text);
      } else if (c == '$' && ansi_c_ && peek() == '\'') {
        ++pos_;
        closed = read_ansi_c_quoted(word.text);
      } else if (c == '\\') {
        if (at_end()) {
          finished = false;
          return word;
        }
        const char next = text_[pos_++];
        if (next != '\n') word.text += next;
      } else {
        word.text += c;
      }
      if (!closed) {
        word.open_quote = c;
        word.quote_at = at;
        finished = false;
        return word;
      }
    }
    return word;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool at_line_continuation() const {
    return peek() == '\\' && pos_ + 1 < text_.size() && peek(1) == '\n';
  }

  // Blanks, and backslash-newline pairs, which vanish before words are read.
  void skip_separators() {
    while (!at_end()) {
      if (is_blank(peek())) {
        ++pos_;
      } else if (at_line_continuation()) {
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // After the opening quote, up to and including the closing one; false when the text ends first
  // (what was read is kept).
  bool read_double_quoted(std::string& word) {
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (at_end()) return false;
      const char next = text_[pos_++];
      switch (next) {
        case '$':
        case '`':
        case '"':
        case '\\':
          word += next;
          break;
        case '\n':
          break;
        default:
          word += '\\';
          word += next;
      }
    }
    return false;
  }

  // After the opening "$'", up to and including the closing quote (a backslash escapes any
  // character, the quote too); false when the text ends first (what was read is kept).
  bool read_ansi_c_quoted(std::string& word) {
    const std::size_t start = pos_;
    while (!at_end() && peek() != '\'') pos_ += peek() == '\\' ? 2 : 1;
    pos_ = std::min(pos_, text_.size());
    word += decode_ansi_c(text_.substr(start, pos_ - start));
    if (at_end()) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  bool ansi_c_ = false;
  std::size_t pos_ = 0;
};

// What the shell would act on outside quotes, wherever it stands in a word.
constexpr std::string_view kShellSpecial = " \t'\"\\$`|&;()<>*?[]{}!";

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  return WordReader(text).words();
}

PartialShellWord read_partial_shell_word(std::string_view typed) {
  bool finished = true;
  return WordReader(typed, true).read_word(false, finished);
}

std::string quote_shell_text(std::string_view text, char quote, bool word_start, char before) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const std::size_t c1 = c1_control_at(text, i); c1 != 0) {
      const std::string ansi = ansi_c_quoted(text.substr(i, c1));
      out += quote == 0 ? ansi : std::string(1, quote) + ansi + quote;
      i += c1 - 1;
      continue;
    }
    if (quote == '\'') {
      out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    } else if (quote == '"') {
      // History expansion reads "!" inside double quotes, and a backslash before it would stay
      // in the word: the quote is closed around it instead.
      if (c == '!') {
        out += "\"\\!\"";
        continue;
      }
      if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
      out += c;
    } else if (c == '\n') {
      // A backslash before a line feed would join the lines instead.
      out += "'\n'";
    } else {
      const char previous = i == 0 ? before : text[i - 1];
      const bool special = kShellSpecial.find(c) != std::string_view::npos ||
                           (i == 0 && word_start && (c == '#' || c == '~')) ||
                           (c == '~' && (previous == '=' || previous == ':'));
      if (special) out += '\\';
      out += c;
    }
    // The rest of a character of several bytes goes as it is.
    char32_t decoded = 0;
    if (const std::size_t length = decode_utf8_char(text, i, decoded); length > 1) {
      out.append(text.substr(i + 1, length - 1));
      i += length - 1;
    }
  }
  return out;
}

}  // namespace qv::cli
