/*
 * Holds the parts of the parse result that need no template: lookup, copying and the handling of
 * the nested subcommand result. Each result owns the one below it, so a copy duplicates the whole
 * chain.
 */
#include "qvcli/cli/cli_matches.h"

#include <cstdio>
#include <cstdlib>

namespace qv::cli {

void matches_type_mismatch(std::string_view id) {
  // The id is a view without a guaranteed terminating zero, hence the explicit length.
  std::fprintf(stderr, "Mismatch between definition and access of `%.*s`\n",
               static_cast<int>(id.size()), id.data());
  std::abort();
}

ArgMatches::ArgMatches(const ArgMatches& other) : args_(other.args_) {
  if (other.subcommand_) {
    subcommand_.emplace(other.subcommand_->first,
                        std::make_unique<ArgMatches>(*other.subcommand_->second));
  }
}

ArgMatches& ArgMatches::operator=(const ArgMatches& other) {
  if (this != &other) {
    // The copy is complete before the old content goes, so assigning a result from its own
    // subcommand's matches works.
    ArgMatches copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const MatchedArg* ArgMatches::find(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

MatchedArg* ArgMatches::find(std::string_view id) {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

void ArgMatches::erase(std::string_view id) {
  auto it = args_.find(id);
  if (it != args_.end()) args_.erase(it);
}

std::vector<std::size_t> ArgMatches::indices_of(std::string_view id) const {
  const MatchedArg* arg = find(id);
  return arg ? arg->indices : std::vector<std::size_t>{};
}

bool ArgMatches::was_given(std::string_view id) const {
  const MatchedArg* arg = find(id);
  // A fresh entry already has the source CommandLine, so only the count tells that it was typed.
  return arg && arg->source == ValueSource::CommandLine && arg->occurrences > 0;
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  subcommand_.emplace(std::move(name), std::make_unique<ArgMatches>(std::move(matches)));
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
  if (!subcommand_) return std::nullopt;
  std::pair<std::string, ArgMatches> out(std::move(subcommand_->first),
                                         std::move(*subcommand_->second));
  // Moving out leaves the optional engaged; the reset makes `subcommand_name` return null
  // afterwards.
  subcommand_.reset();
  return out;
}

}  // namespace qv::cli
