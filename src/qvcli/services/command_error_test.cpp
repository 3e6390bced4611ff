// Command errors: what they show, what they keep, and the conversions of I/O and configuration
// failures.
#include "qvcli/services/command_error.h"

#include <gtest/gtest.h>

#include "qv/config/config_layer.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

// `std::get` throws if a hint is a `FormattedText`, so a test that meets one by surprise fails
// instead of skipping it.
std::vector<std::string> plain_hints(const CommandError& e) {
  std::vector<std::string> out;
  for (const ErrorHint& hint : e.hints()) out.push_back(std::get<std::string>(hint));
  return out;
}

// A `PathError` is held because it has both a cause and a field of its own, so a copy cut down to
// its base class would be noticed.
TEST(CommandErrorTest, ShowsTheHeldErrorAndKeepsItWhole) {
  const PathError held("/x/y", IoError(ENOENT));
  const CommandError e(CommandErrorKind::User, held, {"first", "second"});
  // The chain printed is the held error's own.
  EXPECT_EQ(error_chain(e), error_chain(held));
  EXPECT_EQ(e.kind(), CommandErrorKind::User);
  // Asserted before the reference cast on the next line, which would throw on a wrong type.
  ASSERT_NE(dynamic_cast<const PathError*>(&e.error()), nullptr);
  EXPECT_EQ(dynamic_cast<const PathError&>(e.error()).path(), "/x/y");
  EXPECT_EQ(plain_hints(e), (std::vector<std::string>{"first", "second"}));

  // Wrapping adds one level at the front of the chain: the new message, then the path error, then
  // the system error.
  const CommandError with_message = command_error_with_message(
      CommandErrorKind::Internal, "Failed to determine the secure config for a repo", held);
  EXPECT_EQ(error_chain(with_message),
            (std::vector<std::string>{"Failed to determine the secure config for a repo",
                                      "Cannot access /x/y", error_message(IoError(ENOENT))}));
  // The dedicated conversion must give the same chain as the general function called with that
  // message.
  EXPECT_EQ(error_chain(secure_config_error_to_command_error(std::make_exception_ptr(held))),
            error_chain(with_message));
}

TEST(CommandErrorTest, OutputErrors) {
  EXPECT_EQ(command_error_from_io_error(IoError(EPIPE)).kind(), CommandErrorKind::BrokenPipe);
  // A full disk stands for the failures that are not a broken pipe; these become User errors with
  // the I/O message unchanged.
  const CommandError other = command_error_from_io_error(IoError(ENOSPC));
  EXPECT_EQ(other.kind(), CommandErrorKind::User);
  EXPECT_EQ(other.message(), IoError(ENOSPC).message());
  EXPECT_TRUE(other.hints().empty());
}

// Each row pairs a converted error with the exact hints expected, an empty list meaning none. The
// rows cover a type error with and without a path, a missing key, a parse failure and a file that
// does not exist.
TEST(CommandErrorTest, ConfigurationFailuresPointToTheirFile) {
  const auto type_error = [](std::optional<std::filesystem::path> path) {
    return ConfigLookupError::type("ui.color", std::make_exception_ptr(Error("bad")),
                                   std::move(path));
  };
  struct Case {
    CommandError error;
    std::vector<std::string> hints;
  };
  qv::testing::TempDir dir;
  // A key without a value is invalid TOML, so loading this file fails in the parser and not in the
  // read.
  qv::testing::write_file(dir / "bad.toml", "a = ");
  // Returns the load failure by value so that it can be used in the table. A load that succeeds
  // throws a different exception, which fails the test.
  const auto load_error = [](const std::filesystem::path& path) {
    try {
      load_config_layer_from_file(ConfigSource::User, path);
    } catch (const ConfigLayerLoadError& e) {
      return e;
    }
    throw std::logic_error("loaded");
  };
  const std::string bad = (dir / "bad.toml").string();
  const std::vector<Case> cases = {
      {config_get_error_to_command_error(type_error("/home/me/.qvconfig.toml")),
       {"Check the config file: /home/me/.qvconfig.toml"}},
      {config_get_error_to_command_error(type_error(std::nullopt)), {}},
      {config_get_error_to_command_error(ConfigLookupError::not_found("ui.color")), {}},
      {config_load_error_to_command_error(load_error(dir / "bad.toml")),
       {"Check the config file: " + bad}},
      // A file that cannot be read names itself in the message; no hint.
      {config_load_error_to_command_error(load_error(dir / "missing.toml")), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), CommandErrorKind::Config) << c.error.message();
    EXPECT_EQ(plain_hints(c.error), c.hints) << c.error.message();
  }
  // These indexes follow the order of the table: 0 is the type error with a path, 3 the parse
  // failure. Both messages are those of the held errors, unchanged by the conversion.
  EXPECT_EQ(cases[0].error.message(), "Invalid type or value for ui.color");
  EXPECT_EQ(cases[3].error.message(), "Configuration cannot be parsed as TOML document");
}

}  // namespace
}  // namespace qv::cli
