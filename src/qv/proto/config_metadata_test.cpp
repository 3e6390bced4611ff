// Wire forms of the per-repository configuration metadata, checked against protoc.
#include "qv/proto/config_metadata.h"

#include <gtest/gtest.h>

#include "qv/proto/proto_test_util.h"

namespace qv::proto {
namespace {

using testing::check_encoding;
using testing::decode_error_text;
using testing::decoder;
using testing::from_hex;
using testing::protoc_decode;
using testing::protoc_encode;
using testing::to_hex;

TEST(ConfigMetadataTest, WireForms) {
  check_encoding("no path", ConfigMetadata{}, "");
  // An empty path is present and therefore written.
  check_encoding("empty path", ConfigMetadata{.path = ""}, "0a 00");
  check_encoding("a path", ConfigMetadata{.path = "/r"}, "0a 02 2f 72");
  // Bytes that are not UTF-8 still decode; the reader of the path refuses them.
  check_encoding("not UTF-8", ConfigMetadata{.path = "\xff"}, "0a 01 ff");
  // Unknown fields are skipped; the last occurrence of the path wins.
  EXPECT_EQ(decode<ConfigMetadata>(from_hex("10 05 0a 01 61 1a 00 0a 01 62")),
            ConfigMetadata{.path = "b"});
}

TEST(ConfigMetadataTest, AgreesWithProtoc) {
  const std::string long_path = "/home/" + std::string(200, 'x') + "/repo/.qv/repo";
  const std::string ours = encode(ConfigMetadata{.path = long_path});
  EXPECT_EQ(to_hex(ours), to_hex(protoc_encode("config_metadata.proto", "qv.config.ConfigMetadata",
                                               "path: \"" + long_path + "\"")));
  EXPECT_EQ(protoc_decode("config_metadata.proto", "qv.config.ConfigMetadata", ours),
            "path: \"" + long_path + "\"\n");
}

TEST(ConfigMetadataTest, DamagedInputsFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0a", "ConfigMetadata.path: invalid varint"},
      {"0a 05 61", "ConfigMetadata.path: buffer underflow"},
      {"08 01", "ConfigMetadata.path: invalid wire type: Varint (expected LengthDelimited)"},
  };
  for (const auto& [hex, error] : cases) {
    EXPECT_EQ(decode_error_text(decoder<ConfigMetadata>(), from_hex(hex)),
              "failed to decode Protobuf message: " + error)
        << hex;
  }
}

}  // namespace
}  // namespace qv::proto
