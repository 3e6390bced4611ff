/*
 * Checks identity texts and whole commit objects against exact bytes: what is written, what is
 * read back, and which damaged input is refused. Several commit tests join the fixture strings
 * below into raw objects, so they can leave out, repeat or swap header lines. The identity tests
 * separate two outcomes: a bad time falls back to zero, while a missing address bracket or an
 * unwritable part throws.
 */
#include "qv/store/git_commit_object.h"

#include <gtest/gtest.h>

#include "qv/core/hex_util.h"

namespace qv {
namespace {

constexpr std::string_view kTree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
constexpr std::string_view kParent = "parent 0123456789abcdef0123456789abcdef01234567\n";
// Ends after the committer line without the blank line, so a test can add extra headers or let the
// object end there.
constexpr std::string_view kPeople =
    "author A U Thor <a@example.com> 1700000000 +0100\n"
    "committer C O Mitter <c@example.com> 1700000060 -0230\n";

TEST(GitIdentityTest, TimesAreWholeSecondsRoundedDownAndOffsetsHoursAndMinutes) {
  struct Case {
    std::int64_t millis;
    std::int32_t offset;
    std::string text;
  };
  // Milliseconds are dropped downward: -1 becomes second -1, not 0, and -1001 becomes -2. 99 * 60
  // + 59 is the largest offset accepted.
  const Case cases[] = {
      {1500, 60, "N <e> 1 +0100"},
      {-1, 0, "N <e> -1 +0000"},
      {-1001, -90, "N <e> -2 -0130"},
      {0, 99 * 60 + 59, "N <e> 0 +9959"},
      {1700000000999, -300, "N <e> 1700000000 -0500"},
  };
  for (const Case& c : cases) {
    const Signature sig{"N", "e", Timestamp{c.millis, c.offset}};
    EXPECT_EQ(format_git_identity(sig), c.text);
    const Signature back = parse_git_identity(c.text);
    // The text holds no milliseconds, so 1500 comes back as 1000.
    EXPECT_EQ(back.timestamp.timestamp, git_whole_seconds(c.millis) * 1000) << c.text;
    EXPECT_EQ(back.timestamp.tz_offset, c.offset) << c.text;
  }
}

TEST(GitIdentityTest, EmptyPartsUseTheMarkerAndComeBackEmpty) {
  EXPECT_EQ(format_git_identity(Signature{"", "", Timestamp{}}),
            "QV_EMPTY_STRING <QV_EMPTY_STRING> 0 +0000");
  const Signature back = parse_git_identity("QV_EMPTY_STRING <QV_EMPTY_STRING> 0 +0000");
  EXPECT_EQ(back.name, "");
  EXPECT_EQ(back.email, "");
}

TEST(GitIdentityTest, UnwritableIdentitiesAreRefused) {
  // The first name would start a parent line of its own if written. The NUL case needs an explicit
  // length, since a C string would end at the NUL. 100 * 60 is one minute past the limit, tried on
  // both sides.
  const Signature cases[] = {
      {"a\nparent 0123", "e", {}},
      {"a<b", "e", {}},
      {"a", "e>x", {}},
      {std::string("a\0b", 3), "e", {}},
      {"a", "e", Timestamp{0, 100 * 60}},
      {"a", "e", Timestamp{0, -100 * 60}},
  };
  for (const Signature& sig : cases) {
    EXPECT_THROW(format_git_identity(sig), GitObjectFormatError) << sig.name << sig.email;
  }
}

TEST(GitIdentityTest, TimesThatDoNotParseGiveZero) {
  // The first six are, in order: no digits, a zone too short, a zone without a sign, no zone, no
  // time, and seconds too large for 64 bits.
  const char* const cases[] = {
      "N <e> abc +0000",
      "N <e> 12 +01",
      "N <e> 12 0100",
      "N <e> 12",
      "N <e>",
      "N <e> 99999999999999999999 +0000",
      // Seconds whose milliseconds do not fit.
      "N <e> 9223372036854776 +0000",
      "N <e> -9223372036854776 +0000",
  };
  for (const char* text : cases) {
    const Signature sig = parse_git_identity(text);
    EXPECT_EQ(sig.timestamp, (Timestamp{0, 0})) << text;
    EXPECT_EQ(sig.name, "N") << text;
  }
  // The largest accepted value: one second more, as in the cases above, would pass the 64-bit
  // maximum of 9223372036854775807 once in milliseconds.
  EXPECT_EQ(parse_git_identity("N <e> 9223372036854775 +0000").timestamp.timestamp,
            9223372036854775000);
}

TEST(GitIdentityTest, NamesAreReadAsLossyUtf8) {
  const Signature sig = parse_git_identity("J\xff <\xfe@x> 1 +0000");
  // One invalid byte becomes one U+FFFD, which is the three bytes ef bf bd.
  EXPECT_EQ(sig.name, "J\xef\xbf\xbd");
  EXPECT_EQ(sig.email, "\xef\xbf\xbd@x");
  EXPECT_THROW(parse_git_identity("No Email 1 +0000"), GitObjectFormatError);
  EXPECT_THROW(parse_git_identity("No <Email 1 +0000"), GitObjectFormatError);
}

TEST(GitCommitObjectTest, HeadersRoundTripWithContinuationLines) {
  GitCommitObject commit;
  commit.tree = *full_hex_decode("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  commit.parents.push_back(*full_hex_decode("0123456789abcdef0123456789abcdef01234567"));
  commit.author = "A <a> 1 +0000";
  commit.committer = "C <c> 2 +0000";
  // The empty inner lines matter: written without a leading space, they would end the headers
  // early.
  commit.extra_headers = {{"qv:conflict-labels", "left\n\nright\n"},
                          {"change-id", "zzzz"},
                          {"gpgsig", "-----BEGIN-----\n\nabc\n-----END-----\n"}};
  commit.message = "subject\n\nbody without final newline";
  const std::string raw = encode_git_commit(commit);
  EXPECT_EQ(raw,
            "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
            "parent 0123456789abcdef0123456789abcdef01234567\n"
            "author A <a> 1 +0000\n"
            "committer C <c> 2 +0000\n"
            "qv:conflict-labels left\n \n right\n"
            "change-id zzzz\n"
            "gpgsig -----BEGIN-----\n \n abc\n -----END-----\n"
            "\n"
            "subject\n\nbody without final newline");
  const GitCommitObject back = parse_git_commit(raw);
  EXPECT_EQ(back.tree, commit.tree);
  EXPECT_EQ(back.parents, commit.parents);
  EXPECT_EQ(back.author, commit.author);
  EXPECT_EQ(back.committer, commit.committer);
  EXPECT_EQ(back.extra_headers, commit.extra_headers);
  EXPECT_EQ(back.message, commit.message);

  const auto split = split_git_commit_signature(raw);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->signature, "-----BEGIN-----\n\nabc\n-----END-----\n");
  // The signature is the last extra header, so dropping it leaves the commit whose encoding was
  // signed.
  commit.extra_headers.pop_back();
  EXPECT_EQ(split->signed_data, encode_git_commit(commit));
}

TEST(GitCommitObjectTest, OnlyAHeaderNamedGpgsigIsTheSignature) {
  // The name must match in full, and text after the blank line is message, not header.
  const std::string unsigned_raw =
      std::string(kTree) + std::string(kPeople) + "gpgsig-sha256 x\n\ngpgsig in the message\n";
  EXPECT_FALSE(split_git_commit_signature(unsigned_raw));
  const std::string raw = std::string(kTree) + std::string(kPeople) + "gpgsig one\ngpgsig two\n\nm";
  const auto split = split_git_commit_signature(raw);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->signature, "one");
  EXPECT_EQ(split->signed_data, std::string(kTree) + std::string(kPeople) + "gpgsig two\n\nm");
}

TEST(GitCommitObjectTest, MalformedCommitsAreRefused) {
  const std::string people(kPeople);
  // The bad tree ids have 39 digits, non-hex digits, or a second space that becomes part of the
  // value. The " continued" line joins the tree's value, and the last case swaps author and
  // committer.
  const std::string cases[] = {
      "",
      people + "\n",
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee490\n" + people,
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee49zz\n" + people,
      "tree  4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + people,
      std::string(kTree) + "parent 12\n" + people,
      std::string(kTree) + "committer C <c> 1 +0000\n",
      std::string(kTree) + "author A <a> 1 +0000\n\nmessage",
      std::string(kTree) + " continued\n" + people,
      std::string(kTree) + people.substr(people.find("committer")) +
          people.substr(0, people.find("committer")),
  };
  for (const std::string& raw : cases) {
    EXPECT_THROW(parse_git_commit(raw), GitObjectFormatError) << raw;
  }
}

TEST(GitCommitObjectTest, EveryCutOfACommitParsesOrFailsCleanly) {
  const std::string raw = std::string(kTree) + std::string(kParent) + std::string(kPeople) +
                          "qv:trees a b\n c\ngpgsig x\n y\n\nmessage\n";
  // Runs from the empty text to the full one. Only GitObjectFormatError is caught, so any other
  // exception fails the test.
  for (std::size_t n = 0; n <= raw.size(); ++n) {
    try {
      // The commit owns its strings, so it outlives the temporary cut it was read from.
      const GitCommitObject commit = parse_git_commit(raw.substr(0, n));
      parse_git_identity(commit.author);
      parse_git_identity(commit.committer);
      split_git_commit_signature(raw.substr(0, n));
    } catch (const GitObjectFormatError&) {
    }
  }
  // A commit whose headers reach the end has an empty message.
  const GitCommitObject no_message = parse_git_commit(std::string(kTree) + std::string(kPeople));
  EXPECT_EQ(no_message.message, "");
}

}  // namespace
}  // namespace qv
