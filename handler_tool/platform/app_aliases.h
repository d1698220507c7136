#pragma once

#include <string>
#include <vector>

namespace typewarden {

// Desktop-file ids (without ".desktop") of the Linux applications that play the role of a
// well-known application id, in order of preference. Empty for ids without aliases.
const std::vector<std::string>& aliasesForAppId(const std::string& appId);

}  // namespace typewarden
