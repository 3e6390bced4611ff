// The built-in layers: each text checked with python3's tomllib (what it holds and how much of
// it), and the settings the rest of the program relies on read through the layered configuration.
#include "qvcli/config/builtin_config.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <sstream>

#include "qv/config/config_edit.h"
#include "qv/config/stacked_config.h"
#include "qvcli/config/config_records.h"
#include "qvcli/config/env_config_layers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

// What tomllib reads from each text (given in one run, NUL after each): for every text, the size
// (or the value) found at each path, one line per path, then the names of its template aliases.
std::vector<std::string> tomllib_summaries(std::span<const std::string_view> texts) {
  // The final split piece is dropped because the NUL after the last text leaves an empty one. A
  // table or list is shown by its size, a missing path as "-", and any other value by its Python
  // repr, which is why a string appears with its quotes, as in 'code'. tomllib needs Python 3.11
  // or newer.
  const std::string script = R"py(
import sys, tomllib
paths = ["colors", "hints", "merge-tools", "aliases", "revset-aliases", "templates",
         "template-aliases", "ui/editor", "ui/streampager", "merge-tools/vscode/program"]
for text in sys.stdin.read().split("\0")[:-1]:
    d = tomllib.loads(text)
    for path in paths:
        v = d
        for k in path.split("/"):
            v = v.get(k) if isinstance(v, dict) else None
        shown = "-" if v is None else str(len(v)) if isinstance(v, (dict, list)) else repr(v)
        print(path, shown)
    print(" ".join(d.get("template-aliases", {})))
    print("\0", end="")
)py";
  std::string input;
  for (const std::string_view text : texts) {
    // NUL works as a separator because a TOML document may not contain one.
    input += text;
    input += '\0';
  }
  const std::string out = qv::testing::run_ok(".", {"python3", "-c", script}, input);
  std::vector<std::string> summaries;
  // The script ends each summary with a NUL, so the loop takes the text before each one and stops
  // when no more follow. The newline after the alias names stays part of the summary, which is why
  // counts() ends with one too.
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
       start = end + 1) {
    summaries.push_back(out.substr(start, end - start));
  }
  return summaries;
}

// The counts of each layer, as `tomllib_summaries` prints them.
std::string counts(const std::map<std::string, std::string>& found, const std::string& names = "") {
  std::string out;
  // These paths must match the script's `paths` in content and order, since the two outputs are
  // compared as whole strings.
  for (const char* path :
       {"colors", "hints", "merge-tools", "aliases", "revset-aliases", "templates",
        "template-aliases", "ui/editor", "ui/streampager", "merge-tools/vscode/program"}) {
    // A path not given by the caller is expected to be missing from the text. counts({{"hints",
    // "1"}}) thus also demands "-" for the other nine paths, so a table that strays into the wrong
    // text fails the test.
    auto it = found.find(path);
    out += std::string(path) + " " + (it == found.end() ? "-" : it->second) + "\n";
  }
  // The names line is written even when empty, because the script prints a blank line for a text
  // without template aliases.
  return out + names + "\n";
}

TEST(BuiltinConfigTest, EachLayerHoldsWhatItShould) {
  // In the order they stand in the text, as tomllib keeps keys in document order; moving an alias
  // there means moving it here. Some names contain a space after a comma, so counting the words
  // does not give the 67 expected below.
  const std::string template_aliases =
      "format_config_item(x) builtin_config_list builtin_config_list_detailed "
      "builtin_draft_commit_description builtin_evolog_compact builtin_log_oneline "
      "builtin_log_oneline(commit) builtin_log_compact builtin_log_compact(commit) "
      "builtin_log_redacted builtin_log_redacted(commit) builtin_log_compact_full_description "
      "builtin_log_compact_full_description(commit) builtin_log_comfortable builtin_log_detailed "
      "builtin_log_detailed(commit) builtin_op_log_compact builtin_op_log_compact(op) "
      "builtin_op_log_comfortable builtin_op_log_oneline builtin_op_log_oneline(op) "
      "builtin_op_log_redacted builtin_op_log_redacted(op) default_commit_description "
      "empty_commit_marker description_placeholder email_placeholder name_placeholder "
      "commit_summary_separator commit_timestamp(commit) format_short_id(id) "
      "format_short_change_id(id) format_short_commit_id(id) format_short_operation_id(id) "
      "format_path(path) format_short_signature(signature) "
      "format_short_signature_oneline(signature) format_detailed_signature(signature) "
      "format_time_range(time_range) format_timestamp(timestamp) "
      "format_commit_summary_with_refs(commit, refs) format_root_commit(root) "
      "format_commit_ref(ref, type) format_ref_targets(ref) "
      "format_tracked_remote_ref_distances(ref) format_operation(op) "
      "format_operation_redacted(op) format_snapshot_operation(op) "
      "format_snapshot_operation_redacted(op) format_root_operation(root) "
      "format_operation_oneline(op) format_snapshot_operation_oneline(op) "
      "format_short_change_id_with_change_offset(commit) format_change_offset(commit) "
      "format_commit_labels(commit) format_short_commit_header(commit) "
      "format_short_commit_header_redacted(commit) "
      "format_detailed_cryptographic_signature(signature) "
      "format_short_cryptographic_signature(signature) format_user_redacted(user) "
      "builtin_log_node builtin_log_node_ascii builtin_op_log_node builtin_op_log_node_ascii "
      "git_format_patch_email_headers format_signed_off_by_trailer(commit) "
      "format_gerrit_change_id_trailer(commit)";
  // One entry for each text, in layer order. The general text gives a size for `ui/streampager`
  // but "-" for `ui/editor`, which only the platform text sets.
  const std::vector<std::string> expected = {
      counts({{"colors", "106"}}),
      counts({{"hints", "1"}}),
      counts({{"merge-tools", "11"}, {"merge-tools/vscode/program", "'code'"}}),
      counts({{"aliases", "4"}, {"ui/streampager", "3"}}),
      counts({{"revset-aliases", "7"}}),
      counts({{"templates", "21"}, {"template-aliases", "67"}}, template_aliases),
      counts({{"ui/editor", "'vi'"}}),
  };
  EXPECT_EQ(tomllib_summaries(builtin_config_texts()), expected);
}

TEST(BuiltinConfigTest, SharedLayersAreParsedOnceAndTheOutputOnesAreThoseSettingUiOrColors) {
  const std::vector<std::shared_ptr<const ConfigLayer>> shared = builtin_config_layer_handles();
  ASSERT_EQ(shared.size(), builtin_config_texts().size());
  // Comparing vectors of shared_ptr compares the pointers, so this passes only if the second call
  // returned the very same layer objects.
  EXPECT_EQ(builtin_config_layer_handles(), shared);
  const std::vector<ConfigLayer> fresh = build_builtin_config_layers();
  for (std::size_t i = 0; i < shared.size(); ++i) {
    EXPECT_EQ(shared[i]->source, ConfigSource::Default);
    // A cached layer must hold the same data as one parsed separately, which would reveal a layer
    // stored under the wrong index.
    EXPECT_EQ(shared[i]->data.to_string(), fresh[i].data.to_string()) << i;
  }

  // tomllib's reading of which texts set keys of the tables `ui` and `colors`.
  std::string input;
  for (const std::string_view text : builtin_config_texts()) {
    input += text;
    input += '\0';
  }
  // Prints the indexes of the texts whose top-level keys include `ui` or `colors`, here "0 3 6".
  // Working them out from the texts catches a `ui` table added to a text that kOutputLayerIndexes
  // does not list.
  const std::string out = qv::testing::run_ok(".", {"python3", "-c", R"py(
import sys, tomllib
texts = sys.stdin.read().split("\0")[:-1]
print(" ".join(str(i) for i, t in enumerate(texts) if {"ui", "colors"} & tomllib.loads(t).keys()))
)py"},
                                              input);
  std::vector<std::shared_ptr<const ConfigLayer>> expected;
  std::istringstream indexes(out);
  // The loop ends when no further number can be read; at() throws should the script print an index
  // beyond the layers.
  for (std::size_t i; indexes >> i;) expected.push_back(shared.at(i));
  // Without this check, a script that printed nothing would leave an empty list to compare
  // against.
  EXPECT_FALSE(expected.empty());
  // Compares pointers again, so the output handles must come from the same cache and not from a
  // second parse.
  EXPECT_EQ(builtin_output_config_layer_handles(), expected);
}

// Stacks the library's defaults, then the built-in layers, then the user's text, from lowest to
// highest. With no argument the user layer comes from an empty string, which is a valid TOML
// document.
StackedConfig builtin_stack(const std::string& user = "") {
  StackedConfig stack = stacked_config_with_defaults();
  extend_config_layers(stack, build_builtin_config_layers());
  add_config_layer(stack, parse_config_layer(ConfigSource::User, user));
  return stack;
}

TEST(BuiltinConfigTest, LayeredSettings) {
  const std::vector<ConfigLayer> layers = build_builtin_config_layers();
  ASSERT_EQ(layers.size(), 7u);
  for (const ConfigLayer& layer : layers) {
    EXPECT_EQ(layer.source, ConfigSource::Default);
    // The layers come from constants, so there is no file path to report.
    EXPECT_EQ(layer.path, std::nullopt);
  }
  const StackedConfig stack = builtin_stack();
  // The pager is written as a table with `command` and `env`, so it reads as a structured command,
  // while the editor below is a plain string and reads as a simple one.
  EXPECT_EQ(config_get_command(stack, "ui.pager"),
            CommandNameAndArgs(StructuredCommand{{{"LESSCHARSET", "utf-8"}}, {"less", "-FRX"}}));
  EXPECT_EQ(config_get_command(stack, "ui.editor"), CommandNameAndArgs("vi"));
  EXPECT_EQ(config_get_string(stack, "merge-tools.vscode.program"), "code");
  // The three streampager keys in the general text spell out the same values that a
  // default-constructed StreampagerConfig has.
  EXPECT_EQ(config_get_streampager(stack, "ui.streampager"), StreampagerConfig{});
  EXPECT_EQ(config_get_color_choice(stack, "ui.color"), ColorChoice::Auto);
  EXPECT_EQ(config_get_pagination(stack, "ui.paginate"), PaginationChoice::Auto);
  EXPECT_EQ(config_get_graph_style(stack, "ui.graph.style"), GraphStyle::Curved);
  EXPECT_FALSE(config_get_bool(stack, "ui.quiet"));
  EXPECT_TRUE(config_get_bool(stack, "ui.progress-indicator"));
  // TOML drops the newline directly after an opening ''', so the value starts with "latest(" at
  // position 0.
  EXPECT_EQ(config_get_string(stack, "revset-aliases.'trunk()'").find("latest("), 0u);
  // The library's own defaults stay underneath.
  EXPECT_EQ(config_get_string(stack, "git.executable-path"), "git");
  EXPECT_TRUE(config_get_bool(stack, "git.colocate"));

  // Every external tool reads as a tool.
  for (const std::string_view tool : config_table_keys(stack, "merge-tools")) {
    // Covers each name under `merge-tools`, including tools whose tables give no `program`.
    EXPECT_NO_THROW(get_external_tool_config(stack, std::string(tool))) << tool;
  }
  const ExternalMergeTool vscode = *get_external_tool_config(stack, "vscode");
  EXPECT_EQ(vscode.diff_invocation_mode, DiffToolMode::FileByFile);
  EXPECT_EQ(vscode.conflict_marker_style, ConflictMarkerStyle::Git);
  // The kdiff3 table sets no `program`, so the tool's own name is used as the program.
  EXPECT_EQ(get_external_tool_config(stack, "kdiff3")->program, "kdiff3");

  // Every colour rule reads as a style; a user rule replaces only its own label.
  const StackedConfig user_colors = builtin_stack("colors.'error heading' = 'blue'");
  std::size_t rules = 0;
  for (const std::string_view label : config_table_keys(user_colors, "colors")) {
    EXPECT_NO_THROW(
        config_get_style(user_colors, ConfigKeyPath::from_keys({"colors", std::string(label)})))
        << label;
    ++rules;
  }
  // Still 106, because the user's rule has the same key as a built-in one and does not add a
  // label.
  EXPECT_EQ(rules, 106u);
  // The user's plain string replaces the built-in table { fg = "red", bold = true } as a whole, so
  // only the colour blue (4) is left and bold is gone.
  EXPECT_EQ(config_get_style(user_colors, ConfigKeyPath::from_keys({"colors", "error heading"})),
            Style{.fg = NamedColor{4}});
  // A rule the user did not touch keeps both its colour, yellow (3), and bold.
  EXPECT_EQ(config_get_style(user_colors, ConfigKeyPath::from_keys({"colors", "warning heading"})),
            (Style{.fg = NamedColor{3}, .bold = true}));
}

TEST(BuiltinConfigTest, EnvironmentEditorBeatsThePlatformDefault) {
  qv::testing::ScopedEnv env;
  // Removed so that a value from the shell running the tests cannot decide the result, which must
  // come from VISUAL.
  env.unset("EDITOR");
  env.set("VISUAL", "nano");
  StackedConfig stack = builtin_stack();
  // Added after the built-in layers, so its `ui.editor` takes the place of the platform text's
  // "vi".
  add_config_layer(stack, env_base_config_layer());
  EXPECT_EQ(config_get_command(stack, "ui.editor"), CommandNameAndArgs("nano"));
}

}  // namespace
}  // namespace qv::cli
