#include "vanto/forge/change_request_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "support/temp_dir.h"

namespace vanto {
namespace {

using qv::testing::read_file;
using qv::testing::run_ok;
using qv::testing::TempDir;
using qv::testing::write_file;

std::filesystem::path testdata() {
  return std::filesystem::path(QV_SOURCE_DIR) / "src/vanto/forge/testdata";
}

std::string protoc(const std::string& mode, std::string_view input) {
  return run_ok(testdata(), {"protoc", "-I.", mode, "change_requests.proto"}, input);
}

std::string hex(std::string_view bytes) { return qv::hex_encode(qv::as_byte_view(bytes)); }

std::string decode_error(std::string_view bytes) {
  try {
    decode_change_requests(bytes);
  } catch (const ChangeRequestStoreError& e) {
    EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Decode);
    return e.what();
  }
  return "no error";
}

const ChangeRequests kRecords = {
    {"", GitHubMeta{.number = 0, .source_branch = "", .comment_id = 0}},
    {"feature", GitHubMeta{.number = 12,
                           .source_branch = "feature",
                           .target_branch = "main",
                           .source_repo = "alice/w",
                           .target_repo = "acme/w",
                           .graphql_id = "PR_kw",
                           .comment_id = 99}},
    {"lost", ForgeMeta()},
    {"mr", GitLabMeta{.id = 5000,
                      .iid = 7,
                      .source_branch = "mr",
                      .target_branch = "feature",
                      .source_project_id = 3}},
};

// The same records in protoc's text format, entries in key order.
const char* kRecordsText = R"(
by_bookmark { key: "" value { github { comment_id: 0 } } }
by_bookmark { key: "feature" value { github { number: 12 source_branch: "feature"
  target_branch: "main" source_repo: "alice/w" target_repo: "acme/w" graphql_id: "PR_kw"
  comment_id: 99 } } }
by_bookmark { key: "lost" }
by_bookmark { key: "mr" value { gitlab { id: 5000 iid: 7 source_branch: "mr"
  target_branch: "feature" source_project_id: 3 } } }
)";

TEST(ChangeRequestStoreTest, BytesAgreeWithProtoc) {
  // protoc writes an empty key and an empty value inside a map entry; we leave both out, as
  // proto3 allows. Both read back the same.
  const std::string theirs = protoc("--encode=vanto.ChangeRequests", kRecordsText);
  EXPECT_EQ(decode_change_requests(theirs), kRecords);
  const std::string ours = encode_change_requests(kRecords);
  EXPECT_EQ(protoc("--decode=vanto.ChangeRequests", ours),
            protoc("--decode=vanto.ChangeRequests", theirs));
  // A present comment id of 0 is written; a number of 0 is not.
  EXPECT_EQ(hex(encode_change_requests({{"a", GitHubMeta{.number = 0, .comment_id = 0}}})),
            "0a090a0161120452023800");
  // Entries without empty parts are byte for byte what protoc writes.
  const ChangeRequests plain = {*kRecords.find("feature"), *kRecords.find("mr")};
  const char* plain_text = R"(
by_bookmark { key: "feature" value { github { number: 12 source_branch: "feature"
  target_branch: "main" source_repo: "alice/w" target_repo: "acme/w" graphql_id: "PR_kw"
  comment_id: 99 } } }
by_bookmark { key: "mr" value { gitlab { id: 5000 iid: 7 source_branch: "mr"
  target_branch: "feature" source_project_id: 3 } } }
)";
  EXPECT_EQ(hex(encode_change_requests(plain)),
            hex(protoc("--encode=vanto.ChangeRequests", plain_text)));
}

TEST(ChangeRequestStoreTest, SavesAndLoadsThroughTheFile) {
  TempDir dir;
  const auto store = ensure_store_dir(dir / "repo");
  EXPECT_EQ(store, dir / "repo" / "vanto");
  EXPECT_TRUE(std::filesystem::is_directory(store));
  EXPECT_EQ(ensure_store_dir(dir / "repo"), store);

  EXPECT_TRUE(load_change_requests(store).empty());  // no file yet
  save_change_requests(store, {});
  EXPECT_EQ(read_file(store / "change_requests.pb"), "");
  EXPECT_TRUE(load_change_requests(store).empty());

  save_change_requests(store, kRecords);
  EXPECT_EQ(load_change_requests(store), kRecords);
  EXPECT_EQ(read_file(store / "change_requests.pb"), encode_change_requests(kRecords));
  // Only the store is left: no lock file, no temporary file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(store))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"change_requests.pb"});
}

TEST(ChangeRequestStoreTest, DecodingRules) {
  auto one = [](const ForgeMeta& meta) { return encode_change_requests({{"a", meta}}); };
  // A later entry for the same bookmark replaces the earlier one.
  EXPECT_EQ(decode_change_requests(one(GitHubMeta{.number = 1}) + one(GitLabMeta{.iid = 2})),
            (ChangeRequests{{"a", GitLabMeta{.iid = 2}}}));
  // Within one record, the same forge again merges field by field; the other forge replaces.
  const std::string github_number = protoc("--encode=vanto.ForgeMeta", "github { number: 1 }");
  const std::string github_branch =
      protoc("--encode=vanto.ForgeMeta", "github { source_branch: \"x\" }");
  const std::string gitlab = protoc("--encode=vanto.ForgeMeta", "gitlab { iid: 2 }");
  auto entry = [](const std::string& value) {
    std::string inner = std::string(
                            "\x0a\x01"
                            "a",
                            3) +
                        "\x12";
    inner += static_cast<char>(value.size());
    inner += value;
    return "\x0a" + std::string(1, static_cast<char>(inner.size())) + inner;
  };
  EXPECT_EQ(decode_change_requests(entry(github_number + github_branch)),
            (ChangeRequests{{"a", GitHubMeta{.number = 1, .source_branch = "x"}}}));
  EXPECT_EQ(decode_change_requests(entry(github_number + gitlab)),
            (ChangeRequests{{"a", GitLabMeta{.iid = 2}}}));

  // A newer writer's extra fields are read past, and dropped when saved again.
  const std::string newer = protoc("--encode=vanto.ChangeRequests", kRecordsText) +
                            std::string("\x10\x05\x9a\x06\x03xyz", 8);  // fields 2 and 99
  EXPECT_EQ(decode_change_requests(newer), kRecords);
  EXPECT_EQ(encode_change_requests(decode_change_requests(newer)),
            encode_change_requests(kRecords));
}

TEST(ChangeRequestStoreTest, DamagedFilesAreErrors) {
  const std::string prefix = "failed to decode protobuf: failed to decode Protobuf message: ";
  const std::string bytes = encode_change_requests(kRecords);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::string error = decode_error(std::string_view(bytes).substr(0, cut));
    if (error != "no error") {
      EXPECT_TRUE(error.starts_with(prefix + "ChangeRequests.by_bookmark: "))
          << cut << ": " << error;
    }
  }
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::string("\x0a\x03\x0a\x01\xff", 5),
       prefix + "ChangeRequests.by_bookmark: invalid string value: data is not UTF-8 encoded"},
      {std::string("\x0a\x04\x12\x02\x50\x01", 6),
       prefix + "ForgeMeta.forge: ChangeRequests.by_bookmark: invalid wire type: Varint (expected "
                "LengthDelimited)"},
      {std::string("\x0a\x06\x12\x04\x52\x02\x08\x80", 8),
       prefix + "GitHubMeta.number: ForgeMeta.forge: ChangeRequests.by_bookmark: invalid varint"},
      {std::string("\x0a\x05\x12\x03\x52\x01\x38", 7),
       prefix +
           "GitHubMeta.comment_id: ForgeMeta.forge: ChangeRequests.by_bookmark: invalid varint"},
      {std::string("\x0f", 1), prefix + "invalid wire type value: 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << hex(c.bytes);
}

TEST(ChangeRequestStoreTest, FailedSavesLeaveTheStoreAlone) {
  TempDir dir;
  const auto store = ensure_store_dir(dir.path());
  save_change_requests(store, kRecords);

  // No directory to hold the lock file.
  try {
    save_change_requests(dir / "missing", {});
    FAIL() << "expected an error";
  } catch (const ChangeRequestStoreError& e) {
    EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Lock);
    EXPECT_EQ(std::string(e.what()), "failed to acquire lock: Failed to create lock file: " +
                                         (dir / "missing" / "change_requests.pb.lock").string());
  }

  // The rename fails when a directory stands where the file goes.
  TempDir other;
  std::filesystem::create_directories(other / "change_requests.pb" / "keep");
  try {
    save_change_requests(other.path(), kRecords);
    FAIL() << "expected an error";
  } catch (const ChangeRequestStoreError& e) {
    EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Io);
    EXPECT_TRUE(std::string(e.what()).starts_with("I/O error: ")) << e.what();
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(other.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"change_requests.pb"});
  EXPECT_TRUE(std::filesystem::exists(other / "change_requests.pb" / "keep"));

  // Reading a directory is an I/O error, not an empty store.
  try {
    load_change_requests(other.path());
    FAIL() << "expected an error";
  } catch (const ChangeRequestStoreError& e) {
    EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Io);
  }
  // A file where the store directory goes.
  write_file(dir / "blocked" / "vanto", "x");
  EXPECT_THROW(ensure_store_dir(dir / "blocked"), ChangeRequestStoreError);
  EXPECT_EQ(load_change_requests(store), kRecords);
}

// What one command changed is applied to the file as it is when the command saves, not to what
// the command loaded: a record another command saved in between survives.
TEST(ChangeRequestStoreTest, SavingChangesKeepsWhatOthersSavedMeanwhile) {
  TempDir dir;
  const auto store = ensure_store_dir(dir.path());
  const ChangeRequests loaded = {{"keep", GitHubMeta{.number = 1}},
                                 {"drop", GitHubMeta{.number = 2}},
                                 {"change", GitHubMeta{.number = 3}}};
  save_change_requests(store, loaded);
  ChangeRequests mine = loaded;
  mine.erase("drop");
  mine["change"] = GitHubMeta{.number = 33};
  mine["new"] = GitLabMeta{.iid = 4};

  // Meanwhile another command added "theirs", changed "keep" and removed nothing of ours.
  ChangeRequests theirs = loaded;
  theirs["theirs"] = GitHubMeta{.number = 5};
  theirs["keep"] = GitHubMeta{.number = 11};
  save_change_requests(store, theirs);

  const ChangeRequests expected = {{"keep", GitHubMeta{.number = 11}},
                                   {"change", GitHubMeta{.number = 33}},
                                   {"new", GitLabMeta{.iid = 4}},
                                   {"theirs", GitHubMeta{.number = 5}}};
  EXPECT_EQ(save_change_request_changes(store, loaded, mine), expected);
  EXPECT_EQ(load_change_requests(store), expected);
  // Nothing changed: the file is written as it stands.
  EXPECT_EQ(save_change_request_changes(store, expected, expected), expected);
  // A file that no longer decodes is not overwritten.
  write_file(store / "change_requests.pb", "\xff");
  EXPECT_THROW(save_change_request_changes(store, {}, mine), ChangeRequestStoreError);
  EXPECT_EQ(read_file(store / "change_requests.pb"), "\xff");
}

// A symbolic link in the file's place, dangling or to a records file elsewhere, is neither read
// through (it would pass for no records, or for another file's) nor written over or through: every
// load and save fails with the I/O error of a link, naming the file, and the link and what it names
// stay as they were.
TEST(ChangeRequestStoreTest, ASymbolicLinkInTheFilesPlaceIsNeitherReadNorWritten) {
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a records file");
    TempDir dir;
    const auto store = ensure_store_dir(dir.path());
    const auto file = store / "change_requests.pb";
    const auto elsewhere = dir / "elsewhere.pb";
    if (!dangling) write_file(elsewhere, encode_change_requests(kRecords));
    std::filesystem::create_symlink(elsewhere, file);
    const std::vector<std::function<void()>> calls = {
        [&] { load_change_requests(store); },
        [&] { save_change_requests(store, {}); },
        [&] {
          save_change_request_changes(store, {}, {{"x", GitHubMeta{.number = 1}}});
        },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "expected an error";
      } catch (const ChangeRequestStoreError& e) {
        EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Io);
        EXPECT_EQ(
            qv::error_chain(e),
            (std::vector<std::string>{"I/O error: Too many levels of symbolic links",
                                      "Could not read the change-request records " + file.string() +
                                          ": a symbolic link stands in its place",
                                      "Too many levels of symbolic links"}));
      }
      EXPECT_EQ(std::filesystem::read_symlink(file), elsewhere);
      EXPECT_EQ(std::filesystem::exists(elsewhere), !dangling);
      if (!dangling) {
        EXPECT_EQ(read_file(elsewhere), encode_change_requests(kRecords));
      }
    }
  }
}

}  // namespace
}  // namespace vanto
