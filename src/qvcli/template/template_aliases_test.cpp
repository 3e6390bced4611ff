// Template aliases: collected from configuration files with the warnings the user reads, and
// expanded into templates, with recursion and runaway expansion refused.
#include "qvcli/template/template_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/services/command_error.h"
#include "qvcli/config/config_alias_tables.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/ui.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using template_ast::ExpressionNode;

// Layers are shared as pointers to const, the form in which `collect_template_aliases` takes them.
StackedConfig::LayerHandle handle(ConfigLayer layer) {
  return std::make_shared<const ConfigLayer>(std::move(layer));
}

// The built-in layers, then the user files named by QV_CONFIG as the configuration start-up
// reads them.
std::vector<StackedConfig::LayerHandle> layers_with_user_files(
    const std::vector<std::filesystem::path>& files) {
  // Must stay in scope until `reload_user_config` has run, since the configuration environment is
  // read from the process environment.
  qv::testing::ScopedEnv env;
  std::string list;
  // Joins the paths with `:` and puts no separator before the first, so two files become
  // `config.toml:more.toml`, each with its directory. The order matters: a later file overrides an
  // earlier one.
  for (const auto& file : files) list += (list.empty() ? "" : ":") + file.string();
  env.set("QV_CONFIG", list);
  RawConfig raw;
  // The built-in layers go in before the user files are loaded, so that user entries come later
  // and win.
  extend_config_layers(raw.config, build_builtin_config_layers());
  reload_user_config(config_env_from_environment(), raw);
  // Copies the handles out because `raw` ends with this function; the shared pointers keep the
  // layers alive.
  return std::vector<StackedConfig::LayerHandle>(raw.config.layers().begin(),
                                                 raw.config.layers().end());
}

std::optional<std::string> symbol(const TemplateAliasDefinitions& aliases, std::string_view name) {
  auto found = aliases.find_symbol_alias(name);
  if (!found) return std::nullopt;
  return std::string(found->second);
}

// The parameter count is part of the lookup, since functions of one name can differ in it. An
// unknown name and a known name with another count both give `nullopt`.
std::optional<std::string> function(const TemplateAliasDefinitions& aliases, std::string_view name,
                                    std::size_t params) {
  const FunctionAliasLookup found = aliases.find_function_alias(name, params);
  if (const auto* match = std::get_if<FunctionAliasMatch>(&found)) {
    return std::string(match->definition);
  }
  return std::nullopt;
}

class TemplateAliasCollectionTest : public ::testing::Test {
 protected:
  // The warnings as they reach the error stream.
  std::string collect(const std::vector<StackedConfig::LayerHandle>& layers) {
    TestStreams streams;
    // The Ui gets a configuration of its own, built from defaults and built-in layers, so the
    // layers under test cannot change how their warnings are printed.
    StackedConfig config = stacked_config_with_defaults();
    extend_config_layers(config, build_builtin_config_layers());
    Ui ui = ui_from_config(config, streams.streams);
    // If the collection throws, the assignment does not happen and `aliases_` keeps its earlier
    // value.
    aliases_ = collect_template_aliases(ui, layers);
    return streams.err();
  }

  qv::testing::TempDir dir_;
  TemplateAliasDefinitions aliases_;
};

TEST_F(TemplateAliasCollectionTest, UserFilesOverrideBuiltinsAndBadEntriesOnlyWarn) {
  const auto user = dir_.path() / "config.toml";
  const auto more = dir_.path() / "more.toml";
  // Mixes valid entries with one case for each kind of warning: a reserved word as a name, a
  // repeated parameter, an integer, text left over after a name, and a nested table. Valid entries
  // stand before, between and after bad ones, which shows that a bad entry does not stop the rest.
  qv::testing::write_file(user,
                          "[template-aliases]\n"
                          "description_placeholder = '\"(none)\"'\n"
                          "'format_short_id(x)' = 'x.short(4)'\n"
                          "'format_short_id(a, b)' = 'a ++ b'\n"
                          "true = 'x'\n"
                          "'f(x, y, x)' = 'x'\n"
                          "count = 5\n"
                          "'name x' = 'y'\n"
                          "later = 'first'\n"
                          "[template-aliases.nested]\n"
                          "x = 1\n");
  // The same table written inline. Layers are merged entry by entry, so this replaces only `later`
  // and leaves the other definitions of the first file in place.
  qv::testing::write_file(more, "template-aliases = { later = 'second' }\n");
  const std::string warnings = collect(layers_with_user_files({user, more}));

  // Compares the whole text, so the warnings must appear in the order of the entries in the file,
  // and the built-in layers must add none. Positions refer to the declaration, not to the file: in
  // `name x` the leftover text starts at column 6.
  EXPECT_EQ(warnings,
            "Warning: Failed to load `template-aliases.true`:  --> 1:1\n"
            "  |\n"
            "1 | true\n"
            "  | ^--^\n"
            "  |\n"
            "  = Expected identifier\n"
            "Warning: Failed to load `template-aliases.f(x, y, x)`:  --> 1:3\n"
            "  |\n"
            "1 | f(x, y, x)\n"
            "  |   ^-----^\n"
            "  |\n"
            "  = Redefinition of function parameter\n"
            "Warning: Failed to load `template-aliases.count`: Expected a string, but is "
            "integer\n"
            "Warning: Failed to load `template-aliases.name x`:  --> 1:6\n"
            "  |\n"
            "1 | name x\n"
            "  |      ^---\n"
            "  |\n"
            "  = expected <EOI>\n"
            "Warning: Failed to load `template-aliases.nested`: Expected a string, but is "
            "table\n");
  EXPECT_EQ(symbol(aliases_, "description_placeholder"), "\"(none)\"");
  // The built-in parameter is called `id` and the user's `x`; the override still applies because
  // only the name and the parameter count have to match.
  EXPECT_EQ(function(aliases_, "format_short_id", 1), "x.short(4)");
  EXPECT_EQ(function(aliases_, "format_short_id", 2), "a ++ b");
  EXPECT_EQ(symbol(aliases_, "later"), "second");
  EXPECT_EQ(symbol(aliases_, "empty_commit_marker"), "label(\"empty\", \"(empty)\")");
  EXPECT_FALSE(symbol(aliases_, "true"));
  EXPECT_FALSE(function(aliases_, "f", 3));
  EXPECT_FALSE(symbol(aliases_, "count"));
  EXPECT_FALSE(symbol(aliases_, "nested"));
}

TEST_F(TemplateAliasCollectionTest, NoTablesGiveAnEmptyTableQuietly) {
  const auto user = dir_.path() / "config.toml";
  qv::testing::write_file(user, "[ui]\ncolor = 'never'\n");
  // Loads this file as the only layer, without the built-in ones, which is why even
  // `description_placeholder` is expected to be missing.
  ConfigLayer layer = load_config_layer_from_file(ConfigSource::User, user);
  EXPECT_EQ(collect({handle(std::move(layer))}), "");
  EXPECT_FALSE(symbol(aliases_, "description_placeholder"));
  EXPECT_TRUE(aliases_.function_alias_names().empty());
}

TEST_F(TemplateAliasCollectionTest, ATableOfAnotherKindFailsTheCollection) {
  const auto user = dir_.path() / "config.toml";
  qv::testing::write_file(user, "template-aliases = 'x'\n");
  try {
    collect(layers_with_user_files({user}));
    FAIL() << "a string is no alias table";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::Config);
    // The outer message names the setting and its cause gives the type mismatch; the hint checked
    // below leads the user to the file at fault.
    EXPECT_EQ(error_chain(e),
              (std::vector<std::string>{"Invalid type or value for template-aliases",
                                        "Expected a table, but is string"}));
    ASSERT_EQ(e.hints().size(), 1u);
    EXPECT_EQ(std::get<std::string>(e.hints()[0]), "Check the config file: " + user.string());
  }
}

// Every built-in alias and template parses, and every template expands with the built-in aliases.
TEST_F(TemplateAliasCollectionTest, BuiltinTemplatesExpand) {
  std::vector<StackedConfig::LayerHandle> layers;
  for (ConfigLayer& layer : build_builtin_config_layers())
    layers.push_back(handle(std::move(layer)));
  EXPECT_EQ(collect(layers), "");
  // The position of the layer that holds `templates` among the built-in layers. Reordering or
  // inserting layers before it means changing this index; the null check below stops the test if
  // the layer has no such table.
  const ConfigLayer& templates = *layers.at(5);
  const toml::Table* table = layer_alias_table(templates, "templates");
  ASSERT_NE(table, nullptr);
  std::size_t count = 0;
  for (const toml::Entry& entry : table->entries()) {
    const std::string text = entry.item.as_value()->as_string();
    // Caught inside the loop, so one broken template is reported under its key and the others are
    // still checked. Alias definitions are parsed on use, so a definition is exercised here only
    // when some template reaches it.
    try {
      expand_template_aliases(parse_template_program(text), aliases_);
    } catch (const TemplateParseError& e) {
      ADD_FAILURE() << entry.key.get() << ": " << e.what();
    }
    ++count;
  }
  // Guards against a loop that silently visits too few entries. Adding or removing a built-in
  // template means updating this number.
  EXPECT_EQ(count, 21u);
}

TemplateAliasDefinitions table_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  TemplateAliasDefinitions table;
  for (const auto& [declaration, definition] : entries) {
    define_template_alias(table, declaration, definition);
  }
  return table;
}

// Gives either the expanded tree or the error as one string, so a single table of cases can cover
// both outcomes.
std::string expanded(const TemplateAliasDefinitions& table, std::string_view text) {
  try {
    return debug_string(expand_template_aliases(parse_template_program(text), table));
  } catch (const TemplateParseError& e) {
    // The chain of kinds, outermost first.
    std::string out;
    // Follows the causes until there is none left or one is not a `TemplateParseError`. For the
    // text `a`, where `a` and `b` refer to each other, this joins three kinds: in alias `a`, in
    // alias `b`, and `a` expanded recursively.
    for (const std::exception* cur = &e; cur != nullptr; cur = cause_of(*cur)) {
      const auto* t = dynamic_cast<const TemplateParseError*>(cur);
      if (t == nullptr) break;
      out += (out.empty() ? "" : " / ") + t->kind().to_string();
    }
    return out;
  }
}

TEST(TemplateAliasExpansionTest, Expansion) {
  // The names overlap on purpose. `a` is both a recursive symbol alias and the parameter of
  // `twice`, so expanding `twice` without an error shows that a parameter takes precedence over an
  // alias of the same name. `m(x)` exists so that `f.m(f)` can show a method being left alone.
  // `bad` is accepted here although its definition does not parse, because only the declaration is
  // checked at this point.
  const TemplateAliasDefinitions table = table_of({
      {"sym", "x.f() ++ \"!\""},
      {"twice(a)", "a ++ a"},
      {"f", "'symbol f'"},
      {"f()", "'function f'"},
      {"m(x)", "x"},
      {"a", "b"},
      {"b", "a"},
      {"loop(x)", "loop(x)"},
      {"bad", "(("},
      {"argcheck", "twice(1, 2)"},
  });
  // For the last two cases the same mistake is made directly and through an alias: `twice()`
  // reports only the function, while `argcheck` puts the alias that contains the call in front of
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {"sym", R"t(AliasExpanded("sym", Concat(MethodCall(Identifier("x"), f()), String("!"))))t"},
      {"twice(sym.g())",
       R"t(AliasExpanded("twice(a)", Concat(AliasExpanded("a", MethodCall(AliasExpanded("sym", Concat(MethodCall(Identifier("x"), f()), String("!"))), g())), AliasExpanded("a", MethodCall(AliasExpanded("sym", Concat(MethodCall(Identifier("x"), f()), String("!"))), g())))))t"},
      // Symbol and function aliases of one name are separate.
      {"f ++ f()",
       R"t(Concat(AliasExpanded("f", String("symbol f")), AliasExpanded("f()", String("function f"))))t"},
      // A method is never an alias; its object and arguments are expanded.
      {"f.m(f)",
       R"t(MethodCall(AliasExpanded("f", String("symbol f")), m(AliasExpanded("f", String("symbol f")))))t"},
      // Lambda parameters do not hide symbol aliases.
      {"|f| f", R"t(Lambda(|f| AliasExpanded("f", String("symbol f"))))t"},
      {"glob:f", R"t(Pattern("glob", AliasExpanded("f", String("symbol f"))))t"},
      {"-f + !f == f",
       R"t(Binary(Eq, Binary(Add, Unary(Negate, AliasExpanded("f", String("symbol f"))), Unary(LogicalNot, AliasExpanded("f", String("symbol f")))), AliasExpanded("f", String("symbol f"))))t"},
      {"a", "In alias `a` / In alias `b` / Alias `a` expanded recursively"},
      {"loop(1)", "In alias `loop(x)` / Alias `loop(x)` expanded recursively"},
      {"bad", "In alias `bad` / Syntax error"},
      {"twice(x = 1)", "Function `twice`: Unexpected keyword arguments"},
      {"twice()", "Function `twice`: Expected 1 arguments"},
      {"argcheck", "In alias `argcheck` / Function `twice`: Expected 1 arguments"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(expanded(table, text), tree) << text;
}

// Aliases that use others twice each double the tree at each level; the expansion stops at a
// bound instead of growing without one.
TEST(TemplateAliasExpansionTest, RunawayExpansionIsRefused) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Each of the 30 levels uses the next one twice, so `b0` would expand to 2^30 copies of `x`,
  // over a billion. No alias refers back to itself, so the recursion check does not apply and only
  // the node limit can stop this.
  for (int i = 0; i < 30; ++i) {
    const std::string next = "b" + std::to_string(i + 1);
    entries.emplace_back("b" + std::to_string(i), next + " ++ " + next);
  }
  entries.emplace_back("b30", "x");
  const TemplateAliasDefinitions table = table_of(entries);
  try {
    expand_template_aliases(parse_template_program("b0"), table);
    FAIL() << "expanded";
  } catch (const TemplateParseError& e) {
    const TemplateParseError* inner = &e;
    // Each alias level wraps the error of the one inside it, so the limit message is at the
    // innermost end. The cast gives null when there is no further source or it has another type,
    // and that ends the loop.
    while (const auto* next = dynamic_cast<const TemplateParseError*>(inner->source())) {
      inner = next;
    }
    EXPECT_EQ(inner->kind().to_string(), "Alias expansion makes more than 100000 expression nodes");
  }
}

}  // namespace
}  // namespace qv::cli
