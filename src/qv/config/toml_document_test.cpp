#include "qv/config/toml_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "qv/config/config_edit.h"
#include "qv/config/toml_json_test_util.h"
#include "qv/config/toml_parser.h"
#include "support/temp_dir.h"

namespace qv::toml {
namespace {

namespace fs = std::filesystem;
using testing::compare_table;
using testing::CompareOptions;

std::string parse_error_of(std::string_view text) {
  try {
    Document::parse(text);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(TomlParseErrorTest, ShowsLineColumnSourceAndCarets) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a = 1\nb = \n",
       "TOML parse error at line 2, column 5\n  |\n2 | b = \n  |     ^\nexpected a value"},
      // Columns count characters; the span of a bad escape is two characters wide.
      {"k = \"\xC3\xA9\\q\"\n",
       "TOML parse error at line 1, column 7\n  |\n1 | k = \"\xC3\xA9\\q\"\n  |       ^^\n"
       "invalid escape sequence"},
      {"a = 1\na = 2\n",
       "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\nduplicate key `a`"},
      {"[t]\nx = 1\n[t]\n",
       "TOML parse error at line 3, column 2\n  |\n3 | [t]\n  |  ^\nduplicate key `t`"},
      // The gutter grows with the line number; a CRLF line ending is not shown.
      {std::string(9, '\n') + "x = [1,\r\n2 3]\r\n",
       "TOML parse error at line 11, column 3\n   |\n11 | 2 3]\n   |   ^\nexpected `,` or `]`"},
      // Bytes that cannot be shown are replaced.
      {"a = \"\xFF\"\n",
       "TOML parse error at line 1, column 6\n  |\n1 | a = \"\xEF\xBF\xBD\"\n  |      ^\n"
       "invalid UTF-8"},
      {"a = 1 b = 2\n",
       "TOML parse error at line 1, column 7\n  |\n1 | a = 1 b = 2\n  |       ^\n"
       "expected newline, `#`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error_of(c.text), c.message) << c.text;
  }
}

// Runs of ASCII text are checked a word at a time: a bad byte is found wherever it falls in
// or after such a run, also behind valid multi-byte characters.
TEST(TomlParseErrorTest, InvalidUtf8IsFoundAfterAnyAsciiRun) {
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string run(n, 'x');
    EXPECT_EQ(parse_error_of("a = \"" + run + "\xFF\"\n"),
              fmt::format("TOML parse error at line 1, column {}\n  |\n1 | a = \"{}\xEF\xBF\xBD\"\n"
                          "  | {}^\ninvalid UTF-8",
                          6 + n, run, std::string(5 + n, ' ')))
        << n;
    EXPECT_EQ(
        parse_error_of("# " + run + "\n# \xC3\xA9" + run + "\xC3\n"),
        fmt::format("TOML parse error at line 2, column {}\n  |\n2 | # \xC3\xA9{}\xEF\xBF\xBD\n"
                    "  | {}^\ninvalid UTF-8",
                    4 + n, run, std::string(3 + n, ' ')))
        << n;
    EXPECT_EQ(parse_error_of("a = \"" + run + "\xC3\xA9\"\n"), "(accepted)") << n;
  }
}

TEST(TomlParseErrorTest, NestingDepthIsLimited) {
  auto nested = [](std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner) {
    std::string s = "x = ";
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s + "\n";
  };
  auto dotted = [](std::size_t n) {
    std::string s = "k";
    for (std::size_t i = 1; i < n; ++i) s += ".k";
    return s;
  };
  // Deep input is refused with a parse error rather than exhausting the stack.
  for (const std::string& deep :
       {nested(100000, "[", "]", "1"), nested(100000, "{a=", "}", "1"), dotted(5000) + " = 1\n",
        "[" + dotted(5000) + "]\n", "[" + dotted(100) + "]\n" + dotted(100) + " = 1\n"}) {
    EXPECT_NE(parse_error_of(deep).find("document nesting is too deep"), std::string::npos);
  }
  for (const std::string& fine :
       {nested(100, "[", "]", "1"), nested(100, "{a=", "}", "1"), dotted(100) + " = 1\n"}) {
    EXPECT_EQ(Document::parse(fine).to_string(), fine);
  }
}

// Table rules and limits beyond the conformance suite.
TEST(TomlGrammarTest, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      // Dotted keys may define a table that so far only a deeper header named...
      {"[a.b.c]\n[a]\nb.d = 1\n", true},
      {"[a.b.c]\n[a]\nb.d.e = 1\n[a.b.d.f]\n", true},
      // ...after which a header for it redefines it.
      {"[a.b.c]\n[a]\nb.d = 1\n[a.b]\n", false},
      // A table defined by a header cannot be extended by dotted keys.
      {"[a.b]\n[a]\nb.d = 1\n", false},
      {"x = 9223372036854775807\ny = -9223372036854775808\n", true},
      {"x = 9223372036854775808\n", false},
      {"x = 0x8000000000000000\n", false},
      {"x = -0x1\n", false},
      {"t = 23:59:60\n", true},
      {"d = 0000-01-01\n", true},
      {"s = \"\\ud800\"\n", false},
      {"s = \"a\rb\"\n", false},
      {"a = 1\r", false},
      {"a = 1 # \x7f\n", false},
  };
  for (const auto& c : cases) {
    bool accepted = true;
    try {
      Document::parse(c.text);
    } catch (const ParseError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.text;
  }
}

// The key index of a table against a map, through inserts, removals, copies and keys that differ
// only slightly (the empty key included).
TEST(TomlTableTest, FindsKeysThroughInsertsAndRemovals) {
  Table table;
  std::map<std::string, std::int64_t> expected;
  std::vector<std::string> order;
  auto key_of = [](int i) {
    return i == 0 ? std::string() : "k" + std::string(i % 7, '_') + std::to_string(i);
  };
  auto check = [&](const Table& t) {
    for (int i = 0; i < 300; ++i) {
      const std::string key = key_of(i);
      const Item* item = t.get(key);
      auto it = expected.find(key);
      ASSERT_EQ(item != nullptr, it != expected.end()) << key;
      if (item) {
        EXPECT_EQ(item->as_value()->as_integer(), it->second) << key;
      }
    }
    std::vector<std::string> keys;
    for (const Entry& e : t.entries()) keys.push_back(e.key.get());
    EXPECT_EQ(keys, order);
  };
  for (int i = 0; i < 200; ++i) {
    table.insert(Key(key_of(i)), Value(i));
    expected[key_of(i)] = i;
    order.push_back(key_of(i));
  }
  check(table);
  for (int i = 0; i < 200; i += 3) {
    ASSERT_TRUE(table.remove(key_of(i)).has_value());
    expected.erase(key_of(i));
    std::erase(order, key_of(i));
  }
  EXPECT_FALSE(table.remove(key_of(0)).has_value());
  check(table);
  for (int i = 150; i < 300; ++i) {
    if (expected.contains(key_of(i))) continue;
    table.insert(Key(key_of(i)), Value(i + 1000));
    expected[key_of(i)] = i + 1000;
    order.push_back(key_of(i));
  }
  check(table);
  const Table copy = table;
  check(copy);
}

TEST(TomlDottedKeyTest, ParsesKeysAndRefusesOtherText) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  };
  const std::vector<Case> good = {
      {"a", {"a"}},
      {"a.'b.c'.d", {"a", "b.c", "d"}},
      {" a . \"x\\ty\" ", {"a", "x\ty"}},
      {"\"\".b", {"", "b"}},
      {"1.2", {"1", "2"}},
  };
  for (const auto& c : good) {
    std::vector<std::string> got;
    for (const auto& k : parse_dotted_key(c.text)) got.push_back(k.get());
    EXPECT_EQ(got, c.keys) << c.text;
  }
  for (std::string_view bad : {"", "a.", ".a", "a..b", "a b", "a=1", "'''a'''", "a.\"b"}) {
    EXPECT_THROW(parse_dotted_key(bad), ParseError) << bad;
  }
}

TEST(TomlLoneValueTest, ParsesOneValueAndNothingElse) {
  const std::vector<std::pair<std::string, Value>> good = {
      {"5", 5},
      {" \t'x'\n", "x"},
      {"\"a\\tb\"", "a\tb"},
      {"[1, 'x']", Value::array({1, "x"})},
      {"-1.5e3", -1500.0},
      {"true", true},
      {"'''multi\nline'''", "multi\nline"},
  };
  for (const auto& [text, value] : good) {
    const Value parsed = parse_value(text);
    EXPECT_EQ(parsed, value) << text;
    // What was written around the value is not part of it.
    EXPECT_EQ(parsed.decor().prefix, std::nullopt) << text;
  }
  EXPECT_TRUE(parse_value("{ a = 1, b.c = 2 }").is_inline_table());
  for (std::string_view bad :
       {"", "  ", "x", "1 2", "1 # comment", "a = 1", "[1", "'a", "1]", "truex", "\xff"}) {
    EXPECT_THROW(parse_value(bad), ParseError) << bad;
  }
}

// Edits change only the edited lines; everything else keeps its comments, spacing and order,
// including dotted keys interleaved with other keys and tables defined out of order.
TEST(TomlEditTest, EditsKeepTheRestOfTheText) {
  const std::string text =
      "# leading comment\n"
      "top  =   'x'   # keep me\n"
      "a.b = 1\n"
      "other = 2\n"
      "a.c = 3\n"
      "\n"
      "[t2.sub]  # out of order\n"
      "v = 1\n"
      "\n"
      "[t2]\n"
      "w = { p = 1 }\n"
      "\n"
      "[[arr]]\n"
      "n = 1\n"
      "# trailing comment\n";
  ConfigLayer layer = parse_config_layer(ConfigSource::User, text);
  EXPECT_EQ(layer.data.to_string(), text);

  set_config_value(layer, "top", 42);
  set_config_value(layer, "a.d", 4);
  set_config_value(layer, "new", true);
  set_config_value(layer, "t2.x", "y");
  set_config_value(layer, "t2.w.q", 2);
  set_config_value(layer, "t2.sub.deep.er", 5);
  delete_config_value(layer, "other");
  EXPECT_EQ(layer.data.to_string(),
            "# leading comment\n"
            "top  =   42   # keep me\n"
            "a.b = 1\n"
            "a.c = 3\n"
            "a.d = 4\n"
            "new = true\n"
            "\n"
            "[t2.sub]  # out of order\n"
            "v = 1\n"
            "\n"
            "[t2.sub.deep]\n"
            "er = 5\n"
            "\n"
            "[t2]\n"
            "w = { p = 1, q = 2 }\n"
            "x = \"y\"\n"
            "\n"
            "[[arr]]\n"
            "n = 1\n"
            "# trailing comment\n");
}

TEST(TomlEditTest, NewLinesFollowTheDocument) {
  struct Case {
    std::string text;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A new table follows the sections of its parent's earlier children.
      {"[a]\nx = 1\n[a.b]\ny = 2\n[z]\n", "a.c.d",
       "[a]\nx = 1\n[a.b]\ny = 2\n\n[a.c]\nd = 7\n[z]\n"},
      // A table that dotted keys defined keeps its values in the section that defined it.
      {"[a.b.c]\n[a]\nb.d = 1\n", "a.b.x", "[a.b.c]\n[a]\nb.d = 1\nb.x = 7\n"},
      // The last line had no line ending.
      {"a = 1", "b", "a = 1\nb = 7\n"},
      // CRLF documents get CRLF lines.
      {"a = 1\r\n", "t.b", "a = 1\r\n\r\n[t]\r\nb = 7\r\n"},
      // A document of comments only keeps them in front of new content.
      {"# only a comment\n", "t.b", "# only a comment\n[t]\nb = 7\n"},
      // Inside braces a new table is written as dotted keys.
      {"x = {}\n", "x.y.z", "x = { y.z = 7 }\n"},
      {"x = {a=1}\n", "x.b", "x = {a=1, b = 7}\n"},
      // A quoted key stays quoted; a key that needs quotes gets them.
      {"", "'q.k'.\"two words\"", "['q.k']\n\"two words\" = 7\n"},
  };
  for (const auto& c : cases) {
    ConfigLayer layer = parse_config_layer(ConfigSource::User, c.text);
    set_config_value(layer, ConfigKeyPath(c.name), 7);
    EXPECT_EQ(layer.data.to_string(), c.expected) << c.text;
  }
}

// The first chain of nested tables reachable from the root, deepest last.
std::vector<std::string> first_table_chain(const Table& root) {
  std::vector<std::string> chain;
  const Table* cur = &root;
  while (cur && chain.size() < 8) {
    const Table* next = nullptr;
    for (const auto& e : cur->entries()) {
      if (const Table* t = e.item.as_table_like()) {
        chain.push_back(e.key.get());
        next = t;
        break;
      }
    }
    cur = next;
  }
  return chain;
}

// Edits every valid document of the conformance suite and checks with python3's tomllib that
// the rendered text holds exactly the edited values: the renderer must keep documents valid and
// put new entries into the right tables.
TEST(TomlEditTest, EditedSuiteDocumentsReadBackWithTomllib) {
  fs::path suite = fs::path(QV_TESTDATA_DIR) / "toml-test";
  ASSERT_TRUE(fs::is_directory(suite)) << "TOML conformance suite not found at " << suite;
  qv::testing::TempDir out;
  std::map<std::string, ConfigLayer> edited;
  std::ifstream list(suite / "files-toml-1.0.0");
  std::string line;
  std::size_t n = 0;
  while (std::getline(list, line)) {
    if (!line.starts_with("valid/") || !line.ends_with(".toml")) continue;
    ConfigLayer layer =
        parse_config_layer(ConfigSource::User, qv::testing::read_file(suite / line));
    auto chain = first_table_chain(layer.data.root());
    std::vector<std::string> deep = chain;
    deep.push_back("qv-deep");
    auto try_edit = [&](auto&& edit) {
      try {
        edit();
      } catch (const ConfigEditError&) {
        // Refused edits (an array of tables on the way) leave the layer as it was.
      }
    };
    try_edit([&] { set_config_value(layer, ConfigKeyPath::from_keys(deep), "deep \"v\"\n"); });
    if (!chain.empty()) {
      std::vector<std::string> shallow = {chain.front(), "qv-shallow"};
      try_edit([&] { set_config_value(layer, ConfigKeyPath::from_keys(shallow), 1.5); });
    }
    set_config_value(layer, "qv-added", ConfigValue::array({1, "two", 3.0}));
    set_config_value(layer, "qv-new.table.k", true);
    // Replace the first value and delete the last value of the root table.
    const Entry* first_value = nullptr;
    const Entry* last_value = nullptr;
    for (const auto& e : layer.data.root().entries()) {
      if (e.item.is_value()) {
        if (!first_value) first_value = &e;
        last_value = &e;
      }
    }
    if (first_value && first_value->key.get() != "qv-added") {
      set_config_value(layer, ConfigKeyPath::from_keys({first_value->key.get()}), -7);
    }
    if (last_value && last_value->key.get() != "qv-added") {
      delete_config_value(layer, ConfigKeyPath::from_keys({last_value->key.get()}));
    }
    std::string name = std::to_string(n++) + ".toml";
    // tomllib refuses a byte-order mark, which TOML allows.
    std::string rendered = layer.data.to_string();
    if (rendered.starts_with("\xEF\xBB\xBF")) rendered.erase(0, 3);
    qv::testing::write_file(out / name, rendered);
    edited.emplace(name + " (" + line + ")", std::move(layer));
  }
  ASSERT_GT(n, 150u);
  auto parsed = testing::tomllib_load_dir(out.path());
  for (const auto& [label, layer] : edited) {
    std::string file = label.substr(0, label.find(' '));
    ASSERT_TRUE(parsed.contains(file));
    EXPECT_EQ(compare_table(layer.data.root(), parsed[file], "", CompareOptions{true}), "")
        << label << "\n"
        << layer.data.to_string() << "\n"
        << parsed[file].dump();
  }
}

// New values are written so that another reader gets them back exactly.
TEST(TomlEditTest, NewValuesReadBackWithTomllib) {
  Table inner;
  inner.insert(Key("k"), Value("v"));
  const std::vector<Value> values = {
      Value(""),
      Value("plain"),
      Value("quote \" and backslash \\"),
      Value("both ' and \" and \\"),
      Value(std::string("controls \x01\x7f\t\n\r\b\f", 16)),
      Value("unicode \xC3\xA9 \xF0\x9F\x98\x80"),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(0.1),
      Value(-0.0),
      Value(1e300),
      Value(5e-324),
      Value(3.0),
      Value(std::numeric_limits<double>::infinity()),
      Value(-std::numeric_limits<double>::infinity()),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(false),
      Value(*Datetime::parse("1979-05-27T07:32:00.123456-07:00")),
      Value(*Datetime::parse("1979-05-27 07:32:00")),
      Value(*Datetime::parse("1979-05-27")),
      Value(*Datetime::parse("07:32:00.5")),
      Value::array({}),
      Value::array({Value::array({1, 2}), Value("x")}),
      Value::inline_table(Table()),
      Value::inline_table(inner),
  };
  ConfigLayer layer = empty_config_layer(ConfigSource::User);
  for (std::size_t i = 0; i < values.size(); ++i) {
    set_config_value(layer, ConfigKeyPath::from_keys({"t", "v" + std::to_string(i)}), values[i]);
  }
  qv::testing::TempDir dir;
  qv::testing::write_file(dir / "values.toml", layer.data.to_string());
  auto parsed = testing::tomllib_load_dir(dir.path());
  EXPECT_EQ(compare_table(layer.data.root(), parsed["values.toml"], "", CompareOptions{true}), "")
      << layer.data.to_string();
}

}  // namespace
}  // namespace qv::toml
