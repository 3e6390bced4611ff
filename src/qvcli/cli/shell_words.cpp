#include "qvcli/cli/shell_words.h"

namespace qv::cli {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::string>> words() {
    std::vector<std::string> out;
    while (true) {
      skip_separators();
      if (at_end()) return out;
      if (peek() == '#') {
        while (!at_end() && peek() != '\n') ++pos_;
        continue;
      }
      std::optional<std::string> word = read_word();
      if (!word) return std::nullopt;
      out.push_back(std::move(*word));
    }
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

  std::optional<std::string> read_word() {
    std::string word;
    while (!at_end() && !is_blank(peek())) {
      const char c = text_[pos_++];
      if (c == '\'') {
        const std::size_t close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
      } else if (c == '"') {
        if (!read_double_quoted(word)) return std::nullopt;
      } else if (c == '\\') {
        if (at_end()) return std::nullopt;
        const char next = text_[pos_++];
        if (next != '\n') word += next;
      } else {
        word += c;
      }
    }
    return word;
  }

  // After the opening quote, up to and including the closing one.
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

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  return WordReader(text).words();
}

}  // namespace qv::cli
