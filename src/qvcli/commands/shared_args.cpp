#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

ArgSpec template_arg(std::string_view help, std::string_view details) {
  return ArgSpec{.id = "template",
                 .long_name = "template",
                 .short_name = 'T',
                 .kind = ArgKind::One,
                 .value = text_value(),
                 .complete = {"complete_template_aliases"},
                 .help = help,
                 .details = details};
}

}  // namespace qv::cli
