#include "vanto/forge/json_reader.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "vanto/forge/text.h"

namespace vanto::detail {

namespace {

constexpr int kMaxDepth = 128;

using json = nlohmann::json;

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

[[noreturn]] void wrong_type(std::string_view key, std::string_view expected, const json& value) {
  throw JsonReadError(fmt::format("invalid type for field `{}`: expected {}, found {}", key,
                                  expected, json_type_text(value)));
}

[[noreturn]] void missing(std::string_view key) {
  throw JsonReadError(fmt::format("missing field `{}`", key));
}

}  // namespace

json parse_json(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  auto callback = [&keys](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw JsonReadError("JSON nesting is too deep");
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          // The key is the forge's text, as is what the parser quotes of the body below.
          throw JsonReadError(
              fmt::format("duplicate field `{}`", terminal_text(parsed.get<std::string>())));
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    throw JsonReadError(terminal_text(e.what()));
  }
}

std::string json_type_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "an unknown value";
  }
}

const json& expect_object(const json& value, std::string_view what) {
  if (!value.is_object()) {
    throw JsonReadError(
        fmt::format("invalid type: expected {}, found {}", what, json_type_text(value)));
  }
  return value;
}

std::uint64_t read_u64(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) missing(key);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  wrong_type(key, "an unsigned 64-bit integer", *v);
}

std::optional<std::uint64_t> read_nullable_u64(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) missing(key);
  if (v->is_null()) return std::nullopt;
  return read_u64(object, key);
}

std::string read_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) missing(key);
  if (!v->is_string()) wrong_type(key, "a string", *v);
  return v->get<std::string>();
}

std::optional<std::string> read_nullable_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) missing(key);
  if (v->is_null()) return std::nullopt;
  return read_string(object, key);
}

std::optional<std::string> read_optional_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(key, "a string", *v);
  return v->get<std::string>();
}

bool read_bool(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) missing(key);
  if (!v->is_boolean()) wrong_type(key, "a boolean", *v);
  return v->get<bool>();
}

bool read_bool_or(const json& object, std::string_view key, bool fallback) {
  const json* v = member(object, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrong_type(key, "a boolean", *v);
  return v->get<bool>();
}

const json* optional_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vanto::detail
