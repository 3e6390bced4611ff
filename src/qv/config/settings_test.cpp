// User settings built from layered configuration: the values read, the order in which failures
// are reported, timestamps, seeds and the id sequence, signing and remote settings.
#include "qv/config/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"

namespace qv {
namespace settings_test {

// Stacks just the given layers, without the built-in defaults, so a key that no layer sets is
// really missing. User layers get a file path, as if read from disk; the others stay without one.
StackedConfig stack_of(const std::vector<std::pair<ConfigSource, std::string>>& layers) {
  StackedConfig stack;
  for (const auto& [source, text] : layers) {
    ConfigLayer layer = parse_config_layer(source, text);
    if (source == ConfigSource::User) layer.path = "/home/me/.qvconfig.toml";
    add_config_layer(stack, std::move(layer));
  }
  return stack;
}

// The usual setup: whatever the user text leaves out falls back to the built-in defaults.
StackedConfig defaults_and_user(const std::string& user_text) {
  StackedConfig stack = stacked_config_with_defaults();
  ConfigLayer layer = parse_config_layer(ConfigSource::User, user_text);
  layer.path = "/home/me/.qvconfig.toml";
  add_config_layer(stack, std::move(layer));
  return stack;
}

// The error chain of a failing call, "|"-separated, or "no error".
std::string failure(const std::function<void()>& f) {
  // Flattens the whole chain, so a test checks the outer message and its cause together, in that
  // order. Exceptions that are not an Error pass through and fail the test.
  try {
    f();
  } catch (const Error& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

// Sets enough keys for a stack without defaults to get as far as the read of signing.key. The raw
// string ends in a line break, so a test can append further lines directly.
constexpr std::string_view kComplete = R"(
user.name = "U"
user.email = "u@example.com"
operation.hostname = "h"
operation.username = "o"
signing.behavior = "own"
)";

TEST(SettingsTest, ReadsTheDataRecordFromTheLayers) {
  // The defaults alone are enough to build settings: name, email and host name are present there
  // as empty strings, while the signing key and both timestamps are absent, which is not an error.
  const ConfigSettings defaults = settings_from_config(stacked_config_with_defaults());
  EXPECT_EQ(defaults.user_name(), "");
  EXPECT_EQ(defaults.user_email(), "");
  EXPECT_EQ(defaults.operation_hostname(), "");
  EXPECT_EQ(defaults.signing_behavior(), SignBehavior::Keep);
  EXPECT_FALSE(defaults.signing_key());
  EXPECT_FALSE(defaults.commit_timestamp());
  EXPECT_FALSE(defaults.operation_timestamp());

  const ConfigSettings s = settings_from_config(defaults_and_user(std::string(kComplete) + R"(
signing.key = "KEY"
debug.commit-timestamp = "2001-02-03T04:05:06.5+07:00"
debug.operation-timestamp = 2001-02-03T04:05:06.5+07:00
)"));
  EXPECT_EQ(s.user_name(), "U");
  EXPECT_EQ(s.user_email(), "u@example.com");
  EXPECT_EQ(s.operation_hostname(), "h");
  EXPECT_EQ(s.operation_username(), "o");
  EXPECT_EQ(s.signing_behavior(), SignBehavior::Own);
  EXPECT_EQ(s.signing_key(), "KEY");
  // 2001-02-02T21:05:06.500Z at +07:00, whether quoted or a TOML date-time.
  const Timestamp expected{981147906500, 420};
  EXPECT_EQ(s.commit_timestamp(), expected);
  EXPECT_EQ(s.operation_timestamp(), expected);
  // The signature takes the configured commit timestamp in place of the current time.
  EXPECT_EQ(s.user_signature(), (Signature{"U", "u@example.com", expected}));
  EXPECT_EQ(s.sign_settings_from_settings(),
            (CommitSigningSettings{SignBehavior::Own, "u@example.com", "KEY"}));
  // One layer of defaults and one of user text: the settings keep the stack they were read from.
  EXPECT_EQ(s.config().layers().size(), 2u);
}

// Each case sets what the earlier reads need and leaves or makes a later one bad, so the reported
// key shows where reading stopped. The seed case also lacks user.name, yet the seed is what gets
// reported, and the timestamp case also lacks the host name. Moving a read in settings_from_config
// changes which error a user sees first and breaks these cases.
TEST(SettingsTest, FirstFailingReadInKeyOrderIsReported) {
  struct Case {
    std::string what;
    std::vector<std::pair<ConfigSource, std::string>> layers;
    std::string error;
  };
  const std::string all(kComplete);
  // The defaults must stay out of these stacks, since they would fill in the missing keys. In the
  // case with two layers the Repo value overrides the valid "own" of the User layer, so the error
  // comes from the higher layer.
  const std::vector<Case> cases = {
      {"nothing at all", {}, "Value not found for user.name"},
      {"seed comes first",
       {{ConfigSource::User, "debug.randomness-seed = 'x'"}},
       "Invalid type or value for debug.randomness-seed | invalid type: string \"x\", expected "
       "u64"},
      {"a negative seed is refused",
       {{ConfigSource::User, "debug.randomness-seed = -1"}},
       "Invalid type or value for debug.randomness-seed | invalid value: integer `-1`, expected "
       "u64"},
      {"email after name",
       {{ConfigSource::User, "user.name = 'U'"}},
       "Value not found for user.email"},
      {"timestamps before the host name",
       {{ConfigSource::User, "user.name = 'U'\nuser.email = 'e'\ndebug.commit-timestamp = 5"}},
       "Invalid type or value for debug.commit-timestamp | invalid type: integer, expected a "
       "date-time"},
      {"signing behavior outside its names",
       {{ConfigSource::User, all}, {ConfigSource::Repo, "signing.behavior = 'sometimes'"}},
       "Invalid type or value for signing.behavior | unknown variant `sometimes`, expected one of "
       "`drop`, `keep`, `own`, `force`"},
      {"missing signing behavior",
       {{ConfigSource::User,
         "user.name = 'U'\nuser.email = 'e'\noperation.hostname = 'h'\n"
         "operation.username = 'o'"}},
       "Value not found for signing.behavior"},
      {"signing key of the wrong type",
       {{ConfigSource::User, all + "signing.key = true"}},
       "Invalid type or value for signing.key | invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { settings_from_config(stack_of(c.layers)); }), c.error) << c.what;
  }
}

TEST(SettingsTest, TimestampConversion) {
  // The instant is local time minus the offset. For 04:05:06-01:30 that is 05:35:06Z, which is 90
  // minutes or 5400000 ms after the first case: 981173106000 + 5400000 = 981178506000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'2001-02-03T04:05:06Z'", "ok 981173106000 0"},
      {"'2001-02-03 04:05:06-01:30'", "ok 981178506000 -90"},
      {"2001-02-03T04:05:06.5+07:00", "ok 981147906500 420"},
      {"5", "invalid type: integer, expected a date-time"},
      {"1.5", "invalid type: float, expected a date-time"},
      {"true", "invalid type: boolean, expected a date-time"},
      {"[1]", "invalid type: array, expected a date-time"},
      {"{ a = 1 }", "invalid type: inline table, expected a date-time"},
  };
  for (const auto& [text, expected] : cases) {
    // The value is copied out because the parsed layer is a temporary that is gone after this
    // statement.
    const ConfigValue value =
        *parse_config_layer(ConfigSource::User, "v = " + text).data.root().get("v")->as_value();
    std::string got;
    try {
      const Timestamp t = config_value_to_timestamp(value);
      got = "ok " + std::to_string(t.timestamp) + " " + std::to_string(t.tz_offset);
    } catch (const Error& e) {
      // The conversion is called directly, so the message is bare, without the "Invalid type or
      // value for" part that a lookup by key puts before it.
      got = e.what();
    }
    EXPECT_EQ(got, expected) << text;
  }
  // No offset, no instant: a local date-time, a bare date and free text all fail to parse.
  for (const std::string text : {"2001-02-03T04:05:06", "2001-02-03", "'yesterday'"}) {
    const ConfigValue value =
        *parse_config_layer(ConfigSource::User, "v = " + text).data.root().get("v")->as_value();
    // Text that cannot be parsed raises its own error type, unlike the wrong-type values above,
    // which are told apart by message.
    EXPECT_THROW(config_value_to_timestamp(value), DateTimeParseError) << text;
  }
}

TEST(SettingsTest, WithoutACommitTimestampTheSignatureIsTakenNow) {
  const ConfigSettings s = settings_from_config(defaults_and_user(std::string(kComplete)));
  // The clock is read on both sides of the call, as the exact time cannot be known. The
  // comparisons allow equality because all three readings can fall in the same millisecond.
  const Timestamp before = timestamp_now();
  const Signature sig = s.user_signature();
  const Timestamp after = timestamp_now();
  EXPECT_EQ(sig.name, "U");
  EXPECT_LE(before.timestamp, sig.timestamp.timestamp);
  EXPECT_LE(sig.timestamp.timestamp, after.timestamp);
}

// Drawing advances the generator behind the settings even though they are const, so a second call
// continues the sequence instead of repeating it.
std::vector<ChangeId> draw(const ConfigSettings& s, int n) {
  std::vector<ChangeId> ids;
  for (int i = 0; i < n; ++i) ids.push_back(s.new_change_id(16));
  return ids;
}

// The same draw from a bare generator, to give the sequence that settings are compared with.
std::vector<ChangeId> draw(SettingsRng& rng, int n) {
  std::vector<ChangeId> ids;
  for (int i = 0; i < n; ++i) ids.push_back(rng.new_change_id(16));
  return ids;
}

TEST(SettingsTest, SeedMakesIdsReproducibleAndSharedGeneratorsContinue) {
  const auto seeded = [](const std::string& seed) {
    return settings_from_config(defaults_and_user("debug.randomness-seed = " + seed));
  };
  // The configured seed is the generator's seed; 0 is a seed like any other.
  for (const auto& [text, seed] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"0", 0}, {"42", 42}, {"9223372036854775807", (std::uint64_t{1} << 63) - 1}}) {
    // Five ids of 16 words each take 80 words, more than the 64 of one buffer, so the comparison
    // also covers a refill. The largest seed here, 2^63 - 1, is the top of the signed 64-bit range
    // of TOML integers.
    EXPECT_EQ(draw(seeded(text), 5), draw(*SettingsRng::from_seed(seed), 5)) << text;
  }
  EXPECT_NE(draw(seeded("0"), 1), draw(settings_from_config(stacked_config_with_defaults()), 1));

  // Settings built with the generator of other settings continue its sequence; copies share it.
  const ConfigSettings first = seeded("7");
  // The three ids must come out one after the other from three settings objects. If second held
  // its own copy of the generator state it would still give expected[1], but then copy would give
  // expected[1] again; the last check is the one that proves the sharing.
  const std::vector<ChangeId> expected = draw(*SettingsRng::from_seed(7), 3);
  EXPECT_EQ(first.new_change_id(16), expected[0]);
  const ConfigSettings second = settings_with_generator(first.config(), first.generator());
  EXPECT_EQ(second.new_change_id(16), expected[1]);
  const ConfigSettings copy = first;  // NOLINT: the copy is the point
  EXPECT_EQ(copy.new_change_id(16), expected[2]);
}

TEST(SettingsTest, SigningBackendAndBooleansAreReadOnDemand) {
  // Only the exact lower-case "none" means no backend; "None" is taken as the name of a backend,
  // and names are passed on without a check against a known list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "none"},  // the built-in default
      {"signing.backend = 'none'", "none"},
      {"signing.backend = 'None'", "backend None"},
      {"signing.backend = 'gpg'", "backend gpg"},
      {"signing.backend = 1",
       "Invalid type or value for signing.backend | invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, expected] : cases) {
    // Construction does not read the backend, so a bad value fails only when asked for.
    const ConfigSettings s = settings_from_config(defaults_and_user(text));
    std::string got;
    try {
      const auto backend = s.configured_signing_backend();
      got = backend ? "backend " + *backend : "none";
    } catch (const Error& e) {
      got = format_error_chain(e, " | ");
    }
    EXPECT_EQ(got, expected) << text;
  }
  const ConfigSettings s =
      settings_from_config(defaults_and_user("git.auto-local-bookmark = true"));
  EXPECT_TRUE(s.settings_get_bool("git.auto-local-bookmark"));
  EXPECT_EQ(failure([&] { s.settings_get_bool("no.such-key"); }),
            "Value not found for no.such-key");
}

// The two settings of origin come from different layers and are merged, and the unknown key "note"
// is ignored even though it is an integer. The quoted "my.fork" is one key with a dot in it, not
// two nested tables.
TEST(SettingsTest, RemoteSettingsOfEveryRemoteTable) {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User, R"(
[remotes.origin]
auto-track-created-bookmarks = "glob:mine/*"
[remotes."my.fork"]
auto-track-bookmarks = "exact:main"
)"));
  add_config_layer(stack, parse_config_layer(ConfigSource::Repo, R"(
[remotes.origin]
auto-track-bookmarks = "glob:*"
note = 5
)"));
  const ConfigSettings s = settings_from_config(stack);
  const std::map<std::string, RemoteSettings> expected = {
      {"origin", {"glob:*", "glob:mine/*"}},
      {"my.fork", {"exact:main", std::nullopt}},
  };
  EXPECT_EQ(s.remote_settings_map(), expected);

  add_config_layer(stack, parse_config_layer(ConfigSource::CommandArg, R"(
remotes."up.stream".auto-track-bookmarks = ["x"]
)"));
  // One bad table makes the whole map fail, although origin and my.fork still read well. The
  // message keeps the quotes around the dotted name, so it can be pasted back as a key.
  EXPECT_EQ(failure([&] { settings_from_config(stack).remote_settings_map(); }),
            "Invalid type or value for remotes.\"up.stream\" | invalid type: array, expected a "
            "string");
  // Asking for a single remote by name fails when it has no table, while the map simply would not
  // list it.
  EXPECT_EQ(failure([&] { config_get_remote_settings(stack, "nowhere"); }),
            "Value not found for remotes.nowhere");
}

}  // namespace settings_test
}  // namespace qv
