#include "vanto/cli/stack_sync_forge_types.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qv/config/config_edit.h"
#include "qv/core/error.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/prompts.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

constexpr std::array<std::string_view, 3> kForgeTypeChoices = {"github", "gitlab", "(skip)"};
constexpr std::size_t kSkipChoice = 2;

std::string forge_type_question(const RemotesOfHost& group) {
  return fmt::format("Remote{} {} ({}): select forge type", group.remotes.size() > 1 ? "s" : "",
                     fmt::join(group.names(), ", "), group.host);
}

// The chosen index, or nullopt when the question could not be asked (with a warning).
std::optional<std::size_t> ask_forge_type(Env& env, const RemotesOfHost& group) {
  // The answer must match a choice exactly, and the question lists none: say them first, but
  // only when the question is asked (without a terminal the default is taken and said).
  if (qv::cli::prompts_allowed(env.ui)) {
    // A declared type that is none is why the host is asked about; the answer replaces it.
    if (std::optional<std::string> declared =
            declared_forge_type_text(env.settings.config(), group.host)) {
      env.ui.make_warning_output().write_all(fmt::format(
          "`{}` is {}, which is not a forge type (\"github\" or \"gitlab\")\n",
          shown_name(forge_type_key(group.host).to_string()), terminal_text(*declared)));
    }
    env.ui.make_hint_output().write_all(fmt::format(
        "Answer {}, {} or {}, in lower case; an empty answer is {}\n", kForgeTypeChoices[0],
        kForgeTypeChoices[1], kForgeTypeChoices[kSkipChoice], kForgeTypeChoices[kSkipChoice]));
  }
  try {
    return qv::cli::ask_choice(env.ui, forge_type_question(group),
                               std::span<const std::string_view>(kForgeTypeChoices), kSkipChoice);
  } catch (const qv::cli::PromptError& error) {
    const char* why =
        error.kind() == qv::cli::PromptErrorKind::Unsupported ? "non-interactive terminal" : "EOF";
    env.ui.make_warning_output().write_all(
        fmt::format("{}: skipping forge selection ({})\n", shown_name(group.host), why));
    return std::nullopt;
  }
}

void store_forge_type(Env& env, const std::string& host, std::string_view type) {
  std::optional<std::filesystem::path> path;
  try {
    path = qv::cli::repo_config_path(env.config_env, env.ui);
  } catch (const std::exception& error) {
    throw qv::Error(error.what(), std::current_exception());
  }
  if (!path) {
    env.ui.make_warning_output().write_all(
        fmt::format("{}: could not determine repo config path, forge choice not persisted\n",
                    shown_name(host)));
    return;
  }
  qv::EditableConfigFile file = qv::load_config_file_or_empty(qv::ConfigSource::Repo, *path);
  qv::set_config_value(file, forge_type_key(host), qv::ConfigValue(std::string(type)));
  qv::save_config_file(file);
  env.ui.make_status_output()->write_all(
      fmt::format("{}: saved as {} in repo config\n", shown_name(host), type));
}

}  // namespace

void select_forge_types(Env& env, const std::vector<DetectedRemote>& remotes,
                        std::map<std::string, std::unique_ptr<ForgeClient>>& forges) {
  if (remotes.empty()) return;
  for (const RemotesOfHost& group : group_remotes_by_host(remotes)) {
    const bool asked = qv::cli::prompts_allowed(env.ui);
    const std::optional<std::size_t> choice = ask_forge_type(env, group);
    if (!choice || (*choice == kSkipChoice && !asked)) {
      // Not chosen by anyone: how to declare the host without the question.
      std::vector<DetectedRemote> of_host;
      for (const DetectedRemote* remote : group.remotes) of_host.push_back(*remote);
      for (const std::string& hint : unknown_forge_host_hints(of_host, env.settings.config())) {
        env.ui.make_hint_output().write_all(hint + "\n");
      }
      continue;
    }
    if (*choice == kSkipChoice) continue;
    const std::string_view type = kForgeTypeChoices[*choice];
    store_forge_type(env, group.host, type);
    for (const DetectedRemote* remote : group.remotes) {
      forges.insert_or_assign(
          remote->name,
          create_forge_for_remote(remote->name, type, remote->owner, remote->repo, group.host));
    }
  }
}

void select_forge_types(Env& env, DetectedForges& detected) {
  select_forge_types(env, detected.remotes, detected.forges);
  // Nothing to ask about these: said, so that their bookmarks' missing forge is explained.
  for (const std::string& hint : skipped_remote_hints(detected.skipped)) {
    env.ui.make_hint_output().write_all(hint + "\n");
  }
}

}  // namespace vanto
