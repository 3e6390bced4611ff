// Test helpers for TOML documents: comparing a document with the typed JSON form of the TOML
// conformance suite ({"type": ..., "value": ...} for scalars), and reading TOML files with
// python3's tomllib into that same form, as an oracle nobody here wrote.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "qv/config/toml_document.h"
#include "support/temp_dir.h"

namespace qv::toml::testing {

using nlohmann::json;

// Date-times from tomllib carry microseconds only.
struct CompareOptions {
  // When set, compare_value cuts the parsed time down to whole microseconds before comparing. The
  // expected text is not cut.
  bool microseconds = false;
};

// Compares a parsed item with the suite's JSON form; returns a description of the first
// difference, or the empty string.
inline std::string compare_item(const Item& item, const json& want, const std::string& where,
                                const CompareOptions& opt = {});

// Equal key counts plus every wanted key being found means that neither side has an extra key, so
// one loop over `want` is enough. `where` grows with each level, as in "root.a.b", so the message
// names the path of the difference.
inline std::string compare_table(const Table& table, const json& want, const std::string& where,
                                 const CompareOptions& opt = {}) {
  if (!want.is_object()) return where + ": expected a table";
  if (table.size() != want.size()) {
    return where + ": expected " + std::to_string(want.size()) + " keys, found " +
           std::to_string(table.size());
  }
  for (const auto& [key, sub] : want.items()) {
    const Item* item = table.get(key);
    if (!item) return where + ": missing key " + key;
    if (auto diff = compare_item(*item, sub, where + "." + key, opt); !diff.empty()) return diff;
  }
  return {};
}

// The kind of the parsed value picks the branch, not the JSON. An inline table that itself has a
// key named `type` is therefore compared as a table and not mistaken for the scalar form.
inline std::string compare_value(const Value& v, const json& want, const std::string& where,
                                 const CompareOptions& opt = {}) {
  if (v.is_inline_table()) return compare_table(v.as_inline_table(), want, where, opt);
  if (v.is_array()) {
    if (!want.is_array()) return where + ": unexpected array";
    const auto& values = v.as_array().values;
    if (values.size() != want.size()) return where + ": array length differs";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto d = compare_value(values[i], want[i], where + "[" + std::to_string(i) + "]", opt);
          !d.empty()) {
        return d;
      }
    }
    return {};
  }
  // The document holds a scalar from here on, so a wanted array, or an object without "type", is a
  // mismatch.
  if (!want.is_object() || !want.contains("type")) return where + ": expected a scalar";
  std::string type = want["type"];
  std::string text = want["value"];
  auto fail = [&] { return where + ": expected " + type + " " + text + ", found " + v.to_toml(); };
  if (type == "string") return v.is_string() && v.as_string() == text ? "" : fail();
  if (type == "integer") {
    // Compared as decimal text, so the expected value must be in the form std::to_string writes:
    // `0xff` in the document matches "255".
    return v.is_integer() && std::to_string(v.as_integer()) == text ? "" : fail();
  }
  if (type == "bool") {
    return v.is_boolean() && (v.as_boolean() ? "true" : "false") == text ? "" : fail();
  }
  if (type == "float") {
    if (!v.is_float()) return fail();
    double f = v.as_float();
    // NaN is unequal even to itself, so only std::isnan can test for it. The sign of a NaN is
    // ignored.
    if (text == "nan" || text == "+nan" || text == "-nan") return std::isnan(f) ? "" : fail();
    if (text == "inf" || text == "+inf") return f == INFINITY ? "" : fail();
    if (text == "-inf") return f == -INFINITY ? "" : fail();
    // Both sides are doubles here, so the spelling does not matter: `1e2` matches "100.0". There
    // is no tolerance.
    return f == std::strtod(text.c_str(), nullptr) ? "" : fail();
  }
  // Whatever type name is left is handled as one of the four date-time shapes.
  if (!v.is_datetime()) return fail();
  const Datetime& dt = v.as_datetime();
  // The order matters: a set offset decides alone, then date and time together, then the date
  // alone. A value with neither an offset nor a date counts as "time-local".
  std::string shape = dt.offset            ? "datetime"
                      : dt.date && dt.time ? "datetime-local"
                      : dt.date            ? "date-local"
                                           : "time-local";
  auto expected = Datetime::parse(text);
  // The expected text goes through Datetime::parse, so date-times are compared by their fields and
  // not by spelling.
  if (shape != type || !expected) return fail();
  Datetime got = dt;
  // 123456789 ns loses 789 and becomes 123456000. The cut is made on a copy, as `v` is const.
  if (opt.microseconds && got.time) got.time->nanosecond -= got.time->nanosecond % 1000;
  if (!(*expected == got)) return fail();
  return {};
}

// Declared ahead of compare_table because the two call each other; the default for `opt` stands on
// that declaration and may not be repeated here.
inline std::string compare_item(const Item& item, const json& want, const std::string& where,
                                const CompareOptions& opt) {
  switch (item.kind()) {
    case Item::Kind::kNone:
      return where + ": placeholder in a parsed document";
    case Item::Kind::kValue:
      return compare_value(*item.as_value(), want, where, opt);
    case Item::Kind::kTable:
      return compare_table(*item.as_table(), want, where, opt);
    case Item::Kind::kArrayOfTables: {
      const auto& tables = item.as_array_of_tables()->tables;
      // The JSON form has one kind of array, so `[[a]]` tables are matched against a plain array
      // of objects, in order.
      if (!want.is_array() || tables.size() != want.size()) return where + ": array of tables";
      for (std::size_t i = 0; i < tables.size(); ++i) {
        if (auto d = compare_table(tables[i], want[i], where + "[" + std::to_string(i) + "]", opt);
            !d.empty()) {
          return d;
        }
      }
      return {};
    }
  }
  return where + ": unknown item";
}

// Parses every file of `dir` with python3's tomllib; maps file names to the typed JSON form of
// their content, or to {"error": message}.
inline json tomllib_load_dir(const std::filesystem::path& dir) {
  // The order of the isinstance tests matters: in Python bool is a subclass of int, and
  // datetime.datetime one of datetime.date, so the narrower type must be tested first. A file that
  // fails to load becomes an "error" entry and does not stop the others. tomllib.load needs the
  // file opened in binary mode.
  static constexpr std::string_view kScript = R"py(
import datetime, json, os, sys, tomllib
def conv(v):
    if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}
    if isinstance(v, list): return [conv(x) for x in v]
    if isinstance(v, bool): return {"type": "bool", "value": "true" if v else "false"}
    if isinstance(v, int): return {"type": "integer", "value": str(v)}
    if isinstance(v, float): return {"type": "float", "value": repr(v)}
    if isinstance(v, str): return {"type": "string", "value": v}
    if isinstance(v, datetime.datetime):
        return {"type": "datetime" if v.tzinfo else "datetime-local", "value": v.isoformat()}
    if isinstance(v, datetime.date): return {"type": "date-local", "value": v.isoformat()}
    return {"type": "time-local", "value": v.isoformat()}
out = {}
for name in sorted(os.listdir(sys.argv[1])):
    try:
        with open(os.path.join(sys.argv[1], name), "rb") as f:
            out[name] = conv(tomllib.load(f))
    except Exception as e:
        out[name] = {"error": str(e)}
print(json.dumps(out))
)py";
  // One python3 process reads the whole directory. With `-c`, the argument after the script is
  // sys.argv[1]. The output must be a single JSON object, or json::parse throws.
  std::string out = qv::testing::run_ok(dir, {"python3", "-c", std::string(kScript), dir.string()});
  return json::parse(out);
}

}  // namespace qv::toml::testing
