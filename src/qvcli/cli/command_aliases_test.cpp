#include "qvcli/cli/command_aliases.h"

#include <gtest/gtest.h>

#include "qv/core/error.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/services/command_error.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

Command tree() {
  Command root("qv");
  root.arg(Arg("repository").long_name("repository").short_name('R').kind(ArgKind::One).global());
  root.arg(Arg("quiet").long_name("quiet").global());
  Command log("log");
  log.arg(Arg("revisions").short_name('r').long_name("revisions").kind(ArgKind::Repeatable));
  root.subcommand(std::move(log));
  Command evolog("evolog");
  evolog.alias("obslog").alias("evolution-log", true);
  root.subcommand(std::move(evolog));
  Command status("status");
  root.subcommand(std::move(status));
  Command bookmark("bookmark");
  bookmark.subcommand_required().arg_required_else_help();
  bookmark.subcommand(Command("list"));
  root.subcommand(std::move(bookmark));
  root.disable_help_subcommand();
  return root;
}

struct Case {
  // The user's and the repository's configuration files.
  std::string user;
  std::string repo;
  std::string args;
  // The rewritten command line, or the error: its chain joined by " / ", then its hints.
  std::string outcome;
  std::string stderr_text = "";
  bool quiet = false;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using Rewrite = std::vector<std::string> (*)(Ui&, const StackedConfig&, const Command&,
                                             std::vector<std::string>);

void check(Rewrite rewrite, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " with user config:\n" + c.user + "\nrepo config:\n" + c.repo);
    testing::TempDir dir;
    testing::write_file(dir.path() / "user.toml", c.user);
    testing::write_file(dir.path() / "repo.toml", c.repo);
    StackedConfig config = stacked_config_with_defaults();
    extend_config_layers(config, build_builtin_config_layers());
    add_config_layer(config,
                     load_config_layer_from_file(ConfigSource::User, dir.path() / "user.toml"));
    add_config_layer(config,
                     load_config_layer_from_file(ConfigSource::Repo, dir.path() / "repo.toml"));
    TestStreams streams;
    Ui ui = ui_from_config(config, streams.streams);
    std::string outcome;
    try {
      std::vector<std::string> result = rewrite(ui, config, tree(), split(c.args));
      for (const std::string& word : result) outcome += (outcome.empty() ? "" : " ") + word;
    } catch (const CommandError& e) {
      outcome = format_error_chain(e, " / ");
      for (const ErrorHint& hint : e.hints()) {
        if (const auto* text = std::get_if<std::string>(&hint)) outcome += " [hint] " + *text;
      }
      std::string path = (dir.path() / "user.toml").string();
      if (std::size_t at = outcome.find(path); at != std::string::npos) {
        outcome.replace(at, path.size(), "USER");
      }
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(streams.err(), c.stderr_text);
  }
}

TEST(ExpandCommandAliases, Table) {
  check(expand_command_aliases,
        {
            // The words before the alias stay in front; its arguments follow the definition.
            {"[aliases]\nl = ['log', '-r']\n", "", "qv --repository R l x",
             "qv --repository R log -r x"},
            // An alias whose definition begins with another alias.
            {"[aliases]\nx = ['y', '-r']\ny = ['log']\n", "", "qv x @", "qv log -r @"},
            // The repository's definition wins over the user's.
            {"aliases.l = ['status']\n", "aliases.l = ['log']\n", "qv l", "qv log"},
            // An empty definition removes the alias word; parsing goes on from what follows.
            {"aliases.e = []\n", "", "qv e log -r x", "qv log -r x"},
            {"aliases.e = []\n", "", "qv e", "qv"},
            // Neither an alias nor a built-in command, or a command line that does not parse.
            {"aliases.l = ['log']\n", "", "qv nothing x", "qv nothing x"},
            {"aliases.l = ['log']\n", "", "qv --bogus l", "qv --bogus l"},
            {"aliases.l = ['log']\n", "", "qv --repository", "qv --repository"},
            {"aliases.l = ['log']\n", "", "qv --help l", "qv --help l"},
            // Whatever follows the alias word is its own, help requests included.
            {"aliases.l = ['log']\n", "", "qv l --help", "qv log --help"},
            // An alias named like a built-in command or one of its aliases is never expanded.
            {"[aliases]\nobslog = ['status']\nlog = ['status']\n", "", "qv log -r x", "qv log -r x",
             "Warning: Cannot define an alias that overrides the built-in command 'log'\n"
             "Warning: Cannot define an alias that overrides the built-in command 'obslog'\n"},
            {"aliases.obslog = ['status']\n", "", "qv obslog", "qv obslog",
             "Warning: Cannot define an alias that overrides the built-in command 'obslog'\n"},
            // Recursion, and definitions of the wrong shape.
            {"[aliases]\na = ['b']\nb = ['a']\n", "", "qv a",
             "Recursive alias definition involving `a`"},
            {"aliases.s = 'log'\n", "", "qv s",
             "Invalid type or value for aliases.s / invalid type: string \"log\", expected a "
             "sequence [hint] Check "
             "the config file: USER"},
            {"aliases.s = ['log', 1]\n", "", "qv s",
             "Invalid type or value for aliases.s / invalid type: integer `1`, expected a string "
             "[hint] Check "
             "the config file: USER"},
        });
}

TEST(ApplyDefaultCommand, Table) {
  const std::string hints =
      "Hint: Use `qv -h` for a list of available commands.\n"
      "Run `qv config set --user ui.default-command log` to disable this message.\n";
  check(
      apply_default_command,
      {
          {"", "", "qv", "qv log", hints},
          {"", "", "qv --quiet -R r", "qv log --quiet -R r", hints},
          {"ui.quiet = true\n", "", "qv", "qv log"},
          {"ui.default-command = ['log', '-r', '@-']\n", "", "qv --quiet", "qv log -r @- --quiet"},
          {"ui.default-command = 'status'\n", "ui.default-command = ['evolog']\n", "qv",
           "qv evolog"},
          // Help and version requests, a named subcommand, or any command (even an unknown
          // one) leave the command line alone without reading the setting.
          {"ui.default-command = 5\n", "", "qv -V", "qv -V"},
          {"ui.default-command = 5\n", "", "qv bookmark --help", "qv bookmark --help"},
          {"ui.default-command = 5\n", "", "qv status", "qv status"},
          {"ui.default-command = 5\n", "", "qv nothing", "qv nothing"},
          {"ui.default-command = 5\n", "", "qv",
           "Invalid type or value for ui.default-command / invalid type: integer `5`, expected a "
           "sequence "
           "[hint] Check the config file: USER"},
      });
}

}  // namespace
}  // namespace qv::cli
