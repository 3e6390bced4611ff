// The TOML document engine: a TOML 1.0 document held as a tree that remembers the text it was
// read from, so that a document can be edited and written back with only the edited items
// changed. Comments, blank lines, key order, quoting, number formats and spacing of everything
// that was not edited come out byte for byte as they were read.
//
// Model. A document's root is a table. A table holds entries in file order; each entry is a key
// and an item: a value, a table, an array of tables, or an empty placeholder (never produced by
// parsing). A value is a string, a 64-bit integer, a 64-bit float, a boolean, a date-time, an
// array of values, or an inline table. Tables come in kinds:
//   - kHeader:   written under a "[name]" line (also each element of an array of tables);
//   - kImplicit: the root, and tables that exist only because a deeper table names them; they
//                get a header line of their own once they hold values;
//   - kDotted:   created by dotted keys ("a.b = 1"); their values are written in the section of
//                the table whose body defines them (or inside the braces of an inline table);
//   - kInline:   the table of an inline-table value.
//
// How text is kept. Every header line and every key-value line has a position (its order in the
// source) and keeps its own text: the blank lines and comments before it, the key as written, the
// blanks around "=", the comment after it and its line ending. Rendering lays out the header
// sections in position order and the lines of each section in position order, so interleaved
// dotted keys and tables defined out of order come back where they were. Items added by editing
// have no position: they go after the existing items of their table (see toml_render.cpp).
//
// Threading: documents are plain values; a document may be read from several threads, and is
// edited by one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/config/toml_datetime.h"

namespace qv::toml {

// A heap slot with value semantics, for the recursive parts of the tree.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Text around an item; nullopt means "the renderer's default".
struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
};

// ASCII letters, digits, "-" and "_": the characters of bare keys.
bool is_bare_key_char(char c);
// True when `text` can be written as a bare key.
bool is_bare_key(std::string_view text);
// `text` as a TOML basic string, quotes included.
std::string quote_basic_string(std::string_view text);

class Key {
 public:
  Key() = default;
  explicit Key(std::string text) : text_(std::move(text)) {}
  Key(std::string text, std::string repr) : text_(std::move(text)), repr_(std::move(repr)) {}
  // A key read from text, written bare: its text is how it was written.
  static Key written_bare(std::string text) {
    Key key(std::move(text));
    key.written_bare_ = true;
    return key;
  }

  // The key itself, unquoted.
  const std::string& get() const { return text_; }
  // The key as it was written, when it was read from text.
  std::optional<std::string> written() const {
    return written_bare_ ? std::optional<std::string>(text_) : repr_;
  }
  // The key in TOML form: as written, else bare when possible, else quoted.
  std::string repr() const;

  bool operator==(const Key& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::optional<std::string> repr_;  // unset for keys written bare: text_ is their form
  bool written_bare_ = false;
};

class Table;
class Value;

struct Array {
  std::vector<Value> values;
  bool trailing_comma = false;
  std::string trailing;  // blanks, newlines and comments before the closing bracket
};

class Value {
 public:
  enum class Kind { kString, kInteger, kFloat, kBoolean, kDatetime, kArray, kInlineTable };

  Value();                    // the empty string
  Value(std::string s);       // NOLINT: implicit conversions keep value building readable
  Value(const char* s);       // NOLINT
  Value(std::string_view s);  // NOLINT
  Value(std::int64_t i);      // NOLINT
  Value(int i);               // NOLINT
  Value(double f);            // NOLINT
  Value(bool b);              // NOLINT
  Value(Datetime dt);         // NOLINT
  Value(Array a);             // NOLINT
  // An inline table; `t` gets kind kInline.
  static Value inline_table(Table t);
  static Value array(std::vector<Value> values);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_integer() const { return kind_ == Kind::kInteger; }
  bool is_float() const { return kind_ == Kind::kFloat; }
  bool is_boolean() const { return kind_ == Kind::kBoolean; }
  bool is_datetime() const { return kind_ == Kind::kDatetime; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_inline_table() const { return kind_ == Kind::kInlineTable; }

  // Accessors; calling the wrong one is a broken invariant.
  const std::string& as_string() const;
  std::int64_t as_integer() const;
  double as_float() const;
  bool as_boolean() const;
  const Datetime& as_datetime() const;
  const Array& as_array() const;
  Array& as_array();
  const Table& as_inline_table() const;
  Table& as_inline_table();

  // Kind name used in messages: "string", "integer", "float", "boolean", "date-time", "array",
  // "inline table".
  std::string_view kind_name() const;

  // The value as written in the source, if it was read from text.
  const std::optional<std::string>& written() const { return repr_; }
  void set_written(std::string repr) { repr_ = std::move(repr); }
  const Decor& decor() const { return decor_; }
  Decor& decor() { return decor_; }

  // The value's TOML text, without its decor.
  std::string to_toml() const;

  // Data equality: kinds and contents, ignoring formatting. Inline tables compare entries in
  // order.
  bool operator==(const Value& o) const;

 private:
  Kind kind_;
  std::variant<std::string, std::int64_t, double, bool, Datetime, Box<Array>, Box<Table>> data_;
  std::optional<std::string> repr_;
  Decor decor_;
};

class ArrayOfTables;

class Item {
 public:
  enum class Kind { kNone, kValue, kTable, kArrayOfTables };

  Item();                    // placeholder
  Item(const Value& v);      // NOLINT
  Item(Value&& v) noexcept;  // NOLINT
  Item(Table t);             // NOLINT
  Item(ArrayOfTables a);     // NOLINT
  Item(const Item&);
  Item(Item&&) noexcept;
  Item& operator=(const Item&);
  Item& operator=(Item&&) noexcept;
  ~Item();

  Kind kind() const;
  bool is_none() const { return kind() == Kind::kNone; }
  bool is_value() const { return kind() == Kind::kValue; }
  bool is_table() const { return kind() == Kind::kTable; }
  bool is_array_of_tables() const { return kind() == Kind::kArrayOfTables; }

  Value* as_value();
  const Value* as_value() const;
  Table* as_table();
  const Table* as_table() const;
  ArrayOfTables* as_array_of_tables();
  const ArrayOfTables* as_array_of_tables() const;

  // A table or an inline table, else nullptr.
  Table* as_table_like();
  const Table* as_table_like() const;

 private:
  std::variant<std::monostate, Value, Box<Table>, Box<ArrayOfTables>> data_;
};

// Layout of one key-value line (or of one entry inside an inline table), as read.
struct LineLayout {
  std::string prefix;    // blank lines, comments and indentation before the key
  std::string key_text;  // the dotted key as written, with the blanks up to "="
  std::string eol;       // "\n", "\r\n" or "" (end of input; always "" inside inline tables)
  std::size_t position = 0;
};

// Layout of one header line, as read.
struct HeaderLayout {
  std::string prefix;  // blank lines and comments before the header
  std::string text;    // "[a . b]" or "[[a]]" as written
  std::string suffix;  // blanks and comment after the header
  std::string eol;
  std::size_t position = 0;
};

struct Entry {
  Key key;
  Item item;
  // Present for values read from text.
  std::optional<LineLayout> layout;
};

class Table {
 public:
  enum class Kind { kImplicit, kHeader, kDotted, kInline };

  Table();
  explicit Table(Kind kind);
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  Kind kind() const { return kind_; }
  void set_kind(Kind kind) { kind_ = kind; }

  // Entries in order, placeholders included.
  std::span<const Entry> entries() const { return entries_; }
  std::span<Entry> entries() { return entries_; }
  // Number of entries that are not placeholders.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  const Item* get(std::string_view key) const;
  Item* get(std::string_view key);
  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);
  // Appends an entry; the key must not be present.
  Item& insert(Key key, Item item, std::optional<LineLayout> layout = std::nullopt);
  // Appends the entry of a key-value line read from text, unless the key is present: then
  // returns nullptr and moves nothing.
  Item* try_insert(Key&& key, Value&& value, LineLayout&& layout);
  // Removes the entry of `key`, keeping the order of the others.
  std::optional<Item> remove(std::string_view key);

  const std::optional<HeaderLayout>& header() const { return header_; }
  void set_header(HeaderLayout h) { header_ = std::move(h); }
  // Text written before the table's content when it has no header layout (the root's leading
  // comment of a new document).
  const std::optional<std::string>& prefix() const { return prefix_; }
  void set_prefix(std::string p) { prefix_ = std::move(p); }
  // Blanks before the closing brace of an inline table.
  const std::optional<std::string>& trailing() const { return trailing_; }
  void set_trailing(std::string t) { trailing_ = std::move(t); }

 private:
  // The index of entries_ by key: open addressing with linear probing over a power-of-two
  // number of slots, kept at most half full. It refers to entries by position, so it neither
  // copies keys nor changes when entries_ moves.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // the entry's position + 1; 0 for a free slot
  };
  static std::uint32_t hash_key(std::string_view key);
  // The slot of `key`, or the free slot where its probe ends.
  std::size_t slot_of(std::string_view key, std::uint32_t hash) const;
  // The first free slot of the probe of `hash`.
  std::size_t free_slot(std::uint32_t hash) const;
  // Makes room for one more entry in entries_ and the index, so that adding it changes
  // nothing when an allocation fails.
  void reserve_entry();
  // Indexes the last entry, whose key is not in the index yet; its slot is reserved.
  void index_last_entry(std::uint32_t hash);
  // Rebuilds the index with as many slots as now.
  void reindex();

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  Kind kind_ = Kind::kImplicit;
  std::optional<HeaderLayout> header_;
  std::optional<std::string> prefix_;
  std::optional<std::string> trailing_;
};

class ArrayOfTables {
 public:
  std::vector<Table> tables;
};

// Limit on how deep tables, arrays and inline tables may nest in a parsed document; the tree is
// walked recursively, so input must not control the depth without bound.
inline constexpr std::size_t kMaxNestingDepth = 128;

class Document {
 public:
  Document();

  // Parses TOML text; throws ParseError (toml_parser.h).
  static Document parse(std::string_view text);

  Table& root() { return root_; }
  const Table& root() const { return root_; }

  // The document as TOML text. Unedited parts come out exactly as they were read.
  std::string to_string() const;

 private:
  friend class Parser;

  Table root_;
  std::string trailing_;  // comments and blank lines after the last line
  bool bom_ = false;
  std::string newline_ = "\n";  // the line ending of new lines: the first one of the source
};

}  // namespace qv::toml
