/*
 * Writes shell completion scripts as text from the command tree, one generator per shell. Each
 * first flattens the tree into nodes. Five of the scripts then walk the words typed before the
 * cursor to find the current command, skipping option values, and offer the candidates stored for
 * it; the Nushell script declares command signatures instead and leaves the walk to the shell. The
 * walk and the candidate tables meet through text keys such as `qv__bookmark` and
 * `qv,--repository`, so both sides must build them alike. Nodes and collected arguments point into
 * the caller's tree, which must stay unchanged during the call.
 */
#include "qvcli/cli/completion_scripts.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "qvcli/cli/cli_completion.h"
#include "qvcli/cli/cli_help.h"

namespace qv::cli {

namespace {

// One command of the tree as the scripts see it.
struct Node {
  // Borrowed from the tree given to nodes_of, not owned.
  const Command* command = nullptr;
  // Names from the top command down, the top command's name replaced by the program's.
  std::vector<std::string> path;
};

// Lists a command before its subcommands, in tree order. A hidden subcommand is left out with
// everything below it, so it has no key and no candidates. The visitor is a std::function because
// it has to call itself.
std::vector<Node> nodes_of(const Command& root, std::string_view program) {
  std::vector<Node> out;
  std::function<void(const Command&, std::vector<std::string>)> visit =
      [&](const Command& command, std::vector<std::string> path) {
        out.push_back({&command, path});
        for (const Command& sub : command.subcommands()) {
          if (sub.is_hidden()) continue;
          std::vector<std::string> below = path;
          below.push_back(sub.name());
          visit(sub, std::move(below));
        }
      };
  visit(root, {std::string(program)});
  return out;
}

// The key a script keeps for a command: its path joined by "__".
std::string key_of(const Node& node) { return join(node.path, "__"); }

std::vector<const Arg*> visible_options(const Command& command) {
  std::vector<const Arg*> out;
  for (const Arg& arg : command.args()) {
    if (!arg.is_hidden() && !arg.is_positional()) out.push_back(&arg);
  }
  return out;
}

// Keeps the declaration order, so the front element is the first positional argument the user
// fills in.
std::vector<const Arg*> visible_positionals(const Command& command) {
  std::vector<const Arg*> out;
  for (const Arg& arg : command.args()) {
    if (!arg.is_hidden() && arg.is_positional()) out.push_back(&arg);
  }
  return out;
}

// Every name an option is typed as: "--long", its long aliases, "-s", its short aliases; with
// `visible_only` the aliases that are not visible are left out (the names offered as candidates).
std::vector<std::string> option_names(const Arg& arg, bool visible_only) {
  // The order matters: value_key uses the first entry as the option's identity, so the long name
  // comes first and a short name leads just when there is no long one or long alias.
  std::vector<std::string> names;
  if (arg.get_long()) names.push_back("--" + *arg.get_long());
  for (const NamedAlias& alias : arg.aliases()) {
    if (alias.visible || !visible_only) names.push_back("--" + alias.name);
  }
  if (arg.get_short()) names.push_back(std::string("-") + *arg.get_short());
  for (const ShortAlias& alias : arg.short_aliases()) {
    if (alias.visible || !visible_only) names.push_back(std::string("-") + alias.name);
  }
  return names;
}

// The key a script keeps a value-taking option's values under: "<command key>,<first name>".
std::string value_key(const Node& node, const Arg& arg) {
  // All spellings of an option share one key: `-R` and `--repository` at the top command both lead
  // to `qv,--repository`. The option must have at least one name, or there is no front element.
  return key_of(node) + "," + option_names(arg, false).front();
}

// Calls `each(typed key, value key)` with "<command key>,<name>" for every name of every option of
// the node that takes a value.
void for_each_value_option_name(
    const Node& node, const std::function<void(const std::string&, const std::string&)>& each) {
  // For the option above this calls `each("qv,--repository", "qv,--repository")` and
  // `each("qv,-R", "qv,--repository")`.
  for (const Arg* arg : visible_options(*node.command)) {
    if (!arg->takes_value()) continue;
    std::string target = value_key(node, *arg);
    for (const std::string& name : option_names(*arg, false)) {
      each(key_of(node) + "," + name, target);
    }
  }
}

// An empty result means there are no fixed choices to show; callers then turn to the value hint or
// offer nothing.
std::vector<const PossibleValue*> shown_values(const Arg& arg) {
  std::vector<const PossibleValue*> out;
  for (const PossibleValue& value : arg.get_value_parser().possible_values()) {
    if (!value.hidden) out.push_back(&value);
  }
  return out;
}

// Without a line break `find` returns npos and the whole text is kept. Help has to fit on one line
// because the scripts place it in comments and one-line descriptions.
std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

std::string q(std::string_view shell, std::string_view text) {
  return shell_single_quote(shell, text);
}

// The shell `case` alternatives "'<key>,<name>'" for each typed name of an option.
std::string case_labels(std::string_view shell, const std::string& key, const Arg& arg,
                        std::string_view separator) {
  // Aliases that are not visible are included: the walk must recognise whatever the user may type,
  // even if it is not offered as a candidate. The separator depends on the shell: "|" in bash and
  // zsh, a space in fish.
  std::vector<std::string> labels;
  for (const std::string& name : option_names(arg, false)) {
    labels.push_back(q(shell, key + "," + name));
  }
  return join(labels, separator);
}

// Words offered at a command: option names, subcommand names, possible values of the first
// positional argument.
std::vector<std::pair<std::string, std::string>> words_at(const Command& command) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Arg* arg : visible_options(command)) {
    for (const std::string& name : option_names(*arg, true))
      out.emplace_back(name, first_line(arg->get_help()));
  }
  for (const Command& sub : command.subcommands()) {
    if (sub.is_hidden()) continue;
    out.emplace_back(sub.name(), first_line(sub.get_about()));
    for (const NamedAlias& alias : sub.aliases()) {
      if (alias.visible) out.emplace_back(alias.name, first_line(sub.get_about()));
    }
  }
  // Only the first positional argument supplies values, because the walk does not count how many
  // positional words have gone by.
  std::vector<const Arg*> positionals = visible_positionals(command);
  if (!positionals.empty()) {
    for (const PossibleValue* value : shown_values(*positionals.front())) {
      out.emplace_back(value->name, first_line(value->help));
    }
  }
  return out;
}

// For every node: `each_sub(node, subcommand key, subcommand)` for each of its visible
// subcommands, then `each_option(node, key)` when given.
void for_each_edge(
    const std::vector<Node>& nodes,
    const std::function<void(const Node&, const std::string&)>& each_option,
    const std::function<void(const Node&, const std::string&, const Command&)>& each_sub) {
  // The subcommand callback runs first although it is the second parameter.
  for (const Node& node : nodes) {
    for (const Command& sub : node.command->subcommands()) {
      if (sub.is_hidden()) continue;
      // This key must equal key_of for the subcommand's own node; otherwise the walk would arrive
      // at a command without candidates.
      each_sub(node, key_of(node) + "__" + sub.name(), sub);
    }
    if (each_option) each_option(node, key_of(node));
  }
}

// The branches of the word walk that the bash and zsh scripts share, inside `case "$cmd,$word"`: a
// subcommand sets `cmd`, an option that takes a value sets `pending`.
std::string posix_walk_cases(const std::vector<Node>& nodes, std::string_view shell) {
  // A word that matches no branch changes nothing, so plain flags and positional words pass
  // through. In `qv -R r log` the word `-R` sets `pending`, `r` is skipped as its value, and `log`
  // moves `cmd` to `qv__log`.
  std::string s;
  for_each_edge(
      nodes,
      [&](const Node& node, const std::string& key) {
        for (const Arg* arg : visible_options(*node.command)) {
          if (!arg->takes_value()) continue;
          // `pending` holds the spelling the user typed, which is why posix_pending_cases labels
          // its branches with all names of the option.
          s += "            " + case_labels(shell, key, *arg, "|") +
               ")\n"
               "                pending=$word\n"
               "                ;;\n";
        }
      },
      [&](const Node& node, const std::string& sub_key, const Command& sub) {
        std::vector<std::string> labels{q(shell, key_of(node) + "," + sub.name())};
        for (const NamedAlias& alias : sub.aliases()) {
          labels.push_back(q(shell, key_of(node) + "," + alias.name));
        }
        s += "            " + join(labels, "|") + ")\n                cmd=" + q(shell, sub_key) +
             "\n                ;;\n";
      });
  return s;
}

// The branches, inside `case "$cmd,$pending"`, that offer a pending option's values; `action`
// gives the branch body for the option, or nothing to leave the option out.
std::string posix_pending_cases(
    const std::vector<Node>& nodes, std::string_view shell,
    const std::function<std::string(const Arg&, const std::vector<const PossibleValue*>&)>&
        action) {
  std::string s;
  for (const Node& node : nodes) {
    for (const Arg* arg : visible_options(*node.command)) {
      if (!arg->takes_value()) continue;
      // An empty body leaves the option without a branch: its value is still skipped by the walk,
      // but nothing is offered for it.
      std::string body = action(*arg, shown_values(*arg));
      if (body.empty()) continue;
      s += "            " + case_labels(shell, key_of(node), *arg, "|") + ")\n                " +
           body + "\n                ;;\n";
    }
  }
  return s;
}

}  // namespace

// The function body is written in the order it runs: the walk, the values of a pending option,
// then the words of the command reached. The fragments are joined as text, so each opening `case`,
// `if` or `for` has to be closed by a later fragment.
std::string bash_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  std::string fn = "_" + std::string(program);
  // A program name with a dash gives a function name with underscores, `qv-x` giving `_qv_x`; the
  // registration at the end keeps the program name as it is.
  std::replace(fn.begin(), fn.end(), '-', '_');
  // The loop starts at 1 to pass over the program name and stops before COMP_CWORD, so the word
  // being completed does not move the walk.
  std::string s = fn +
                  "() {\n"
                  "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" cmd=" +
                  q("bash", program) +
                  " pending=\"\" word i\n"
                  "    COMPREPLY=()\n"
                  "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                  "        word=\"${COMP_WORDS[i]}\"\n"
                  "        if [[ -n $pending ]]; then\n"
                  "            pending=\"\"\n"
                  "            continue\n"
                  "        fi\n"
                  "        case \"${cmd},${word}\" in\n";
  s += posix_walk_cases(nodes, "bash");
  // If `pending` is still set after the loop, the cursor stands on an option's value. The
  // generated branch returns whether or not a value was found, so command words do not appear in
  // its place.
  s += "        esac\n"
       "    done\n"
       "    if [[ -n $pending ]]; then\n"
       "        case \"${cmd},${pending}\" in\n";
  s += posix_pending_cases(nodes, "bash", [](const Arg& arg, const auto&) -> std::string {
    std::vector<std::string> names = shown_value_names(arg.get_value_parser().possible_values());
    if (!names.empty()) {
      // compgen splits the word list at spaces and keeps what begins with the current word;
      // mapfile then stores one candidate per line.
      return "mapfile -t COMPREPLY < <(compgen -W " + q("bash", join(names, " ")) + " -- \"$cur\")";
    }
    // File names: bash quotes them and marks directories itself.
    if (arg.get_value_hint() == ValueHint::DirPath) {
      // compopt is a separate command with its errors discarded, so if it fails the candidates are
      // still produced.
      return "compopt -o filenames 2>/dev/null\n"
             "                mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
    }
    if (arg.get_value_hint() == ValueHint::FilePath || arg.get_value_hint() == ValueHint::AnyPath) {
      return "compopt -o filenames 2>/dev/null\n"
             "                mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
    }
    return "";
  });
  s += "        esac\n"
       "        return 0\n"
       "    fi\n"
       "    case \"${cmd}\" in\n";
  for (const Node& node : nodes) {
    std::vector<std::string> words;
    // The help texts are dropped: this script offers bare words.
    for (auto& [word, help] : words_at(*node.command)) words.push_back(word);
    s += "        " + q("bash", key_of(node)) +
         ")\n"
         "            mapfile -t COMPREPLY < <(compgen -W " +
         q("bash", join(words, " ")) +
         " -- \"$cur\")\n"
         "            ;;\n";
  }
  // `nosort` keeps the order of words_at, with options first, then subcommands, then values.
  s += "    esac\n"
       "    return 0\n"
       "}\n"
       "complete -F " +
       fn + " -o nosort " + std::string(program) + "\n";
  return s;
}

// Follows the bash script's walk, but the branches fill two arrays and a single compadd at the end
// offers them, which lets zsh show help beside each word.
std::string zsh_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  std::string fn = "_" + std::string(program);
  // `#compdef` must be the first line, since zsh reads it there to learn which command the file
  // completes. zsh counts words from 1, so the program is word 1 and the loop starts at 2.
  std::string s = "#compdef " + std::string(program) + "\n\n" + fn +
                  "() {\n"
                  "    local cmd=" +
                  q("zsh", program) +
                  " pending= word i\n"
                  "    for ((i = 2; i < CURRENT; i++)); do\n"
                  "        word=${words[i]}\n"
                  "        if [[ -n $pending ]]; then\n"
                  "            pending=\n"
                  "            continue\n"
                  "        fi\n"
                  "        case \"$cmd,$word\" in\n";
  s += posix_walk_cases(nodes, "zsh");
  s += "        esac\n"
       "    done\n"
       "    local -a values descriptions\n"
       "    if [[ -n $pending ]]; then\n"
       "        case \"$cmd,$pending\" in\n";
  s += posix_pending_cases(nodes, "zsh", [](const Arg& arg, const auto& shown) -> std::string {
    std::vector<std::string> values, descriptions;
    for (const PossibleValue* value : shown) {
      values.push_back(q("zsh", value->name));
      // compadd pairs the two arrays by position, so a value without help still needs an entry
      // here: its bare name.
      descriptions.push_back(q("zsh", value->help.empty()
                                          ? value->name
                                          : value->name + "  -- " + first_line(value->help)));
    }
    if (!values.empty()) {
      return "values=(" + join(values, " ") + ")\n                descriptions=(" +
             join(descriptions, " ") + ")";
    }
    // The path helpers add their matches themselves, so the branch returns before the shared
    // compadd.
    if (arg.get_value_hint() == ValueHint::DirPath) return "_path_files -/\n                return";
    if (arg.get_value_hint() == ValueHint::FilePath || arg.get_value_hint() == ValueHint::AnyPath) {
      return "_files\n                return";
    }
    return "";
  });
  s += "        esac\n"
       "    else\n"
       "        case $cmd in\n";
  for (const Node& node : nodes) {
    std::vector<std::string> values, descriptions;
    for (auto& [word, help] : words_at(*node.command)) {
      values.push_back(q("zsh", word));
      descriptions.push_back(q("zsh", help.empty() ? word : word + "  -- " + help));
    }
    s += "            " + q("zsh", key_of(node)) +
         ")\n"
         "                values=(" +
         join(values, " ") +
         ")\n"
         "                descriptions=(" +
         join(descriptions, " ") +
         ")\n"
         "                ;;\n";
  }
  // Nothing is added when no branch filled `values`. `-V` names an unsorted group, which keeps the
  // order of words_at, and `-l` puts each description on its own line.
  s += "        esac\n"
       "    fi\n"
       "    (( ${#values} )) && compadd -V values -l -d descriptions -- \"${values[@]}\"\n"
       "}\n\n" +
       zsh_autoload_or_register(fn, program);
  return s;
}

// Works in two parts. The helper function walks the typed words and prints the key of the command
// reached; each `complete` line then carries a condition comparing that output with its own node's
// key, so the options of `qv log` show up just when the helper prints `qv__log`.
std::string fish_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  std::string name(program);
  std::string fn = "__" + name + "_command";
  std::replace(fn.begin(), fn.end(), '-', '_');
  // `commandline -opc` gives the words before the cursor without the one being typed, and the
  // slice from 2 drops the program. `pending` is a mere 0 or 1 here: fish completes option values
  // from the `complete` lines, so the helper only has to skip them.
  std::string s = "function " + fn +
                  "\n"
                  "    set -l tokens (commandline -opc)\n"
                  "    set -l cmd " +
                  q("fish", program) +
                  "\n"
                  "    set -l pending 0\n"
                  "    for word in $tokens[2..-1]\n"
                  "        if test $pending = 1\n"
                  "            set pending 0\n"
                  "            continue\n"
                  "        end\n"
                  "        switch \"$cmd,$word\"\n";
  for_each_edge(
      nodes,
      [&](const Node& node, const std::string& key) {
        for (const Arg* arg : visible_options(*node.command)) {
          if (!arg->takes_value()) continue;
          s += "            case " + case_labels("fish", key, *arg, " ") +
               "\n"
               "                set pending 1\n";
        }
      },
      [&](const Node& node, const std::string& sub_key, const Command& sub) {
        std::vector<std::string> labels{q("fish", key_of(node) + "," + sub.name())};
        for (const NamedAlias& alias : sub.aliases())
          labels.push_back(q("fish", key_of(node) + "," + alias.name));
        // A fish `case` takes its alternatives as separate words, hence the join with spaces.
        s += "            case " + join(labels, " ") +
             "\n"
             "                set cmd " +
             q("fish", sub_key) + "\n";
      });
  s += "        end\n"
       "    end\n"
       "    echo $cmd\n"
       "end\n\n";
  for (const Node& node : nodes) {
    std::string condition = "-n " + q("fish", "test (" + fn + ") = " + key_of(node));
    std::string head = "complete -c " + name + " " + condition;
    for (const Arg* arg : visible_options(*node.command)) {
      std::string line = head;
      // fish adds the dashes itself, so the names are written bare.
      if (arg->get_short()) line += " -s " + std::string(1, *arg->get_short());
      if (arg->get_long()) line += " -l " + *arg->get_long();
      for (const NamedAlias& alias : arg->aliases()) {
        if (alias.visible) line += " -l " + alias.name;
      }
      std::string help = first_line(arg->get_help());
      if (!help.empty()) line += " -d " + q("fish", help);
      if (arg->takes_value()) {
        std::vector<std::string> values =
            shown_value_names(arg->get_value_parser().possible_values());
        // `-x` means that a value is required and file names are not offered. It is also used
        // alone, for a value about which nothing is known.
        if (!values.empty()) {
          line += " -x -a " + q("fish", join(values, " "));
        } else if (arg->get_value_hint() == ValueHint::DirPath) {
          // The call is quoted so that fish runs it when completing, not once when the script is
          // loaded.
          line += " -x -a " + q("fish", "(__fish_complete_directories)");
        } else if (arg->get_value_hint() == ValueHint::FilePath ||
                   arg->get_value_hint() == ValueHint::AnyPath) {
          // `-F` forces file names on for this option, although other lines for the same command
          // turn them off with `-f`.
          line += " -r -F";
        } else {
          line += " -x";
        }
      }
      s += line + "\n";
    }
    for (const Command& sub : node.command->subcommands()) {
      if (sub.is_hidden()) continue;
      s += head + " -f -a " + q("fish", sub.name());
      std::string help = first_line(sub.get_about());
      if (!help.empty()) s += " -d " + q("fish", help);
      s += "\n";
    }
    std::vector<const Arg*> positionals = visible_positionals(*node.command);
    if (!positionals.empty()) {
      for (const PossibleValue* value : shown_values(*positionals.front())) {
        s += head + " -f -a " + q("fish", value->name);
        if (!value->help.empty()) s += " -d " + q("fish", first_line(value->help));
        s += "\n";
      }
    }
  }
  return s;
}

// Writes three maps and a short walk over them. `subcommands` leads from "<command key>,<word>" to
// the next command key, `value-options` from a typed option name to its value key, and
// `completions` from a command key or value key to a function that prints candidates. Because
// `pending` holds a value key and not the typed word, one `completions` map serves both cases.
std::string elvish_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  auto eq = [](std::string_view text) { return shell_single_quote("elvish", text); };
  std::string s =
      "use builtin\nuse str\n\n"
      "set edit:completion:arg-completer[" +
      std::string(program) +
      "] = {|@words|\n"
      "    fn cand {|text desc|\n"
      "        edit:complex-candidate $text &display=$text' '$desc\n"
      "    }\n"
      "    var subcommands = [\n";
  // for_each_edge visits subcommands and options in one pass, but the script needs them in two map
  // literals, so the option entries are gathered here and appended once the first map is closed.
  std::string takes_value;
  for_each_edge(
      nodes,
      [&](const Node& node, const std::string&) {
        for_each_value_option_name(node, [&](const std::string& typed, const std::string& target) {
          takes_value += "        &" + eq(typed) + "=" + eq(target) + "\n";
        });
      },
      [&](const Node& node, const std::string& sub_key, const Command& sub) {
        s += "        &" + eq(key_of(node) + "," + sub.name()) + "=" + eq(sub_key) + "\n";
        for (const NamedAlias& alias : sub.aliases()) {
          s += "        &" + eq(key_of(node) + "," + alias.name) + "=" + eq(sub_key) + "\n";
        }
      });
  s += "    ]\n"
       "    var value-options = [\n" +
       takes_value +
       "    ]\n"
       "    var completions = [\n";
  for (const Node& node : nodes) {
    // The line break after the brace is needed: Elvish reads `{` followed by whitespace as a
    // function, and otherwise as a braced list.
    s += "        &" + eq(key_of(node)) + "= {\n";
    for (auto& [word, help] : words_at(*node.command)) {
      s += "            cand " + eq(word) + " " + eq(help) + "\n";
    }
    s += "        }\n";
    for (const Arg* arg : visible_options(*node.command)) {
      if (!arg->takes_value()) continue;
      std::string key = value_key(node, *arg);
      std::vector<const PossibleValue*> values = shown_values(*arg);
      if (!values.empty()) {
        s += "        &" + eq(key) + "= {\n";
        for (const PossibleValue* value : values) {
          s += "            cand " + eq(value->name) + " " + eq(first_line(value->help)) + "\n";
        }
        // Fixed values take precedence over the hint. Every hint but Unknown and Url gets file
        // name completion, directories included; those two get no entry.
        s += "        }\n";
      } else if (arg->get_value_hint() != ValueHint::Unknown &&
                 arg->get_value_hint() != ValueHint::Url) {
        s += "        &" + eq(key) +
             "= {\n"
             "            edit:complete-filename $words[-1]\n"
             "        }\n";
      }
    }
  }
  // The slice `1..-1` leaves out the program and the word being typed. A pending key is looked up
  // with has-key because some options have no entry, while the command needs no such test: each
  // node wrote one above.
  s += "    ]\n"
       "    var command = " +
       eq(program) +
       "\n"
       "    var pending = ''\n"
       "    for word $words[1..-1] {\n"
       "        if (!=s $pending '') {\n"
       "            set pending = ''\n"
       "            continue\n"
       "        }\n"
       "        var key = $command','$word\n"
       "        if (has-key $subcommands $key) {\n"
       "            set command = $subcommands[$key]\n"
       "        } elif (has-key $value-options $key) {\n"
       "            set pending = $value-options[$key]\n"
       "        }\n"
       "    }\n"
       "    if (!=s $pending '') {\n"
       "        if (has-key $completions $pending) {\n"
       "            $completions[$pending]\n"
       "        }\n"
       "    } else {\n"
       "        $completions[$command]\n"
       "    }\n"
       "}\n";
  return s;
}

// Uses the same keys as the Elvish script, but as `switch` branches: one switch moves `$command`
// or `$pending` along for each word, and a second one returns the candidates of the key that
// results.
std::string powershell_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  auto pq = [](std::string_view text) { return shell_single_quote("powershell", text); };
  // Elements that end at or after the cursor are left out, so the word being completed is not
  // walked. Element 0 is the program. The switch is case-sensitive because PowerShell ignores case
  // by default and would take `-r` and `-R` for the same option.
  std::string s =
      "using namespace System.Management.Automation\n"
      "using namespace System.Management.Automation.Language\n\n"
      "Register-ArgumentCompleter -Native -CommandName " +
      pq(program) +
      " -ScriptBlock {\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n"
      "    $command = " +
      pq(program) +
      "\n"
      "    $pending = ''\n"
      "    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt "
      "$cursorPosition })\n"
      "    for ($i = 1; $i -lt $elements.Count; $i++) {\n"
      "        $word = $elements[$i].ToString()\n"
      "        if ($pending -ne '') {\n"
      "            $pending = ''\n"
      "            continue\n"
      "        }\n"
      "        switch -CaseSensitive (\"$command,$word\") {\n";
  for_each_edge(
      nodes,
      [&](const Node& node, const std::string&) {
        for_each_value_option_name(node, [&](const std::string& typed, const std::string& target) {
          // Inside a switch, `break` leaves the switch and not the surrounding `for`, so the walk
          // goes on with the next word.
          s += "            " + pq(typed) + " { $pending = " + pq(target) + "; break }\n";
        });
      },
      [&](const Node& node, const std::string& sub_key, const Command& sub) {
        s += "            " + pq(key_of(node) + "," + sub.name()) + " { $command = " + pq(sub_key) +
             "; break }\n";
        for (const NamedAlias& alias : sub.aliases()) {
          s += "            " + pq(key_of(node) + "," + alias.name) +
               " { $command = " + pq(sub_key) + "; break }\n";
        }
      });
  s += "        }\n"
       "    }\n"
       "    $key = if ($pending -ne '') { $pending } else { $command }\n"
       "    $completions = @(switch -CaseSensitive ($key) {\n";
  // The completion text doubles as the tooltip when there is no help, because CompletionResult
  // does not accept an empty tooltip.
  auto result = [&](const std::string& text, const std::string& help, bool parameter) {
    return "            [CompletionResult]::new(" + pq(text) + ", " + pq(text) +
           ", [CompletionResultType]::" + (parameter ? "ParameterName" : "ParameterValue") + ", " +
           pq(help.empty() ? text : help) + ")\n";
  };
  for (const Node& node : nodes) {
    s += "        " + pq(key_of(node)) + " {\n";
    // words_at mixes options with other words; a leading dash tells which result type to use.
    for (auto& [word, help] : words_at(*node.command))
      s += result(word, help, word.starts_with("-"));
    s += "            break\n        }\n";
    for (const Arg* arg : visible_options(*node.command)) {
      std::vector<const PossibleValue*> values = shown_values(*arg);
      // An option without fixed values gets no branch, so the switch returns nothing for its key.
      if (!arg->takes_value() || values.empty()) continue;
      s += "        " + pq(value_key(node, *arg)) + " {\n";
      for (const PossibleValue* value : values)
        s += result(value->name, first_line(value->help), false);
      s += "            break\n        }\n";
    }
  }
  // The branches return all candidates of a key, and the prefix filter is applied here once for
  // all of them.
  s += "    })\n"
       "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" }\n"
       "}\n";
  return s;
}

// Declares one `extern` signature per command, from which Nushell works out the current command
// and its options by itself. Completer definitions go straight into `s` while the signatures
// collect in `externs`, so in the finished module the definitions come first.
std::string nushell_completion_script(const Command& command, std::string_view program) {
  std::vector<Node> nodes = nodes_of(command, program);
  // Wraps the text in double quotes and escapes quotes and backslashes, the two characters that
  // would end or alter such a string.
  auto nq = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string s = "module completions {\n\n";
  std::string externs;
  // Completer names already written. A propagated option turns up again under each command below,
  // and its completer must be defined once.
  std::set<std::string> defined;
  for (const Node& node : nodes) {
    std::string full = join(node.path, " ");
    std::string about = first_line(node.command->get_about());
    if (!about.empty()) externs += "  # " + about + "\n";
    externs += "  export extern " + nq(full) + " [\n";
    for (const Arg& arg : node.command->args()) {
      if (arg.is_hidden()) continue;
      // Stays empty for a flag. An argument with a value is a `string` or, by its hint, a `path`;
      // fixed values replace either with `string@` and the completer's name.
      std::string type;
      std::vector<const PossibleValue*> values = shown_values(arg);
      if (arg.takes_value()) {
        type = arg.get_value_hint() == ValueHint::Unknown || arg.get_value_hint() == ValueHint::Url
                   ? "string"
                   : "path";
        if (!values.empty()) {
          // Options copied down from a command above share the completer of the top command.
          std::string owner = arg.is_propagated() ? node.path.front() : full;
          // For example, a propagated option with the id `color` seen under `qv log` uses
          // `nu-complete qv color`, while one that belongs to `log` itself would use `nu-complete
          // qv log color`.
          std::string completer = "nu-complete " + owner + " " + arg.id();
          if (defined.insert(completer).second) {
            s += "  def " + nq(completer) + " [] {\n    [";
            for (const PossibleValue* value : values) s += " " + nq(value->name);
            s += " ]\n  }\n\n";
          }
          type = "string@" + nq(completer);
        }
      }
      std::string line;
      if (arg.is_positional()) {
        // Gives `...name: type` for a repeated argument, `name?: type` for an optional one and
        // `name: type` for a required one. A repeated argument gets no question mark, as the rest
        // form already allows none.
        line = (arg.is_multiple() ? "..." : "") + arg.id() +
               (arg.is_required() || arg.is_multiple() ? "" : "?") + ": " + type;
      } else {
        // An option must have a long or a short name, since the short one is read unchecked when
        // the long one is missing. With both, the result is like `--revisions(-r): string`.
        line = arg.get_long() ? "--" + *arg.get_long() : "-" + std::string(1, *arg.get_short());
        if (arg.get_long() && arg.get_short())
          line += "(-" + std::string(1, *arg.get_short()) + ")";
        if (arg.takes_value()) line += ": " + type;
      }
      // Nushell shows the comment behind a parameter as its description. It has to stay on one
      // line, or the rest would be read as part of the signature.
      std::string help = first_line(arg.get_help());
      externs += "    " + line + (help.empty() ? "" : "  # " + help) + "\n";
      // A flag in a signature has room for one long name, so each visible alias becomes a
      // parameter of its own with the same type and help.
      for (const NamedAlias& alias : arg.aliases()) {
        if (!alias.visible) continue;
        externs += "    --" + alias.name + (arg.takes_value() ? ": " + type : "") +
                   (help.empty() ? "" : "  # " + help) + "\n";
      }
    }
    externs += "  ]\n\n";
  }
  // The final `export use` brings the module's externs into scope for whoever loads the script.
  s += externs + "}\n\nexport use completions *\n";
  return s;
}

}  // namespace qv::cli
