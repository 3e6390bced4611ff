/*
 * Keeps a repository's own settings outside the repository, in a directory under `config_root`
 * named by a random id; the repository holds a file with that id. Loading reads the id, then the
 * metadata in that directory, whose recorded path tells whether the repository has moved or been
 * copied. Without an id, an old in-repository file is migrated if it passes the ownership check.
 * The two loading calls share one cached result; read_without_writing makes similar checks but
 * changes nothing and ignores the cache.
 */
#include "qv/config/secure_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/path_components.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigIdBytes = 10;
constexpr std::string_view kMetadataFileName = "metadata.binpb";
constexpr std::string_view kConfigFileName = "config.toml";

[[noreturn]] void throw_path_error(const fs::path& path, const IoError& error) {
  throw SecureConfigLoadError::path_error(std::make_exception_ptr(PathError(path, error)));
}

std::string read_to_end(File file) {
  std::string bytes;
  FileReader reader(std::move(file));
  copy_async_reader_blocking(reader, [&bytes](std::string_view chunk) { bytes += chunk; });
  return bytes;
}

// The whole file, or nullopt when it does not exist. Other failures are PathErrors of `path`.
std::optional<std::string> read_if_exists(const fs::path& path) {
  try {
    return read_to_end(File::open_read(path));
  } catch (const IoError& e) {
    // ENOENT also covers a missing parent directory, so a config directory that has been deleted
    // reads as an absent file.
    if (e.code().value() == ENOENT) return std::nullopt;
    throw_path_error(path, e);
  }
}

// The id file lies inside the repository, where anyone who made the repository may have put a
// pipe or a link to an endless device: it is opened without blocking and read only as far as it
// can tell a valid id from an invalid one. nullopt when it does not exist.
std::optional<std::string> read_config_id_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_path_error(path, IoError::last());
  }
  FileReader reader{File(fd)};
  // One byte more than a valid id: 2 * 10 digits plus 1 makes 21. A file of 20 digits and a
  // newline therefore comes back with 21 characters and is refused, rather than being cut to
  // something that looks valid.
  std::string text(2 * kConfigIdBytes + 1, '\0');
  std::size_t length = 0;
  try {
    while (length < text.size()) {
      const std::size_t n = reader.read(std::span<char>(text).subspan(length));
      if (n == 0) break;
      length += n;
    }
  } catch (const IoError& e) {
    // A pipe with no writer has nothing to give; it is no id either.
    if (e.code().value() != EAGAIN) throw_path_error(path, e);
  }
  text.resize(length);
  return text;
}

// Creates or truncates `path` and writes `bytes` in place.
void write_in_place(const fs::path& path, std::string_view bytes, int extra_flags = 0) {
  try {
    // Mode 0666 is narrowed by the process's umask. With O_NOFOLLOW in `extra_flags` the open
    // fails when the last component is a symbolic link, instead of truncating the file it points
    // to.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
    if (fd < 0) throw IoError::last();
    write_all(File(fd), bytes);
  } catch (const IoError& e) {
    throw_path_error(path, e);
  }
}

// Through a temporary file in the target's directory, so that readers see the old or the new
// content whole.
void write_atomically(const fs::path& target, std::string_view bytes) {
  // Each stage reports the path it was working on: the directory when the temporary file cannot be
  // made, that file when writing fails, the target when it cannot be put in place.
  const fs::path dir = target.parent_path();
  std::optional<TempFile> temp;
  try {
    temp.emplace(TempFile::create_in(dir));
  } catch (const IoError& e) {
    throw_path_error(dir, e);
  }
  try {
    write_all(temp->file(), bytes);
  } catch (const IoError& e) {
    throw_path_error(temp->path(), e);
  }
  try {
    sync_and_persist_temp_file(std::move(*temp), target);
  } catch (const IoError& e) {
    throw_path_error(target, e);
  }
}

// Exactly 20 hex digits. This also keeps separators and dots out of a text that gets joined to
// `config_root`: "../x" would leave that directory, and an absolute path would replace it
// altogether.
bool is_config_id(std::string_view text) {
  if (text.size() != 2 * kConfigIdBytes) return false;
  for (const char c : text) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

std::string new_config_id(ChaCha20Generator& rng) {
  return hex_encode(rng.draw_bytes(kConfigIdBytes));
}

// The path as UTF-8 text, or nullopt when it is not valid Unicode.
std::optional<std::string> path_text(const fs::path& path) {
  if (find_utf8_error(path.native())) return std::nullopt;
  return path.native();
}

// Paths that differ only in spelling ("a//b", "a/./b", "a/b/") are the same.
bool same_components(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

std::string missing_owner_warning(const fs::path& legacy) {
  return "Not migrating " + legacy.string() +
         " because it is not a regular file owned by the current user.\n"
         "If you trust its settings, copy them into the per-repo config with `qv config edit`.";
}

proto::ConfigMetadata decode_metadata(std::string_view encoded) {
  try {
    return proto::decode<proto::ConfigMetadata>(encoded);
  } catch (const proto::DecodeError&) {
    // current_exception has to be called inside the handler, where it still refers to the
    // DecodeError.
    throw SecureConfigLoadError::decode_error(std::current_exception());
  }
}

// The old in-repository file, opened without following a link and without blocking on a pipe.
// nullopt when it does not exist.
struct LegacyFile {
  File file;
  // Stays false for a symbolic link, in which case `file` is default-constructed; callers must
  // test this before reading.
  bool trusted = false;
};
std::optional<LegacyFile> open_legacy(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    // A symbolic link: whoever made it chose what we would read and then rewrite.
    if (err == ELOOP) return LegacyFile{};
    throw_path_error(path, IoError(err));
  }
  LegacyFile legacy{File(fd)};
  struct stat st {};
  // Asks about the descriptor rather than the path, so type and owner belong to the very file that
  // will be read, even if the name is pointed elsewhere meanwhile.
  if (::fstat(fd, &st) != 0) throw_path_error(path, IoError::last());
  legacy.trusted = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  return legacy;
}

}  // namespace

SecureConfigLoadError SecureConfigLoadError::path_error(const std::exception_ptr& path_error) {
  return SecureConfigLoadError(Kind::PathError, ShowInner{}, path_error);
}

SecureConfigLoadError SecureConfigLoadError::decode_error(const std::exception_ptr& decode_error) {
  return SecureConfigLoadError(Kind::DecodeError, ShowInner{}, decode_error);
}

SecureConfigLoadError SecureConfigLoadError::bad_path_encoding() {
  return SecureConfigLoadError(Kind::BadPathEncoding, "Invalid UTF-8 sequence");
}

SecureConfigLoadError SecureConfigLoadError::bad_config_id() {
  return SecureConfigLoadError(Kind::BadConfigIdError, "Found an invalid config ID");
}

std::string SecureConfigLoadError::debug_string() const {
  switch (kind()) {
    case Kind::PathError:
      return debug_variant("PathError");
    case Kind::DecodeError:
      return debug_variant("DecodeError");
    case Kind::BadPathEncoding:
      return "BadPathEncoding";
    case Kind::BadConfigIdError:
      return "BadConfigIdError";
  }
  return {};
}

SecureConfig::SecureConfig(fs::path repo_dir, std::string config_id_name,
                           std::string legacy_config_name)
    : repo_dir_(std::move(repo_dir)),
      config_id_name_(std::move(config_id_name)),
      legacy_config_name_(std::move(legacy_config_name)) {}

// Creates nothing for a repository that has neither an id nor an old file: the returned files are
// then empty, and that result is cached too. A cached answer carries no warnings, so they are
// reported once. If the load throws, cache_ stays unset and the next call tries again.
SecureConfigLoad SecureConfig::load_secure_config(ChaCha20Generator& rng,
                                                  const fs::path& config_root) const {
  if (cache_) return SecureConfigLoad{{}, *cache_};
  SecureConfigLoad load = load_uncached(rng, config_root);
  cache_ = load.files;
  return load;
}

SecureConfigLoad SecureConfig::load_secure_repo_config(ChaCha20Generator& rng,
                                                       const fs::path& config_root) const {
  if (cache_ && cache_->config_file) return SecureConfigLoad{{}, *cache_};
  SecureConfigLoad load = cache_ ? SecureConfigLoad{{}, *cache_} : load_uncached(rng, config_root);
  // Reached without a config file when there was nothing to migrate or the old file was refused;
  // warnings already in `load` are kept. Passing no content means that config.toml is not written,
  // only its path returned.
  if (!load.files.config_file) {
    load.files = create(config_root, new_config_id(rng), std::nullopt, current_metadata());
  }
  cache_ = load.files;
  return load;
}

// Resembles load_uncached without repairing anything: the old file is returned as text instead of
// being migrated, missing metadata is no error, and a moved or copied repository goes unnoticed.
SecureConfigReading SecureConfig::read_without_writing(const fs::path& config_root) const {
  SecureConfigReading reading;
  const fs::path id_path = repo_dir_ / config_id_name_;
  const std::optional<std::string> config_id = read_config_id_file(id_path);
  if (!config_id) {
    const fs::path legacy_path = repo_dir_ / legacy_config_name_;
    std::optional<LegacyFile> legacy = open_legacy(legacy_path);
    if (!legacy || !legacy->trusted) return reading;
    try {
      reading.legacy_text = read_to_end(std::move(legacy->file));
    } catch (const IoError& e) {
      throw_path_error(legacy_path, e);
    }
    return reading;
  }
  if (!is_config_id(*config_id)) throw SecureConfigLoadError::bad_config_id();
  const fs::path dir = config_root / *config_id;
  if (const std::optional<std::string> encoded = read_if_exists(dir / kMetadataFileName)) {
    const proto::ConfigMetadata metadata = decode_metadata(*encoded);
    if (metadata.path && find_utf8_error(*metadata.path)) {
      throw SecureConfigLoadError::bad_path_encoding();
    }
  }
  reading.config_file = dir / kConfigFileName;
  return reading;
}

SecureConfigLoad SecureConfig::load_uncached(ChaCha20Generator& rng,
                                             const fs::path& config_root) const {
  const fs::path id_path = repo_dir_ / config_id_name_;
  const std::optional<std::string> config_id = read_config_id_file(id_path);
  if (!config_id) return migrate(rng, config_root);
  if (!is_config_id(*config_id)) throw SecureConfigLoadError::bad_config_id();

  const fs::path dir = config_root / *config_id;
  const fs::path metadata_path = dir / kMetadataFileName;
  const std::optional<std::string> encoded = read_if_exists(metadata_path);
  // The id is kept, so a config.toml still lying in that directory stays in use: create gets no
  // content and leaves it alone.
  if (!encoded) {
    SecureConfigLoad load;
    load.files = create(config_root, *config_id, std::nullopt, current_metadata());
    load.warnings.emplace_back(kMissingMetadataWarning);
    return load;
  }
  return check_moved_or_copied(rng, config_root, dir, decode_metadata(*encoded));
}

SecureConfigLoad SecureConfig::migrate(ChaCha20Generator& rng, const fs::path& config_root) const {
  const fs::path legacy_path = repo_dir_ / legacy_config_name_;
  std::optional<LegacyFile> legacy = open_legacy(legacy_path);
  if (!legacy) return {};
  // No id is written, so another SecureConfig for this repository can give the same warning again.
  if (!legacy->trusted) return SecureConfigLoad{{missing_owner_warning(legacy_path)}, {}};
  std::string content;
  try {
    content = read_to_end(std::move(legacy->file));
  } catch (const IoError& e) {
    throw_path_error(legacy_path, e);
  }

  SecureConfigLoad load;
  // The new copy and the id come first: if create throws, the old file is unchanged. Once the id
  // exists, later loads no longer get here, so the header is not prepended a second time.
  load.files = create(config_root, new_config_id(rng), content, current_metadata());
  write_in_place(legacy_path, std::string(kLegacyConfigHeader) + content, O_NOFOLLOW);
  load.warnings.push_back("Your config file has been migrated from " + legacy_path.string() +
                          " to " + load.files.config_file->string() +
                          ". You can edit the new file with `qv config edit`");
  return load;
}

// Decides by the recorded path, in this order: none recorded, fill it in; same path, nothing to
// do; no longer a directory, the repository has moved, so record the new path; still a directory,
// probe. Only a repository taken for a copy gets a new id; the other outcomes keep using `dir`.
SecureConfigLoad SecureConfig::check_moved_or_copied(ChaCha20Generator& rng,
                                                     const fs::path& config_root,
                                                     const fs::path& dir,
                                                     proto::ConfigMetadata metadata) const {
  SecureConfigLoad load;
  load.files.config_file = dir / kConfigFileName;
  const fs::path metadata_path = dir / kMetadataFileName;

  if (!metadata.path) {
    if (auto text = path_text(repo_dir_)) {
      metadata.path = std::move(text);
      write_atomically(metadata_path, proto::encode(metadata));
    }
    load.files.metadata = std::move(metadata);
    return load;
  }
  if (find_utf8_error(*metadata.path)) throw SecureConfigLoadError::bad_path_encoding();
  const fs::path stored(*metadata.path);
  if (path_text(repo_dir_) && same_components(stored, repo_dir_)) {
    load.files.metadata = std::move(metadata);
    return load;
  }

  std::error_code ec;
  if (!fs::is_directory(stored, ec)) {
    // Becomes nullopt when the new path is not UTF-8; the next load then takes the branch for an
    // unrecorded path.
    metadata.path = path_text(repo_dir_);
    write_atomically(metadata_path, proto::encode(metadata));
    load.files.metadata = std::move(metadata);
    return load;
  }

  // The old path is still a directory: the same one under another name (a link), or a copy. A
  // probe file made here tells them apart.
  std::optional<TempFile> probe;
  try {
    probe.emplace(TempFile::create_in(repo_dir_));
  } catch (const IoError&) {
    // Without a probe the question stays open, so the existing configuration is used. Treating it
    // as a copy would mean writing a new id into this same directory.
    load.files.metadata = std::move(metadata);
    return load;
  }
  // Through a link, the probe appears under the old path as well. For a copy of /a/r at /b/r, a
  // probe made in /b/r is absent from /a/r.
  if (fs::exists(stored / probe->path().filename(), ec)) {
    load.files.metadata = std::move(metadata);
    return load;
  }

  const proto::ConfigMetadata copied = current_metadata();
  const std::optional<std::string> content = read_if_exists(dir / kConfigFileName);
  // This replaces the id file in the copy alone; the original keeps its id, directory and
  // metadata, and the two configurations change independently from here on.
  load.files = create(config_root, new_config_id(rng), content, copied);
  load.warnings.push_back("Your repo appears to have been copied from " + stored.string() + " to " +
                          repo_dir_.string() +
                          ". The corresponding repo config file has also been copied.");
  return load;
}

SecureConfigFiles SecureConfig::create(const fs::path& config_root, const std::string& config_id,
                                       const std::optional<std::string>& content,
                                       const proto::ConfigMetadata& metadata) const {
  const fs::path dir = config_root / config_id;
  std::error_code ec;
  // A directory that already exists is no error here, which the missing-metadata case relies on
  // when it reuses its id.
  fs::create_directories(dir, ec);
  if (ec) throw_path_error(dir, IoError(ec));
  write_atomically(dir / kMetadataFileName, proto::encode(metadata));
  if (content) write_in_place(dir / kConfigFileName, *content);
  // Last, so that the repository names the directory only once it is complete.
  write_atomically(repo_dir_ / config_id_name_, config_id);
  return SecureConfigFiles{dir / kConfigFileName, metadata};
}

proto::ConfigMetadata SecureConfig::current_metadata() const {
  return proto::ConfigMetadata{.path = path_text(repo_dir_)};
}

}  // namespace qv
