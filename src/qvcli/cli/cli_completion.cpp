#include "qvcli/cli/cli_completion.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qv/core/utf8.h"
#include "qvcli/cli/shell_words.h"

namespace qv::cli {

namespace {

// The process arguments of the completion request being answered: the program, "--", then the
// words as the completers are to see them.
std::vector<std::string>& request_args() {
  static std::vector<std::string> args;
  return args;
}

bool option_like(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Where the completed words leave the parse.
struct WalkState {
  const Command* command = nullptr;
  // The option whose value the next word is.
  const Arg* pending = nullptr;
  bool trailing = false;
  std::size_t position = 1;
  bool positional_seen = false;
};

WalkState walk(const Command& root, const std::vector<std::string>& words) {
  WalkState state{&root};
  bool after_long_option = false;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    std::string_view word = words[i];
    // Shells that split "--name=value" at "=" hand the "=" over as a word of its own.
    if (word == "=" && state.pending && after_long_option) continue;
    after_long_option = false;
    if (state.pending) {
      state.pending = nullptr;
      continue;
    }
    const Command& command = *state.command;
    if (!state.trailing && word == "--") {
      state.trailing = true;
      continue;
    }
    if (!state.trailing && word.starts_with("--")) {
      std::string_view name = word.substr(2);
      bool attached = name.find('=') != std::string_view::npos;
      name = name.substr(0, name.find('='));
      const Arg* arg = command.find_long(name);
      if (arg && arg->takes_value() && !attached) {
        state.pending = arg;
        after_long_option = true;
      }
      continue;
    }
    if (!state.trailing && option_like(word)) {
      for (std::size_t j = 1; j < word.size(); ++j) {
        const Arg* arg = command.find_short(word[j]);
        if (arg && arg->takes_value()) {
          if (j + 1 == word.size()) state.pending = arg;
          break;
        }
      }
      continue;
    }
    if (!state.trailing && !state.positional_seen && command.has_subcommands()) {
      if (const Command* sub = command.find_subcommand(word)) {
        state = WalkState{sub};
        continue;
      }
    }
    state.positional_seen = true;
    const Arg* arg = command.find_positional(state.position);
    if (arg && !arg->is_multiple()) ++state.position;
  }
  return state;
}

void keep_prefixed(std::vector<CompletionCandidate> from, std::string_view prefix,
                   std::vector<CompletionCandidate>& into) {
  for (CompletionCandidate& candidate : from) {
    if (std::string_view(candidate.value).starts_with(prefix)) into.push_back(std::move(candidate));
  }
}

// Where a leading "~/", "~user/" or "$HOME/" of `text` points, as the shell would expand it, and
// how long that lead is; nothing when `text` has none, or it names no user or no home.
struct HomeLead {
  std::size_t length = 0;
  std::string directory;
};

std::optional<HomeLead> home_lead(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view lead = text.substr(0, slash);
  std::optional<std::string> directory;
  if (lead == "$HOME" || lead == "~") {
    const char* home = std::getenv("HOME");
    if (home && *home) directory = home;
  }
  if (lead == "~" && !directory) {
    if (const passwd* entry = ::getpwuid(::getuid())) directory = entry->pw_dir;
  } else if (lead.size() > 1 && lead[0] == '~') {
    if (const passwd* entry = ::getpwnam(std::string(lead.substr(1)).c_str())) {
      directory = entry->pw_dir;
    }
  }
  if (!directory) return std::nullopt;
  return HomeLead{slash + 1, *directory + "/"};
}

// The directory entries that begin `current`, each after the directory part of `current` as it
// was typed; with `home`, a leading "~", "~user" or "$HOME" of it is read as the shell expands it.
std::vector<CompletionCandidate> path_candidates(std::string_view current, bool dirs_only,
                                                 bool home) {
  std::vector<CompletionCandidate> out;
  std::size_t slash = current.rfind('/');
  std::string dir_part =
      slash == std::string_view::npos ? "" : std::string(current.substr(0, slash + 1));
  std::string_view base = slash == std::string_view::npos ? current : current.substr(slash + 1);
  std::string listed = dir_part.empty() ? "." : dir_part;
  if (std::optional<HomeLead> lead = home ? home_lead(dir_part) : std::nullopt) {
    listed = lead->directory + dir_part.substr(lead->length);
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(listed, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!std::string_view(name).starts_with(base)) continue;
    if (name.starts_with('.') && !base.starts_with('.')) continue;
    bool is_dir = it->is_directory(ec);
    if (dirs_only && !is_dir) continue;
    out.push_back({dir_part + name + (is_dir ? "/" : ""), "", 0});
  }
  std::sort(out.begin(), out.end(), [](const CompletionCandidate& a, const CompletionCandidate& b) {
    return a.value < b.value;
  });
  return out;
}

// Whether the argument's values are completed as paths: nothing more particular is attached.
bool completes_paths(const Arg& arg) {
  if (arg.get_completer() || arg.get_candidates()) return false;
  if (!arg.get_value_parser().possible_values().empty()) return false;
  const ValueHint hint = arg.get_value_hint();
  return hint == ValueHint::AnyPath || hint == ValueHint::FilePath || hint == ValueHint::DirPath;
}

// The first attachment that the argument has answers: its completer, its candidate list, its
// possible values, and only then its value hint.
std::vector<CompletionCandidate> attached_candidates(const Arg& arg, std::string_view current,
                                                     bool home) {
  std::vector<CompletionCandidate> out;
  if (arg.get_completer()) return arg.get_completer()(current);
  if (arg.get_candidates()) {
    keep_prefixed(arg.get_candidates()(), current, out);
    return out;
  }
  const std::vector<PossibleValue>& values = arg.get_value_parser().possible_values();
  if (!values.empty()) {
    std::vector<CompletionCandidate> all;
    for (const PossibleValue& value : values) {
      if (!value.hidden) all.push_back({value.name, value.help, 0});
    }
    keep_prefixed(std::move(all), current, out);
    return out;
  }
  switch (arg.get_value_hint()) {
    case ValueHint::AnyPath:
    case ValueHint::FilePath:
      return path_candidates(current, false, home);
    case ValueHint::DirPath:
      return path_candidates(current, true, home);
    case ValueHint::Unknown:
    case ValueHint::Url:
      break;
  }
  return out;
}

// Where the value being completed begins in `current`: after the last value delimiter.
std::size_t value_start(const Arg& arg, std::string_view current) {
  std::optional<char> delimiter = arg.get_value_delimiter();
  std::size_t cut = delimiter ? current.rfind(*delimiter) : std::string_view::npos;
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// With a value delimiter, only the text after the last delimiter is completed; the candidates
// keep what stands before it. `home` as for path_candidates, for a value that begins the word.
std::vector<CompletionCandidate> value_candidates(const Arg& arg, std::string_view current,
                                                  bool home) {
  const std::size_t start = value_start(arg, current);
  if (start == 0) return attached_candidates(arg, current, home);
  std::string prefix(current.substr(0, start));
  std::vector<CompletionCandidate> out = attached_candidates(arg, current.substr(start), false);
  for (CompletionCandidate& candidate : out) candidate.value = prefix + candidate.value;
  return out;
}

// `text` with each C1 control character written as elvish writes it in a quoted string: "\u0080"
// to "\u009f", or "\x80" to "\x9f" for a byte that is no part of a UTF-8 character.
std::string c1_shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t length = c1_control_at(text, at);
    if (length == 0) {
      out += text[at];
      continue;
    }
    const auto last = static_cast<unsigned char>(text[at + length - 1]);
    const unsigned code = length == 1 ? last : 0x80u | (last & 0x3Fu);
    out += length == 1 ? "\\x" : "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
    at += length - 1;
  }
  return out;
}

// Hidden names are offered only when no visible one fits what is typed.
std::vector<CompletionCandidate> visible_or_hidden(std::vector<CompletionCandidate> visible,
                                                   std::vector<CompletionCandidate> hidden,
                                                   std::string_view current) {
  std::vector<CompletionCandidate> out;
  keep_prefixed(std::move(visible), current, out);
  if (out.empty()) keep_prefixed(std::move(hidden), current, out);
  return out;
}

std::vector<CompletionCandidate> option_candidates(const Command& command,
                                                   std::string_view current) {
  std::vector<CompletionCandidate> visible;
  std::vector<CompletionCandidate> hidden;
  for (const Arg& arg : command.args()) {
    if (arg.is_positional()) continue;
    auto& primary = arg.is_hidden() ? hidden : visible;
    if (arg.get_long()) primary.push_back({"--" + *arg.get_long(), arg.get_help(), 0});
    for (const NamedAlias& alias : arg.aliases()) {
      auto& into = alias.visible && !arg.is_hidden() ? visible : hidden;
      into.push_back({"--" + alias.name, arg.get_help(), 0});
    }
    if (current == "-" && arg.get_short()) {
      primary.push_back({std::string("-") + *arg.get_short(), arg.get_help(), 0});
    }
  }
  return visible_or_hidden(std::move(visible), std::move(hidden), current);
}

std::vector<CompletionCandidate> subcommand_candidates(const Command& command,
                                                       std::string_view current) {
  std::vector<CompletionCandidate> visible;
  std::vector<CompletionCandidate> hidden;
  for (const Command& sub : command.subcommands()) {
    auto& primary = sub.is_hidden() ? hidden : visible;
    primary.push_back({sub.name(), sub.get_about(), 0});
    for (const NamedAlias& alias : sub.aliases()) {
      auto& into = alias.visible && !sub.is_hidden() ? visible : hidden;
      into.push_back({alias.name, sub.get_about(), 0});
    }
  }
  if (command.get_extra_subcommands()) {
    for (CompletionCandidate& extra : command.get_extra_subcommands()()) {
      visible.push_back(std::move(extra));
    }
  }
  return visible_or_hidden(std::move(visible), std::move(hidden), current);
}

}  // namespace

CompletionAnswer answer_completion(const Command& root, const std::vector<std::string>& words,
                                   bool home) {
  std::vector<std::string> padded = words;
  if (padded.size() < 2) padded.resize(2);
  WalkState state = walk(root, padded);
  std::string_view current = padded.back();
  const Command& command = *state.command;
  CompletionAnswer answer;
  std::vector<CompletionCandidate>& out = answer.candidates;
  if (state.pending) {
    answer.candidates = value_candidates(*state.pending, current, home);
    answer.paths = completes_paths(*state.pending);
    answer.path_at = value_start(*state.pending, current);
    return answer;
  }
  if (!state.trailing && current.starts_with("--") && current.find('=') != std::string_view::npos) {
    std::size_t eq = current.find('=');
    const Arg* arg = command.find_long(current.substr(2, eq - 2));
    if (!arg || !arg->takes_value()) return answer;
    std::string prefix(current.substr(0, eq + 1));
    for (CompletionCandidate& candidate : value_candidates(*arg, current.substr(eq + 1), false)) {
      candidate.value = prefix + candidate.value;
      out.push_back(std::move(candidate));
    }
    answer.paths = completes_paths(*arg);
    answer.path_at = prefix.size() + value_start(*arg, current.substr(eq + 1));
    return answer;
  }
  if (!state.trailing && current.starts_with("-")) {
    answer.candidates = option_candidates(command, current);
    return answer;
  }
  if (!state.trailing && !state.positional_seen && command.has_subcommands()) {
    out = subcommand_candidates(command, current);
  }
  if (const Arg* arg = command.find_positional(state.position)) {
    answer.paths = out.empty() && completes_paths(*arg);
    answer.path_at = value_start(*arg, current);
    for (CompletionCandidate& candidate : value_candidates(*arg, current, home)) {
      out.push_back(std::move(candidate));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.display_order < b.display_order; });
  return answer;
}

std::vector<CompletionCandidate> complete_words(const Command& root,
                                                const std::vector<std::string>& words) {
  return answer_completion(root, words, false).candidates;
}

std::string format_candidates(std::string_view shell,
                              const std::vector<CompletionCandidate>& candidates) {
  if (shell == "bash") return format_bash_candidates(candidates, "", 0);
  // zsh and elvish read the value and the help apart at a NUL, which no value holds; fish and
  // PowerShell split a line at its first tab.
  const bool tab_separated = shell != "zsh" && shell != "elvish";
  std::string out;
  for (const CompletionCandidate& candidate : candidates) {
    // One candidate per line: a line break inside a value cannot be passed on, nor a tab where a
    // tab ends the value.
    if (candidate.value.find('\n') != std::string::npos) continue;
    if (tab_separated && candidate.value.find('\t') != std::string::npos) continue;
    const std::string_view help =
        std::string_view(candidate.help).substr(0, candidate.help.find('\n'));
    out += candidate.value;
    if (!tab_separated) {
      out += '\0';
      out += help;
      // elvish lists a value as it is, where a C1 control character would be swallowed by the
      // terminal or start a control sequence: it is given how to show the value.
      if (shell == "elvish" && holds_c1_control(candidate.value)) {
        out += '\0';
        out += c1_shown(candidate.value);
      }
    } else if (!help.empty()) {
      out += '\t';
      out += help;
    }
    out += '\n';
  }
  return out;
}

namespace {

// The word bash completes: how much of it stays (all of it up to an open quote, as readline puts
// a candidate after that quote), and what that part reads as.
struct BashWord {
  PartialShellWord word;
  std::size_t keep = 0;
  std::string kept_text;
};

BashWord bash_word(std::string_view typed, std::size_t kept) {
  BashWord out;
  out.word = read_partial_shell_word(typed);
  out.keep = out.word.open_quote != 0 ? out.word.quote_at + 1 : std::min(kept, typed.size());
  out.kept_text = read_partial_shell_word(typed.substr(0, out.keep)).text;
  return out;
}

// The bytes of the character at `at` of `text`: one for a byte that is no part of a UTF-8
// character (such a byte between 0x80 and 0x9F is a C1 control character of its own).
std::size_t character_length(std::string_view text, std::size_t at) {
  char32_t decoded = 0;
  return std::max<std::size_t>(decode_utf8_char(text, at, decoded), 1);
}

// Where `rests` first differ: at the start of a character of the first of them.
std::size_t common_length(const std::vector<std::string_view>& rests) {
  const std::string_view first = rests.front();
  std::size_t length = 0;
  while (length < first.size()) {
    const std::string_view character = first.substr(length, character_length(first, length));
    for (std::string_view rest : rests) {
      if (rest.substr(length, character.size()) != character) return length;
    }
    length += character.size();
  }
  return length;
}

// Whether bash is given `candidate` for `word`: what bash keeps must stay what the candidate
// begins with, and a line can carry no line break. Inside an unfinished "$'" nothing is offered,
// as bash's own completion of file names offers nothing there: a candidate would go in after a
// quote that bash's line editor takes for a plain single one.
bool offered_to_bash(const CompletionCandidate& candidate, const BashWord& word) {
  return word.word.open_quote != '$' && candidate.value.find('\n') == std::string::npos &&
         candidate.value.starts_with(word.kept_text);
}

}  // namespace

std::string format_bash_candidates(const std::vector<CompletionCandidate>& candidates,
                                   std::string_view typed, std::size_t kept, bool file_names) {
  const BashWord word = bash_word(typed, kept);
  std::vector<std::string_view> rests;
  for (const CompletionCandidate& candidate : candidates) {
    if (!offered_to_bash(candidate, word)) continue;
    std::string_view rest = std::string_view(candidate.value).substr(word.kept_text.size());
    // bash marks a directory with its "/" itself, after the quotes it puts in.
    if (file_names && rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
    rests.push_back(rest);
  }
  std::string out;
  if (file_names) {
    for (std::string_view rest : rests) (out += rest) += '\n';
    return out;
  }
  // bash puts in what the quoted texts have in common. Where the texts part at characters whose
  // written forms all begin alike, that would end inside an escape: in a lone backslash, where
  // all of them are written with one, or inside "$'\...'", where all are C1 control characters.
  // The first of those characters is written otherwise (in quotes, or after an empty "''"), so
  // that the common part ends before them.
  const char quote = word.word.open_quote;
  const std::size_t common = rests.size() > 1 ? common_length(rests) : 0;
  // Each text is written from `at` on, after the character `rest[at - 1]` (or what bash keeps).
  auto quoted = [&](std::string_view rest, std::size_t at, std::size_t end) {
    const char before = at > 0                   ? rest[at - 1]
                        : word.kept_text.empty() ? '\0'
                                                 : word.kept_text.back();
    return quote_shell_text(rest.substr(at, end - at), quote, word.keep == 0 && at == 0, before);
  };
  std::vector<std::string> tails;
  bool all_escaped = rests.size() > 1;
  bool all_c1 = rests.size() > 1;
  for (std::string_view rest : rests) {
    tails.push_back(quoted(rest, common, rest.size()));
    all_escaped = all_escaped && tails.back().starts_with('\\');
    all_c1 = all_c1 && c1_control_at(rest, common) != 0;
  }
  const std::string_view first =
      rests.empty() ? std::string_view()
                    : rests.front().substr(common, character_length(rests.front(), common));
  for (std::size_t i = 0; i < rests.size(); ++i) {
    const std::string_view rest = rests[i];
    std::string tail = std::move(tails[i]);
    const bool as_first = rest.substr(common, first.size()) == first;
    if (all_escaped && as_first) {
      const char c = rest[common];
      std::string in_quotes = c == '\'' ? "\"'\"" : "'" + std::string(1, c) + "'";
      if (quote == '"') in_quotes = '"' + in_quotes + '"';
      tail = in_quotes + quoted(rest, common + 1, rest.size());
    } else if (all_c1 && as_first) {
      tail.insert(tail.find("$'"), "''");
    }
    out += quoted(rest, 0, common) + tail + '\n';
  }
  return out;
}

std::string format_bash_answer(const CompletionAnswer& answer, std::string_view typed,
                               std::size_t kept) {
  // bash quotes, marks and lists file names by the text it replaces, looked up from the current
  // directory: that is the path only when the word holds nothing before it that bash split at
  // (a ":" or "=" of the path itself). A name with a C1 control character would reach the
  // terminal as it is in bash's listing. Otherwise the program quotes and marks the names itself.
  const BashWord word = bash_word(typed, kept);
  bool file_names = answer.paths && word.kept_text.size() == answer.path_at;
  // A value the user goes on typing takes no blank after it: a directory, and of other values a
  // key and its "=" or one ending in "/". A file is finished whatever its last character.
  bool offered = false;
  bool all_go_on = true;
  for (const CompletionCandidate& candidate : answer.candidates) {
    file_names = file_names && !holds_c1_control(candidate.value);
    if (!offered_to_bash(candidate, word)) continue;
    offered = true;
    all_go_on = all_go_on && (candidate.value.ends_with('/') ||
                              (!answer.paths && candidate.value.ends_with('=')));
  }
  const std::string_view first_line = file_names             ? "filenames"
                                      : offered && all_go_on ? "nospace"
                                                             : "";
  return std::string(first_line) + "\n" +
         format_bash_candidates(answer.candidates, typed, kept, file_names);
}

const std::vector<std::string>& completion_request_args() { return request_args(); }

std::string shell_single_quote(std::string_view shell, std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c != '\'') {
      if (shell == "fish" && c == '\\') out += '\\';
      out += c;
    } else if (shell == "bash" || shell == "zsh") {
      out += "'\\''";
    } else if (shell == "fish") {
      out += "\\'";
    } else {
      // elvish and PowerShell double a quote inside single quotes.
      out += "''";
    }
  }
  return out + "'";
}

std::string zsh_autoload_or_register(std::string_view fn, std::string_view program) {
  std::string f(fn);
  return "if [[ \"${funcstack[1]}\" = \"" + f + "\" ]]; then\n    " + f +
         " \"$@\"\nelse\n    compdef " + f + " " + std::string(program) + "\nfi\n";
}

std::string completion_registration_script(std::string_view shell, std::string_view program,
                                           std::string_view program_path, std::string_view var) {
  std::string fn = "_" + std::string(program) + "_complete";
  std::replace(fn.begin(), fn.end(), '-', '_');
  std::string path = shell_single_quote(shell, program_path);
  std::string name(program);
  std::string v(var);
  const std::string quoted_name = shell_single_quote(shell, program);
  auto fill = [&](std::string text) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"@FN@", fn},
                            {"@NAME@", name},
                            {"@QUOTED_NAME@", quoted_name},
                            {"@VAR@", v},
                            {"@PATH@", path}}) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  };
  if (shell == "bash") {
    // bash splits a word at the characters of COMP_WORDBREAKS ("--config", "=", "ui.color") and
    // puts a candidate in place of the last piece only. The pieces that follow each other on the
    // line without a blank are joined again, so that the program sees the words as typed (quotes
    // included; it reads them itself), and it is told how many bytes of the last word bash keeps:
    // all but the last piece, or the whole word when that piece is made of break characters only.
    // COMP_POINT counts characters; the program counts bytes, which the C locale measures.
    return fill(R"script(@FN@_bytes() {
    REPLY=${#1}
}
@FN@() {
    local line=$COMP_LINE at=0 from i piece rest kept REPLY
    local -a words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        from=$at
        while [[ ${line:at:1} == [[:space:]] ]]; do ((at++)); done
        if [[ -n $line && ${line:at:${#piece}} == "$piece" ]]; then
            if ((i == COMP_CWORD && COMP_POINT < at + ${#piece})); then
                piece=
                ((COMP_POINT > at)) && piece=${line:at:COMP_POINT - at}
            fi
            ((at += ${#piece}))
            if ((i > 0 && at - ${#piece} == from)); then
                words[-1]+=$piece
                continue
            fi
        fi
        words+=("$piece")
    done
    rest=$piece
    while [[ -n $rest && $COMP_WORDBREAKS == *"${rest:0:1}"* ]]; do rest=${rest:1}; done
    [[ -n $rest ]] || piece=
    LC_ALL=C @FN@_bytes "${words[-1]}"
    kept=$REPLY
    LC_ALL=C @FN@_bytes "$piece"
    ((kept -= REPLY))
    mapfile -t COMPREPLY < <(@VAR@=bash @PATH@ "$kept" -- "${words[@]}")
    # Paths come unquoted, for bash to quote, mark and list as its own file names; other
    # candidates come quoted, and values the user goes on typing (a key and its "=", a
    # directory) take no space after them.
    if [[ ${COMPREPLY[0]} == filenames ]]; then
        compopt -o filenames 2>/dev/null
    elif [[ ${COMPREPLY[0]} == nospace ]]; then
        compopt -o nospace 2>/dev/null
    fi
    COMPREPLY=("${COMPREPLY[@]:1}")
    return 0
}
complete -o nosort -F @FN@ @NAME@
)script");
  }
  if (shell == "zsh") {
    // The words go over with the shell's quoting removed, and the word under the cursor also as
    // typed; compadd quotes what it puts in. What begins the word and stays as typed (a "~/"
    // before paths) moves to IPREFIX, which is put back unquoted. One compadd per candidate keeps
    // the program's order (-V: a group that is not sorted) and gives a key and its "=", or a
    // directory, no space after it. Listings show control characters as visible text (V).
    return fill(R"script(#compdef @NAME@
@FN@() {
    local -a request lines shown
    local line value help lead
    request=("${(@Q)words[1,CURRENT-1]}" "${(Q)PREFIX}")
    lines=("${(@f)$(@VAR@=zsh @PATH@ "$QIPREFIX$PREFIX" -- "${request[@]}")}")
    lead=${lines[1]}
    if [[ -n $lead && $PREFIX == "$lead"* ]]; then
        IPREFIX+=$lead
        PREFIX=${PREFIX#"$lead"}
    fi
    for line in "${(@)lines[2,-1]}"; do
        [[ $line == *$'\0'* ]] || continue
        value=${line%%$'\0'*}
        help=${line#*$'\0'}
        shown=("${(V)value}${help:+  -- ${(V)help}}")
        if [[ $value == *[=/] ]]; then
            compadd -V values -l -d shown -S '' -- "$value"
        else
            compadd -V values -l -d shown -- "$value"
        fi
    done
    (( compstate[nmatches] ))
}
)script") + zsh_autoload_or_register(fn, name);
  }
  if (shell == "fish") {
    return fill(R"script(function @FN@
    set -l current (commandline --current-token --tokenize)
    env @VAR@=fish @PATH@ "$(commandline --current-token)" -- \
        (commandline --current-process --tokenize --cut-at-cursor) "$current"
end
complete --erase --command @NAME@
complete --keep-order --exclusive --command @NAME@ --arguments "(@FN@)"
)script");
  }
  if (shell == "elvish") {
    return fill(R"script(use str
set edit:completion:arg-completer[@NAME@] = {|@words|
    e:env @VAR@=elvish @PATH@ -- $@words | from-lines | each {|line|
        var parts = [(str:split "\x00" $line)]
        if (or (< (count $parts) 2) (> (count $parts) 3)) {
            continue
        }
        # A value with a C1 control character comes with how to show it.
        var shown = $parts[0]
        if (== (count $parts) 3) {
            set shown = $parts[2]
        }
        # A finished value takes a space after it; a key and its "=", or a directory, goes on.
        var suffix = ' '
        if (or (str:has-suffix $parts[0] '=') (str:has-suffix $parts[0] '/')) {
            set suffix = ''
        }
        if (==s $parts[1] '') {
            edit:complex-candidate $parts[0] &display=$shown &code-suffix=$suffix
        } else {
            edit:complex-candidate $parts[0] &display=$shown' '$parts[1] &code-suffix=$suffix
        }
    }
}
)script");
  }
  // powershell
  return fill(R"script(Register-ArgumentCompleter -Native -CommandName @QUOTED_NAME@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition } | ForEach-Object { $_.ToString() })
    if ($wordToComplete -eq '') { $words += '' }
    $previous = $env:@VAR@
    $env:@VAR@ = 'powershell'
    $lines = & @PATH@ -- @words
    $env:@VAR@ = $previous
    foreach ($line in $lines) {
        $parts = $line -split "`t", 2
        $help = if ($parts.Count -gt 1) { $parts[1] } else { $parts[0] }
        [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $help)
    }
}
)script");
}

std::optional<int> complete_from_env(const std::function<Command()>& factory, const char* var,
                                     std::span<const std::string_view> shells,
                                     const std::vector<std::string>& args,
                                     const std::function<void(std::string_view)>& out,
                                     const std::function<void(std::string_view)>& err) {
  const char* value = std::getenv(var);
  if (!value || !*value) return std::nullopt;
  std::string shell(value);
  // Children that completers start must run as ordinary commands.
  ::unsetenv(var);
  if (std::find(shells.begin(), shells.end(), shell) == shells.end()) {
    std::string names;
    for (std::string_view name : shells) names += (names.empty() ? "" : ", ") + std::string(name);
    err("error: unknown shell '" + shell + "', expected one of " + names + "\n");
    return 2;
  }
  Command command = factory();
  command.build();
  // bash, zsh and fish put one argument before "--" (which may itself be "--"), the others none.
  const bool one_before = shell == "bash" || shell == "zsh" || shell == "fish";
  std::size_t separator = 0;
  if (one_before && args.size() > 2 && args[2] == "--") {
    separator = 2;
  } else if (args.size() > 1 && args[1] == "--") {
    separator = 1;
  }
  if (separator == 0) {
    std::string program_path = args.empty() ? command.name() : args.front();
    if (program_path.find('/') != std::string::npos) {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(program_path, ec);
      if (!ec) program_path = absolute.lexically_normal().string();
    }
    out(completion_registration_script(shell, command.name(), program_path, var));
    return 0;
  }
  std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(separator) + 1,
                                 args.end());
  const std::string typed = words.empty() ? std::string() : words.back();
  // The word under the cursor as typed: bash gives every word so, zsh and fish that one before
  // "--" besides.
  std::string as_typed = typed;
  std::size_t kept = 0;
  if (shell == "bash") {
    // bash gives the words as typed, and before "--" how many bytes of the last one it keeps.
    if (separator == 2) {
      const std::string& count = args[1];
      std::from_chars(count.data(), count.data() + count.size(), kept);
    }
    for (std::string& word : words) word = read_partial_shell_word(word).text;
  } else {
    as_typed = separator == 2 ? args[1] : std::string();
  }
  request_args() = {args.empty() ? command.name() : args.front(), "--"};
  request_args().insert(request_args().end(), words.begin(), words.end());
  // A lead the shell expands stood unquoted: the word as typed begins with it too.
  const std::string current = words.empty() ? std::string() : words.back();
  const std::optional<HomeLead> lead = home_lead(current);
  const bool home = lead && as_typed.starts_with(std::string_view(current).substr(0, lead->length));
  CompletionAnswer answer = answer_completion(command, words, home);
  if (shell == "bash") {
    out(format_bash_answer(answer, typed, kept));
  } else if (shell == "zsh") {
    // zsh puts back what stays as typed itself, unquoted.
    const std::string kept_lead = answer.paths && home ? current.substr(0, lead->length) : "";
    std::vector<CompletionCandidate> rest;
    for (CompletionCandidate& candidate : answer.candidates) {
      if (!candidate.value.starts_with(kept_lead)) continue;
      candidate.value.erase(0, kept_lead.size());
      rest.push_back(std::move(candidate));
    }
    out(kept_lead + "\n" + format_candidates(shell, rest));
  } else {
    out(format_candidates(shell, answer.candidates));
  }
  return 0;
}

}  // namespace qv::cli
