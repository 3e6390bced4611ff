/*
 * Links errors to their causes and renders the resulting chains as text. An Error holds its cause
 * in an exception_ptr and caches a plain pointer into it, which cause_of follows one link at a
 * time. error_chain collects the escaped messages along that path, and format_error_chain joins
 * them.
 */
#include "qv/core/error.h"

#include <cstdio>
#include <cstdlib>

#include "qv/core/string_escape.h"

namespace qv {

const std::exception* exception_in(const std::exception_ptr& p) noexcept {
  if (!p) return nullptr;
  try {
    // An exception_ptr gives no direct access to its object, so it is rethrown and caught by
    // reference.
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    // The exception object lives as long as an exception_ptr refers to it.
    return &e;
  } catch (...) {
    return nullptr;
  }
}

namespace {

constexpr std::size_t kMaxChainDepth = 64;

}  // namespace

Error::Error(std::string message, std::exception_ptr cause) : message_(std::move(message)) {
  set_cause(std::move(cause));
}

void Error::set_cause(std::exception_ptr cause) {
  cause_ = std::move(cause);
  // Must follow the assignment above, as the pointer has to refer into the object that cause_ now
  // owns.
  cause_ptr_ = exception_in(cause_);
}

const std::exception* cause_of(const std::exception& e) noexcept {
  // An exception of another type ends the chain, since it has no cause to offer.
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->cause();
  return nullptr;
}

std::string_view raw_error_message(const std::exception& e) noexcept {
  // what() of a qv::Error stops at the first NUL byte its message holds.
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->message();
  const char* w = e.what();
  return w ? std::string_view(w) : std::string_view();
}

std::string error_message(const std::exception& e) {
  std::string out;
  append_controls_escaped(out, raw_error_message(e));
  return out;
}

std::vector<std::string> error_chain(const std::exception& e) {
  std::vector<std::string> out;
  for (const std::exception* cur = &e; cur && out.size() < kMaxChainDepth; cur = cause_of(*cur)) {
    out.push_back(error_message(*cur));
  }
  return out;
}

std::string format_error_chain(const std::exception& e, std::string_view separator) {
  auto chain = error_chain(e);
  std::string out = chain.empty() ? std::string() : chain.front();
  for (std::size_t i = 1; i < chain.size(); ++i) {
    out += separator;
    out += chain[i];
  }
  return out;
}

void invariant_failed(std::string_view text) {
  // The view need not end in NUL, so its length is passed as the precision.
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv
