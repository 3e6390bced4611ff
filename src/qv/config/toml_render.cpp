// Rendering documents and values back to TOML text.
//
// A document is laid out as sections: the root's body, then one section per table that has (or
// needs) a header line, in position order. Each section's lines are its key-value lines,
// including those of the dotted tables its body defines, in position order. Items without a
// position (added by editing) take the largest position met so far among the earlier items of
// their table and what lies below those, which puts them after the existing items of their
// table; the sorts are stable, so several new items keep the order in which they were added.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "qv/config/toml_document.h"

namespace qv::toml {

namespace {

std::string join_keys(const std::vector<const Key*>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += path[i]->repr();
  }
  return out;
}

std::string render_float(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string render_string(const std::string& s) {
  bool needs_escape = false;
  bool has_quote_or_backslash = false;
  bool has_apostrophe = false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) needs_escape = true;
    if (c == '"' || c == '\\') has_quote_or_backslash = true;
    if (c == '\'') has_apostrophe = true;
  }
  // Backslashes and quotes read better unescaped, where a literal string can hold them.
  if (has_quote_or_backslash && !needs_escape && !has_apostrophe) return "'" + s + "'";
  return quote_basic_string(s);
}

std::string with_decor(const Value& v, std::string_view prefix, std::string_view suffix) {
  std::string out(v.decor().prefix ? *v.decor().prefix : std::string(prefix));
  out += v.to_toml();
  out += v.decor().suffix ? *v.decor().suffix : std::string(suffix);
  return out;
}

struct Leaf {
  const Entry* entry;
  std::vector<const Key*> path;  // keys from the section (or inline table) down to the value
  std::size_t position;
};

// The key-value lines of a section (or of an inline table): the values of `table` and of the
// dotted tables below it. `floor` is the position new items of `table` inherit; returns the
// largest position met in `table`.
std::size_t collect_leaves(const Table& table, bool in_inline, std::vector<const Key*>& path,
                           std::size_t floor, std::vector<Leaf>& out) {
  std::size_t running = floor;
  for (const Entry& e : table.entries()) {
    const Table* dotted = nullptr;
    if (in_inline) {
      if (const Value* v = e.item.as_value();
          v && v->is_inline_table() && v->as_inline_table().kind() == Table::Kind::kDotted) {
        dotted = &v->as_inline_table();
      }
    } else if (const Table* t = e.item.as_table(); t && t->kind() == Table::Kind::kDotted) {
      dotted = t;
    }
    path.push_back(&e.key);
    if (dotted) {
      running = std::max(running, collect_leaves(*dotted, in_inline, path, running, out));
    } else if (e.item.is_value()) {
      std::size_t position = e.layout ? e.layout->position : running;
      running = std::max(running, position);
      out.push_back(Leaf{&e, path, position});
    }
    path.pop_back();
  }
  return running;
}

std::vector<Leaf> sorted_leaves(const Table& table, bool in_inline, std::size_t start_position) {
  std::vector<Leaf> leaves;
  std::vector<const Key*> path;
  collect_leaves(table, in_inline, path, start_position, leaves);
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Leaf& a, const Leaf& b) { return a.position < b.position; });
  return leaves;
}

std::string render_inline_table(const Table& table) {
  auto leaves = sorted_leaves(table, true, 0);
  std::string out = "{";
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Leaf& leaf = leaves[i];
    if (i > 0) out += ',';
    if (leaf.entry->layout) {
      out += leaf.entry->layout->prefix;
      out += leaf.entry->layout->key_text;
    } else {
      out += ' ';
      out += join_keys(leaf.path);
      out += ' ';
    }
    out += '=';
    out += with_decor(*leaf.entry->item.as_value(), " ", "");
  }
  out += table.trailing() ? *table.trailing() : std::string(leaves.empty() ? "" : " ");
  out += '}';
  return out;
}

struct Section {
  const Table* table;
  std::vector<const Key*> path;
  bool array_element;
  std::size_t position;
};

// Sections in tree order. A table without a header position inherits `floor`: the largest
// position met so far under its parent, which puts a new table after the sections of its earlier
// siblings and their descendants. Returns the largest position met in `table`'s subtree.
std::size_t collect_sections(const Table& table, bool array_element, std::vector<const Key*>& path,
                             std::size_t floor, std::vector<Section>& out) {
  std::size_t position = table.header() ? table.header()->position : floor;
  if (table.kind() == Table::Kind::kHeader || table.kind() == Table::Kind::kImplicit) {
    out.push_back(Section{&table, path, array_element, position});
  }
  std::size_t running = position;
  for (const Entry& e : table.entries()) {
    path.push_back(&e.key);
    if (const Table* t = e.item.as_table()) {
      running = std::max(running, collect_sections(*t, false, path, running, out));
    } else if (const ArrayOfTables* a = e.item.as_array_of_tables()) {
      for (const Table& t : a->tables) {
        running = std::max(running, collect_sections(t, true, path, running, out));
      }
    }
    path.pop_back();
  }
  return running;
}

}  // namespace

std::string Value::to_toml() const {
  if (repr_) return *repr_;
  switch (kind_) {
    case Kind::kString:
      return render_string(as_string());
    case Kind::kInteger:
      return std::to_string(as_integer());
    case Kind::kFloat:
      return render_float(as_float());
    case Kind::kBoolean:
      return as_boolean() ? "true" : "false";
    case Kind::kDatetime:
      return as_datetime().to_string();
    case Kind::kArray: {
      const Array& a = as_array();
      std::string out = "[";
      for (std::size_t i = 0; i < a.values.size(); ++i) {
        if (i > 0) out += ',';
        out += with_decor(a.values[i], i == 0 ? "" : " ", "");
      }
      if (a.trailing_comma) out += ',';
      out += a.trailing;
      out += ']';
      return out;
    }
    case Kind::kInlineTable:
      return render_inline_table(as_inline_table());
  }
  return {};
}

std::string Document::to_string() const {
  std::string out;
  auto start_line = [&] {
    if (!out.empty() && out.back() != '\n') out += newline_;
  };
  if (root_.prefix()) out += *root_.prefix();

  std::vector<Section> sections;
  std::vector<const Key*> path;
  collect_sections(root_, false, path, 0, sections);
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.position < b.position; });

  bool first = true;
  for (const Section& s : sections) {
    const Table& t = *s.table;
    auto leaves = sorted_leaves(t, false, s.position);
    if (s.path.empty()) {
      if (!leaves.empty()) first = false;
    } else if (const auto& h = t.header()) {
      start_line();
      out += h->prefix;
      out += h->text;
      out += h->suffix;
      out += h->eol;
      first = false;
    } else if (t.kind() == Table::Kind::kHeader || !leaves.empty()) {
      start_line();
      out += t.prefix() ? *t.prefix() : (first ? std::string() : newline_);
      out += s.array_element ? "[[" : "[";
      out += join_keys(s.path);
      out += s.array_element ? "]]" : "]";
      out += newline_;
      first = false;
    }
    for (const Leaf& leaf : leaves) {
      start_line();
      const Value& v = *leaf.entry->item.as_value();
      if (const auto& l = leaf.entry->layout) {
        out += l->prefix;
        out += l->key_text;
        out += '=';
        out += with_decor(v, " ", "");
        out += l->eol;
      } else {
        out += join_keys(leaf.path);
        out += " =";
        out += with_decor(v, " ", "");
        out += newline_;
      }
    }
  }
  out += trailing_;
  if (bom_) out.insert(0, "\xEF\xBB\xBF");
  return out;
}

}  // namespace qv::toml
