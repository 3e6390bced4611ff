/*
 * Implements the in-memory TOML tree: values, items and tables, with checked access, data equality
 * and keyed lookup. A table keeps its entries in file order in one vector and finds them through a
 * separate slot array that stores entry positions, so each insertion or removal has to update
 * both. Insertions reserve room first, then append the entry, then index it; removals erase and
 * rebuild the index. Equality walks the tree recursively, from values into inline tables and from
 * items into tables and arrays of tables, and looks at data rather than layout.
 */
#include "qv/config/toml_document.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/string_escape.h"

namespace qv::toml {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_bare_key(std::string_view text) {
  // The empty key fails this test, so Key::repr writes it in quotes.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_bare_key_char);
}

std::string quote_basic_string(std::string_view text) {
  return quote_escaped(text, EscapeStyle::Json);
}

std::string Key::repr() const {
  if (repr_) return *repr_;
  if (is_bare_key(text_)) return text_;
  return quote_basic_string(text_);
}

// --- Value ---

Value::Value() : kind_(Kind::kString), data_(std::string()) {}
Value::Value(std::string s) : kind_(Kind::kString), data_(std::move(s)) {}
// Without this overload a string literal would become a boolean, since the built-in
// pointer-to-bool conversion beats a conversion to std::string. `s` must not be null.
Value::Value(const char* s) : kind_(Kind::kString), data_(std::string(s)) {}
Value::Value(std::string_view s) : kind_(Kind::kString), data_(std::string(s)) {}
Value::Value(std::int64_t i) : kind_(Kind::kInteger), data_(i) {}
// Without this overload a plain literal such as 5 would be ambiguous between the 64-bit integer,
// double and bool constructors.
Value::Value(int i) : kind_(Kind::kInteger), data_(static_cast<std::int64_t>(i)) {}
Value::Value(double f) : kind_(Kind::kFloat), data_(f) {}
Value::Value(bool b) : kind_(Kind::kBoolean), data_(b) {}
Value::Value(Datetime dt) : kind_(Kind::kDatetime), data_(dt) {}
Value::Value(Array a) : kind_(Kind::kArray), data_(Box<Array>(std::move(a))) {}

Value Value::inline_table(Table t) {
  t.set_kind(Table::Kind::kInline);
  Value v;
  // kind_ and the alternative held by data_ must change together: the accessors check kind_ and
  // then read the matching alternative.
  v.kind_ = Kind::kInlineTable;
  v.data_ = Box<Table>(std::move(t));
  return v;
}

Value Value::array(std::vector<Value> values) {
  Array a;
  a.values = std::move(values);
  return Value(std::move(a));
}

// Defaulted here rather than in the class because copying or destroying a Box<Table> needs the
// complete Table, which the header defines after Value. A moved-from array or inline table keeps
// its kind but its Box is null, so it may only be assigned to or destroyed.
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const std::string& Value::as_string() const {
  QV_ASSERT(is_string(), "TOML value is not a string");
  return std::get<std::string>(data_);
}
std::int64_t Value::as_integer() const {
  QV_ASSERT(is_integer(), "TOML value is not an integer");
  return std::get<std::int64_t>(data_);
}
double Value::as_float() const {
  QV_ASSERT(is_float(), "TOML value is not a float");
  return std::get<double>(data_);
}
bool Value::as_boolean() const {
  QV_ASSERT(is_boolean(), "TOML value is not a boolean");
  return std::get<bool>(data_);
}
const Datetime& Value::as_datetime() const {
  QV_ASSERT(is_datetime(), "TOML value is not a date-time");
  return std::get<Datetime>(data_);
}
const Array& Value::as_array() const {
  QV_ASSERT(is_array(), "TOML value is not an array");
  return *std::get<Box<Array>>(data_);
}
Array& Value::as_array() {
  QV_ASSERT(is_array(), "TOML value is not an array");
  return *std::get<Box<Array>>(data_);
}
const Table& Value::as_inline_table() const {
  QV_ASSERT(is_inline_table(), "TOML value is not an inline table");
  return *std::get<Box<Table>>(data_);
}
Table& Value::as_inline_table() {
  QV_ASSERT(is_inline_table(), "TOML value is not an inline table");
  return *std::get<Box<Table>>(data_);
}

std::string_view Value::kind_name() const {
  switch (kind_) {
    case Kind::kString:
      return "string";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "float";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kDatetime:
      return "date-time";
    case Kind::kArray:
      return "array";
    case Kind::kInlineTable:
      return "inline table";
  }
  return "value";
}

namespace {

// Declared ahead because tables_equal and items_equal call each other.
bool tables_equal(const Table& a, const Table& b);

bool items_equal(const Item& a, const Item& b) {
  // Once the kinds match, the pointers dereferenced below are non-null on both sides. A table
  // under a header and an inline table are different item kinds, so they differ even with the same
  // entries.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Item::Kind::kNone:
      return true;
    case Item::Kind::kValue:
      return *a.as_value() == *b.as_value();
    case Item::Kind::kTable:
      return tables_equal(*a.as_table(), *b.as_table());
    case Item::Kind::kArrayOfTables: {
      const auto& x = a.as_array_of_tables()->tables;
      const auto& y = b.as_array_of_tables()->tables;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!tables_equal(x[i], y[i])) return false;
      }
      return true;
    }
  }
  return false;
}

// Compares the entries pairwise after dropping placeholders, so order counts: a = 1, b = 2 differs
// from b = 2, a = 1. Keys compare by their unquoted text, and the kinds of the two tables are not
// looked at.
bool tables_equal(const Table& a, const Table& b) {
  std::vector<const Entry*> x, y;
  for (const auto& e : a.entries()) {
    if (!e.item.is_none()) x.push_back(&e);
  }
  for (const auto& e : b.entries()) {
    if (!e.item.is_none()) y.push_back(&e);
  }
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i]->key.get() != y[i]->key.get() || !items_equal(x[i]->item, y[i]->item)) return false;
  }
  return true;
}

}  // namespace

bool Value::operator==(const Value& o) const {
  // Kinds are compared first, so integer 1 and float 1.0 differ. Floats then follow the language's
  // rules: NaN is unequal even to itself, and -0.0 equals 0.0.
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kString:
      return as_string() == o.as_string();
    case Kind::kInteger:
      return as_integer() == o.as_integer();
    case Kind::kFloat:
      return as_float() == o.as_float();
    case Kind::kBoolean:
      return as_boolean() == o.as_boolean();
    case Kind::kDatetime:
      return as_datetime() == o.as_datetime();
    case Kind::kArray: {
      const auto& x = as_array().values;
      const auto& y = o.as_array().values;
      // Comparing the vectors checks the lengths and then calls this operator for each pair of
      // elements; the trailing comma and trailing text of the arrays play no part.
      return x == y;
    }
    case Kind::kInlineTable:
      return tables_equal(as_inline_table(), o.as_inline_table());
  }
  return false;
}

// --- Item ---

Item::Item() = default;
Item::Item(const Value& v) : data_(v) {}
Item::Item(Value&& v) noexcept : data_(std::move(v)) {}
Item::Item(Table t) : data_(Box<Table>(std::move(t))) {}
Item::Item(ArrayOfTables a) : data_(Box<ArrayOfTables>(std::move(a))) {}
Item::Item(const Item&) = default;
Item::Item(Item&&) noexcept = default;
Item& Item::operator=(const Item&) = default;
Item& Item::operator=(Item&&) noexcept = default;
Item::~Item() = default;

Item::Kind Item::kind() const {
  // The numbers are the positions of the alternatives in the declaration of data_, so reordering
  // that variant means changing these cases too.
  switch (data_.index()) {
    case 1:
      return Kind::kValue;
    case 2:
      return Kind::kTable;
    case 3:
      return Kind::kArrayOfTables;
    default:
      return Kind::kNone;
  }
}

// This pointer leads into the item itself, while the table accessors below return the address of a
// heap object owned by a Box. Moving an item therefore carries its table along at the same
// address, but not its value.
Value* Item::as_value() { return std::get_if<Value>(&data_); }
const Value* Item::as_value() const { return std::get_if<Value>(&data_); }
Table* Item::as_table() {
  auto* b = std::get_if<Box<Table>>(&data_);
  return b ? &**b : nullptr;
}
const Table* Item::as_table() const {
  auto* b = std::get_if<Box<Table>>(&data_);
  return b ? &**b : nullptr;
}
ArrayOfTables* Item::as_array_of_tables() {
  auto* b = std::get_if<Box<ArrayOfTables>>(&data_);
  return b ? &**b : nullptr;
}
const ArrayOfTables* Item::as_array_of_tables() const {
  auto* b = std::get_if<Box<ArrayOfTables>>(&data_);
  return b ? &**b : nullptr;
}
Table* Item::as_table_like() {
  if (auto* t = as_table()) return t;
  if (auto* v = as_value(); v && v->is_inline_table()) return &v->as_inline_table();
  return nullptr;
}
const Table* Item::as_table_like() const {
  if (const auto* t = as_table()) return t;
  if (const auto* v = as_value(); v && v->is_inline_table()) return &v->as_inline_table();
  return nullptr;
}

// --- Table ---

Table::Table() = default;
Table::Table(Kind kind) : kind_(kind) {}
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

// Counts by walking the entries on each call, and empty() does the same. The result can be smaller
// than entries().size() when there are placeholders.
std::size_t Table::size() const {
  std::size_t n = 0;
  for (const auto& e : entries_) {
    if (!e.item.is_none()) ++n;
  }
  return n;
}

std::uint32_t Table::hash_key(std::string_view key) {
  // Where size_t is wider, the cast drops the upper bits. Different keys may share a hash, which
  // is why slot_of also compares the key text.
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
}

// Must not be called while slots_ is empty. The mask replaces a modulo because the slot count is a
// power of two: with 8 slots, hash 13 starts at slot 5 and goes on to 6, 7 and 0. The loop ends
// even for an absent key because at least half of the slots are free.
std::size_t Table::slot_of(std::string_view key, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0 || (slot.hash == hash && entries_[slot.entry - 1].key.get() == key)) {
      return i;
    }
  }
}

// Follows the same probe as slot_of but compares no keys, so it suits only keys known to be absent
// from the index.
std::size_t Table::free_slot(std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].entry != 0) i = (i + 1) & mask;
  return i;
}

void Table::index_last_entry(std::uint32_t hash) {
  // Runs after the entry was appended, so the size is already its position plus one: the third
  // entry, at position 2, is stored as 3.
  slots_[free_slot(hash)] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
}

void Table::reindex() {
  // Emptying just the removed key's slot would not do: probes that once passed over it would stop
  // there and miss their keys, and the later entries have moved down by one. Keeping the slot
  // count means nothing is allocated.
  std::fill(slots_.begin(), slots_.end(), Slot{});
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::uint32_t hash = hash_key(entries_[e].key.get());
    slots_[free_slot(hash)] = Slot{hash, static_cast<std::uint32_t>(e + 1)};
  }
}

const Entry* Table::find(std::string_view key) const {
  // A table has no slots until its first insertion. The returned pointer leads into entries_, so a
  // later insertion or removal can invalidate it.
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(key, hash_key(key))];
  return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1];
}
Entry* Table::find(std::string_view key) {
  return const_cast<Entry*>(std::as_const(*this).find(key));
}
const Item* Table::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->item : nullptr;
}
Item* Table::get(std::string_view key) {
  Entry* e = find(key);
  return e ? &e->item : nullptr;
}

void Table::reserve_entry() {
  // The vector's own growth, from one entry: most tables hold one or two, and memory a start
  // touches for the first time costs more than moving a few entries as a table grows.
  if (entries_.size() == entries_.capacity()) {
    entries_.reserve(std::max<std::size_t>(1, 2 * entries_.capacity()));
  }
  // The slot array starts at 8 and doubles when the new entry would fill more than half: the fifth
  // entry gives 10 > 8 and so 16 slots, the ninth 18 > 16 and so 32.
  if (2 * (entries_.size() + 1) > slots_.size()) {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(8, 2 * slots_.size())));
    for (const Slot& slot : old) {
      // The position stays the same and the stored hash saves hashing the key again, but the wider
      // mask can give the slot a new place.
      if (slot.entry != 0) slots_[free_slot(slot.hash)] = slot;
    }
  }
}

Item& Table::insert(Key key, Item item, std::optional<LineLayout> layout) {
  // The hash is taken before the key is moved into the entry, as it is needed again for indexing.
  const std::uint32_t hash = hash_key(key.get());
  QV_ASSERT(slots_.empty() || slots_[slot_of(key.get(), hash)].entry == 0,
            "TOML table key inserted twice");
  reserve_entry();
  Entry& entry = entries_.emplace_back(std::move(key), std::move(item), std::move(layout));
  index_last_entry(hash);
  return entry.item;
}

Item* Table::try_insert(Key&& key, Value&& value, LineLayout&& layout) {
  const std::uint32_t hash = hash_key(key.get());
  // The test comes before any move, so on a duplicate the caller still holds its key, value and
  // layout intact.
  if (!slots_.empty() && slots_[slot_of(key.get(), hash)].entry != 0) return nullptr;
  reserve_entry();
  Entry& entry = entries_.emplace_back(std::move(key), std::move(value), std::move(layout));
  index_last_entry(hash);
  return &entry.item;
}

std::optional<Item> Table::remove(std::string_view key) {
  Entry* e = find(key);
  if (!e) return std::nullopt;
  // The item is moved out first because erase overwrites or destroys the entry and leaves `e`
  // unusable. A placeholder is found like other entries, so the result can be an engaged optional
  // holding an empty item.
  Item out = std::move(e->item);
  entries_.erase(entries_.begin() + (e - entries_.data()));
  reindex();
  return out;
}

Document::Document() = default;

}  // namespace qv::toml
