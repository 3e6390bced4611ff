// Text with styles, as the command-line engine renders help, usage errors and version output: a
// list of spans, each a piece of text and the style it is shown in. The same text is written with
// terminal styling (select-graphic-rendition sequences around each styled span) when the output
// shows colour, and plain otherwise.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

enum class AnsiColor : std::uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct TextStyle {
  bool bold = false;
  bool underline = false;
  std::optional<AnsiColor> foreground;

  bool is_plain() const { return !bold && !underline && !foreground; }
  bool operator==(const TextStyle&) const = default;
};

// The roles that help and error output give their pieces.
struct HelpStyles {
  TextStyle header;         // section headings ("Options:")
  TextStyle error;          // the "error:" label
  TextStyle usage;          // the "Usage:" heading
  TextStyle literal;        // command and option names as typed
  TextStyle placeholder;    // value names ("<PATH>")
  TextStyle valid;          // values that would be accepted, tips
  TextStyle invalid;        // the offending text of an error
  TextStyle context;        // bracketed notes ("[possible values: ...]")
  TextStyle context_value;  // the values inside such notes

  // What a command gets unless it declares its own.
  static HelpStyles standard();
};

class StyledText {
 public:
  struct Span {
    TextStyle style;
    std::string text;
    bool operator==(const Span&) const = default;
  };

  StyledText() = default;
  explicit StyledText(std::string_view plain) { append(plain); }

  // Adjacent text of the same style is kept in one span.
  StyledText& append(std::string_view text, const TextStyle& style = {});
  StyledText& append(const StyledText& other);

  const std::vector<Span>& spans() const { return spans_; }
  bool empty() const { return spans_.empty(); }
  // The text without styles.
  std::string plain() const;
  // The text with each styled span wrapped in its sequences and a reset.
  std::string ansi() const;
  std::string render(bool color) const { return color ? ansi() : plain(); }

  bool operator==(const StyledText&) const = default;

 private:
  std::vector<Span> spans_;
};

}  // namespace qv::cli
