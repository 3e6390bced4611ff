// Repository paths: the one form in which a file or directory inside the repository's trees is
// named on every platform.
//
// A RepoPath is its components joined by "/": empty for the root, otherwise no leading, trailing or
// doubled "/". A component may be ".", ".." or hold any other character (names can come from
// stored trees); such names are refused only when a path is turned into a file-system path
// (check_fs_safe_component), so a checkout never writes outside its base directory.
//
// Paths sort component by component, so a directory's contents sort together right after it:
// a, a/b, a/c, a-b. Equality is plain string equality.
//
// RepoPath owns its text; RepoPathView borrows it. Components are slices of the path's text.
//
// Threading: values; a const path may be read from any number of threads.
#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/path_components.h"

namespace qv {

class RepoPath;
class RepoPathView;

namespace detail {
// For text already known to satisfy the path invariant (joined from valid parts).
RepoPathView unchecked_repo_path_view(std::string_view value);
RepoPath unchecked_repo_path(std::string value);
}  // namespace detail

// One component of a path: non-empty, without "/".
class RepoPathComponentView {
 public:
  // Throws InvalidRepoPathComponentError when `text` is empty or holds "/".
  explicit RepoPathComponentView(std::string_view text);

  std::string_view as_string() const { return value_; }

  friend bool operator==(RepoPathComponentView, RepoPathComponentView) = default;
  friend std::strong_ordering operator<=>(RepoPathComponentView a, RepoPathComponentView b) {
    return a.value_.compare(b.value_) <=> 0;
  }

 private:
  friend class RepoPathComponents;
  friend class RepoPathComponent;
  struct Unchecked {};
  constexpr RepoPathComponentView(Unchecked, std::string_view text) : value_(text) {}

  std::string_view value_;
};

class RepoPathComponent {
 public:
  // Throws InvalidRepoPathComponentError when `text` is empty or holds "/".
  explicit RepoPathComponent(std::string text);
  explicit RepoPathComponent(RepoPathComponentView view) : value_(view.as_string()) {}

  std::string_view as_string() const { return value_; }
  RepoPathComponentView view() const { return {RepoPathComponentView::Unchecked{}, value_}; }
  operator RepoPathComponentView() const { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const RepoPathComponent&, const RepoPathComponent&) = default;
  friend std::strong_ordering operator<=>(const RepoPathComponent& a, const RepoPathComponent& b) {
    return a.view() <=> b.view();
  }

 private:
  std::string value_;
};

// The components of a path, in order.
class RepoPathComponents {
 public:
  class iterator {
   public:
    using value_type = RepoPathComponentView;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    RepoPathComponentView operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

   private:
    friend class RepoPathComponents;
    iterator(std::string_view text, std::size_t pos);

    std::string_view text_;
    std::size_t pos_ = std::string_view::npos;  // npos at the end
    std::size_t end_ = 0;
  };

  explicit RepoPathComponents(std::string_view text) : text_(text) {}
  iterator begin() const;
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

class RepoPathView {
 public:
  // The root.
  constexpr RepoPathView() = default;

  std::string_view as_internal_string() const { return value_; }
  bool is_root() const { return value_.empty(); }
  RepoPathComponents components() const { return RepoPathComponents(value_); }
  RepoPath to_owned() const;

  friend bool operator==(RepoPathView a, RepoPathView b) { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(RepoPathView a, RepoPathView b);

 private:
  friend class RepoPath;
  friend RepoPathView detail::unchecked_repo_path_view(std::string_view);
  constexpr explicit RepoPathView(std::string_view value) : value_(value) {}

  std::string_view value_;
};

class RepoPath {
 public:
  // The root.
  RepoPath() = default;
  explicit RepoPath(RepoPathView view) : value_(view.as_internal_string()) {}

  std::string_view as_internal_string() const { return value_; }
  bool is_root() const { return value_.empty(); }
  RepoPathComponents components() const& { return RepoPathComponents(value_); }
  RepoPathComponents components() && = delete;  // the components would outlive the text
  RepoPathView view() const { return RepoPathView(value_); }
  operator RepoPathView() const { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const RepoPath& a, const RepoPath& b) { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(const RepoPath& a, const RepoPath& b) {
    return a.view() <=> b.view();
  }

 private:
  friend RepoPath detail::unchecked_repo_path(std::string);
  explicit RepoPath(std::string value) : value_(std::move(value)) {}

  std::string value_;
};

// Transparent hashing, so that hashed containers keyed by RepoPath accept views.
struct RepoPathHash {
  using is_transparent = void;
  std::size_t operator()(RepoPathView p) const noexcept {
    return std::hash<std::string_view>()(p.as_internal_string());
  }
};

// Errors.

class InvalidRepoPathComponentError : public Error, public DebugForm {
 public:
  std::string debug_string() const override;
  explicit InvalidRepoPathComponentError(std::string component);
  const std::string& component() const { return component_; }

 private:
  std::string component_;
};

class InvalidRepoPathError : public Error, public DebugForm {
 public:
  std::string debug_string() const override;
  InvalidRepoPathError(RepoPath path, const InvalidRepoPathComponentError& source);
  const RepoPath& path() const { return path_; }
  const InvalidRepoPathComponentError& source() const;

 private:
  RepoPath path_;
};

class InvalidNewRepoPathError : public Error, public DebugForm {
 public:
  std::string debug_string() const override;
  explicit InvalidNewRepoPathError(std::string value);
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

class RepoRelativePathError : public Error, public DebugForm {
 public:
  std::string debug_string() const override;
  enum class Kind { InvalidComponent, InvalidUtf8 };

  static RepoRelativePathError invalid_component(std::string component, std::filesystem::path path);
  static RepoRelativePathError invalid_utf8(std::filesystem::path path);

  Kind kind() const { return kind_; }
  // Empty for InvalidUtf8.
  const std::string& component() const { return component_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  RepoRelativePathError(Kind kind, std::string message, std::string component,
                        std::filesystem::path path);

  Kind kind_;
  std::string component_;
  std::filesystem::path path_;
};

class FsPathParseError : public Error, public DebugForm {
 public:
  std::string debug_string() const override;
  FsPathParseError(std::filesystem::path base, std::filesystem::path input,
                   const RepoRelativePathError& source);
  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& input() const { return input_; }
  const RepoRelativePathError& source() const;

 private:
  std::filesystem::path base_;
  std::filesystem::path input_;
};

// Construction and structure.

bool is_valid_repo_path_str(std::string_view value);
// Throws InvalidNewRepoPathError.
RepoPath repo_path_from_internal_string(std::string value);
RepoPathView repo_path_view_from_internal_string(std::string_view value);
// Throws InvalidRepoPathComponentError.
RepoPathComponent repo_path_component_new(std::string text);

RepoPath join_slash_path(RepoPathView path, RepoPathComponentView component);
// Nothing for the root.
std::optional<RepoPathView> repo_path_parent(RepoPathView path);
// The parent and the last component; nothing for the root.
std::optional<std::pair<RepoPathView, RepoPathComponentView>> repo_path_split(RepoPathView path);
// Empty for the root, else the path followed by "/".
std::string repo_path_dir_string(RepoPathView path);
bool repo_path_starts_with(RepoPathView path, RepoPathView base);
// The part of `path` below `base`.
std::optional<RepoPathView> repo_path_strip_prefix(RepoPathView path, RepoPathView base);
// (longest component-wise common prefix, rest of `path`).
std::pair<RepoPathView, RepoPathView> repo_path_split_common_prefix(RepoPathView path,
                                                                    RepoPathView other);
std::strong_ordering repo_path_component_cmp(RepoPathView a, RepoPathView b);

// The results above borrow the first path's text; a temporary path would leave them dangling.
std::optional<RepoPathView> repo_path_parent(RepoPath&& path) = delete;
std::optional<std::pair<RepoPathView, RepoPathComponentView>> repo_path_split(RepoPath&&) = delete;
std::optional<RepoPathView> repo_path_strip_prefix(RepoPath&& path, RepoPathView base) = delete;
std::pair<RepoPathView, RepoPathView> repo_path_split_common_prefix(RepoPath&& path,
                                                                    RepoPathView other) = delete;

// File-system conversions.

// A path relative to the workspace root; throws RepoRelativePathError.
RepoPath repo_path_from_relative_path(const std::filesystem::path& relative);
// One component of `whole` as text; only an ordinary name in valid UTF-8 is accepted. Throws
// RepoRelativePathError.
std::string_view path_component_to_utf8(const PathComponent& component,
                                        const std::filesystem::path& whole);
// `base` joined with each component, each checked first; throws InvalidRepoPathError.
std::filesystem::path repo_path_to_fs_path(RepoPathView path, const std::filesystem::path& base);
std::filesystem::path repo_path_to_fs_path_unchecked(RepoPathView path,
                                                     const std::filesystem::path& base);
// The component when it names exactly one ordinary entry of a directory; throws
// InvalidRepoPathComponentError.
std::string_view check_fs_safe_component(std::string_view component);

// Debug forms.
std::string debug_string(RepoPathView path);
std::string debug_string(RepoPathComponentView component);

inline std::ostream& operator<<(std::ostream& os, RepoPathView path) {
  return os << debug_string(path);
}
inline std::ostream& operator<<(std::ostream& os, const RepoPath& path) {
  return os << debug_string(path.view());
}

}  // namespace qv

template <>
struct std::hash<qv::RepoPath> {
  std::size_t operator()(const qv::RepoPath& p) const noexcept { return qv::RepoPathHash()(p); }
};
template <>
struct std::hash<qv::RepoPathView> {
  std::size_t operator()(qv::RepoPathView p) const noexcept { return qv::RepoPathHash()(p); }
};
