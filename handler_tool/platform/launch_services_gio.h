#pragma once

#include "platform/launch_services.h"

namespace typewarden {

// LaunchServices over GIO and the freedesktop MIME-apps files: content types are MIME types,
// URL schemes are "x-scheme-handler/<scheme>" types, application ids are desktop-file ids
// without ".desktop", and well-known ids of other platforms find the local application of the
// same role through the alias table.
class GioLaunchServices : public LaunchServices {
 public:
  // Silences GLib's own log output: the tool writes nothing to standard error.
  GioLaunchServices();

  std::optional<std::string> copyDefaultHandlerForUrlScheme(const std::string& scheme) override;
  bool setDefaultHandlerForUrlScheme(const std::string& scheme, const std::string& appId) override;
  std::optional<std::string> copyDefaultRoleHandlerForContentType(const std::string& type) override;
  bool setDefaultRoleHandlerForContentType(const std::string& type,
                                           const std::string& appId) override;
  std::optional<std::vector<std::string>> copyAllRoleHandlersForContentType(
      const std::string& type) override;
  std::optional<std::string> urlForApplication(const std::string& appId) override;
  bool applicationOpensType(const std::string& appId, const std::string& type) override;
  std::string displayNameAtPath(const std::string& path) override;
  std::optional<std::string> typeForExtension(const std::string& ext) override;
  std::optional<std::string> typeForIdentifier(const std::string& identifier) override;
};

}  // namespace typewarden
