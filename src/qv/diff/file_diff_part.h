// One side of a changed path as a Git-format diff shows it: the Git mode, an abbreviated object
// hash, and the bytes to compare with whether they are binary.
//
// Threading: values and pure functions.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/backend_error.h"
#include "qv/core/held_error.h"
#include "qv/core/hex_util.h"
#include "qv/core/repo_path.h"

namespace qv {

inline constexpr std::string_view kFileMode = "100644";
inline constexpr std::string_view kExecutableFileMode = "100755";
inline constexpr std::string_view kSymlinkMode = "120000";
inline constexpr std::string_view kGitSubmoduleMode = "040000";
// The hash shown for a side without a stored object of its own (absent, or a conflict).
inline constexpr std::string_view kPlaceholderHash = "0000000000";
// Content is binary when a zero byte occurs among this many first bytes.
inline constexpr uint64_t kBinaryProbeLength = 8000;

struct FileDiffContent {
  bool is_binary = false;
  std::string bytes;

  friend bool operator==(const FileDiffContent&, const FileDiffContent&) = default;
};

struct FileDiffPart {
  // One of the mode constants above; nothing when the path does not exist on this side.
  std::optional<std::string_view> mode;
  std::string hash;  // at most 10 characters
  FileDiffContent content;

  friend bool operator==(const FileDiffPart&, const FileDiffPart&) = default;
};

// A file's content with the binary probe applied.
FileDiffContent file_diff_content(std::string bytes);

// The first 10 lowercase hex digits of an object id (fewer only for an id under 5 bytes).
std::string abbreviated_object_hash(ByteView id);

enum class FileDiffPartErrorKind { Backend, AccessDenied };

class FileDiffPartError : public VariantError<FileDiffPartErrorKind> {
 public:
  using Kind = FileDiffPartErrorKind;

  // Reading the content failed: shows the store error's message and passes its cause on.
  static FileDiffPartError backend(const BackendError& err);
  // "Access denied to <path>", with the error that denied the read as the cause.
  static FileDiffPartError access_denied(RepoPathView path, std::exception_ptr source);

  // The path of an AccessDenied error; empty for Backend.
  const std::string& path() const { return path_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string path_;
};

}  // namespace qv
