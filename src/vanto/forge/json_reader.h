// Reading forge responses as JSON, strictly: a member present twice, a member of the wrong type or
// a missing required member is an error with a short description, never a crash.
//
// Threading: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"

namespace vanto::detail {

class JsonReadError : public qv::Error {
 public:
  using Error::Error;
};

// Parses `text`; a syntax error, a duplicate member or nesting deeper than a fixed limit is a
// JsonReadError.
nlohmann::json parse_json(std::string_view text);

// The JSON type name used in messages ("a string", "null", ...).
std::string json_type_text(const nlohmann::json& value);

// `value` must be an object; `what` names it in the message.
const nlohmann::json& expect_object(const nlohmann::json& value, std::string_view what);

// Member access on an object. Required members throw when missing; optional ones give nullopt
// when missing or null. A present member of the wrong type always throws.
std::uint64_t read_u64(const nlohmann::json& object, std::string_view key);
// A required member that may be null (nullopt).
std::optional<std::uint64_t> read_nullable_u64(const nlohmann::json& object, std::string_view key);
std::string read_string(const nlohmann::json& object, std::string_view key);
// A required member that may be null (nullopt).
std::optional<std::string> read_nullable_string(const nlohmann::json& object, std::string_view key);
std::optional<std::string> read_optional_string(const nlohmann::json& object, std::string_view key);
bool read_bool(const nlohmann::json& object, std::string_view key);
// Missing is `fallback`; null is an error.
bool read_bool_or(const nlohmann::json& object, std::string_view key, bool fallback);
// The member, or nullptr when missing or null.
const nlohmann::json* optional_member(const nlohmann::json& object, std::string_view key);

// Compact JSON text of a request body, members in insertion order. Invalid UTF-8 in a string
// (user text) is replaced rather than thrown on.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace vanto::detail
