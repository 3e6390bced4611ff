/*
 * Builds refspecs and push leases and turns them into text, with the fetch and display forms
 * adding their own prefix to one shared source-colon-destination string.
 */
#include "qv/git/refspec.h"

namespace qv {

RefSpec RefSpec::forced_update(std::string source, std::string destination) {
  return RefSpec{std::move(destination), std::move(source), true};
}

RefSpec RefSpec::deletion(std::string destination) {
  return RefSpec{std::move(destination), std::nullopt, false};
}

std::string RefSpec::refspec_text() const {
  return (source ? *source : std::string()) + ":" + destination;
}

std::string RefSpec::to_git_format() const { return (forced ? "+" : "") + refspec_text(); }

// The plus depends on having a source and not on `forced`, so it can differ from to_git_format.
std::string RefSpec::display_text() const { return (source ? "+" : "") + refspec_text(); }

std::string NegativeRefSpec::to_git_format() const { return "^" + source; }

std::string RefToPush::to_git_lease() const {
  return refspec.destination + ":" + (expected_location ? expected_location->hex() : "");
}

}  // namespace qv
