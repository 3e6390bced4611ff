/*
 * Flattens a stack for one context: layers whose condition does not hold are dropped, and the
 * scope tables inside a layer become layers of their own. resolve_config_scopes works through a
 * queue of layer handles. A layer with neither reserved key passes through shared; any other is
 * copied, stripped of "--when" and tested, and its "--scope" tables go to the front of the queue,
 * so nested scopes and their conditions take the same path. Bad values for either key are reported
 * as lookup errors carrying that key and the layer's path.
 */
#include "qv/config/config_resolver.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "qv/config/config_conversion.h"
#include "qv/core/path_components.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// Dashes are legal in bare TOML keys, so both names can be written without quotes.
constexpr std::string_view kWhenKey = "--when";
constexpr std::string_view kScopeKey = "--scope";

std::vector<std::string> string_list(const toml::Item& item) {
  return config_value_to_string_list(config_item_to_value(item));
}

// "~" as the first component stands for the home directory; "~user" and a later "~" do not.
std::vector<fs::path> path_list(const toml::Item& item, const std::optional<fs::path>& home_dir) {
  std::vector<fs::path> out;
  for (std::string& text : string_list(item)) {
    const std::vector<PathComponent> parts = path_components(std::string_view(text));
    if (parts.empty() || parts.front().kind != PathComponentKind::Normal ||
        parts.front().text != "~") {
      out.emplace_back(std::move(text));
      continue;
    }
    // Raised only when an entry really starts with "~", so an unknown home directory does not get
    // in the way of other paths.
    if (!home_dir) throw ConfigValueError("Cannot expand ~ (home directory is unknown)");
    fs::path expanded = *home_dir;
    for (auto it = parts.begin() + 1; it != parts.end(); ++it) expanded /= it->text;
    out.push_back(std::move(expanded));
  }
  return out;
}

// Compares whole components: /a/b is a prefix of itself and of /a/b/c but not of /a/bc. The size
// test must come first, because std::equal reads as many components of b as a has.
bool is_path_prefix(const fs::path& prefix, const fs::path& path) {
  const std::vector<PathComponent> a = path_components(prefix);
  const std::vector<PathComponent> b = path_components(path);
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// "branch" covers "branch" and "branch list" but not "branches". The size test keeps the index of
// the following character in range.
bool is_command_prefix(std::string_view prefix, std::string_view command) {
  return command == prefix || (command.size() > prefix.size() && command.starts_with(prefix) &&
                               command[prefix.size()] == ' ');
}

// An absent list sets no condition and holds. A list that is present but empty never holds, since
// any_of over nothing is false.
template <class T, class Pred>
bool list_holds(const std::optional<std::vector<T>>& list, Pred&& pred) {
  return !list || std::any_of(list->begin(), list->end(), pred);
}

const toml::Item* reserved_item(const toml::Table& root, std::string_view key) {
  const toml::Item* item = root.get(key);
  return item != nullptr && !item->is_none() ? item : nullptr;
}

// Needs an item that is a table or a value, because as_value is dereferenced unchecked.
// scope_tables has dealt with arrays of tables by then, and its caller has ruled out empty items.
std::string_view scope_kind_name(const toml::Item& item) {
  if (item.is_table()) return "table";
  const ConfigValue& value = *item.as_value();
  return value.is_datetime() ? "datetime" : value.kind_name();
}

// The tables of a "--scope" value: an array of tables, or a non-empty inline array of inline
// tables.
std::vector<toml::Table> scope_tables(toml::Item item) {
  std::vector<toml::Table> tables;
  if (toml::ArrayOfTables* array = item.as_array_of_tables()) {
    tables = std::move(array->tables);
    return tables;
  }
  ConfigValue* value = item.as_value();
  // Each test guards the next: as_array is reached only for a non-null array. Emptiness is tested
  // separately because all_of is true for an empty array, which must be refused.
  const bool inline_tables =
      value != nullptr && value->is_array() && !value->as_array().values.empty() &&
      std::all_of(value->as_array().values.begin(), value->as_array().values.end(),
                  [](const ConfigValue& v) { return v.is_inline_table(); });
  if (!inline_tables) {
    throw ConfigValueError("Expected an array of tables, but is " +
                           std::string(scope_kind_name(item)));
  }
  for (ConfigValue& v : value->as_array().values) tables.push_back(std::move(v.as_inline_table()));
  return tables;
}

// The new layer takes over its parent's source and path, so an error inside a scope still names
// the file it was written in.
StackedConfig::LayerHandle scope_layer(const ConfigLayer& parent, toml::Table table) {
  ConfigLayer layer{parent.source, parent.path, toml::Document()};
  table.set_kind(toml::Table::Kind::kImplicit);
  layer.data.root() = std::move(table);
  return std::make_shared<const ConfigLayer>(std::move(layer));
}

}  // namespace

// A list stays absent unless its key is present, which leaves that aspect unrestricted. Unknown
// keys are ignored.
ScopeCondition ScopeCondition::from_config_value(const ConfigValue& value,
                                                 const std::optional<fs::path>& home_dir) {
  if (!value.is_inline_table()) throw_invalid_type(value, "struct ScopeCondition");
  ScopeCondition condition;
  for (const toml::Entry& entry : value.as_inline_table().entries()) {
    if (entry.item.is_none()) continue;
    const std::string& key = entry.key.get();
    if (key == "repositories") {
      condition.repositories = path_list(entry.item, home_dir);
    } else if (key == "workspaces") {
      condition.workspaces = path_list(entry.item, home_dir);
    } else if (key == "commands") {
      condition.commands = string_list(entry.item);
    } else if (key == "platforms") {
      condition.platforms = string_list(entry.item);
    } else if (key == "hostnames") {
      condition.hostnames = string_list(entry.item);
    }
  }
  return condition;
}

// All five lists must hold, but one entry is enough within a list: hostnames ["a", "b"] with
// commands ["log"] matches "log -p" on host b, not "diff" there.
bool ScopeCondition::matches(const ScopeContext& context) const {
  const auto under = [](const std::optional<fs::path>& path) {
    // Without a path in the context no prefix can match, so a layer limited to repositories is
    // dropped when there is no repository path.
    return [&path](const fs::path& prefix) { return path && is_path_prefix(prefix, *path); };
  };
  return list_holds(repositories, under(context.repo_path)) &&
         list_holds(workspaces, under(context.workspace_path)) &&
         list_holds(commands,
                    [&context](const std::string& prefix) {
                      return context.command && is_command_prefix(prefix, *context.command);
                    }) &&
         list_holds(platforms,
                    [](const std::string& name) {
                      return name == kPlatformFamily || name == kPlatformOs;
                    }) &&
         list_holds(hostnames,
                    [&context](const std::string& name) { return name == context.hostname; });
}

StackedConfig resolve_config_scopes(const StackedConfig& config, const ScopeContext& context) {
  std::deque<StackedConfig::LayerHandle> work(config.layers().begin(), config.layers().end());
  std::vector<StackedConfig::LayerHandle> resolved;
  while (!work.empty()) {
    StackedConfig::LayerHandle layer = std::move(work.front());
    work.pop_front();
    const toml::Table& root = layer->data.root();
    if (!reserved_item(root, kWhenKey) && !reserved_item(root, kScopeKey)) {
      resolved.push_back(std::move(layer));
      continue;
    }

    ConfigLayer copy = *layer;
    toml::Table& copy_root = copy.data.root();
    // With no "--when" the condition keeps no lists and matches, so a layer that has only
    // "--scope" is kept.
    ScopeCondition condition;
    if (std::optional<toml::Item> when = copy_root.remove(kWhenKey); when && !when->is_none()) {
      try {
        condition =
            ScopeCondition::from_config_value(config_item_to_value(*when), context.home_dir);
      } catch (const Error&) {
        throw ConfigLookupError::type(std::string(kWhenKey), std::current_exception(), copy.path);
      }
    }
    // Dropping the layer drops its scopes too, and they are not even examined: a malformed
    // "--scope" under a failed condition raises no error.
    if (!condition.matches(context)) continue;

    if (std::optional<toml::Item> scope = copy_root.remove(kScopeKey); scope && !scope->is_none()) {
      std::vector<toml::Table> tables;
      try {
        tables = scope_tables(std::move(*scope));
      } catch (const Error&) {
        throw ConfigLookupError::type(std::string(kScopeKey), std::current_exception(), copy.path);
      }
      // Taken next, first table first, before anything already waiting.
      for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        // Pushed last to first, so tables T1 and T2 leave the queue as T1, T2, with scopes nested
        // in T1 ahead of T2. The parent joins the result in this same pass, which puts it before
        // its scopes, and they in turn come before the next layer of the input.
        work.push_front(scope_layer(copy, std::move(*it)));
      }
    }
    resolved.push_back(std::make_shared<const ConfigLayer>(std::move(copy)));
  }
  StackedConfig out;
  extend_config_layer_handles(out, std::move(resolved));
  return out;
}

}  // namespace qv
