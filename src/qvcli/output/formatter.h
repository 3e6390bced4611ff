// Formatters: byte writers with a stack of colour labels. A caller pushes a label ("heading",
// "warning", "vanto bookmark"), writes text and pops the label; the formatter decides how the
// labels show:
// - PlainTextFormatter passes bytes through and ignores labels;
// - SanitizingFormatter ignores labels but writes each escape byte (0x1B) as U+241B, so that text
//   from a repository or a forge cannot drive the terminal;
// - ColorFormatter resolves the label stack to a Style through the rules of the `colors` table and
//   writes the select-graphic-rendition sequences for it, in debug mode also the label names.
//
// Colour output, byte for byte. A style change is written only when text, a flush, a raw access
// or the end of the formatter needs it (pushing and popping labels alone writes nothing). Every
// line is styled on its own: the newline itself is written in the style of the empty label stack.
// A change is: the reset ESC[0m when bold or dim switches off (the attributes are then rebuilt
// from the default style), then one sequence per attribute that differs, in the order bold (1),
// dim (2), italic (3/23), underline (4/24), reverse (7/27), foreground, background. Colours are
// 38;5;N / 48;5;N for the sixteen names and the palette, 38;2;R;G;B for "#rrggbb", 39 / 49 for the
// default. With NO_COLOR set to a non-empty value, colour sequences keep no parameter (ESC[m).
// Debug mode writes "<<labels::" after the change into a new label text and ">>" before leaving
// it. This terminal layer always writes the sequences: the terminals of this platform take them.
//
// Rules: a key of `colors` split on white space is a list of labels. A rule applies to a stack
// when its labels occur in the stack in order (not necessarily adjacent); its priority is the list
// of the matched positions, innermost first, compared lexicographically. Applicable rules are
// applied from the lowest priority up (equal priorities in key order), each field set by a rule
// replacing the accumulated one.
//
// Threading: a formatter belongs to one thread at a time; the formatters of one factory share its
// immutable rules.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qvcli/config/config_records.h"
#include "qvcli/output/writer.h"

namespace qv::cli {

class Formatter : public Writer {
 public:
  // The underlying output, for bytes that are already formatted (control sequences such as
  // hyperlinks). A colour formatter first brings the terminal up to the current labels' style.
  virtual Writer& raw_writer() = 0;
  virtual void push_label(std::string_view label) = 0;
  // Does nothing when no label is pushed.
  virtual void pop_label() = 0;
  virtual bool emits_color() const = 0;

 protected:
  explicit Formatter(std::unique_ptr<Writer> output)
      : owned_(std::move(output)), output_(owned_.get()) {}
  explicit Formatter(Writer& output) : output_(&output) {}

  Writer& output() { return *output_; }

 private:
  std::unique_ptr<Writer> owned_;
  Writer* output_;
};

// Pushes a label for its own lifetime: the label is popped also when a write throws.
class ScopedLabel {
 public:
  ScopedLabel(Formatter& formatter, std::string_view label) : formatter_(formatter) {
    formatter_.push_label(label);
  }
  ~ScopedLabel() { formatter_.pop_label(); }
  ScopedLabel(const ScopedLabel&) = delete;
  ScopedLabel& operator=(const ScopedLabel&) = delete;

 private:
  Formatter& formatter_;
};

// Writes `bytes` with every 0x1B replaced by U+241B, unchanged (and uncopied) when there is none.
void write_sanitized(Writer& output, std::string_view bytes);

class PlainTextFormatter final : public Formatter {
 public:
  explicit PlainTextFormatter(std::unique_ptr<Writer> output) : Formatter(std::move(output)) {}
  explicit PlainTextFormatter(Writer& output) : Formatter(output) {}
  std::size_t write(std::string_view bytes) override { return output().write(bytes); }
  void flush() override { output().flush(); }
  Writer& raw_writer() override { return output(); }
  void push_label(std::string_view) override {}
  void pop_label() override {}
  bool emits_color() const override { return false; }
};

class SanitizingFormatter final : public Formatter {
 public:
  explicit SanitizingFormatter(std::unique_ptr<Writer> output) : Formatter(std::move(output)) {}
  explicit SanitizingFormatter(Writer& output) : Formatter(output) {}
  std::size_t write(std::string_view bytes) override;
  void flush() override { output().flush(); }
  Writer& raw_writer() override { return output(); }
  void push_label(std::string_view) override {}
  void pop_label() override {}
  bool emits_color() const override { return false; }
};

struct ColorRule {
  std::vector<std::string> labels;
  Style style;
};
using ColorRules = std::vector<ColorRule>;

class ColorFormatter final : public Formatter {
 public:
  ColorFormatter(std::unique_ptr<Writer> output, std::shared_ptr<const ColorRules> rules,
                 bool debug);
  ColorFormatter(Writer& output, std::shared_ptr<const ColorRules> rules, bool debug);
  // Returns the terminal to the empty stack's style; a failure is ignored.
  ~ColorFormatter() override;

  std::size_t write(std::string_view bytes) override;
  void flush() override;
  Writer& raw_writer() override;
  void push_label(std::string_view label) override;
  void pop_label() override;
  bool emits_color() const override { return true; }

 private:
  struct LabelsHash {
    std::size_t operator()(const std::vector<std::string>& labels) const;
  };

  const Style& style_of(const std::vector<std::string>& labels);
  // Writes what it takes to bring the output from the last written style (and debug text) to the
  // style of `labels`.
  void apply_style(const std::vector<std::string>& labels, const Style& style);
  void apply_pending_style();
  void write_line_end();

  std::shared_ptr<const ColorRules> rules_;
  std::vector<std::string> labels_;
  std::unordered_map<std::vector<std::string>, Style, LabelsHash> cached_styles_;
  // The cache entries of the current stack (until it changes) and of the empty one.
  const Style* requested_ = nullptr;
  const Style* empty_stack_style_ = nullptr;
  Style current_style_;
  std::optional<std::string> current_debug_;
  // Room for the control sequences of one change.
  std::string sequences_;
};

// The label stack's style under `rules`, computed afresh.
Style style_for_labels(const ColorRules& rules, const std::vector<std::string>& labels);

class FormatterFactory {
 public:
  enum class Kind { PlainText, Sanitized, Color };

  static FormatterFactory plain_text() { return FormatterFactory(Kind::PlainText, nullptr, false); }
  static FormatterFactory sanitized() { return FormatterFactory(Kind::Sanitized, nullptr, false); }
  static FormatterFactory color(std::shared_ptr<const ColorRules> rules, bool debug) {
    return FormatterFactory(Kind::Color, std::move(rules), debug);
  }

  Kind kind() const { return kind_; }
  // Color only: the shared rules and whether the label names are written.
  const std::shared_ptr<const ColorRules>& rules() const { return rules_; }
  bool debug() const { return debug_; }

  std::unique_ptr<Formatter> new_formatter(std::unique_ptr<Writer> output) const;
  // The formatter borrows `output`, which must outlive it.
  std::unique_ptr<Formatter> new_formatter(Writer& output) const;

 private:
  FormatterFactory(Kind kind, std::shared_ptr<const ColorRules> rules, bool debug)
      : kind_(kind), rules_(std::move(rules)), debug_(debug) {}

  Kind kind_;
  std::shared_ptr<const ColorRules> rules_;
  bool debug_;
};

// Reads the `colors` table into rules: the keys in the order their tables are met from the lowest
// layer up, each value read as `colors.<key>` (a colour name for the foreground, or a table of
// style fields). Throws the ConfigLookupError of the first entry that does not convert.
FormatterFactory load_color_rules(const StackedConfig& config, bool debug);

}  // namespace qv::cli
