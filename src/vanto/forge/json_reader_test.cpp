/*
 * Pins down strict JSON reading and the short text form of forge records. The two failure tables
 * pair an input or a call with its whole expected message, so rewording an error fails a test just
 * as a missing error does. Both loops catch only JsonReadError; another exception type escapes and
 * fails the test.
 */
#include "vanto/forge/json_reader.h"

#include <gtest/gtest.h>

#include "vanto/forge/forge_meta.h"

namespace vanto::detail {
namespace {

TEST(JsonReaderTest, MalformedResponsesAreErrorsNotCrashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate field `c`"},
      {std::string(100000, '['), "JSON nesting is too deep"},
      {[] {
         std::string deep;
         // Each round opens one more object, and the closing braces added below balance them, so
         // depth is the only thing wrong with this text. The unclosed brackets above must fail on
         // depth before the parser reaches the end of input.
         for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
         return deep + "1" + std::string(5000, '}');
       }(),
       "JSON nesting is too deep"},
      // What the parser quotes of the forge's text is shown as a terminal may show it.
      {"\"\xff\"",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
       "while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xef\xbf\xbd'"},
      {R"({"k\u001b[2J\u009b":1,"k\u001b[2J\u009b":2})", "duplicate field `k\\u{1b}[2J\\u{9b}`"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_json(text);
      // Reached only when nothing was thrown; 20 characters keep the 100000-byte input out of the
      // log.
      ADD_FAILURE() << "expected an error for " << text.substr(0, 20);
    } catch (const JsonReadError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  // A hundred nested arrays must still parse, so the limit lies between this depth and 5000. The
  // outermost array holds one element, hence size 1.
  EXPECT_EQ(parse_json(std::string(100, '[') + std::string(100, ']')).size(), 1u);
  // Equal keys in sibling objects are fine.
  EXPECT_NO_THROW(parse_json(R"([{"a":1},{"a":2}])"));
}

TEST(JsonReaderTest, FieldsAreTyped) {
  const auto obj = parse_json(
      R"({"n":5,"neg":-1,"f":1.5,"s":"x","nul":null,"b":true,"big":18446744073709551615})");
  EXPECT_EQ(read_u64(obj, "n"), 5u);
  // The largest unsigned 64-bit value, which a detour through a signed integer or a double would
  // not keep.
  EXPECT_EQ(read_u64(obj, "big"), 18446744073709551615u);
  EXPECT_EQ(read_optional_string(obj, "nul"), std::nullopt);
  EXPECT_EQ(read_optional_string(obj, "absent"), std::nullopt);
  // The fallback is true so that a plain default of false cannot pass.
  EXPECT_EQ(read_bool_or(obj, "absent", true), true);
  // The lambdas hold `obj` by reference and run only in the loop below, where a throw can be
  // matched to its message.
  const std::vector<std::pair<std::function<void()>, std::string>> errors = {
      {[&] { read_u64(obj, "neg"); },
       "invalid type for field `neg`: expected an unsigned 64-bit integer, found integer `-1`"},
      {[&] { read_u64(obj, "f"); },
       "invalid type for field `f`: expected an unsigned 64-bit integer, found floating point "
       "`1.5`"},
      {[&] { read_string(obj, "n"); },
       "invalid type for field `n`: expected a string, found integer `5`"},
      {[&] { read_string(obj, "absent"); }, "missing field `absent`"},
      {[&] { read_bool_or(obj, "nul", false); },
       "invalid type for field `nul`: expected a boolean, found null"},
      {[&] { read_optional_string(obj, "b"); },
       "invalid type for field `b`: expected a string, found boolean `true`"},
  };
  for (const auto& [call, message] : errors) {
    try {
      call();
      ADD_FAILURE() << "expected " << message;
    } catch (const JsonReadError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(ForgeMetaTest, TextForms) {
  EXPECT_EQ(forge_meta_text(
                GitHubMeta{.number = 12, .source_branch = "feature", .target_branch = "main"}),
            "GitHub PR #12 (feature → main)");
  EXPECT_EQ(
      forge_meta_text(GitLabMeta{.iid = 7, .source_branch = "feature", .target_branch = "main"}),
      "GitLab MR !7 (feature → main)");
  // A default-constructed record holds neither forge's data and still has a text.
  EXPECT_EQ(forge_meta_text(ForgeMeta()), "unknown forge");
}

}  // namespace
}  // namespace vanto::detail
