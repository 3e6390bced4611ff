/*
 * Turns a predicate into its one-line debug text by visiting the active alternative. Payloads are
 * printed by their own debug functions, and the pieces are joined here.
 */
#include "qv/expr/revset_predicate.h"

#include "qv/core/overloaded.h"

namespace qv {

// An Extension must hold an object, since its pointer is dereferenced without a test.
std::string debug_string(const RevsetPredicate& predicate) {
  using P = RevsetPredicate;
  auto tuple = [](const char* name, const std::string& payload) {
    return std::string(name) + "(" + payload + ")";
  };
  // There is no catch-all handler, so a new alternative in Kind fails to compile until it gets one
  // here. std::visit also needs one common return type, which is why the bare names are wrapped in
  // std::string.
  return std::visit(
      Overloaded{
          [&](const P::ParentCount& p) { return tuple("ParentCount", debug_string(p.range)); },
          [&](const P::Description& p) { return tuple("Description", p.pattern.debug_string()); },
          [&](const P::Subject& p) { return tuple("Subject", p.pattern.debug_string()); },
          [&](const P::AuthorName& p) { return tuple("AuthorName", p.pattern.debug_string()); },
          [&](const P::AuthorEmail& p) { return tuple("AuthorEmail", p.pattern.debug_string()); },
          [&](const P::AuthorDate& p) { return tuple("AuthorDate", debug_string(p.date)); },
          [&](const P::CommitterName& p) {
            return tuple("CommitterName", p.pattern.debug_string());
          },
          [&](const P::CommitterEmail& p) {
            return tuple("CommitterEmail", p.pattern.debug_string());
          },
          [&](const P::CommitterDate& p) { return tuple("CommitterDate", debug_string(p.date)); },
          [&](const P::File& p) { return tuple("File", debug_string(p.files)); },
          [&](const P::DiffLines& p) {
            // Two payloads are printed with field names, unlike the single ones that go through
            // tuple.
            return "DiffLines { text: " + p.text.debug_string() +
                   ", files: " + debug_string(p.files) + " }";
          },
          [&](const P::HasConflict&) { return std::string("HasConflict"); },
          [&](const P::Signed&) { return std::string("Signed"); },
          [&](const P::Extension& p) { return tuple("Extension", p.extension->debug_string()); },
      },
      predicate.kind);
}

}  // namespace qv
