/*
 * Builds, compares and takes apart slash-joined repository paths, and converts them to and from
 * file-system paths. Outside text is validated on entry by throwing constructors and functions;
 * the structural operations then only cut at a "/" or join valid parts, so they wrap their results
 * through the unchecked helpers without scanning again. Results returned as views are slices of
 * the first path's text and live only as long as it does. On the file-system side, components are
 * examined one at a time, and a refusal carries the offending component or the whole path in a
 * typed error.
 */
#include "qv/core/repo_path.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv/core/debug_string.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

// Only emptiness and "/" are ruled out here, so ".", ".." and names holding a NUL byte pass;
// check_fs_safe_component refuses those later.
bool is_valid_component(std::string_view text) {
  return !text.empty() && text.find('/') == std::string_view::npos;
}

// For messages only: the conversion is lossy, so the text can't be turned back into the path.
std::string fs_path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// `separator` must index a byte of `text`. A separator in the last position gives an empty result,
// but one equal to the size makes substr throw std::out_of_range, so callers handle the whole-text
// case first.
std::string_view text_after(std::string_view text, std::size_t separator) {
  return text.substr(separator + 1);
}

}  // namespace

namespace detail {

RepoPathView unchecked_repo_path_view(std::string_view value) { return RepoPathView(value); }
RepoPath unchecked_repo_path(std::string value) { return RepoPath(std::move(value)); }

}  // namespace detail

RepoPathComponentView::RepoPathComponentView(std::string_view text) : value_(text) {
  // The error gets its own copy of the text, since the viewed buffer may be gone by the time it is
  // caught.
  if (!is_valid_component(text)) throw InvalidRepoPathComponentError(std::string(text));
}

RepoPathComponent::RepoPathComponent(std::string text) : value_(std::move(text)) {
  // The check reads value_, not `text`, which has already been moved from.
  if (!is_valid_component(value_)) throw InvalidRepoPathComponentError(value_);
}

RepoPathComponents::iterator::iterator(std::string_view text, std::size_t pos)
    : text_(text), pos_(pos) {
  // end_ is one past the component's last byte. With no further "/", find gives npos and min
  // clamps it to the size: in "a/bc", position 0 gives end 1 and position 2 gives end 4.
  end_ = std::min(text_.find('/', pos_), text_.size());
}

RepoPathComponentView RepoPathComponents::iterator::operator*() const {
  // In a valid path the slice between two separators is non-empty and holds no "/", so the
  // checking constructor isn't needed.
  return {RepoPathComponentView::Unchecked{}, text_.substr(pos_, end_ - pos_)};
}

RepoPathComponents::iterator& RepoPathComponents::iterator::operator++() {
  if (end_ >= text_.size()) {
    // Equality compares pos_ alone, so npos is enough to make this iterator equal to the
    // default-built end().
    pos_ = std::string_view::npos;
  } else {
    pos_ = end_ + 1;
    end_ = std::min(text_.find('/', pos_), text_.size());
  }
  return *this;
}

RepoPathComponents::iterator RepoPathComponents::begin() const {
  // The root has no components. Starting at position 0 of an empty text would instead yield one
  // empty component.
  return text_.empty() ? iterator() : iterator(text_, 0);
}

RepoPath RepoPathView::to_owned() const { return RepoPath(*this); }

std::strong_ordering operator<=>(RepoPathView a, RepoPathView b) {
  return repo_path_component_cmp(a, b);
}

// Errors.

InvalidRepoPathComponentError::InvalidRepoPathComponentError(std::string component)
    : Error(fmt::format("Invalid path component \"{}\"", component)),
      component_(std::move(component)) {}

// The base class is initialised before path_, so the message is formatted while `path` still holds
// its text.
InvalidRepoPathError::InvalidRepoPathError(RepoPath path,
                                           const InvalidRepoPathComponentError& source)
    : Error(fmt::format("Invalid repository path \"{}\"", path.as_internal_string()), source),
      path_(std::move(path)) {}

const InvalidRepoPathComponentError& InvalidRepoPathError::source() const {
  // The downcast relies on the constructor, which accepts nothing but an
  // InvalidRepoPathComponentError as the cause.
  return static_cast<const InvalidRepoPathComponentError&>(*cause());
}

InvalidNewRepoPathError::InvalidNewRepoPathError(std::string value)
    : Error(fmt::format("Invalid repo path input \"{}\"", value)), value_(std::move(value)) {}

RepoRelativePathError::RepoRelativePathError(Kind kind, std::string message, std::string component,
                                             std::filesystem::path path)
    : Error(std::move(message)),
      kind_(kind),
      component_(std::move(component)),
      path_(std::move(path)) {}

RepoRelativePathError RepoRelativePathError::invalid_component(std::string component,
                                                               std::filesystem::path path) {
  // Formatted first, because the return statement moves away both values it reads.
  std::string message = fmt::format("Invalid component \"{}\" in repo-relative path \"{}\"",
                                    component, fs_path_text(path));
  return RepoRelativePathError(Kind::InvalidComponent, std::move(message), std::move(component),
                               std::move(path));
}

RepoRelativePathError RepoRelativePathError::invalid_utf8(std::filesystem::path path) {
  // Undecodable bytes appear as replacement characters in the message, while the stored path keeps
  // the original bytes.
  std::string message = fmt::format("Not valid UTF-8 path \"{}\"", fs_path_text(path));
  return RepoRelativePathError(Kind::InvalidUtf8, std::move(message), {}, std::move(path));
}

FsPathParseError::FsPathParseError(std::filesystem::path base, std::filesystem::path input,
                                   const RepoRelativePathError& source)
    : Error(fmt::format("Path \"{}\" is not in the repo \"{}\"", fs_path_text(input),
                        fs_path_text(base)),
            source),
      base_(std::move(base)),
      input_(std::move(input)) {}

const RepoRelativePathError& FsPathParseError::source() const {
  return static_cast<const RepoRelativePathError&>(*cause());
}

// Construction and structure.

bool is_valid_repo_path_str(std::string_view value) {
  // The root must return here: front() and back() are undefined on an empty view.
  if (value.empty()) return true;
  // Together the three tests mean that no component is empty: "/a", "a/" and "a//b" each fail one
  // of them.
  return value.front() != '/' && value.back() != '/' && value.find("//") == std::string_view::npos;
}

RepoPath repo_path_from_internal_string(std::string value) {
  if (!is_valid_repo_path_str(value)) throw InvalidNewRepoPathError(std::move(value));
  return detail::unchecked_repo_path(std::move(value));
}

RepoPathView repo_path_view_from_internal_string(std::string_view value) {
  if (!is_valid_repo_path_str(value)) throw InvalidNewRepoPathError(std::string(value));
  // The result borrows the caller's buffer, which must outlive it.
  return detail::unchecked_repo_path_view(value);
}

RepoPathComponent repo_path_component_new(std::string text) {
  return RepoPathComponent(std::move(text));
}

RepoPath join_slash_path(RepoPathView path, RepoPathComponentView component) {
  // The root contributes no separator; the general case below would turn "" and "a" into "/a".
  if (path.is_root()) return detail::unchecked_repo_path(std::string(component.as_string()));
  std::string value;
  value.reserve(path.as_internal_string().size() + 1 + component.as_string().size());
  value.append(path.as_internal_string());
  value.push_back('/');
  value.append(component.as_string());
  return detail::unchecked_repo_path(std::move(value));
}

std::optional<RepoPathView> repo_path_parent(RepoPathView path) {
  if (path.is_root()) return std::nullopt;
  std::string_view text = path.as_internal_string();
  std::size_t slash = text.rfind('/');
  // A single component such as "a" has the root as its parent, which is distinct from the nullopt
  // given for the root itself.
  if (slash == std::string_view::npos) return RepoPathView();
  return detail::unchecked_repo_path_view(text.substr(0, slash));
}

std::optional<std::pair<RepoPathView, RepoPathComponentView>> repo_path_split(RepoPathView path) {
  auto parent = repo_path_parent(path);
  if (!parent) return std::nullopt;
  std::string_view text = path.as_internal_string();
  // The parent's length is also the index of the separator: for "a/b/c" the parent "a/b" has
  // length 3, and the name starts at 4. Under the root there is no separator to skip.
  std::string_view name =
      parent->is_root() ? text : text_after(text, parent->as_internal_string().size());
  return std::pair{*parent, RepoPathComponentView(name)};
}

std::string repo_path_dir_string(RepoPathView path) {
  if (path.is_root()) return {};
  std::string out(path.as_internal_string());
  out.push_back('/');
  return out;
}

bool repo_path_starts_with(RepoPathView path, RepoPathView base) {
  return repo_path_strip_prefix(path, base).has_value();
}

std::optional<RepoPathView> repo_path_strip_prefix(RepoPathView path, RepoPathView base) {
  if (base.is_root()) return path;
  std::string_view text = path.as_internal_string();
  std::string_view prefix = base.as_internal_string();
  if (!text.starts_with(prefix)) return std::nullopt;
  // Equal lengths must be settled before the next line, which reads the byte just after the
  // prefix.
  if (text.size() == prefix.size()) return RepoPathView();
  // The prefix has to end at a component boundary: "ab" starts with the text "a", but its next
  // byte is "b", so it isn't below "a".
  if (text[prefix.size()] != '/') return std::nullopt;
  return detail::unchecked_repo_path_view(text_after(text, prefix.size()));
}

std::pair<RepoPathView, RepoPathView> repo_path_split_common_prefix(RepoPathView path,
                                                                    RepoPathView other) {
  std::string_view text = path.as_internal_string();
  std::size_t shared = 0;  // length of the shared text, without a trailing "/"
  bool any = false;
  // The iterators hold slices of the paths' own text, so they stay usable after the temporary
  // component ranges are gone.
  auto a = path.components().begin(), a_end = path.components().end();
  auto b = other.components().begin(), b_end = other.components().end();
  for (; a != a_end && b != b_end && *a == *b; ++a, ++b) {
    // Every component after the first also counts the "/" before it. For "a/b/c" and "a/b/d" the
    // sum goes 1, then 1 + 1 + 1 = 3, the length of "a/b".
    shared += (any ? 1 : 0) + (*a).as_string().size();
    any = true;
  }
  if (!any) return {RepoPathView(), path};
  // With all of `path` shared there is no separator at `shared`, and text_after would throw.
  if (shared == text.size()) return {path, RepoPathView()};
  return {detail::unchecked_repo_path_view(text.substr(0, shared)),
          detail::unchecked_repo_path_view(text_after(text, shared))};
}

std::strong_ordering repo_path_component_cmp(RepoPathView a, RepoPathView b) {
  // Component-wise order is the byte order of the texts with "/" sorting before every byte: at the
  // first difference, a "/" means that component ended while the other one goes on.
  std::string_view x = a.as_internal_string();
  std::string_view y = b.as_internal_string();
  // The four-iterator form stops at the end of the shorter text, so neither range is overrun.
  auto [xi, yi] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
  // A text that is a prefix of the other sorts first, which puts a directory ahead of its
  // contents.
  if (xi == x.end())
    return yi == y.end() ? std::strong_ordering::equal : std::strong_ordering::less;
  if (yi == y.end()) return std::strong_ordering::greater;
  // For "a/b" and "a-b" the first difference is "/" (0x2F) against "-" (0x2D). Plain byte order
  // would put "a-b" first; this test puts "a/b" first.
  if (*xi == '/') return std::strong_ordering::less;
  if (*yi == '/') return std::strong_ordering::greater;
  // Plain char may be signed, which would sort bytes from 0x80 up before ASCII.
  return static_cast<unsigned char>(*xi) <=> static_cast<unsigned char>(*yi);
}

// File-system conversions.

std::string_view path_component_to_utf8(const PathComponent& component,
                                        const std::filesystem::path& whole) {
  switch (component.kind) {
    case PathComponentKind::Normal:
      // The text is returned as a view of the component, so only the error path copies anything.
      if (find_utf8_error(component.text)) throw RepoRelativePathError::invalid_utf8(whole);
      return component.text;
    case PathComponentKind::CurDir:
      throw RepoRelativePathError::invalid_component(".", whole);
    case PathComponentKind::ParentDir:
      throw RepoRelativePathError::invalid_component("..", whole);
    case PathComponentKind::RootDir:
      throw RepoRelativePathError::invalid_component("/", whole);
  }
  invariant_failed("unknown path component kind");
}

RepoPath repo_path_from_relative_path(const std::filesystem::path& relative) {
  auto components = path_components(relative);
  // A lone "." means the workspace root. A "." that comes with other components, as in "./a",
  // reaches the loop and is refused.
  if (components.size() == 1 && components[0].kind == PathComponentKind::CurDir) return RepoPath();
  std::string value;
  value.reserve(relative.native().size());
  for (const auto& component : components) {
    std::string_view text = path_component_to_utf8(component, relative);
    // An empty `value` means no name has been added yet, so the separator goes only between names.
    if (!value.empty()) value.push_back('/');
    value.append(text);
  }
  return detail::unchecked_repo_path(std::move(value));
}

namespace {

// `check` receives each component and returns the text to append, or throws to abandon the
// conversion. The two public conversions differ only in the check they pass.
template <class Check>
std::filesystem::path to_fs_path(RepoPathView path, const std::filesystem::path& base,
                                 Check check) {
  std::string out;
  out.reserve(base.native().size() + path.as_internal_string().size() + 1);
  out.append(base.native());
  for (RepoPathComponentView component : path.components()) {
    std::string_view name = check(component.as_string());
    // No separator is added after a base that already ends in "/", nor after an empty base, where
    // it would make a relative path absolute: "" with "a/b" stays "a/b".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
  }
  // The root against an empty base leaves nothing to name, so the current directory is spelled
  // out.
  if (out.empty()) out = ".";
  return std::filesystem::path(std::move(out));
}

}  // namespace

std::filesystem::path repo_path_to_fs_path(RepoPathView path, const std::filesystem::path& base) {
  return to_fs_path(path, base, [&](std::string_view name) {
    try {
      return check_fs_safe_component(name);
    } catch (const InvalidRepoPathComponentError& e) {
      // The component error knows just one name; wrapping it adds the whole path, copied because
      // `path` is only a view.
      throw InvalidRepoPathError(path.to_owned(), e);
    }
  });
}

std::filesystem::path repo_path_to_fs_path_unchecked(RepoPathView path,
                                                     const std::filesystem::path& base) {
  // Components go through as they are, so "a/../b" under "/w" becomes "/w/a/../b".
  return to_fs_path(path, base, [](std::string_view name) { return name; });
}

std::string_view check_fs_safe_component(std::string_view component) {
  // The system calls end a path at a NUL byte, so "..\0x" would name the parent directory.
  if (component.find('\0') != std::string_view::npos) {
    throw InvalidRepoPathComponentError(std::string(component));
  }
  auto parsed = path_components(component);
  // The length test catches what parsing drops: "a/" yields the single ordinary name "a", of
  // length 1 against 2.
  if (parsed.size() == 1 && parsed[0].kind == PathComponentKind::Normal &&
      parsed[0].text.size() == component.size()) {
    return component;
  }
  throw InvalidRepoPathComponentError(std::string(component));
}

// Debug forms.

std::string debug_string(RepoPathView path) { return debug_text(path.as_internal_string()); }

std::string debug_string(RepoPathComponentView component) {
  return debug_text(component.as_string());
}

std::string InvalidRepoPathComponentError::debug_string() const {
  // Doubled braces are how fmt prints literal ones.
  return fmt::format("InvalidRepoPathComponentError {{ component: {} }}", debug_text(component_));
}

std::string InvalidRepoPathError::debug_string() const {
  // The qualification is needed because the member debug_string hides the free functions of that
  // name.
  return fmt::format("InvalidRepoPathError {{ path: {}, source: {} }}", qv::debug_string(path_),
                     source().debug_string());
}

std::string InvalidNewRepoPathError::debug_string() const {
  return fmt::format("InvalidNewRepoPathError {{ value: {} }}", debug_text(value_));
}

std::string RepoRelativePathError::debug_string() const {
  // This kind carries no component, so the field is left out instead of being shown empty.
  if (kind_ == Kind::InvalidUtf8) {
    return fmt::format("InvalidUtf8 {{ path: {} }}", debug_text(path_.native()));
  }
  return fmt::format("InvalidComponent {{ component: {}, path: {} }}", debug_text(component_),
                     debug_text(path_.native()));
}

std::string FsPathParseError::debug_string() const {
  return fmt::format("FsPathParseError {{ base: {}, input: {}, source: {} }}",
                     debug_text(base_.native()), debug_text(input_.native()),
                     source().debug_string());
}

}  // namespace qv
