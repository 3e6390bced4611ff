// Configuration that belongs to one repository or workspace, kept in the user's configuration
// directory rather than inside the repository (a repository may come from anyone; the user's
// directory is the user's own).
//
// Files, with <config root> the "repos" or "workspaces" folder of the user configuration
// directory:
//   <repo_dir>/<config_id_name>             the config id: exactly 20 hex digits, no line end
//                                           (written in lower case: 10 random bytes)
//   <config root>/<config id>/metadata.binpb  proto::ConfigMetadata: where <repo_dir> was when
//                                           the metadata was last written
//   <config root>/<config id>/config.toml   the repository's configuration (may be absent)
//   <repo_dir>/<legacy_config_name>         the old in-repository file: migrated once, then kept
//                                           for old versions behind a do-not-edit header
//
// A load finds the directory named by the id file and checks the stored path against
// <repo_dir>: a repository whose old path is gone was moved (the metadata follows it); one whose
// old path still holds a different directory was copied (the copy gets a new id and a copy of the
// configuration). Without an id file, an old in-repository file is migrated, but only when it is
// a regular file owned by the current user: a repository someone else put on the disk must not
// be able to plant settings in the user's trusted configuration.
//
// Threading: a SecureConfig is used by one thread at a time (its cache is not synchronised); the
// caller holds the random generator's lock for the whole load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/settings_rng.h"
#include "qv/core/held_error.h"
#include "qv/proto/config_metadata.h"

namespace qv {

enum class SecureConfigLoadErrorKind { PathError, DecodeError, BadPathEncoding, BadConfigIdError };

class SecureConfigLoadError : public VariantError<SecureConfigLoadErrorKind> {
 public:
  using Kind = SecureConfigLoadErrorKind;

  // Shows the PathError's "Cannot access {path}"; the I/O error is the cause.
  static SecureConfigLoadError path_error(const std::exception_ptr& path_error);
  // Shows the decoding error's own message.
  static SecureConfigLoadError decode_error(const std::exception_ptr& decode_error);
  // "Invalid UTF-8 sequence".
  static SecureConfigLoadError bad_path_encoding();
  // "Found an invalid config ID".
  static SecureConfigLoadError bad_config_id();

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

struct SecureConfigFiles {
  // <config root>/<config id>/config.toml; absent while the repository has no secure
  // configuration. The file itself need not exist.
  std::optional<std::filesystem::path> config_file;
  proto::ConfigMetadata metadata;
  bool operator==(const SecureConfigFiles&) const = default;
};

struct SecureConfigLoad {
  // In the order they arose.
  std::vector<std::string> warnings;
  SecureConfigFiles files;
};

// The configuration as a load would find it, found without writing anything.
struct SecureConfigReading {
  // The file the id names (it need not exist).
  std::optional<std::filesystem::path> config_file;
  // Without an id file: the text of a trusted old in-repository file, which a load would migrate.
  std::optional<std::string> legacy_text;
};

// The texts the loads write or warn with.
inline constexpr std::string_view kMissingMetadataWarning =
    "Per-repo config not found. Generating an empty one.\n"
    "Per-repo config is stored in the same directory as your user config for security reasons.\n"
    "If you work across multiple computers, you may want to keep your user config directory in "
    "sync.";
inline constexpr std::string_view kLegacyConfigHeader =
    "# DO NOT EDIT.\n"
    "# This file is for old versions of qv.\n"
    "# It will be used for qv >= v0.37.\n"
    "# Use `qv config path` or `qv config edit` to find and edit the new file\n\n";

class SecureConfig {
 public:
  SecureConfig(std::filesystem::path repo_dir, std::string config_id_name,
               std::string legacy_config_name);

  const std::filesystem::path& repo_dir() const { return repo_dir_; }
  const std::string& config_id_name() const { return config_id_name_; }
  const std::string& legacy_config_name() const { return legacy_config_name_; }

  // Finds the configuration; creates nothing when the repository has neither an id file nor an
  // old file (no config_file then). After one successful load, returns the cached files without
  // warnings and touches nothing. Throws SecureConfigLoadError; what was written before a failure
  // stays written.
  SecureConfigLoad load_secure_config(ChaCha20Generator& rng,
                                      const std::filesystem::path& config_root) const;
  // As load_secure_config, and when there is no config_file, creates an empty secure
  // configuration under a new config id and returns its files.
  SecureConfigLoad load_secure_repo_config(ChaCha20Generator& rng,
                                           const std::filesystem::path& config_root) const;
  // What load_secure_config would make the configuration, writing nothing: no migration, no new
  // id, no moved path recorded (a moved repository reads the same file; a copied one, a copy of
  // it). For readers that must leave the disk as they found it, such as shell completion. Throws
  // SecureConfigLoadError where a load would fail on what it reads.
  SecureConfigReading read_without_writing(const std::filesystem::path& config_root) const;

 private:
  SecureConfigLoad load_uncached(ChaCha20Generator& rng,
                                 const std::filesystem::path& config_root) const;
  SecureConfigLoad migrate(ChaCha20Generator& rng, const std::filesystem::path& config_root) const;
  SecureConfigLoad check_moved_or_copied(ChaCha20Generator& rng,
                                         const std::filesystem::path& config_root,
                                         const std::filesystem::path& dir,
                                         proto::ConfigMetadata metadata) const;
  SecureConfigFiles create(const std::filesystem::path& config_root, const std::string& config_id,
                           const std::optional<std::string>& content,
                           const proto::ConfigMetadata& metadata) const;
  proto::ConfigMetadata current_metadata() const;

  std::filesystem::path repo_dir_;
  std::string config_id_name_;
  std::string legacy_config_name_;
  mutable std::optional<SecureConfigFiles> cache_;
};

}  // namespace qv
