#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "platform/launch_services.h"

namespace typewarden {

// The content type that a filename extension (without its dot) names, or none.
std::optional<std::string> getUti(LaunchServices& ls, const std::string& ext);

// The concrete content types that a group covers: its named types, then the types of its
// extensions, each once, in the order first seen. The first one is the group's probe type.
std::vector<std::string> getAllUtis(LaunchServices& ls, const FormatDef& format);

// The application id of the type's default handler, or "" when there is none.
std::string getCurrentHandler(LaunchServices& ls, const std::string& type);

bool isAppInstalled(LaunchServices& ls, const std::string& appId);

// The name to show for an application id: "系統預設" for no handler, "Zephyrnook" for the host
// app, the id itself for an application that is not installed.
std::string getAppDisplayName(LaunchServices& ls, const std::string& appId);

// Makes `appId` the handler of `type`; true when the platform accepted it.
bool setHandler(LaunchServices& ls, const std::string& type, const std::string& appId);

}  // namespace typewarden
