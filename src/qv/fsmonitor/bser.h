// BSER, the binary serialisation Watchman speaks on its socket: values, and one message (a PDU)
// holding one value.
//
// PDU layout (integers little-endian, as Watchman writes them on every platform we build for):
//   version 1: 00 01, then the body's length as a BSER integer, then the body.
//   version 2: 00 02, then a 4-byte capability mask, then the body's length as a BSER integer,
//              then the body.
// The body is one value. Each value starts with a type byte:
//   00 array: a count (BSER integer), then that many values
//   01 object: a count, then that many pairs of a key (a string value) and a value
//   02 byte string: a length, then the bytes (Watchman sends file names this way; they need not
//      be UTF-8 and are kept as bytes)
//   03 04 05 06: signed integer of 1, 2, 4 or 8 bytes
//   07 real: an 8-byte IEEE double
//   08 true, 09 false, 0a null
//   0b template: an array of key strings, a row count, then for each row one value per key, where
//      0c (skip) stands for a key the row does not have; it decodes as an array of objects
//   0d UTF-8 string (version 2): a length, then the bytes
//
// We write version 2 with no capabilities, every integer (the length in the header included) in
// the smallest width that holds it, texts as UTF-8 strings (refused when they are not valid
// UTF-8), byte strings and object keys as byte strings, members in the order the caller gave
// them. We read both versions and every type.
//
// The reader takes bytes from a peer: every count and length is checked against the bytes that
// are left before anything is read or allocated for it (each element takes at least one byte),
// containers grow only as their elements are actually decoded, nesting is capped at
// kBserMaxDepth, and a template with no keys may not claim more rows than bytes are left (such
// rows would cost nothing to claim). Any violation is a BserDecodeError, never undefined behaviour.
//
// Threading: values are plain data; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"

namespace qv::watchman {

// Containers nested deeper than this are refused when decoding.
inline constexpr int kBserMaxDepth = 512;

// A string value: its bytes, and whether it travels as a UTF-8 string (0d) or a byte string (02).
struct BserString {
  std::string bytes;
  bool utf8 = false;
  friend bool operator==(const BserString&, const BserString&) = default;
};

class BserValue {
 public:
  using Array = std::vector<BserValue>;
  using Member = std::pair<std::string, BserValue>;
  using Object = std::vector<Member>;

  enum class Type { Null, Bool, Int, Real, String, Array, Object };

  BserValue() = default;
  static BserValue boolean(bool value) { return BserValue(Storage(value)); }
  static BserValue integer(std::int64_t value) { return BserValue(Storage(value)); }
  static BserValue real(double value) { return BserValue(Storage(value)); }
  // A UTF-8 string; encoding fails when `utf8` is not valid UTF-8.
  static BserValue text(std::string utf8) {
    return BserValue(Storage(BserString{std::move(utf8), true}));
  }
  static BserValue bytes(std::string bytes) {
    return BserValue(Storage(BserString{std::move(bytes), false}));
  }
  static BserValue array(Array items) { return BserValue(Storage(std::move(items))); }
  static BserValue object(Object members) { return BserValue(Storage(std::move(members))); }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_null() const { return type() == Type::Null; }

  // The value when it has that type, otherwise nullptr.
  const bool* as_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&value_); }
  const double* as_real() const { return std::get_if<double>(&value_); }
  const BserString* as_string() const { return std::get_if<BserString>(&value_); }
  BserString* as_string() { return std::get_if<BserString>(&value_); }
  const Array* as_array() const { return std::get_if<Array>(&value_); }
  Array* as_array() { return std::get_if<Array>(&value_); }
  const Object* as_object() const { return std::get_if<Object>(&value_); }
  Object* as_object() { return std::get_if<Object>(&value_); }

  // The first member named `key` of an object; nullptr when there is none or this is no object.
  const BserValue* find(std::string_view key) const;
  BserValue* find(std::string_view key) {
    return const_cast<BserValue*>(std::as_const(*this).find(key));
  }

  friend bool operator==(const BserValue&, const BserValue&) = default;

  // A JSON-like rendering for messages and diagnostics: strings quoted with escapes, bytes that
  // are not UTF-8 replaced by U+FFFD.
  std::string debug_string() const;

 private:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, BserString, Array, Object>;
  explicit BserValue(Storage value) : value_(std::move(value)) {}

  Storage value_;
};

// A value that cannot be written: "Cannot encode BSER: <reason>".
class BserEncodeError : public Error {
 public:
  explicit BserEncodeError(std::string reason);
};

// Bytes that are not a valid PDU: "Invalid BSER: <reason> at byte <offset>".
class BserDecodeError : public Error {
 public:
  BserDecodeError(std::string reason, std::size_t offset);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// One version-2 PDU holding `value`. Throws BserEncodeError.
std::string bser_encode_pdu(const BserValue& value);

// The length of the whole PDU that `prefix` begins with, once `prefix` holds its header; nullopt
// while more bytes are needed to tell. Throws BserDecodeError for a header that is not BSER.
std::optional<std::size_t> bser_pdu_size(std::string_view prefix);

// Decodes `pdu`, which must be exactly one PDU of either version. Throws BserDecodeError.
BserValue bser_decode_pdu(std::string_view pdu);

}  // namespace qv::watchman
