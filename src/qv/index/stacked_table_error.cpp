/*
 * Each factory pairs one kind with its fixed sentence and passes the cause to the private
 * constructor, the two segment factories adding the segment's name, and `debug_string` later picks
 * the printed form by that kind.
 */
#include "qv/index/stacked_table_error.h"

#include <fmt/format.h>

namespace qv {

StackedTableError::StackedTableError(Kind kind, std::string message, std::exception_ptr cause,
                                     std::string name)
    : VariantError(kind, std::move(message), std::move(cause)), name_(std::move(name)) {}

StackedTableError StackedTableError::load_heads(std::exception_ptr err) {
  return StackedTableError(Kind::LoadHeads, "Failed to load table heads", std::move(err));
}

StackedTableError StackedTableError::save_heads(std::exception_ptr err) {
  return StackedTableError(Kind::SaveHeads, "Failed to save table heads", std::move(err));
}

StackedTableError StackedTableError::load_segment(std::string name, std::exception_ptr err) {
  // The message is formatted first because the return statement moves `name` away; formatting
  // afterwards could print an empty name.
  std::string message = fmt::format("Failed to load table segment '{}'", name);
  return StackedTableError(Kind::LoadSegment, std::move(message), std::move(err), std::move(name));
}

StackedTableError StackedTableError::save_segment(std::string name, std::exception_ptr err) {
  // As in `load_segment`, this has to come before `name` is moved.
  std::string message = fmt::format("Failed to save table segment '{}'", name);
  return StackedTableError(Kind::SaveSegment, std::move(message), std::move(err), std::move(name));
}

StackedTableError StackedTableError::lock(std::exception_ptr err) {
  return StackedTableError(Kind::Lock, "Failed to lock table store", std::move(err));
}

std::string StackedTableError::debug_string() const {
  switch (kind()) {
    case Kind::LoadHeads:
      return debug_variant("LoadHeads");
    case Kind::SaveHeads:
      return debug_variant("SaveHeads");
    // The segment kinds print named fields, because they carry a name besides the cause; the
    // others leave the form to `debug_variant`.
    case Kind::LoadSegment:
      return fmt::format("LoadSegment {{ name: {}, err: {} }}", debug_text(name_),
                         debug_of(held_exception()));
    case Kind::SaveSegment:
      return fmt::format("SaveSegment {{ name: {}, err: {} }}", debug_text(name_),
                         debug_of(held_exception()));
    case Kind::Lock:
      return debug_variant("Lock");
  }
  // Reached only by a value outside the five enumerators, since each of those returns inside the
  // switch.
  return debug_variant("Unknown");
}

}  // namespace qv
