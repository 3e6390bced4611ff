/*
 * Holds the parts of the forge interface that are the same for all forges: making and recognising
 * errors that answer for one record, the entries of a batch read, and default operations built on
 * the virtual ones. Errors travel as exception pointers, which keep the thrown subclass, and are
 * inspected by casting to ForgeError. Whether an error is about its record decides if a batch goes
 * on or ends.
 */
#include "vanto/forge/forge.h"

#include <fmt/format.h>

#include "vanto/forge/text.h"

namespace vanto {

std::optional<std::uint64_t> ForgeClient::find_comment(const ForgeMeta&, std::string_view) const {
  return std::nullopt;
}

ForgeError ForgeError::not_found(std::string message, std::exception_ptr cause) {
  ForgeError error(std::move(message), std::move(cause));
  error.not_found_ = true;
  return error;
}

ForgeError ForgeError::contradiction(std::string message) {
  ForgeError error(std::move(message));
  error.mark_contradiction();
  return error;
}

// An exception of another type fails the cast and gives false, so a caller need not sort its
// errors first.
bool is_contradiction(const std::exception_ptr& error) {
  const auto* forge_error = dynamic_cast<const ForgeError*>(qv::exception_in(error));
  return forge_error && forge_error->is_contradiction();
}

std::string contradiction_text(std::string_view answered, const ChangeRequest& answer,
                               std::string_view differs) {
  return fmt::format("{}: {}{}", answered, terminal_text(answer.qualified_ref()), differs);
}

std::string_view change_request_state_text(ChangeRequestState state) {
  switch (state) {
    case ChangeRequestState::Draft:
      return "Draft";
    case ChangeRequestState::Open:
      return "Open";
    case ChangeRequestState::Closed:
      return "Closed";
    case ChangeRequestState::Merged:
      return "Merged";
  }
  // Reached only by a value outside the four enumerators, such as one cast from a number.
  qv::invariant_failed("unknown change request state");
}

ChangeRequestResult::ChangeRequestResult(std::unique_ptr<ChangeRequest> value)
    : value_(std::move(value)) {
  QV_ASSERT(value_ != nullptr, "a change request result needs a value or an error");
}

// error_ref_ points into the exception object that error_ keeps alive, so error_ has to be
// initialised first. Moving the result leaves that object where it is, and the pointer stays good.
ChangeRequestResult::ChangeRequestResult(std::exception_ptr error)
    : error_(std::move(error)),
      error_ref_(dynamic_cast<const ForgeError*>(qv::exception_in(error_))) {
  QV_ASSERT(error_ref_ != nullptr, "a change request result error must be a ForgeError");
}

ChangeRequestResult ChangeRequestResult::failure(std::string message) {
  return ChangeRequestResult(std::make_exception_ptr(ForgeError(std::move(message))));
}

const ChangeRequest& ChangeRequestResult::value() const {
  QV_ASSERT(value_ != nullptr, "change request result holds no value");
  return *value_;
}

// Leaves the result empty: ok() is false afterwards and a second call fails the assertion.
std::unique_ptr<ChangeRequest> ChangeRequestResult::take_value() {
  QV_ASSERT(value_ != nullptr, "change request result holds no value");
  return std::move(value_);
}

const ForgeError& ChangeRequestResult::error() const {
  QV_ASSERT(error_ref_ != nullptr, "change request result holds no error");
  return *error_ref_;
}

std::vector<ChangeRequestResult> ForgeClient::get_change_requests(
    std::span<const ForgeMeta* const> metas) const {
  std::vector<ChangeRequestResult> results;
  results.reserve(metas.size());
  for (const ForgeMeta* meta : metas) {
    try {
      results.emplace_back(get_change_request(*meta));
    } catch (const ForgeError& error) {
      // Rethrows the original object and drops the results gathered so far.
      if (!error.is_about_record()) throw;
      results.emplace_back(std::current_exception());
    }
  }
  return results;
}

ChangeRequestList ForgeClient::find_change_requests_for_branch(
    std::string_view source_branch, std::optional<std::string_view> head_repo) const {
  return find_change_requests(source_branch, std::nullopt, head_repo);
}

std::uint64_t edit_comment_unless_gone(std::uint64_t comment_id, std::string_view what,
                                       const std::function<void()>& edit,
                                       const std::function<void()>& read_back) {
  try {
    edit();
    return comment_id;
  } catch (const ForgeError& error) {
    if (!error.is_not_found()) throw;
  }
  // When this throws, the error goes to the caller unchanged, so a confirmed "not found" still
  // says so.
  read_back();
  try {
    edit();
    return comment_id;
  } catch (const ForgeError&) {
    // A second "not found" ends here too. The new error does not carry that flag, so the caller
    // does not take the comment for gone and post another.
    throw ForgeError(fmt::format("{} exists but could not be edited", what),
                     std::current_exception());
  }
}

}  // namespace vanto
