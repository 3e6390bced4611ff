/*
 * Turns schema text, query output and loaded settings into completion candidates, keeping no state
 * between calls. Schema lookups parse the text, follow pointers inside that parsed document and
 * return copied strings, so nothing refers to the JSON after the call. Key names travel as raw
 * components and become TOML text in one helper, which gives offered keys and NAME=VALUE
 * candidates the same spelling. Unusable typed text or a failed query ends in an empty list; a
 * malformed schema trips an assertion instead.
 */
#include "qvcli/completion/config_completers.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "qv/config/config_edit.h"
#include "qv/config/toml_parser.h"
#include "qv/core/error.h"
#include "qv/core/utf8.h"
#include "qvcli/completion/completion_output.h"
#include "qvcli/completion/query_texts.h"
#include "qvcli/config/config_records.h"

namespace qv::cli {

namespace {

using Json = nlohmann::json;
using Candidates = std::vector<CompletionCandidate>;

// The schema is part of the program: a document that does not parse is a build fault. nlohmann's
// default objects keep their members sorted by name, which is the byte order the walk needs.
Json parse_schema(std::string_view schema) {
  // The false argument turns parse exceptions off. A syntax error then yields a discarded value,
  // for which is_object() is false, so the assertion below catches it.
  Json root = Json::parse(schema, nullptr, false);
  // contains() has to come before operator[], because indexing a non-const object with an absent
  // name would insert a null member.
  QV_ASSERT(root.is_object() && root.contains("properties") && root["properties"].is_object(),
            "the configuration schema must be an object with a \"properties\" object");
  return root;
}

// A name as TOML dotted-key text, each component bare when it can be.
std::string dotted_name_text(const std::vector<std::string>& components) {
  // Components come in unquoted. {"t", "g", "s"} becomes t.g.s, while the single component a b
  // becomes "a b" with its quotes.
  std::vector<toml::Key> keys;
  keys.reserve(components.size());
  for (const std::string& component : components) keys.emplace_back(component);
  return ConfigKeyPath(std::move(keys)).to_string();
}

// Gives null both for an absent name and for a value that is not an object, so lookups can be
// chained without a type check between them. The pointer leads into `object`, which must outlive
// it.
const Json* member(const Json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A "type" given as a list does not count, even when the list contains "object". An entry such as
// ui.editor is therefore a leaf, and the "properties" it carries are neither walked nor looked up.
bool is_table(const Json& entry) {
  const Json* type = member(entry, "type");
  return type && type->is_string() && type->get<std::string>() == "object";
}

// `prefix` is one stack shared by the whole recursion: each entry pushes its name and pops it
// again, so the vector is unchanged on return. References are not followed here; an entry holding
// only a "$ref" has no "type" of its own and is listed as a leaf, with the description written
// beside the reference.
void collect_schema_keys(std::vector<std::string>& prefix, const Json& properties,
                         Candidates& candidates, bool only_leaves, std::string_view suffix) {
  for (const auto& [key, entry] : properties.items()) {
    // find() on a value that is not an object just returns end(), so without this check an entry
    // such as 5 would be offered as a leaf without help.
    QV_ASSERT(entry.is_object(), "a configuration schema entry must be an object");
    prefix.push_back(key);
    std::string help;
    if (auto description = entry.find("description"); description != entry.end()) {
      QV_ASSERT(description->is_string(), "a schema description must be a string");
      help = description->get<std::string>();
    }
    if (is_table(entry)) {
      // Leaving out the table's own name does not stop the descent, so its leaves are still
      // collected. Moving `help` is fine because just one of the two branches uses it.
      if (!only_leaves) candidates.push_back({dotted_name_text(prefix), std::move(help), 0});
      // A table without "properties" is valid. It adds its own name at most, and nothing at all
      // when only leaves are wanted.
      if (auto sub = entry.find("properties"); sub != entry.end()) {
        QV_ASSERT(sub->is_object(), "a schema \"properties\" member must be an object");
        collect_schema_keys(prefix, *sub, candidates, only_leaves, suffix);
      }
    } else {
      // The suffix goes after the quoting, so the key a b with the suffix "=" reads "a b"= and not
      // "a b=".
      candidates.push_back({dotted_name_text(prefix) + std::string(suffix), std::move(help), 0});
    }
    prefix.pop_back();
  }
}

// The entry a "$ref" of the form "#/a/b" names, looked up from the document's root.
const Json* resolve_ref(const Json& root, const Json& ref) {
  if (!ref.is_string()) return nullptr;
  // The view points into the string held by the document. A copy made with get<std::string>()
  // would be destroyed at the end of this statement and leave the view dangling.
  std::string_view text = ref.get_ref<const std::string&>();
  // A bare "#", which refers to the whole document, fails this test and counts as unresolved.
  if (!text.starts_with("#/")) return nullptr;
  text.remove_prefix(2);
  const Json* current = &root;
  for (;;) {
    // For "#/definitions/choice" the first pass looks up definitions and cuts the text to choice.
    // The second finds no slash, so substr takes all that is left and the loop returns that entry,
    // or null if it is absent.
    std::size_t slash = text.find('/');
    current = member(*current, std::string(text.substr(0, slash)));
    if (!current || slash == std::string_view::npos) return current;
    text.remove_prefix(slash + 1);
  }
}

// Compares the whole argument, so a longer word that merely starts with one of these flags is not
// counted.
bool is_level_flag(std::string_view arg) {
  return arg == "--user" || arg == "--repo" || arg == "--workspace";
}

// The fixed names, then every configured tool whose `args` list (of its definition) is not empty.
Candidates complete_tools(const CompletionEnv& env, std::vector<std::string> fixed,
                          std::vector<std::string> ExternalMergeTool::*args) {
  Candidates out;
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  // Without a prepared query even the fixed names are withheld.
  if (!query) return out;
  const StackedConfig& config = query->settings.config();
  for (std::string& name : fixed) out.push_back({std::move(name), {}, 0});
  for (std::string_view key : config_table_keys(config, "merge-tools")) {
    std::optional<ExternalMergeTool> tool;
    // One tool whose definition cannot be read is skipped, so it does not cost the user the rest
    // of the list.
    try {
      tool = get_external_tool_config(config, std::string(key));
    } catch (const std::exception&) {
      continue;
    }
    // The member pointer selects which argument list decides, so one loop serves editing, merging
    // and diffing. A tool with edit-args = [] is left out of the diff editors but can still appear
    // among the merge tools.
    if (tool && !((*tool).*args).empty()) out.push_back({std::string(key), {}, 0});
  }
  return out;
}

}  // namespace

// Each candidate owns its strings, so the parsed document can go away on return. The prefix starts
// empty, which makes the names relative to the root.
Candidates config_schema_keys(bool only_leaves, std::string_view suffix, std::string_view schema) {
  Json root = parse_schema(schema);
  Candidates candidates;
  std::vector<std::string> prefix;
  collect_schema_keys(prefix, root["properties"], candidates, only_leaves, suffix);
  return candidates;
}

std::optional<std::vector<std::string>> config_schema_values(const ConfigKeyPath& name,
                                                             std::string_view schema) {
  Json root = parse_schema(schema);
  // The walk starts at the root itself, so the root needs "type": "object" as well. parse_schema
  // does not check that, and without it each dotted name would come back as unknown.
  const Json* entry = &root;
  for (const toml::Key& key : name.keys()) {
    // Tested before each step down, so k.x is unknown when k is a leaf.
    if (!is_table(*entry)) return std::nullopt;
    const Json* properties = member(*entry, "properties");
    entry = properties ? member(*properties, key.get()) : nullptr;
    if (!entry) return std::nullopt;
  }
  // Only the entry the name ends at is resolved, and only once: a reference met on the way down is
  // not a table and stops the walk above. The target replaces the entry, so an "enum" or "type"
  // written beside the "$ref" plays no part.
  if (const Json* ref = member(*entry, "$ref")) {
    entry = resolve_ref(root, *ref);
    if (!entry) return std::nullopt;
  }
  // Looked at before "type", so a string with an enumeration gives its values instead of an empty
  // list. The schema's order is kept and elements that are not strings are dropped: ["x", "y", 3]
  // gives x and y.
  if (const Json* values = member(*entry, "enum")) {
    if (!values->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& value : *values) {
      if (value.is_string()) out.push_back(value.get<std::string>());
    }
    return out;
  }
  const Json* type = member(*entry, "type");
  // A list of types gives no answer even when "boolean" is among them, because no single set of
  // values describes it.
  if (!type || !type->is_string()) return std::nullopt;
  if (type->get<std::string>() == "boolean") return std::vector<std::string>{"false", "true"};
  // An empty list means the name is known but its values are open, as for a plain string or
  // integer; std::nullopt means there was nothing to look up.
  return std::vector<std::string>{};
}

// Works on its own copy and keeps the order of what remains. An empty `typed` keeps everything.
Candidates filter_candidates_by_prefix(Candidates candidates, std::string_view typed) {
  std::erase_if(candidates, [&](const CompletionCandidate& candidate) {
    return !std::string_view(candidate.value).starts_with(typed);
  });
  return candidates;
}

std::vector<std::string> builtin_diff_format_names() {
  std::vector<std::string> names;
  // The leading colon sets these names apart from external tool names, which share one list with
  // them in complete_diff_formatters.
  for (std::string_view format : {"summary", "stat", "types", "name-only", "git", "color-words"}) {
    names.push_back(":" + std::string(format));
  }
  return names;
}

// Tables are included, so a name such as merge-tools can be offered although the schema lists no
// keys below it.
Candidates complete_config_keys() { return config_schema_keys(false, ""); }

Candidates complete_leaf_config_keys() { return config_schema_keys(true, ""); }

// Has two phases split by the first "=". Before it the raw typed bytes are compared with the
// normal form of each key; after it the typed name is parsed, so other spellings of the same key
// work too.
Candidates complete_config_key_value(std::string_view typed, std::string_view schema) {
  // Applies to both phases, so bytes that are not valid UTF-8 reach neither the prefix filter nor
  // the key parser.
  if (!is_valid_utf8(typed)) return {};
  // Later "=" signs belong to the value.
  std::size_t eq = typed.find('=');
  if (eq == std::string_view::npos) {
    return filter_candidates_by_prefix(config_schema_keys(true, "=", schema), typed);
  }
  std::vector<toml::Key> typed_keys;
  try {
    // Quotes and outer blanks disappear here: 'k' and k with a space on either side both give the
    // single component k.
    typed_keys = toml::parse_dotted_key(typed.substr(0, eq));
  } catch (const toml::ParseError&) {
    return {};
  }
  std::vector<std::string> components;
  // The plain names must be copied before typed_keys is moved into the ConfigKeyPath below; they
  // are needed afterwards to write the name.
  for (const toml::Key& key : typed_keys) components.push_back(key.get());
  std::string value_text(typed.substr(eq + 1));
  Candidates out;
  std::optional<std::vector<std::string>> values =
      config_schema_values(ConfigKeyPath(std::move(typed_keys)), schema);
  // An unknown name ends here, while a known one with open values passes and simply adds nothing
  // in the loop.
  if (!values) return out;
  std::string name = dotted_name_text(components);
  for (const std::string& value : *values) {
    // Values are compared and offered as the bare schema text, so ui.color=a leaves always and
    // auto.
    if (value.starts_with(value_text)) out.push_back({name + "=" + value, {}, 0});
  }
  return out;
}

Candidates complete_config_names(const CompletionEnv& env) {
  Candidates out;
  std::vector<std::string> levels;
  // Counts occurrences, not distinct levels: --user typed twice gives two entries and therefore no
  // candidates.
  for (const std::string& arg : env.process_args) {
    if (is_level_flag(arg)) levels.push_back(arg);
  }
  if (levels.size() > 1) return out;
  std::vector<std::string> args = {"config", "list"};
  // Asking for overridden entries matters once a level is chosen: a name set there can be hidden
  // by another level and would otherwise be missing from the list.
  if (levels.size() == 1) args.insert(args.end(), {"--include-overridden", levels.front()});
  args.insert(args.end(), {"--template", std::string(kConfigListTemplate)});
  std::optional<std::string> output = run_completion_query(env, args);
  if (!output) return out;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    // A usable line is NAME, SOURCE and VALUE parted by exactly two tabs. For ui.color, user and
    // "never" the tabs are at 8 and 13, so the source is the 4 bytes from 9 and the value starts
    // at 14. A line with fewer or more tabs is skipped, including one whose value contains a tab.
    std::size_t first = line->find('\t');
    if (first == std::string_view::npos) continue;
    std::size_t second = line->find('\t', first + 1);
    if (second == std::string_view::npos ||
        line->find('\t', second + 1) != std::string_view::npos) {
      continue;
    }
    std::string_view source = line->substr(first + 1, second - first - 1);
    // Drops entries from other sources, such as default or command-arg. The check does not compare
    // the source with a typed level flag; that choice is left to the query's arguments.
    if (source != "user" && source != "repo" && source != "workspace") continue;
    out.push_back({std::string(line->substr(0, first)),
                   std::string(source) + ": " + std::string(line->substr(second + 1)), 0});
  }
  return out;
}

// Fixed names come ahead of the configured tools, here and in the two completers below.
Candidates complete_diff_editors(const CompletionEnv& env) {
  return complete_tools(env, {":builtin"}, &ExternalMergeTool::edit_args);
}

Candidates complete_merge_tools(const CompletionEnv& env) {
  return complete_tools(env, {":builtin", ":ours", ":theirs"}, &ExternalMergeTool::merge_args);
}

Candidates complete_diff_formatters(const CompletionEnv& env) {
  return complete_tools(env, builtin_diff_format_names(), &ExternalMergeTool::diff_args);
}

// These overloads take the environment from the running process. The logic is in the ones that
// accept a CompletionEnv, which can be called with a prepared environment.
Candidates complete_config_names() { return complete_config_names(CompletionEnv::from_process()); }
Candidates complete_diff_editors() { return complete_diff_editors(CompletionEnv::from_process()); }
Candidates complete_merge_tools() { return complete_merge_tools(CompletionEnv::from_process()); }
Candidates complete_diff_formatters() {
  return complete_diff_formatters(CompletionEnv::from_process());
}

}  // namespace qv::cli
