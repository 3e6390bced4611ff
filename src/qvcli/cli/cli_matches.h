// The result of parsing a command line: for each command on the path the values of its arguments
// under their ids, and the subcommand chosen below it.
//
// Every flag and count the command defines has an entry (false or 0 when absent); an argument
// with a default has one when it was not given; other arguments only when given. Values of a
// global argument are seen from every command on the path, in command-line order, wherever they
// were typed. Each value keeps its position among the process arguments.
//
// Reading a value as another type than its argument stores is a definition error and aborts with
// "Mismatch between definition and access of `<id>`".
//
// Threading: plain values.
#pragma once

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace qv::cli {

enum class ValueSource { Default, CommandLine };

struct MatchedArg {
  std::vector<std::any> values;
  std::vector<std::string> raw_values;
  // Position among the process arguments of the token each value came from.
  std::vector<std::size_t> indices;
  ValueSource source = ValueSource::CommandLine;
  // How often the argument was typed.
  std::size_t occurrences = 0;
};

[[noreturn]] void matches_type_mismatch(std::string_view id);

class ArgMatches {
 public:
  ArgMatches() = default;
  ArgMatches(const ArgMatches& other);
  ArgMatches& operator=(const ArgMatches& other);
  ArgMatches(ArgMatches&&) noexcept = default;
  ArgMatches& operator=(ArgMatches&&) noexcept = default;

  bool contains_id(std::string_view id) const { return args_.find(id) != args_.end(); }
  const MatchedArg* find(std::string_view id) const;
  MatchedArg* find(std::string_view id);
  MatchedArg& entry(std::string_view id) { return args_[std::string(id)]; }
  void erase(std::string_view id);
  const std::map<std::string, MatchedArg, std::less<>>& entries() const { return args_; }

  // The first value, or nullopt when there is no entry.
  template <class T>
  std::optional<T> get_one(std::string_view id) const;
  // Every value; empty when there is no entry.
  template <class T>
  std::vector<T> get_many(std::string_view id) const;
  // A flag's value; false when there is no entry.
  bool get_flag(std::string_view id) const { return get_one<bool>(id).value_or(false); }
  std::vector<std::size_t> indices_of(std::string_view id) const;
  // Whether the argument was typed (not only defaulted).
  bool was_given(std::string_view id) const;

  // As the getters, also removing the entry. `remove_many` gives nullopt when there is no entry.
  template <class T>
  std::optional<T> remove_one(std::string_view id);
  template <class T>
  std::optional<std::vector<T>> remove_many(std::string_view id);

  const std::string* subcommand_name() const { return subcommand_ ? &subcommand_->first : nullptr; }
  const ArgMatches* subcommand_matches() const {
    return subcommand_ ? subcommand_->second.get() : nullptr;
  }
  ArgMatches* subcommand_matches() { return subcommand_ ? subcommand_->second.get() : nullptr; }
  void set_subcommand(std::string name, ArgMatches matches);
  // Takes the subcommand out of the result.
  std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

 private:
  template <class T>
  static const T& value_as(std::string_view id, const std::any& value) {
    const T* typed = std::any_cast<T>(&value);
    if (!typed) matches_type_mismatch(id);
    return *typed;
  }

  std::map<std::string, MatchedArg, std::less<>> args_;
  std::optional<std::pair<std::string, std::unique_ptr<ArgMatches>>> subcommand_;
};

template <class T>
std::optional<T> ArgMatches::get_one(std::string_view id) const {
  const MatchedArg* arg = find(id);
  if (!arg || arg->values.empty()) return std::nullopt;
  return value_as<T>(id, arg->values.front());
}

template <class T>
std::vector<T> ArgMatches::get_many(std::string_view id) const {
  std::vector<T> out;
  if (const MatchedArg* arg = find(id)) {
    for (const std::any& value : arg->values) out.push_back(value_as<T>(id, value));
  }
  return out;
}

template <class T>
std::optional<T> ArgMatches::remove_one(std::string_view id) {
  std::optional<T> value = get_one<T>(id);
  erase(id);
  return value;
}

template <class T>
std::optional<std::vector<T>> ArgMatches::remove_many(std::string_view id) {
  if (!contains_id(id)) return std::nullopt;
  std::vector<T> values = get_many<T>(id);
  erase(id);
  return values;
}

}  // namespace qv::cli
