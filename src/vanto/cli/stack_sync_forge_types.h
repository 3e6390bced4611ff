// Choosing the forge of remotes on hosts forge detection does not know. For each such host the
// user is asked once whether it is GitHub or GitLab; the answer is stored in the repository's
// configuration file as vanto.forges.<host>.type (the host one quoted key, dots and all), so later
// runs detect it by themselves, and clients are made for the host's remotes for this run.
//
// Without a terminal the question takes its default, "(skip)": nothing is stored, the host is
// asked about again next time, and a hint names the key to set and its values. A host whose
// declared type is none of them ("GitHub", "", true) is asked about too, after a warning that
// names the key and the value. Hosts are asked about in the order their first remote comes in.
//
// Threading: runs on the command's thread; the questions block it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vanto/cli/env.h"
#include "vanto/forge/forge_detection.h"

namespace vanto {

// Adds a client to `forges` for every remote whose host got a type. Throws the question's error
// (other than a missing terminal or the end of the input, which skip the host with a warning),
// the configuration path's, load's, edit's or save's error, and the client's creation error.
void select_forge_types(Env& env, const std::vector<DetectedRemote>& remotes,
                        std::map<std::string, std::unique_ptr<ForgeClient>>& forges);

// The same for detection's remotes and forges, then a hint for each remote detection left out
// (skipped), saying why it has no forge.
void select_forge_types(Env& env, DetectedForges& detected);

}  // namespace vanto
