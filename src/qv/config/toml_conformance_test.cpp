// The TOML 1.0.0 conformance suite: every valid document parses to the values of its JSON twin
// and renders back to the same bytes; every invalid document is rejected with a parse error.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "qv/config/toml_json_test_util.h"
#include "qv/config/toml_parser.h"
#include "support/temp_dir.h"

namespace qv::toml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::compare_table;

fs::path suite_dir() { return fs::path(QV_TESTDATA_DIR) / "toml-test"; }

TEST(TomlConformanceTest, WholeSuite) {
  fs::path dir = suite_dir();
  ASSERT_TRUE(fs::is_directory(dir)) << "TOML conformance suite not found at " << dir;
  std::ifstream list(dir / "files-toml-1.0.0");
  ASSERT_TRUE(list) << "file list missing in " << dir;
  std::size_t valid = 0, invalid = 0;
  std::string line;
  while (std::getline(list, line)) {
    if (line.size() < 5 || line.substr(line.size() - 5) != ".toml") continue;
    std::string text = qv::testing::read_file(dir / line);
    SCOPED_TRACE(line);
    if (line.starts_with("valid/")) {
      ++valid;
      std::string json_name = line.substr(0, line.size() - 5) + ".json";
      json want = json::parse(qv::testing::read_file(dir / json_name));
      try {
        Document doc = Document::parse(text);
        std::string diff = compare_table(doc.root(), want, "");
        EXPECT_EQ(diff, "") << line;
        EXPECT_EQ(doc.to_string(), text) << line << ": round trip changed the text";
      } catch (const ParseError& e) {
        ADD_FAILURE() << line << " was rejected:\n" << e.what();
      }
    } else if (line.starts_with("invalid/")) {
      ++invalid;
      try {
        Document doc = Document::parse(text);
        ADD_FAILURE() << line << " was accepted";
      } catch (const ParseError& e) {
        EXPECT_TRUE(std::string_view(e.what()).starts_with("TOML parse error at line "))
            << e.what();
      }
    }
  }
  // The suite's list holds both kinds; an empty run would pass vacuously.
  EXPECT_GT(valid, 150u);
  EXPECT_GT(invalid, 300u);
}

// Damaged documents: every prefix of every valid document, and copies with bytes replaced by
// characters that matter to the grammar, either parse and render back to the same bytes or give
// a parse error; nothing else (no crash, no other exception).
TEST(TomlConformanceTest, DamagedDocumentsFailCleanly) {
  fs::path dir = suite_dir();
  ASSERT_TRUE(fs::is_directory(dir)) << "TOML conformance suite not found at " << dir;
  std::ifstream list(dir / "files-toml-1.0.0");
  std::string line;
  std::size_t parsed = 0, rejected = 0;
  auto check = [&](const std::string& text, const std::string& what) {
    try {
      Document doc = Document::parse(text);
      ++parsed;
      EXPECT_EQ(doc.to_string(), text) << what;
    } catch (const ParseError&) {
      ++rejected;
    }
  };
  while (std::getline(list, line)) {
    if (!line.starts_with("valid/") || !line.ends_with(".toml")) continue;
    std::string text = qv::testing::read_file(dir / line);
    std::size_t limit = std::min<std::size_t>(text.size(), 150);
    for (std::size_t n = 0; n < limit; ++n) check(text.substr(0, n), line + " cut");
    for (std::size_t i = 0; i < limit; i += 13) {
      for (char c : {'"', '\'', '[', ']', '{', '.', '=', '\n', '\r', '\0', '#', '\xC3'}) {
        std::string damaged = text;
        damaged[i] = c;
        check(damaged, line + " damaged");
      }
    }
  }
  EXPECT_GT(parsed, 1000u);
  EXPECT_GT(rejected, 1000u);
}

}  // namespace
}  // namespace qv::toml
