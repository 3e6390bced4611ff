// Test helpers shared by the tests of the forge clients.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "vanto/forge/forge.h"

namespace vanto::testing {

// A client whose every operation fails with "unused"; tests override the ones they exercise.
class StubForgeClient : public ForgeClient {
 public:
  std::string project_slug() const override { return "o/r"; }
  std::unique_ptr<ChangeRequest> create_change_request(const NewChangeRequest&) const override {
    throw ForgeError("unused");
  }
  std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta&) const override {
    throw ForgeError("unused");
  }
  ChangeRequestList find_change_requests(std::optional<std::string_view>,
                                         std::optional<std::string_view>,
                                         std::optional<std::string_view>) const override {
    throw ForgeError("unused");
  }
  std::unique_ptr<ChangeRequest> update_change_request(
      const ForgeMeta&, std::optional<std::string_view>,
      std::optional<std::string_view>) const override {
    throw ForgeError("unused");
  }
  std::unique_ptr<ChangeRequest> update_base(const ForgeMeta&, std::string_view) const override {
    throw ForgeError("unused");
  }
  std::unique_ptr<ChangeRequest> close_change_request(const ForgeMeta&) const override {
    throw ForgeError("unused");
  }
  std::uint64_t upsert_comment(const ForgeMeta&, std::string_view) const override {
    throw ForgeError("unused");
  }
};

// Every call of `client` that takes a stored record, made with `meta`, fails with a ForgeError
// whose message is `message`.
inline void expect_record_calls_refused(const ForgeClient& client, const ForgeMeta& meta,
                                        std::string_view message) {
  const std::vector<std::function<void()>> calls = {
      [&] { client.get_change_request(meta); },
      [&] { client.update_change_request(meta, "t", std::nullopt); },
      [&] { client.update_base(meta, "main"); },
      [&] { client.close_change_request(meta); },
      [&] { client.upsert_comment(meta, "text"); },
      [&] { client.find_comment(meta, "marker"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "expected an error";
    } catch (const ForgeError& e) {
      EXPECT_EQ(std::string_view(e.what()), message);
    }
  }
}

}  // namespace vanto::testing
