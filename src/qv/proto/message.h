// Stored messages: plain structs declared once with a schema, encoded, decoded, sized and
// debug-printed by the shared code below.
//
// How to declare a message
// ------------------------
// Write a struct whose members are the fields, in the order the message table lists them, and
// give it a `kSchema` naming the message and describing every member:
//
//   struct Signature {
//     std::string name;                      // plain string: omitted when empty
//     std::optional<Timestamp> timestamp;    // singular message: written whenever set
//     std::vector<std::string> ids;          // repeated bytes: every element, also empty ones
//     std::optional<std::string> sig;        // proto3 "optional": written whenever set
//     std::map<std::string, std::string> tags;                    // map<string, string>
//     std::variant<std::monostate, std::string, File> value;      // oneof; monostate = unset
//
//     static constexpr auto kSchema = proto::schema(
//         "Signature",
//         proto::field<proto::String>(1, "name", &Signature::name),
//         proto::field<proto::Message<Timestamp>>(3, "timestamp", &Signature::timestamp),
//         proto::field<proto::Bytes>(4, "ids", &Signature::ids),
//         proto::field<proto::Bytes>(5, "sig", &Signature::sig),
//         proto::field<proto::Map<proto::String, proto::String>>(6, "tags", &Signature::tags),
//         proto::oneof("value", &Signature::value,
//                      proto::alternative<proto::Bytes>(7, "TreeId"),
//                      proto::alternative<proto::Message<File>>(8, "File")));
//     bool operator==(const Signature&) const = default;
//   };
//
// - The kind (Int32, Int64, Uint32, Uint64, Bool, Enum<E>, String, Bytes, Message<M>, Map<K, V>)
//   fixes the wire type and the value's C++ type; the member's type fixes the presence:
//   `T` plain, `std::optional<T>` optional (and every singular message field), `std::vector<T>`
//   repeated (bytes, string or message), `std::map<K, V>` a map.
// - A oneof member is `std::variant<std::monostate, A1, A2, ...>`, alternative i of the schema
//   being variant index i + 1. Give the indices names (`static constexpr size_t kTreeId = 1;`)
//   since two alternatives may share a C++ type.
// - An enum is `enum class E : int32_t` (so it can hold numbers it does not name) with
//   `constexpr std::string_view proto_enum_name(E)` beside it, returning "" for unnamed numbers.
// - Names are the message-table names: they appear in decode errors and in the debug form.
// - In each namespace that holds messages, add `using proto::operator<<;` so that tests print
//   them.
// - In a library schema header, declare each message's codec with QV_PROTO_EXTERN_CODEC and
//   instantiate it in the schema's source file (see the end of this file).
//
// Then proto::encode(msg), proto::decode<M>(bytes), proto::encoded_size(msg) and
// proto::debug_string(msg) work on it.
//
// Wire rules: fields are written in ascending field-number order whatever the declaration order;
// plain fields are omitted at their default; optional and message fields are written whenever set;
// repeated fields write every element; map entries are inner messages with the key as field 1 and
// the value as field 2, each omitted when empty. Decoding accepts any order; the last occurrence
// of a scalar wins, occurrences of a message field merge, repeated fields append, a later map
// entry replaces an earlier one with the same key; an unknown field is skipped and dropped; a
// known field with another wire type fails. Nested messages and groups spend one level of a
// budget of 100. Decoding either returns the whole message or throws DecodeError.
//
// Threading: all functions are pure; any thread may call them at any time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/hex_util.h"
#include "qv/proto/decode_error.h"
#include "qv/proto/wire.h"

namespace qv::proto {

template <class M>
concept StoredMessage = requires {
  M::kSchema;
};

template <StoredMessage M>
size_t encoded_size(const M& message);
template <StoredMessage M>
void encode_to(detail::Writer& w, const M& message);
template <StoredMessage M>
void merge_fields(detail::Reader& r, const unsigned char* limit, M& message, int budget);
template <StoredMessage M>
void print_message(std::string& out, const M& message);

// ---- Kinds: how one value is sized, written, read and printed ----

template <class V>
struct VarintKind {
  using Type = V;
  static constexpr WireType kWire = WireType::Varint;
  static bool is_default(const Type& v) { return v == Type{}; }
};

struct Int32 : VarintKind<int32_t> {
  // Negative values are sign-extended: they take ten bytes.
  static uint64_t raw(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
  static size_t size(int32_t v) { return varint_size(raw(v)); }
  static void write(detail::Writer& w, int32_t v) { w.put_varint(raw(v)); }
  static void read(detail::Reader& r, int32_t& v, int) {
    v = static_cast<int32_t>(static_cast<uint32_t>(r.read_varint()));
  }
  static void print(std::string& out, int32_t v) { out += std::to_string(v); }
};

struct Int64 : VarintKind<int64_t> {
  static size_t size(int64_t v) { return varint_size(static_cast<uint64_t>(v)); }
  static void write(detail::Writer& w, int64_t v) { w.put_varint(static_cast<uint64_t>(v)); }
  static void read(detail::Reader& r, int64_t& v, int) {
    v = static_cast<int64_t>(r.read_varint());
  }
  static void print(std::string& out, int64_t v) { out += std::to_string(v); }
};

struct Uint32 : VarintKind<uint32_t> {
  static size_t size(uint32_t v) { return varint_size(v); }
  static void write(detail::Writer& w, uint32_t v) { w.put_varint(v); }
  static void read(detail::Reader& r, uint32_t& v, int) {
    v = static_cast<uint32_t>(r.read_varint());
  }
  static void print(std::string& out, uint32_t v) { out += std::to_string(v); }
};

struct Uint64 : VarintKind<uint64_t> {
  static size_t size(uint64_t v) { return varint_size(v); }
  static void write(detail::Writer& w, uint64_t v) { w.put_varint(v); }
  static void read(detail::Reader& r, uint64_t& v, int) { v = r.read_varint(); }
  static void print(std::string& out, uint64_t v) { out += std::to_string(v); }
};

struct Bool : VarintKind<bool> {
  static size_t size(bool) { return 1; }
  static void write(detail::Writer& w, bool v) { w.put_varint(v ? 1 : 0); }
  static void read(detail::Reader& r, bool& v, int) { v = r.read_varint() != 0; }
  static void print(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// The field holds whatever number was read; naming it is the business of whoever converts it.
template <class E>
requires std::is_enum_v<E> && std::is_same_v<std::underlying_type_t<E>, int32_t>
struct Enum : VarintKind<E> {
  static size_t size(E v) { return Int32::size(static_cast<int32_t>(v)); }
  static void write(detail::Writer& w, E v) { Int32::write(w, static_cast<int32_t>(v)); }
  static void read(detail::Reader& r, E& v, int budget) {
    int32_t n;
    Int32::read(r, n, budget);
    v = static_cast<E>(n);
  }
  static void print(std::string& out, E v) {
    const std::string_view name = proto_enum_name(v);
    if (name.empty()) {
      Int32::print(out, static_cast<int32_t>(v));
    } else {
      out += name;
    }
  }
};

struct Bytes {
  using Type = std::string;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static bool is_default(const std::string& v) { return v.empty(); }
  static size_t size(const std::string& v) { return varint_size(v.size()) + v.size(); }
  static void write(detail::Writer& w, const std::string& v) { w.put_length_delimited(v); }
  static void read(detail::Reader& r, std::string& v, int) { v = r.read_length_delimited(); }
  static void print(std::string& out, const std::string& v) {
    out += "x\"";
    out += hex_encode(as_byte_view(v));
    out += '"';
  }
};

struct String : Bytes {
  static void read(detail::Reader& r, std::string& v, int) {
    const std::string_view bytes = r.read_length_delimited();
    detail::check_utf8(bytes);
    v = bytes;
  }
  static void print(std::string& out, const std::string& v) { out += debug_text(v); }
};

// Unconstrained so that a message may hold itself (`std::vector<Self>`), which is incomplete while
// its schema is declared; the codec functions check the constraint when they are used.
template <class M>
struct Message {
  using Type = M;
  static constexpr WireType kWire = WireType::LengthDelimited;
  // A message at its default encodes to nothing, and only then.
  static bool is_default(const M& v) { return encoded_size(v) == 0; }
  static size_t size(const M& v) {
    const size_t n = encoded_size(v);
    return varint_size(n) + n;
  }
  static void write(detail::Writer& w, const M& v) {
    w.put_varint(encoded_size(v));
    encode_to(w, v);
  }
  // Merges the fields read into `v`.
  static void read(detail::Reader& r, M& v, int budget) {
    const unsigned char* limit = r.begin_nested(budget);
    merge_fields(r, limit, v, budget - 1);
    r.end_nested(limit);
  }
  static void print(std::string& out, const M& v) { print_message(out, v); }
};

// Only the kind marker: map fields are handled by MapField below.
template <class K, class V>
struct Map {
  using Key = K;
  using Value = V;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMessageKind : std::false_type {};
template <class M>
struct IsMessageKind<Message<M>> : std::true_type {};
template <class T>
struct IsMapKind : std::false_type {};
template <class K, class V>
struct IsMapKind<Map<K, V>> : std::true_type {};

inline size_t key_size(uint32_t number) { return varint_size(make_key(number, WireType::Varint)); }

template <class Kind, class Value>
void print_value(std::string& out, const Value& v) {
  if constexpr (IsOptional<Value>::value) {
    if (v) {
      Kind::print(out, *v);
    } else {
      out += "unset";
    }
  } else if constexpr (IsVector<Value>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ", ";
      Kind::print(out, v[i]);
    }
    out += ']';
  } else {
    Kind::print(out, v);
  }
}

}  // namespace detail

// ---- Fields ----
//
// Every field offers the same small interface to the message code: `kSlots` field numbers
// (several for a oneof), and per slot its number, its wire type, its size, writing and reading.

// What every field with one number has: the number, the name and where the value lives.
template <class T, class Member, WireType kWire>
struct SingleSlot {
  static constexpr size_t kSlots = 1;

  uint32_t number;
  std::string_view name;
  Member T::*member;

  constexpr uint32_t slot_number(size_t) const { return number; }
  template <size_t>
  static constexpr WireType slot_wire() {
    return kWire;
  }
};

template <class Kind, class T, class Member>
struct Field : SingleSlot<T, Member, Kind::kWire> {
  static constexpr bool kOptional = detail::IsOptional<Member>::value;
  static constexpr bool kRepeated = detail::IsVector<Member>::value;
  static_assert(kOptional || kRepeated || std::is_same_v<Member, typename Kind::Type>,
                "member type must be the kind's type, an optional or a vector of it");
  static_assert(!kOptional || std::is_same_v<Member, std::optional<typename Kind::Type>>,
                "optional member must hold the kind's type");
  static_assert(!kRepeated || std::is_same_v<Member, std::vector<typename Kind::Type>>,
                "repeated member must hold the kind's type");
  static_assert(!kRepeated || Kind::kWire == WireType::LengthDelimited,
                "repeated fields hold bytes, strings or messages");
  static_assert(kOptional || kRepeated || !detail::IsMessageKind<Kind>::value,
                "a message field is an std::optional: it is written whenever set");

  size_t size(const T& m) const {
    const Member& v = m.*this->member;
    if constexpr (kOptional) {
      return v ? detail::key_size(this->number) + Kind::size(*v) : 0;
    } else if constexpr (kRepeated) {
      size_t n = v.size() * detail::key_size(this->number);
      for (const auto& e : v) n += Kind::size(e);
      return n;
    } else {
      return Kind::is_default(v) ? 0 : detail::key_size(this->number) + Kind::size(v);
    }
  }

  template <size_t>
  void write_slot(detail::Writer& w, const T& m) const {
    const Member& v = m.*this->member;
    if constexpr (kOptional) {
      if (!v) return;
      w.put_key(this->number, Kind::kWire);
      Kind::write(w, *v);
    } else if constexpr (kRepeated) {
      for (const auto& e : v) {
        w.put_key(this->number, Kind::kWire);
        Kind::write(w, e);
      }
    } else {
      if (Kind::is_default(v)) return;
      w.put_key(this->number, Kind::kWire);
      Kind::write(w, v);
    }
  }

  template <size_t>
  void read_slot(detail::Reader& r, T& m, int budget) const {
    Member& v = m.*this->member;
    if constexpr (kOptional) {
      if (!v) v.emplace();
      Kind::read(r, *v, budget);
    } else if constexpr (kRepeated) {
      Kind::read(r, v.emplace_back(), budget);
    } else {
      Kind::read(r, v, budget);
    }
  }

  void print(std::string& out, const T& m) const {
    detail::print_value<Kind>(out, m.*this->member);
  }
};

template <class K, class V, class T>
struct MapField
    : SingleSlot<T, std::map<typename K::Type, typename V::Type>, WireType::LengthDelimited> {
  using KeyType = typename K::Type;
  using ValueType = typename V::Type;
  static_assert(!detail::IsMessageKind<K>::value, "map keys are scalars or strings");

  static size_t entry_size(const KeyType& k, const ValueType& v) {
    size_t n = 0;
    if (!K::is_default(k)) n += detail::key_size(1) + K::size(k);
    if (!V::is_default(v)) n += detail::key_size(2) + V::size(v);
    return n;
  }

  size_t size(const T& m) const {
    size_t n = 0;
    for (const auto& [k, v] : m.*this->member) {
      const size_t entry = entry_size(k, v);
      n += detail::key_size(this->number) + varint_size(entry) + entry;
    }
    return n;
  }

  template <size_t>
  void write_slot(detail::Writer& w, const T& m) const {
    for (const auto& [k, v] : m.*this->member) {
      w.put_key(this->number, WireType::LengthDelimited);
      w.put_varint(entry_size(k, v));
      if (!K::is_default(k)) {
        w.put_key(1, K::kWire);
        K::write(w, k);
      }
      if (!V::is_default(v)) {
        w.put_key(2, V::kWire);
        V::write(w, v);
      }
    }
  }

  // An entry is an inner message: it spends a level of the budget, and failures inside it are
  // reported under the map field alone.
  template <size_t>
  void read_slot(detail::Reader& r, T& m, int budget) const {
    const unsigned char* limit = r.begin_nested(budget);
    KeyType k{};
    ValueType v{};
    while (r.before(limit)) {
      const detail::Key key = r.read_key();
      if (key.number == 1) {
        detail::check_wire_type(key.type, K::kWire);
        K::read(r, k, budget - 1);
      } else if (key.number == 2) {
        detail::check_wire_type(key.type, V::kWire);
        V::read(r, v, budget - 1);
      } else {
        r.skip_field(key, budget - 1);
      }
    }
    r.end_nested(limit);
    (m.*this->member).insert_or_assign(std::move(k), std::move(v));
  }

  void print(std::string& out, const T& m) const {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m.*this->member) {
      if (!first) out += ", ";
      first = false;
      K::print(out, k);
      out += ": ";
      V::print(out, v);
    }
    out += '}';
  }
};

template <class Kind>
struct Alternative {
  using KindType = Kind;
  uint32_t number;
  std::string_view name;
};

template <class T, class Variant, class... Alts>
struct OneofField {
  static_assert(
      std::is_same_v<Variant, std::variant<std::monostate, typename Alts::KindType::Type...>>,
      "a oneof member is std::variant<std::monostate, alternative types in schema order>");

  static constexpr size_t kSlots = sizeof...(Alts);

  std::string_view name;
  Variant T::*member;
  std::tuple<Alts...> alternatives;

  template <size_t A>
  using KindOf = typename std::tuple_element_t<A, std::tuple<Alts...>>::KindType;

  constexpr uint32_t slot_number(size_t a) const {
    return std::apply(
        [a](const auto&... alt) {
          const uint32_t numbers[] = {alt.number...};
          return numbers[a];
        },
        alternatives);
  }
  template <size_t A>
  static constexpr WireType slot_wire() {
    return KindOf<A>::kWire;
  }

  size_t size(const T& m) const { return size_of_held(m, std::make_index_sequence<kSlots>()); }

  // The set alternative is written also when it is empty.
  template <size_t A>
  void write_slot(detail::Writer& w, const T& m) const {
    const Variant& v = m.*member;
    if (v.index() != A + 1) return;
    w.put_key(std::get<A>(alternatives).number, KindOf<A>::kWire);
    KindOf<A>::write(w, std::get<A + 1>(v));
  }

  // The same alternative again merges (messages) or replaces (scalars); another one replaces.
  template <size_t A>
  void read_slot(detail::Reader& r, T& m, int budget) const {
    Variant& v = m.*member;
    if (v.index() != A + 1) v.template emplace<A + 1>();
    KindOf<A>::read(r, std::get<A + 1>(v), budget);
  }

  void print(std::string& out, const T& m) const {
    print_held(out, m, std::make_index_sequence<kSlots>());
  }

 private:
  template <size_t... A>
  size_t size_of_held(const T& m, std::index_sequence<A...>) const {
    const Variant& v = m.*member;
    size_t n = 0;
    ((v.index() == A + 1 ? (n = detail::key_size(std::get<A>(alternatives).number) +
                                KindOf<A>::size(std::get<A + 1>(v)))
                         : 0),
     ...);
    return n;
  }
  template <size_t... A>
  void print_held(std::string& out, const T& m, std::index_sequence<A...>) const {
    const Variant& v = m.*member;
    if (v.index() == 0) {
      out += "unset";
      return;
    }
    ((v.index() == A + 1 ? (out += std::get<A>(alternatives).name, out += '(',
                            KindOf<A>::print(out, std::get<A + 1>(v)), out += ')', 0)
                         : 0),
     ...);
  }
};

// ---- Declaring a schema ----

template <class... Fields>
struct Schema {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr Schema<Fields...> schema(std::string_view name, Fields... fields) {
  return {name, {fields...}};
}

template <class Kind, class T, class Member>
constexpr auto field(uint32_t number, std::string_view name, Member T::*member) {
  if constexpr (detail::IsMapKind<Kind>::value) {
    return MapField<typename Kind::Key, typename Kind::Value, T>{{number, name, member}};
  } else {
    return Field<Kind, T, Member>{{number, name, member}};
  }
}

template <class Kind>
constexpr Alternative<Kind> alternative(uint32_t number, std::string_view name) {
  return {number, name};
}

template <class T, class Variant, class... Alts>
constexpr OneofField<T, Variant, Alts...> oneof(std::string_view name, Variant T::*member,
                                                Alts... alternatives) {
  return {name, member, {alternatives...}};
}

// ---- The shared message code ----

namespace detail {

// Where each field number lives: the field's index in the schema and, for a oneof, the
// alternative. Sorted by number, which is the order the encoder writes.
struct Slot {
  size_t field;
  size_t alternative;
  uint32_t number;
};

template <StoredMessage M>
struct Layout {
  static constexpr const auto& kFields = M::kSchema.fields;
  static constexpr size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(kFields)>>;

  static constexpr size_t count_slots() {
    return std::apply([](const auto&... f) { return (size_t{0} + ... + f.kSlots); }, kFields);
  }
  static constexpr size_t kSlotCount = count_slots();

  static constexpr std::array<Slot, kSlotCount> make_slots() {
    std::array<Slot, kSlotCount> slots{};
    size_t next = 0;
    size_t field_index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                for (size_t a = 0; a < f.kSlots; ++a) {
                  slots[next++] = {field_index, a, f.slot_number(a)};
                }
                ++field_index;
              }(),
              ...);
        },
        kFields);
    std::sort(slots.begin(), slots.end(),
              [](const Slot& a, const Slot& b) { return a.number < b.number; });
    return slots;
  }
  static constexpr std::array<Slot, kSlotCount> kSlots = make_slots();

  static constexpr bool valid() {
    for (size_t i = 0; i < kSlotCount; ++i) {
      if (kSlots[i].number == 0 || kSlots[i].number > (uint32_t{1} << 29) - 1) return false;
      if (i > 0 && kSlots[i - 1].number == kSlots[i].number) return false;
    }
    return true;
  }
  static_assert(valid(), "field numbers must be unique and between 1 and 2^29 - 1");

  template <size_t S>
  static constexpr const auto& slot_field() {
    return std::get<kSlots[S].field>(kFields);
  }

  // Reads one known field; false when the number is not a field of M.
  template <size_t... S>
  static bool read_known([[maybe_unused]] Reader& r, [[maybe_unused]] const Key& key,
                         [[maybe_unused]] M& m, [[maybe_unused]] int budget,
                         std::index_sequence<S...>) {
    return ((kSlots[S].number == key.number && (read_slot<S>(r, key, m, budget), true)) || ...);
  }

  template <size_t S>
  static void read_slot(Reader& r, const Key& key, M& m, int budget) {
    constexpr const auto& f = slot_field<S>();
    constexpr size_t kAlt = kSlots[S].alternative;
    try {
      check_wire_type(key.type, f.template slot_wire<kAlt>());
      f.template read_slot<kAlt>(r, m, budget);
    } catch (DecodeError& e) {
      e.push_path(M::kSchema.name, f.name);
      throw;
    }
  }

  template <size_t... S>
  static void write([[maybe_unused]] Writer& w, [[maybe_unused]] const M& m,
                    std::index_sequence<S...>) {
    (slot_field<S>().template write_slot<kSlots[S].alternative>(w, m), ...);
  }

  template <size_t... F>
  static size_t size([[maybe_unused]] const M& m, std::index_sequence<F...>) {
    return (size_t{0} + ... + std::get<F>(kFields).size(m));
  }

  template <size_t... F>
  static void print([[maybe_unused]] std::string& out, [[maybe_unused]] const M& m,
                    std::index_sequence<F...>) {
    ((out += F == 0 ? " " : ", ", out += std::get<F>(kFields).name, out += ": ",
      std::get<F>(kFields).print(out, m)),
     ...);
  }
};

}  // namespace detail

template <StoredMessage M>
size_t encoded_size(const M& message) {
  using L = detail::Layout<M>;
  return L::size(message, std::make_index_sequence<L::kFieldCount>());
}

template <StoredMessage M>
void encode_to(detail::Writer& w, const M& message) {
  using L = detail::Layout<M>;
  L::write(w, message, std::make_index_sequence<L::kSlotCount>());
}

template <StoredMessage M>
void merge_fields(detail::Reader& r, const unsigned char* limit, M& message, int budget) {
  using L = detail::Layout<M>;
  while (r.before(limit)) {
    const detail::Key key = r.read_key();
    if (!L::read_known(r, key, message, budget, std::make_index_sequence<L::kSlotCount>())) {
      r.skip_field(key, budget);
    }
  }
}

template <StoredMessage M>
void print_message(std::string& out, const M& message) {
  using L = detail::Layout<M>;
  out += M::kSchema.name;
  out += " {";
  L::print(out, message, std::make_index_sequence<L::kFieldCount>());
  out += L::kFieldCount == 0 ? "}" : " }";
}

// The bytes of `message`: allocated once at their exact size. Cannot fail.
template <StoredMessage M>
std::string encode(const M& message) {
  std::string out(encoded_size(message), '\0');
  detail::Writer w(out.data(), out.data() + out.size());
  encode_to(w, message);
  QV_ASSERT(w.done(), "encoded message is shorter than its computed size");
  return out;
}

// Decodes the whole of `bytes` as one M; throws DecodeError.
template <StoredMessage M>
M decode(std::string_view bytes) {
  detail::Reader r(bytes);
  M message{};
  merge_fields(r, r.position() + bytes.size(), message, kRecursionLimit);
  return message;
}

template <StoredMessage M>
M decode(ByteView bytes) {
  return decode<M>(as_string_view(bytes));
}

// "Name { field: value, ... }" with fields in declaration order.
template <StoredMessage M>
std::string debug_string(const M& message) {
  std::string out;
  print_message(out, message);
  return out;
}

template <StoredMessage M>
std::ostream& operator<<(std::ostream& os, const M& message) {
  return os << debug_string(message);
}

}  // namespace qv::proto

// The codec of one message type, compiled once in the library: a schema header declares it with
// QV_PROTO_EXTERN_CODEC after its messages, and the schema's source file instantiates it with
// QV_PROTO_INSTANTIATE_CODEC, both inside namespace qv::proto. Every other file that encodes,
// decodes or prints the message then links to that one copy instead of compiling its own.
#define QV_PROTO_CODEC_FUNCTIONS(PREFIX, M)                                             \
  PREFIX template std::size_t encoded_size<M>(const M&);                                \
  PREFIX template void encode_to<M>(detail::Writer&, const M&);                         \
  PREFIX template void merge_fields<M>(detail::Reader&, const unsigned char*, M&, int); \
  PREFIX template void print_message<M>(std::string&, const M&);                        \
  PREFIX template std::string encode<M>(const M&);                                      \
  PREFIX template M decode<M>(std::string_view);                                        \
  PREFIX template M decode<M>(ByteView);                                                \
  PREFIX template std::string debug_string<M>(const M&);                                \
  PREFIX template std::ostream& operator<< <M>(std::ostream&, const M&)
#define QV_PROTO_EXTERN_CODEC(M) QV_PROTO_CODEC_FUNCTIONS(extern, M)
#define QV_PROTO_INSTANTIATE_CODEC(M) QV_PROTO_CODEC_FUNCTIONS(, M)
