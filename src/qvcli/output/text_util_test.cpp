// Author strings: the spelled-out Unicode white space, and a table of inputs checked against
// python3's `re` module running the same pattern.
#include "qvcli/output/text_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "qv/core/utf8.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using Parsed = std::optional<std::pair<std::string, std::string>>;

Parsed parse(const std::string& text) {
  try {
    return parse_author_string(text);
  } catch (const InvalidAuthorStringError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid author string");
    return std::nullopt;
  }
}

// python3's answers for the same texts: its `\s` on text is Unicode white space (plus the four
// separators U+001C..U+001F, which no case here holds) and `\Z` is the very end.
std::vector<Parsed> python_answers(const std::vector<std::string>& texts) {
  const std::string script = R"(
import json, re, sys
pattern = re.compile(r"(?P<name>.*?)\s*<(?P<email>.+)>\Z")
out = []
for text in json.load(sys.stdin):
    m = pattern.search(text)
    out.append([m.group("name"), m.group("email")] if m else None)
print(json.dumps(out))
)";
  const std::string answer =
      qv::testing::run_ok(".", {"python3", "-c", script}, nlohmann::json(texts).dump());
  std::vector<Parsed> parsed;
  for (const auto& entry : nlohmann::json::parse(answer)) {
    if (entry.is_null()) {
      parsed.emplace_back();
    } else {
      parsed.emplace_back(std::pair{entry[0].get<std::string>(), entry[1].get<std::string>()});
    }
  }
  return parsed;
}

TEST(TextUtilTest, AuthorStrings) {
  using P = std::pair<std::string, std::string>;
  const std::vector<std::pair<std::string, Parsed>> cases = {
      {"Jane Doe <jane@example.com>", P{"Jane Doe", "jane@example.com"}},
      {"Jane Doe   <j@x>", P{"Jane Doe", "j@x"}},
      {"Jane Doe\t<j@x>", P{"Jane Doe", "j@x"}},
      {"Jane\r\n <j@x>", P{"Jane", "j@x"}},
      {"Jane\u3000\u00a0<j@x>", P{"Jane", "j@x"}},
      {"Jane\u200b<j@x>", P{"Jane\u200b", "j@x"}},
      {" Jane  Doe <j@x>", P{" Jane  Doe", "j@x"}},
      {"<j@x>", P{"", "j@x"}},
      {"  <j@x>", P{"", "j@x"}},
      {"Jane <a@b> <c@d>", P{"Jane", "a@b> <c@d"}},
      {"Jane <<j@x>>", P{"Jane", "<j@x>"}},
      {"Jane < j@x >", P{"Jane", " j@x "}},
      {"first line\nJane <j@x>", P{"Jane", "j@x"}},
      {"a\n<j@x>", P{"a", "j@x"}},
      {"\u2028Jane <j@x>", P{"\u2028Jane", "j@x"}},
      {"<>", std::nullopt},
      {"Jane <j@x", std::nullopt},
      {"Jane j@x>", std::nullopt},
      {"", std::nullopt},
      {"Jane <j@x> ", std::nullopt},
      {"Jane <j@x>\n", std::nullopt},
      {"Jane <j@\nx>", std::nullopt},
  };
  std::vector<std::string> texts;
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse(text), expected) << text;
    texts.push_back(text);
  }
  const std::vector<Parsed> python = python_answers(texts);
  ASSERT_EQ(python.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(parse(texts[i]), python[i]) << texts[i];
}

// The spelled-out class against the White_Space property, character by character: white space
// between a name and "<" is dropped, anything else stays in the name.
TEST(TextUtilTest, WhiteSpaceIsUnicodes) {
  for (char32_t c = 1; c < 0x3100; ++c) {
    if (c == '<' || (c >= 0xd800 && c <= 0xdfff)) continue;
    std::string text = "a";
    append_utf8(text, c);
    text += "<x>";
    std::string name = "a";
    if (!is_unicode_white_space(c)) append_utf8(name, c);
    EXPECT_EQ(parse(text), (std::pair{name, std::string("x")})) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace qv::cli
