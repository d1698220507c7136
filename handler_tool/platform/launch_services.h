#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace typewarden {

// The platform's registry of applications and default handlers, seen as plain strings: type
// identifiers, URL schemes, application ids and file locations. A missing answer is
// std::nullopt. Changes count for every later question at once; they reach the user's settings
// when saveChanges() writes them, all together.
class LaunchServices {
 public:
  virtual ~LaunchServices() = default;

  // Default handler of a URL scheme ("http"), or none.
  virtual std::optional<std::string> copyDefaultHandlerForUrlScheme(const std::string& scheme) = 0;
  // Makes `appId` the handler of `scheme`; true when the platform accepted it.
  virtual bool setDefaultHandlerForUrlScheme(const std::string& scheme,
                                             const std::string& appId) = 0;

  // Default handler of a content type, for every role, or none.
  virtual std::optional<std::string> copyDefaultRoleHandlerForContentType(
      const std::string& type) = 0;
  // Makes `appId` the handler of `type` for every role; true when the platform accepted it.
  virtual bool setDefaultRoleHandlerForContentType(const std::string& type,
                                                   const std::string& appId) = 0;
  // The applications that can open `type`, best first as the desktop ranks them, or none.
  virtual std::optional<std::vector<std::string>> copyAllRoleHandlersForContentType(
      const std::string& type) = 0;

  // Drops the user's own associations of `scheme` (defaults and added associations) with the
  // applications for which `matches` is true, so the desktop's own choice applies again. False
  // when the user's settings hold such an association that cannot be changed.
  virtual bool removeUrlSchemeAssociations(
      const std::string& scheme, const std::function<bool(const std::string&)>& matches) = 0;
  // The same for a content type.
  virtual bool removeContentTypeAssociations(
      const std::string& type, const std::function<bool(const std::string&)>& matches) = 0;
  // Writes the changes made since the last call to the user's settings. False when they could
  // not be written; they are then dropped, and every later answer is the settings' as they are.
  virtual bool saveChanges() = 0;
  // Reads the user's settings again from where they are kept, dropping every unsaved change, so
  // that every later answer is what the desktop itself now reads.
  virtual void rereadSettings() = 0;

  // The id under which the application that `appId` stands for is installed here (a well-known
  // id finds the local application of the same role), or none when it is not installed.
  virtual std::optional<std::string> installedAppId(const std::string& appId) = 0;
  // Whether the application with this id declares that it opens links of `scheme`.
  virtual bool applicationOpensUrlScheme(const std::string& appId, const std::string& scheme) = 0;
  // Where the application with this id is installed, or none when it is not installed.
  virtual std::optional<std::string> urlForApplication(const std::string& appId) = 0;
  // Whether the application with this id declares that it opens `type`.
  virtual bool applicationOpensType(const std::string& appId, const std::string& type) = 0;
  // The name under which the user sees the application found at `path`.
  virtual std::string displayNameAtPath(const std::string& path) = 0;

  // The content type that a filename extension (without its dot) names, or none.
  virtual std::optional<std::string> typeForExtension(const std::string& ext) = 0;
  // Every content type that inherits from `type`, directly or through other types, as the
  // platform's type database records it; nearest first.
  virtual std::vector<std::string> copySubtypesOfContentType(const std::string& type) = 0;
  // The platform's content type for one of the catalogue's type identifiers, or none when the
  // identifier stands for no single concrete type (such as "public.image").
  virtual std::optional<std::string> typeForIdentifier(const std::string& identifier) = 0;
};

}  // namespace typewarden
