/*
 * Converts BserValue trees to and from BSER, the binary format of Watchman. Encoding appends the
 * body recursively and then puts a version 2 header in front, once the length is known. Decoding
 * accepts headers of version 1 and 2, requires the body to have exactly the announced length, and
 * lets one Reader walk it with a single cursor. A caller with a stream first asks bser_pdu_size
 * how many bytes to collect, then decodes exactly those. Failures are thrown as BserEncodeError or
 * BserDecodeError, the latter with a byte offset.
 */
#include "qv/fsmonitor/bser.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "qv/core/held_error.h"
#include "qv/core/utf8.h"

namespace qv::watchman {

// put_raw and raw copy host bytes unswapped: the 16-bit value 258 goes out as 02 01, which a
// big-endian host would write as 01 02.
static_assert(std::endian::native == std::endian::little,
              "BSER integers are read and written as little-endian host values");

namespace {

// The writer never emits kTemplate or kSkip; they are only understood when reading.
enum TypeByte : unsigned char {
  kArray = 0x00,
  kObject = 0x01,
  kByteString = 0x02,
  kInt8 = 0x03,
  kInt16 = 0x04,
  kInt32 = 0x05,
  kInt64 = 0x06,
  kReal = 0x07,
  kTrue = 0x08,
  kFalse = 0x09,
  kNull = 0x0a,
  kTemplate = 0x0b,
  kSkip = 0x0c,
  kUtf8String = 0x0d,
};

// ---- writing ----

template <class T>
void put_raw(std::string& out, T value) {
  char buf[sizeof(T)];
  std::memcpy(buf, &value, sizeof(T));
  out.append(buf, sizeof(T));
}

// Picks the narrowest width that holds the value: 127 becomes 03 7f, while 128 no longer fits a
// signed byte and becomes 04 80 00.
void put_int(std::string& out, std::int64_t v) {
  if (v >= std::numeric_limits<std::int8_t>::min() &&
      v <= std::numeric_limits<std::int8_t>::max()) {
    out += static_cast<char>(kInt8);
    put_raw(out, static_cast<std::int8_t>(v));
  } else if (v >= std::numeric_limits<std::int16_t>::min() &&
             v <= std::numeric_limits<std::int16_t>::max()) {
    out += static_cast<char>(kInt16);
    put_raw(out, static_cast<std::int16_t>(v));
  } else if (v >= std::numeric_limits<std::int32_t>::min() &&
             v <= std::numeric_limits<std::int32_t>::max()) {
    out += static_cast<char>(kInt32);
    put_raw(out, static_cast<std::int32_t>(v));
  } else {
    out += static_cast<char>(kInt64);
    put_raw(out, v);
  }
}

// Lengths are ordinary typed integers on the wire, taking 2 to 9 bytes. They are signed, so a
// larger size would turn negative in the cast.
void put_length(std::string& out, std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    throw BserEncodeError("length too large");
  }
  put_int(out, static_cast<std::int64_t>(n));
}

// The two bytes "ab" as a byte string come out as 02 03 02 61 62: string type, integer type,
// length, content.
void put_string(std::string& out, unsigned char type, std::string_view bytes) {
  out += static_cast<char>(type);
  put_length(out, bytes.size());
  out.append(bytes);
}

// Each branch may dereference its accessor because type() has already picked the matching kind.
// When an exception leaves this function, out holds a partial encoding and must be discarded.
void put_value(std::string& out, const BserValue& value) {
  switch (value.type()) {
    case BserValue::Type::Null:
      out += static_cast<char>(kNull);
      return;
    case BserValue::Type::Bool:
      out += static_cast<char>(*value.as_bool() ? kTrue : kFalse);
      return;
    case BserValue::Type::Int:
      put_int(out, *value.as_int());
      return;
    case BserValue::Type::Real:
      out += static_cast<char>(kReal);
      put_raw(out, *value.as_real());
      return;
    case BserValue::Type::String: {
      const BserString& s = *value.as_string();
      // Only strings marked as text are checked; byte strings may hold anything. The lossy
      // conversion serves the message alone.
      if (s.utf8 && !is_valid_utf8(s.bytes)) {
        throw BserEncodeError("text is not valid UTF-8: " + debug_text(utf8_lossy(s.bytes)));
      }
      put_string(out, s.utf8 ? kUtf8String : kByteString, s.bytes);
      return;
    }
    case BserValue::Type::Array: {
      const auto& items = *value.as_array();
      out += static_cast<char>(kArray);
      put_length(out, items.size());
      for (const BserValue& item : items) put_value(out, item);
      return;
    }
    case BserValue::Type::Object: {
      const auto& members = *value.as_object();
      out += static_cast<char>(kObject);
      put_length(out, members.size());
      // Members keep their order, and repeated keys are written as they are. Keys go out as byte
      // strings without a UTF-8 check.
      for (const auto& [key, member] : members) {
        put_string(out, kByteString, key);
        put_value(out, member);
      }
      return;
    }
  }
}

// ---- reading ----

class Reader {
 public:
  // Keeps a view, so the input must outlive the Reader. The values it builds get their own copies
  // of string bytes.
  explicit Reader(std::string_view in) : in_(in) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return in_.size() - pos_; }

  [[noreturn]] void fail(std::string reason) const {
    throw BserDecodeError(std::move(reason), pos_);
  }
  // For errors found after the cursor has moved on: callers save the position before reading, so
  // the offset points at the start of the offending item.
  [[noreturn]] void fail_at(std::string reason, std::size_t at) const {
    throw BserDecodeError(std::move(reason), at);
  }

  unsigned char byte() {
    if (pos_ >= in_.size()) fail("unexpected end of data");
    // Plain char may be signed, and without the cast bytes from 0x80 up would come out negative
    // and miss the type constants.
    return static_cast<unsigned char>(in_[pos_++]);
  }

  std::string_view take(std::size_t n) {
    // Comparing with what is left, instead of adding n to the position, cannot overflow for a huge
    // n.
    if (n > left()) fail(fmt::format("need {} bytes but only {} are left", n, left()));
    std::string_view out = in_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  template <class T>
  T raw() {
    const std::string_view bytes = take(sizeof(T));
    T v;
    std::memcpy(&v, bytes.data(), sizeof(T));
    return v;
  }

  // An integer whose type byte is at the current position.
  std::int64_t integer() {
    const std::size_t at = pos_;
    return integer_of(byte(), at);
  }

  // Takes a type byte that has already been consumed, so that value() can share it after its own
  // dispatch. The position is used only for the error.
  std::int64_t integer_of(unsigned char type, std::size_t at) {
    switch (type) {
      case kInt8:
        return raw<std::int8_t>();
      case kInt16:
        return raw<std::int16_t>();
      case kInt32:
        return raw<std::int32_t>();
      case kInt64:
        return raw<std::int64_t>();
      default:
        fail_at(fmt::format("expected an integer, found type 0x{:02x}", type), at);
    }
  }

  // A count or length: a non-negative integer no larger than the bytes left, since each counted
  // element takes at least one byte.
  std::size_t count() {
    const std::size_t at = pos_;
    const std::int64_t n = integer();
    if (n < 0) fail_at(fmt::format("negative count {}", n), at);
    // Checked before anything is built from the count: a count of 5 with 3 bytes left fails here
    // and not somewhere inside a loop.
    if (static_cast<std::uint64_t>(n) > left()) {
      fail_at(fmt::format("count {} exceeds the {} bytes left", n, left()), at);
    }
    return static_cast<std::size_t>(n);
  }

  std::string_view string_bytes() { return take(count()); }

  // A key: a string of either kind.
  std::string key() {
    const std::size_t at = pos_;
    const unsigned char type = byte();
    if (type != kByteString && type != kUtf8String) {
      fail_at(fmt::format("expected a string key, found type 0x{:02x}", type), at);
    }
    return std::string(string_bytes());
  }

  // The outermost value has depth 0. Only containers are held to the limit, so a scalar may still
  // sit inside the deepest container permitted.
  BserValue value(int depth) {
    const std::size_t at = pos_;
    const unsigned char type = byte();
    switch (type) {
      case kArray: {
        enter(depth, at);
        const std::size_t n = count();
        BserValue::Array items;
        for (std::size_t i = 0; i < n; ++i) items.push_back(value(depth + 1));
        return BserValue::array(std::move(items));
      }
      case kObject: {
        enter(depth, at);
        const std::size_t n = count();
        BserValue::Object members;
        for (std::size_t i = 0; i < n; ++i) {
          // The key needs its own statement: C++ leaves the order of function arguments open, so
          // reading key and value in one call could take them from the input in the wrong order.
          std::string k = key();
          members.emplace_back(std::move(k), value(depth + 1));
        }
        return BserValue::object(std::move(members));
      }
      case kByteString:
        return BserValue::bytes(std::string(string_bytes()));
      case kUtf8String:
        return BserValue::text(std::string(string_bytes()));
      case kInt8:
      case kInt16:
      case kInt32:
      case kInt64:
        return BserValue::integer(integer_of(type, at));
      case kReal:
        return BserValue::real(raw<double>());
      case kTrue:
        return BserValue::boolean(true);
      case kFalse:
        return BserValue::boolean(false);
      case kNull:
        return BserValue();
      case kTemplate:
        enter(depth, at);
        return template_rows(depth);
      case kSkip:
        fail_at("skip marker outside a template", at);
      default:
        fail_at(fmt::format("unknown type 0x{:02x}", type), at);
    }
  }

 private:
  void enter(int depth, std::size_t at) const {
    if (depth >= kBserMaxDepth) fail_at(fmt::format("nesting deeper than {}", kBserMaxDepth), at);
  }

  // The template's rows as an array of objects; `depth` is the template's own level, its objects
  // sit one deeper and their values one deeper still.
  BserValue template_rows(int depth) {
    // The key array is read by hand, because its elements must be strings and stay plain keys
    // instead of becoming values.
    const std::size_t keys_at = pos_;
    if (byte() != kArray) fail_at("template keys are not an array", keys_at);
    const std::size_t key_count = count();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < key_count; ++i) keys.push_back(key());
    const std::size_t rows_at = pos_;
    const std::int64_t rows = integer();
    if (rows < 0) fail_at(fmt::format("negative count {}", rows), rows_at);
    // Every row takes one byte per key; rows of no keys take nothing, so they are held to the
    // same bound as if they took one.
    const std::uint64_t per_row = keys.empty() ? 1 : keys.size();
    // Dividing avoids the overflow that rows times keys could cause. With 2 keys and 5 bytes left,
    // at most 5 / 2 = 2 rows pass, so 3 rows are refused.
    if (static_cast<std::uint64_t>(rows) > left() / per_row) {
      fail_at(fmt::format("template of {} rows of {} keys exceeds the {} bytes left", rows,
                          keys.size(), left()),
              rows_at);
    }
    // Entering the template checked only its own level; this covers the row objects one level
    // down. It applies even when there are no rows.
    if (depth + 1 >= kBserMaxDepth)
      fail_at(fmt::format("nesting deeper than {}", kBserMaxDepth), rows_at);
    BserValue::Array out;
    for (std::int64_t r = 0; r < rows; ++r) {
      BserValue::Object members;
      for (const std::string& k : keys) {
        // A skip marker leaves the key out of this row, unlike null, which stores a member. Keys a
        // and b with the cells 1, skip, 2, 3 give [{a: 1}, {a: 2, b: 3}]. At the end of the input
        // the test is false and value() reports the missing data.
        if (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) == kSkip) {
          ++pos_;
          continue;
        }
        members.emplace_back(k, value(depth + 2));
      }
      out.push_back(BserValue::object(std::move(members)));
    }
    return BserValue::array(std::move(out));
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

// The body starts at offset header_size. body_size is only what the header announces, not yet
// compared with the data present.
struct PduHeader {
  std::size_t header_size = 0;
  std::size_t body_size = 0;
};

// The header at the start of `in`, or nullopt when `in` is too short to hold it.
std::optional<PduHeader> read_header(std::string_view in) {
  if (in.empty()) return std::nullopt;
  // Bytes that more input cannot repair throw at once; nullopt is kept for input that may still
  // become a valid header.
  if (in[0] != 0) throw BserDecodeError("not a BSER header", 0);
  if (in.size() < 2) return std::nullopt;
  std::size_t int_at = 0;
  if (in[1] == 1) {
    int_at = 2;
  } else if (in[1] == 2) {
    // The mask is stepped over without being looked at.
    int_at = 6;  // after the capability mask
  } else {
    throw BserDecodeError(fmt::format("unknown BSER version {}", static_cast<int>(in[1])), 1);
  }
  if (in.size() <= int_at) return std::nullopt;
  const auto type = static_cast<unsigned char>(in[int_at]);
  // The width is worked out before a Reader is used, because a Reader would throw on a cut-off
  // integer where this function has to return nullopt. A version 2 header with a one-byte length
  // needs 6 + 1 + 1 = 8 bytes.
  std::size_t width = 0;
  switch (type) {
    case kInt8:
      width = 1;
      break;
    case kInt16:
      width = 2;
      break;
    case kInt32:
      width = 4;
      break;
    case kInt64:
      width = 8;
      break;
    default:
      throw BserDecodeError(fmt::format("expected an integer length, found type 0x{:02x}", type),
                            int_at);
  }
  if (in.size() < int_at + 1 + width) return std::nullopt;
  Reader r(in.substr(0, int_at + 1 + width));
  r.take(int_at);
  const std::int64_t length = r.integer();
  if (length < 0) throw BserDecodeError(fmt::format("negative length {}", length), int_at);
  const std::size_t header_size = int_at + 1 + width;
  // Keeps the sum of header and body size, which bser_pdu_size returns, from wrapping.
  if (static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max() - header_size) {
    throw BserDecodeError(fmt::format("length {} too large", length), int_at);
  }
  return PduHeader{header_size, static_cast<std::size_t>(length)};
}

void append_debug(std::string& out, const BserValue& value) {
  switch (value.type()) {
    case BserValue::Type::Null:
      out += "null";
      return;
    case BserValue::Type::Bool:
      out += *value.as_bool() ? "true" : "false";
      return;
    case BserValue::Type::Int:
      out += std::to_string(*value.as_int());
      return;
    case BserValue::Type::Real: {
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // which fits well within the buffer. A real 1.0 therefore prints as 1, just like the
      // integer.
      const auto res = std::to_chars(buf, buf + sizeof buf, *value.as_real());
      out.append(buf, res.ptr);
      return;
    }
    case BserValue::Type::String:
      // The utf8 flag is not consulted, so text and byte strings with the same bytes print alike.
      out += debug_text(utf8_lossy(value.as_string()->bytes));
      return;
    case BserValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const BserValue& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, item);
      }
      out += ']';
      return;
    }
    case BserValue::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *value.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(utf8_lossy(key));
        out += ": ";
        append_debug(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Returns the first match when a key is repeated. A null pointer means either a missing key or a
// value that is no object; a member holding null still gives a pointer. The result points into
// this value's member list, so it must not outlive it.
const BserValue* BserValue::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  for (const auto& [k, v] : *members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string BserValue::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

BserEncodeError::BserEncodeError(std::string reason) : Error("Cannot encode BSER: " + reason) {}

BserDecodeError::BserDecodeError(std::string reason, std::size_t offset)
    : Error(fmt::format("Invalid BSER: {} at byte {}", reason, offset)), offset_(offset) {}

std::string bser_encode_pdu(const BserValue& value) {
  // Room for the longest header (2 + 4 + 9 bytes) in front of the body; the header is written
  // right-aligned into it once the body's length is known.
  constexpr std::size_t kRoom = 15;
  std::string out(kRoom, '\0');
  put_value(out, value);
  // Spelled as a list of characters because a string literal would end at its first zero byte.
  // These are the marker, version 2 and four zero mask bytes.
  std::string header{'\x00', '\x02', '\x00', '\x00', '\x00', '\x00'};
  put_length(header, out.size() - kRoom);
  // For a 3-byte body the length takes 2 bytes and the header 8, so it starts at 15 - 8 = 7.
  // Erasing those 7 bytes leaves the 11 of the finished message.
  const std::size_t start = kRoom - header.size();
  std::memcpy(out.data() + start, header.data(), header.size());
  out.erase(0, start);
  return out;
}

// Meant for a growing buffer: nullopt asks for more bytes, and a result is the full message size,
// which may exceed the prefix given.
std::optional<std::size_t> bser_pdu_size(std::string_view prefix) {
  const auto header = read_header(prefix);
  if (!header) return std::nullopt;
  return header->header_size + header->body_size;
}

BserValue bser_decode_pdu(std::string_view pdu) {
  const auto header = read_header(pdu);
  if (!header) throw BserDecodeError("unexpected end of data in the header", pdu.size());
  // Cannot go below zero, since read_header returns a header only when all its bytes are present.
  const std::size_t body_size = pdu.size() - header->header_size;
  if (body_size != header->body_size) {
    throw BserDecodeError(
        fmt::format("header announces {} bytes but {} follow", header->body_size, body_size),
        header->header_size);
  }
  // The Reader spans the whole message, not just the body, so that error offsets count from the
  // first header byte.
  Reader r(pdu);
  r.take(header->header_size);
  BserValue value = r.value(0);
  // The announced length may be right while the value ends early; leftover bytes are refused, not
  // ignored.
  if (r.left() != 0) r.fail(fmt::format("{} bytes after the value", r.left()));
  return value;
}

}  // namespace qv::watchman
