/*
 * Turns names into text for users and for debugging, and feeds them to content hashing. Display
 * text goes through the quoting of symbol_quote.h, while debug text wraps the raw name in its
 * kind's type name. The symbol overloads build theirs from the debug text of both fields.
 */
#include "qv/core/ref_name.h"

#include "qv/core/content_hash.h"
#include "qv/core/debug_string.h"
#include "qv/core/symbol_quote.h"

namespace qv {

std::string name_symbol_text(std::string_view name) { return quote_revset_symbol(name); }

std::string remote_ref_symbol_text(RemoteRefSymbol symbol) {
  return quote_remote_revset_symbol(symbol.name.as_str(), symbol.remote.as_str());
}

template <class Kind>
std::string debug_string(Name<Kind> name) {
  return debug_tuple(Kind::kBorrowedName, name.as_str());
}

template <class Kind>
std::string debug_string(const NameBuf<Kind>& name) {
  return debug_tuple(Kind::kOwnedName, name.as_str());
}

// The template bodies are visible only here, so a new kind needs its borrowed and owned lines too,
// or uses of its debug form fail to link.
template std::string debug_string(RefName);
template std::string debug_string(GitRefName);
template std::string debug_string(RemoteName);
template std::string debug_string(WorkspaceName);
template std::string debug_string(const RefNameBuf&);
template std::string debug_string(const GitRefNameBuf&);
template std::string debug_string(const RemoteNameBuf&);
template std::string debug_string(const WorkspaceNameBuf&);

std::string debug_string(RemoteRefSymbol symbol) {
  return "RemoteRefSymbol { name: " + debug_string(symbol.name) +
         ", remote: " + debug_string(symbol.remote) + " }";
}

std::string debug_string(const RemoteRefSymbolBuf& symbol) {
  return "RemoteRefSymbolBuf { name: " + debug_string(symbol.name) +
         ", remote: " + debug_string(symbol.remote) + " }";
}

namespace detail {

// Lets the header's hash_content template get by with ContentHasher only declared.
void hash_name_text(ContentHasher& h, std::string_view text) { hash_content(h, text); }

}  // namespace detail

}  // namespace qv
