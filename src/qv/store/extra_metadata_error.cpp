/*
 * Pairs each kind of metadata failure with its fixed sentence and passes the table store's error
 * on as the cause.
 */
#include "qv/store/extra_metadata_error.h"

namespace qv {

ExtraMetadataError ExtraMetadataError::read_metadata(std::exception_ptr table_store_error) {
  return ExtraMetadataError(Kind::ReadMetadata, "Failed to read non-git metadata",
                            std::move(table_store_error));
}

ExtraMetadataError ExtraMetadataError::write_metadata(std::exception_ptr table_store_error) {
  return ExtraMetadataError(Kind::WriteMetadata, "Failed to write non-git metadata",
                            std::move(table_store_error));
}

std::string ExtraMetadataError::debug_string() const {
  // With just two kinds, whatever is not ReadMetadata must be WriteMetadata; a third kind would
  // need its own case here.
  return debug_variant(kind() == Kind::ReadMetadata ? "ReadMetadata" : "WriteMetadata");
}

}  // namespace qv
