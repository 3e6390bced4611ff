#include "qv/config/default_config.h"

namespace qv {

// Keys shown only as comments have no default and are read as optional settings.
const std::string_view kDefaultConfigText = R"toml([debug]
# commit-timestamp = <now>
# operation-timestamp = <now>
# randomness-seed = <random>

[fsmonitor]
backend = "none"

[fsmonitor.watchman]
register-snapshot-trigger = false

[git]
abandon-unreachable-commits = true
auto-local-bookmark = false
executable-path = "git"
write-change-id-header = true

[merge]
hunk-level = "line"
same-change = "accept"

[operation]
# The environment layer supplies the machine's host and user names above these.
hostname = ""
username = ""

[signing]
backend = "none"
behavior = "keep"
# key = <none>

[signing.backends.gpg]
allow-expired-keys = false
program = "gpg"

[signing.backends.gpgsm]
allow-expired-keys = false
program = "gpgsm"

[signing.backends.ssh]
# allowed-signers = <unknown>
program = "ssh-keygen"

[ui]
conflict-marker-style = "diff"

[user]
email = ""
name = ""

[working-copy]
eol-conversion = "none"
exec-bit-change = "auto"

[experimental]
record-predecessors-in-commit = true
)toml";

}  // namespace qv
