#include "qv/store/extra_metadata_error.h"

#include <fmt/format.h>

namespace qv {

ExtraMetadataError::ExtraMetadataError(Kind kind, std::string message, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), kind_(kind) {}

ExtraMetadataError ExtraMetadataError::read_metadata(std::exception_ptr table_store_error) {
  return ExtraMetadataError(Kind::ReadMetadata, "Failed to read non-git metadata",
                            std::move(table_store_error));
}

ExtraMetadataError ExtraMetadataError::write_metadata(std::exception_ptr table_store_error) {
  return ExtraMetadataError(Kind::WriteMetadata, "Failed to write non-git metadata",
                            std::move(table_store_error));
}

std::string ExtraMetadataError::debug_string() const {
  return fmt::format("{}({})", kind_ == Kind::ReadMetadata ? "ReadMetadata" : "WriteMetadata",
                     debug_of(cause_exception()));
}

}  // namespace qv
