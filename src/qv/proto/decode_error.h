// The error of decoding a stored message.
//
// A decode error has a description (one of a fixed set of texts, such as "buffer underflow") and a
// path: the (message name, field name) pairs through which the failure passed, innermost first.
// Its message is "failed to decode Protobuf message: " followed by "Message.field: " for each pair
// and then the description, for example
//   failed to decode Protobuf message: RefTarget.value: Tag.target: View.local_tags: invalid wire
//   type: Varint (expected LengthDelimited)
// Stores wrap it in their own errors without rewording it.
//
// Threading: immutable once thrown; may be shared across threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"

namespace qv::proto {

class DecodeError : public Error {
 public:
  struct PathEntry {
    std::string message;
    std::string field;
    bool operator==(const PathEntry&) const = default;
  };

  explicit DecodeError(std::string description);

  const std::string& description() const noexcept { return description_; }
  // Innermost first.
  const std::vector<PathEntry>& path() const noexcept { return path_; }

  // Records that the failure passed through `field` of `message`; called by the decoder as the
  // error travels outwards.
  void push_path(std::string_view message, std::string_view field);

 private:
  std::string format() const;

  std::string description_;
  std::vector<PathEntry> path_;
};

}  // namespace qv::proto
