// Names of bookmarks and tags, Git refs, Git remotes and workspaces.
//
// Each kind of name is a type of its own so that a remote name cannot be passed where a bookmark
// name is expected; converting one kind into another is explicit. The owned forms (`RefNameBuf`,
// ...) hold their text; the borrowed forms (`RefName`, ...) view it, so lookups need no copy.
// Names compare and sort as their text.
//
// In messages and output a name shows in the form the user would type in a revision-set
// expression: bare when it is an identifier of that language, otherwise quoted (symbol_quote.h).
// Git ref names have no such form; they show only in their debug form.
//
// Threading: values; a const name may be read from any number of threads.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

namespace detail {

struct RefNameKind {
  static constexpr std::string_view kOwnedName = "RefNameBuf";
  static constexpr std::string_view kBorrowedName = "RefName";
  static constexpr bool kHasDisplay = true;
};
struct GitRefNameKind {
  static constexpr std::string_view kOwnedName = "GitRefNameBuf";
  static constexpr std::string_view kBorrowedName = "GitRefName";
  static constexpr bool kHasDisplay = false;
};
struct RemoteNameKind {
  static constexpr std::string_view kOwnedName = "RemoteNameBuf";
  static constexpr std::string_view kBorrowedName = "RemoteName";
  static constexpr bool kHasDisplay = true;
};
struct WorkspaceNameKind {
  static constexpr std::string_view kOwnedName = "WorkspaceNameBuf";
  static constexpr std::string_view kBorrowedName = "WorkspaceName";
  static constexpr bool kHasDisplay = true;
};

}  // namespace detail

// A borrowed name.
template <class Kind>
class Name {
 public:
  constexpr Name() = default;
  constexpr explicit Name(std::string_view text) : text_(text) {}

  constexpr std::string_view as_str() const { return text_; }

  friend bool operator==(Name, Name) = default;
  friend std::strong_ordering operator<=>(Name a, Name b) { return a.text_.compare(b.text_) <=> 0; }

 private:
  std::string_view text_;
};

// An owned name.
template <class Kind>
class NameBuf {
 public:
  NameBuf() = default;
  explicit NameBuf(std::string text) : text_(std::move(text)) {}
  explicit NameBuf(std::string_view text) : text_(text) {}
  explicit NameBuf(const char* text) : text_(text) {}
  explicit NameBuf(Name<Kind> name) : text_(name.as_str()) {}

  std::string_view as_str() const { return text_; }
  const std::string& str() const { return text_; }
  Name<Kind> view() const { return Name<Kind>(text_); }
  operator Name<Kind>() const { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const NameBuf&, const NameBuf&) = default;
  friend std::strong_ordering operator<=>(const NameBuf& a, const NameBuf& b) {
    return a.view() <=> b.view();
  }

 private:
  std::string text_;
};

using RefName = Name<detail::RefNameKind>;
using RefNameBuf = NameBuf<detail::RefNameKind>;
using GitRefName = Name<detail::GitRefNameKind>;
using GitRefNameBuf = NameBuf<detail::GitRefNameKind>;
using RemoteName = Name<detail::RemoteNameKind>;
using RemoteNameBuf = NameBuf<detail::RemoteNameKind>;
using WorkspaceName = Name<detail::WorkspaceNameKind>;
using WorkspaceNameBuf = NameBuf<detail::WorkspaceNameKind>;

// A remote bookmark or tag as the user writes it: name@remote.
struct RemoteRefSymbol {
  RefName name;
  RemoteName remote;

  friend bool operator==(const RemoteRefSymbol&, const RemoteRefSymbol&) = default;
  friend auto operator<=>(const RemoteRefSymbol&, const RemoteRefSymbol&) = default;
};

struct RemoteRefSymbolBuf {
  RefNameBuf name;
  RemoteNameBuf remote;

  RemoteRefSymbol view() const { return {name, remote}; }
  operator RemoteRefSymbol() const { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const RemoteRefSymbolBuf&, const RemoteRefSymbolBuf&) = default;
  friend auto operator<=>(const RemoteRefSymbolBuf&, const RemoteRefSymbolBuf&) = default;
};

// The symbol forms shown by the display.
std::string name_symbol_text(std::string_view name);
std::string remote_ref_symbol_text(RemoteRefSymbol symbol);

// Debug forms: `RefNameBuf("main")`; a symbol shows its fields by name.
template <class Kind>
std::string debug_string(Name<Kind> name);
template <class Kind>
std::string debug_string(const NameBuf<Kind>& name);
std::string debug_string(RemoteRefSymbol symbol);
std::string debug_string(const RemoteRefSymbolBuf& symbol);

template <class Kind>
std::ostream& operator<<(std::ostream& os, Name<Kind> name) {
  return os << debug_string(name);
}
template <class Kind>
std::ostream& operator<<(std::ostream& os, const NameBuf<Kind>& name) {
  return os << debug_string(name);
}

// Content hashing (content_hash.h): a name is written as a text.
class ContentHasher;
namespace detail {
void hash_name_text(ContentHasher& h, std::string_view text);
}  // namespace detail
template <class Kind>
void hash_content(ContentHasher& h, const NameBuf<Kind>& name) {
  detail::hash_name_text(h, name.as_str());
}

// Transparent hashing, so that hashed containers keyed by owned names accept borrowed ones.
template <class Kind>
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(Name<Kind> name) const noexcept {
    return std::hash<std::string_view>()(name.as_str());
  }
};

}  // namespace qv

template <class Kind>
struct std::hash<qv::Name<Kind>> : qv::NameHash<Kind> {};
template <class Kind>
struct std::hash<qv::NameBuf<Kind>> : qv::NameHash<Kind> {};

// Display through {fmt}: the symbol form, to which width and precision apply as a whole.
template <class Kind>
requires(Kind::kHasDisplay) struct fmt::formatter<qv::Name<Kind>>
    : fmt::formatter<std::string_view> {
  auto format(qv::Name<Kind> name, fmt::format_context& ctx) const {
    std::string text = qv::name_symbol_text(name.as_str());
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
template <class Kind>
requires(Kind::kHasDisplay) struct fmt::formatter<qv::NameBuf<Kind>>
    : fmt::formatter<qv::Name<Kind>> {
  auto format(const qv::NameBuf<Kind>& name, fmt::format_context& ctx) const {
    return fmt::formatter<qv::Name<Kind>>::format(name.view(), ctx);
  }
};
template <>
struct fmt::formatter<qv::RemoteRefSymbol> : fmt::formatter<std::string_view> {
  auto format(qv::RemoteRefSymbol symbol, fmt::format_context& ctx) const {
    std::string text = qv::remote_ref_symbol_text(symbol);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
template <>
struct fmt::formatter<qv::RemoteRefSymbolBuf> : fmt::formatter<qv::RemoteRefSymbol> {
  auto format(const qv::RemoteRefSymbolBuf& symbol, fmt::format_context& ctx) const {
    return fmt::formatter<qv::RemoteRefSymbol>::format(symbol.view(), ctx);
  }
};
