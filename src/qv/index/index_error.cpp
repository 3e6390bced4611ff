/*
 * Builds the index's error values and tells a damaged index from other load failures. Named
 * factories fix the kind and the message, and those that wrap an underlying failure hand it to the
 * base class as an exception_ptr. debug_string gives the structured form, with fields such as
 * versions that the message leaves out. is_index_damage_error looks at the kind first and at the
 * type of the held exception second.
 */
#include "qv/index/index_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "qv/core/file_util.h"

namespace qv {

IndexQueryError IndexQueryError::all_heads_for_gc_unsupported() {
  return IndexQueryError(Kind::AllHeadsForGcUnsupported,
                         "Cannot collect all heads by index of this type");
}

IndexQueryError IndexQueryError::other(std::exception_ptr err) {
  return IndexQueryError(Kind::Other, ShowInner{}, std::move(err));
}

std::string IndexQueryError::debug_string() const {
  return debug_variant(kind() == Kind::Other ? "Other" : "AllHeadsForGcUnsupported");
}

IndexPersistError IndexPersistError::read(std::exception_ptr err) {
  return IndexPersistError(Kind::Read, "Failed to read index", std::move(err));
}

IndexPersistError IndexPersistError::write(std::exception_ptr err) {
  return IndexPersistError(Kind::Write, "Failed to write index", std::move(err));
}

std::string IndexPersistError::debug_string() const {
  return debug_variant(kind() == Kind::Read ? "Read" : "Write");
}

SegmentLoadError SegmentLoadError::unexpected_version(std::string kind_text,
                                                      std::uint32_t found_version,
                                                      std::uint32_t expected_version) {
  // The message is formatted before kind_text is moved into its field; in the other order the text
  // could lose its kind. With "commit" it reads "Unexpected commit index version", and the two
  // version numbers appear in debug_string alone.
  SegmentLoadError e(Kind::UnexpectedVersion,
                     fmt::format("Unexpected {} index version", kind_text));
  e.kind_text_ = std::move(kind_text);
  e.found_version_ = found_version;
  e.expected_version_ = expected_version;
  return e;
}

SegmentLoadError SegmentLoadError::other(std::string kind_text, std::string name,
                                         std::exception_ptr error) {
  SegmentLoadError e(Kind::Other, fmt::format("Failed to load {} index file '{}'", kind_text, name),
                     std::move(error));
  e.kind_text_ = std::move(kind_text);
  e.name_ = std::move(name);
  return e;
}

std::string SegmentLoadError::debug_string() const {
  if (kind() == Kind::UnexpectedVersion) {
    return fmt::format("UnexpectedVersion {{ kind: {}, found_version: {}, expected_version: {} }}",
                       debug_text(kind_text_), found_version_, expected_version_);
  }
  return fmt::format("Other {{ kind: {}, name: {}, error: {} }}", debug_text(kind_text_),
                     debug_text(name_), debug_of(held_exception()));
}

IndexDataError IndexDataError::invalid_data(std::string message) {
  return IndexDataError(Kind::InvalidData, std::move(message));
}

IndexDataError IndexDataError::unexpected_eof() {
  return IndexDataError(Kind::UnexpectedEof, "failed to fill whole buffer");
}

std::string IndexDataError::debug_string() const {
  return fmt::format("{}({})", kind_ == Kind::InvalidData ? "InvalidData" : "UnexpectedEof",
                     debug_text(message()));
}

// A wrong version counts as damage without a look at the held error. Otherwise the type of the
// held exception decides, and a null pointer fails both casts and ends in false.
bool is_index_damage_error(const SegmentLoadError& error) {
  if (error.kind() == SegmentLoadError::Kind::UnexpectedVersion) return true;
  const std::exception* held = error.held();
  if (dynamic_cast<const IndexDataError*>(held)) return true;
  if (const auto* io = dynamic_cast<const IoError*>(held)) {
    // Among I/O errors only a file that does not exist counts as damage; a permission error, for
    // example, gives false.
    return io->code() == std::errc::no_such_file_or_directory;
  }
  return false;
}

}  // namespace qv
