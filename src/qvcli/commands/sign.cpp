/*
 * Declares the arguments of `sign`: a repeatable revision option and an optional key. The record
 * is built once, on the first call, and applied to the command passed in.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command sign_args_define(Command command) {
  // No default is declared for the revisions, so a bare `sign` parses to nothing and the fallback
  // to the setting is left until after the parse. `mutable()` goes to completion and not to
  // `revision_value()`, so a typed revision is not checked against it here. The key's text parser
  // accepts an empty value, which the revision parser refuses. `joined` takes its pieces as
  // template arguments, so they must be compile-time constants.
  static const RecordSpec spec = {
      .name = "SignArgs",
      .fields =
          {
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "What revision(s) to sign",
                      .details =
                          "If no revisions are specified, this defaults to the `revsets.sign` "
                          "setting.\n\nNote that revisions are always re-signed.\n\nWhile that "
                          "leads to discomfort for users, which sign with hardware devices, as "
                          "of now we cannot reliably check if a commit is already signed by the "
                          "user without creating a signature (see [#5786]).\n\n[#5786]: "
                          "https://github.com/quarvel/quarvel/issues/5786"},
              ArgSpec{.id = "key",
                      .long_name = "key",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .help = "The key used for signing"},
          },
      .about = "Cryptographically sign a revision",
      .details = joined<"This command requires configuring a [commit signing] backend.\n\n",
                        kCommitSigningLink>,
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
