/*
 * Formats text for output in three ways: bytes as they are, bytes with escapes made visible, or
 * bytes with colour sequences driven by a label stack. For colour, pushing and popping change just
 * the stack; a write, flush or raw access then resolves the stack to a style through a cache,
 * compares it with the style last written and sends the difference ahead of the text. The last
 * written style and debug text are therefore the formatter's record of the terminal's state. The
 * rules come from the configuration and are shared by the formatters of a factory.
 */
#include "qvcli/output/formatter.h"

#include <algorithm>
#include <functional>

#include "qv/config/config_edit.h"
#include "qv/core/overloaded.h"
#include "qv/core/utf8.h"
#include "qvcli/output/terminal.h"

namespace qv::cli {

namespace {

constexpr char kEscape = '\x1b';
// U+241B SYMBOL FOR ESCAPE.
constexpr std::string_view kEscapeSymbol = "\xe2\x90\x9b";

void append_color(std::string& out, const StyleColor& color, bool foreground) {
  if (no_color_requested()) {
    out += "\x1b[m";
    return;
  }
  out += "\x1b[";
  std::visit(Overloaded{
                 [&](const DefaultColor&) { out += foreground ? "39" : "49"; },
                 [&](const NamedColor& c) {
                   out += foreground ? "38;5;" : "48;5;";
                   out += std::to_string(c.index);
                 },
                 [&](const IndexedColor& c) {
                   out += foreground ? "38;5;" : "48;5;";
                   out += std::to_string(c.index);
                 },
                 [&](const RgbColor& c) {
                   out += foreground ? "38;2;" : "48;2;";
                   out += std::to_string(c.red) + ';' + std::to_string(c.green) + ';' +
                          std::to_string(c.blue);
                 },
             },
             color);
  out += 'm';
}

// Unset and false both write the off code. They still compare as different, so going from false to
// unset writes the off code a second time.
void append_flag(std::string& out, const std::optional<bool>& now, std::string_view on,
                 std::string_view off) {
  out += "\x1b[";
  out += now == true ? on : off;
  out += 'm';
}

// The sequences that turn `old` into `now`.
void append_style_change(std::string& out, Style old, const Style& now) {
  // Bold or dim is dropped by clearing everything, so `old` is a copy that can be blanked too: the
  // comparisons below then write again whatever must stay on. From bold and green to dim this
  // gives ESC[0m and ESC[2m, with no ESC[39m, because the blanked foreground already equals the
  // unset one.
  if ((old.bold != now.bold && now.bold != true) || (old.dim != now.dim && now.dim != true)) {
    out += "\x1b[0m";
    old = Style{};
  }
  // Bold is written again after a reset caused by dim alone: from bold and dim to bold the output
  // is ESC[0m, then ESC[1m.
  if (now.bold == true && old.bold != true) out += "\x1b[1m";
  if (now.dim == true && old.dim != true) out += "\x1b[2m";
  if (old.italic != now.italic) append_flag(out, now.italic, "3", "23");
  if (old.underline != now.underline) append_flag(out, now.underline, "4", "24");
  if (old.reverse != now.reverse) append_flag(out, now.reverse, "7", "27");
  // An unset colour is written as the terminal's default. An explicit default differs from an
  // unset one, so 39 can go out twice in a row.
  if (old.fg != now.fg) append_color(out, now.fg.value_or(DefaultColor{}), true);
  if (old.bg != now.bg) append_color(out, now.bg.value_or(DefaultColor{}), false);
}

void apply_rule(Style& style, const Style& rule) {
  for (auto field :
       {&Style::bold, &Style::dim, &Style::italic, &Style::underline, &Style::reverse}) {
    // Tests whether the rule sets the field, not whether it is true, so an explicit false switches
    // off what a lower rule switched on.
    if (rule.*field) style.*field = rule.*field;
  }
  if (rule.fg) style.fg = rule.fg;
  if (rule.bg) style.bg = rule.bg;
}

// Runs of white space, also at the ends, give no empty words: both "a b" and "a  b" become {a, b}.
// A blank key gives an empty list, which as a rule matches every stack.
std::vector<std::string> split_on_white_space(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < key.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8_char(key, pos, c);
    if (len > 0 && is_unicode_white_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      // A decoded length of 0 still has to advance by one byte, or the loop would not end. That
      // byte is copied into the word unchanged.
      len = std::max<std::size_t>(len, 1);
      word.append(key.substr(pos, len));
    }
    pos += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

void write_sanitized(Writer& output, std::string_view bytes) {
  if (bytes.find(kEscape) == std::string_view::npos) {
    output.write_all(bytes);
    return;
  }
  std::string copy;
  // An escape grows from one byte to three, so the 8 spare bytes hold four of them before the
  // string has to grow.
  copy.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    if (c == kEscape) {
      copy += kEscapeSymbol;
    } else {
      copy += c;
    }
  }
  output.write_all(copy);
}

std::size_t SanitizingFormatter::write(std::string_view bytes) {
  write_sanitized(output(), bytes);
  // Counts the caller's bytes, not those sent: a lone escape returns 1 although three bytes go
  // out.
  return bytes.size();
}

// Finds the rules that match, sorts them by priority and lays them over an empty style, so the
// last one applied wins field by field. For the stack a, b, c the rule "b c" matches at 1 and 2
// and gets {2, 1}, while "a c" gets {2, 0}. The second sorts lower and is applied first, so "b c"
// wins.
Style style_for_labels(const ColorRules& rules, const std::vector<std::string>& labels) {
  struct Match {
    std::vector<std::size_t> priority;
    // Points into `rules`, which must stay unchanged until the styles are applied below.
    const Style* style;
  };
  std::vector<Match> matches;
  for (const ColorRule& rule : rules) {
    std::vector<std::size_t> positions;
    std::size_t next = 0;
    bool matched = true;
    for (const std::string& label : rule.labels) {
      while (next < labels.size() && labels[next] != label) ++next;
      if (next == labels.size()) {
        matched = false;
        break;
      }
      // Moving past the match keeps one stack entry from serving two labels: "a a" does not match
      // a single a. The search starts at the outermost label, so in the stack a, b, a the rule "a"
      // gets position 0.
      positions.push_back(next++);
    }
    if (!matched) continue;
    std::reverse(positions.begin(), positions.end());
    matches.push_back({std::move(positions), &rule.style});
  }
  // The sort must be stable to keep equal priorities in key order. A list that is a prefix of
  // another sorts below it: {1} for "b" comes before {1, 0} for "a b".
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.priority < b.priority; });
  Style style;
  for (const Match& match : matches) apply_rule(style, *match.style);
  return style;
}

std::size_t ColorFormatter::LabelsHash::operator()(const std::vector<std::string>& labels) const {
  std::size_t hash = labels.size();
  for (const std::string& label : labels) {
    hash = hash * 1000003u ^ std::hash<std::string_view>{}(label);
  }
  return hash;
}

ColorFormatter::ColorFormatter(std::unique_ptr<Writer> output,
                               std::shared_ptr<const ColorRules> rules, bool debug)
    : Formatter(std::move(output)), rules_(std::move(rules)) {
  // An engaged but empty string means debug mode with no marker open; a disengaged one means no
  // debug mode.
  if (debug) current_debug_.emplace();
}

ColorFormatter::ColorFormatter(Writer& output, std::shared_ptr<const ColorRules> rules, bool debug)
    : Formatter(output), rules_(std::move(rules)) {
  if (debug) current_debug_.emplace();
}

ColorFormatter::~ColorFormatter() {
  // The stack may still hold labels here. Emptying it and dropping the resolved style makes the
  // call below return to the base style and close an open debug marker.
  labels_.clear();
  requested_ = nullptr;
  try {
    apply_pending_style();
  } catch (...) {
  }
}

// The returned reference may be kept: entries are not erased, and an unordered_map does not move
// its elements when it grows. The rules do not change either, so a cached style stays right.
const Style& ColorFormatter::style_of(const std::vector<std::string>& labels) {
  auto it = cached_styles_.find(labels);
  if (it == cached_styles_.end()) {
    it = cached_styles_.emplace(labels, style_for_labels(*rules_, labels)).first;
  }
  return it->second;
}

void ColorFormatter::apply_pending_style() {
  if (requested_ == nullptr) requested_ = &style_of(labels_);
  apply_style(labels_, *requested_);
}

void ColorFormatter::apply_style(const std::vector<std::string>& labels, const Style& style) {
  sequences_.clear();
  std::optional<std::string> new_debug;
  if (current_debug_) {
    std::string joined;
    for (const std::string& label : labels) {
      if (!joined.empty()) joined += ' ';
      joined += label;
    }
    if (joined != *current_debug_) {
      // The old marker closes before the style change and the new one opens after it, so ">>"
      // still shows in the old style and "<<" in the new one.
      if (!current_debug_->empty()) sequences_ += ">>";
      new_debug = std::move(joined);
    }
  }
  const bool changed = style != current_style_;
  if (changed) append_style_change(sequences_, current_style_, style);
  if (new_debug && !new_debug->empty()) sequences_ += "<<" + *new_debug + "::";
  if (sequences_.empty()) return;
  output().write_all(sequences_);
  // The record is updated after the write, so when the write throws, the next attempt works out
  // the same change again.
  if (changed) current_style_ = style;
  if (new_debug) current_debug_ = std::move(new_debug);
}

void ColorFormatter::write_line_end() {
  // The newline goes out in the empty stack's style, so that a style never runs into the next
  // line (or into the prompt after the program).
  static const std::vector<std::string> kNoLabels;
  if (empty_stack_style_ == nullptr) empty_stack_style_ = &style_of(kNoLabels);
  apply_style(kNoLabels, *empty_stack_style_);
  output().write_all("\n");
}

// Text goes out line by line, and the style is applied again at the start of each line because the
// line end has put the terminal back. For "a\n" the loop ends after the newline, so the label's
// style is not written again until more text comes. An empty write does not enter the loop and
// sends nothing.
std::size_t ColorFormatter::write(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    apply_pending_style();
    const std::size_t newline = bytes.find('\n', start);
    if (newline == std::string_view::npos) {
      write_sanitized(output(), bytes.substr(start));
      break;
    }
    write_sanitized(output(), bytes.substr(start, newline - start));
    write_line_end();
    start = newline + 1;
  }
  return bytes.size();
}

void ColorFormatter::flush() {
  apply_pending_style();
  output().flush();
}

// Bytes written through the result are not tracked, so they must leave the terminal's attributes
// as they found them.
Writer& ColorFormatter::raw_writer() {
  apply_pending_style();
  return output();
}

void ColorFormatter::push_label(std::string_view label) {
  labels_.emplace_back(label);
  requested_ = nullptr;
}

void ColorFormatter::pop_label() {
  if (labels_.empty()) return;
  labels_.pop_back();
  requested_ = nullptr;
}

std::unique_ptr<Formatter> FormatterFactory::new_formatter(std::unique_ptr<Writer> output) const {
  switch (kind_) {
    case Kind::PlainText:
      return std::make_unique<PlainTextFormatter>(std::move(output));
    case Kind::Sanitized:
      return std::make_unique<SanitizingFormatter>(std::move(output));
    case Kind::Color:
      break;
  }
  return std::make_unique<ColorFormatter>(std::move(output), rules_, debug_);
}

std::unique_ptr<Formatter> FormatterFactory::new_formatter(Writer& output) const {
  switch (kind_) {
    case Kind::PlainText:
      return std::make_unique<PlainTextFormatter>(output);
    case Kind::Sanitized:
      return std::make_unique<SanitizingFormatter>(output);
    case Kind::Color:
      break;
  }
  return std::make_unique<ColorFormatter>(output, rules_, debug_);
}

FormatterFactory load_color_rules(const StackedConfig& config, bool debug) {
  auto rules = std::make_shared<ColorRules>();
  for (const std::string_view key :
       config_table_keys(config, ConfigKeyPath::from_keys({"colors"}))) {
    // The key is looked up whole, as a single path element, while its split form serves as the
    // rule's labels. The order of the keys becomes the order of the rules, which settles equal
    // priorities.
    rules->push_back(
        {split_on_white_space(key),
         config_get_style(config, ConfigKeyPath::from_keys({"colors", std::string(key)}))});
  }
  return FormatterFactory::color(std::move(rules), debug);
}

}  // namespace qv::cli
