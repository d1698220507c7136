#pragma once

#include <memory>

#include "platform/launch_services.h"

namespace typewarden {

// LaunchServices over GIO and the freedesktop MIME-apps files: content types are MIME types,
// URL schemes are "x-scheme-handler/<scheme>" types, application ids are desktop-file ids
// without ".desktop", and well-known ids of other platforms find the local application of the
// same role through the alias table.
//
// The user's lists ($XDG_CONFIG_HOME/mimeapps.list and the desktop-specific lists beside it)
// have one reader and one writer, this object: it reads each file once, edits it line by line in
// memory and writes each changed file once, atomically, in saveChanges(), under a lock that only a
// run that writes takes. GIO serves for reading only: the MIME database, the installed
// applications and their declarations.
class GioLaunchServices : public LaunchServices {
 public:
  enum class Locking {
    // The lock is taken when there is something to write; saveChanges() then writes nothing
    // when another run wrote the lists after they were read (see otherRunWroteMeanwhile).
    whenWriting,
    // The lock is taken before the lists are read and held to the end.
    fromStart,
  };

  // Reads the lists; silences GLib's own log output (the tool writes nothing to standard
  // error). Construct before any other GLib call in the process.
  explicit GioLaunchServices(Locking locking = Locking::whenWriting);
  ~GioLaunchServices() override;

  std::optional<std::string> copyDefaultHandlerForUrlScheme(const std::string& scheme) override;
  bool setDefaultHandlerForUrlScheme(const std::string& scheme, const std::string& appId) override;
  std::optional<std::string> copyDefaultRoleHandlerForContentType(const std::string& type) override;
  bool setDefaultRoleHandlerForContentType(const std::string& type,
                                           const std::string& appId) override;
  std::optional<std::vector<std::string>> copyAllRoleHandlersForContentType(
      const std::string& type) override;
  bool removeUrlSchemeAssociations(const std::string& scheme,
                                   const std::function<bool(const std::string&)>& matches) override;
  bool removeContentTypeAssociations(
      const std::string& type, const std::function<bool(const std::string&)>& matches) override;
  bool saveChanges() override;
  void rereadSettings() override;
  std::optional<std::string> installedAppId(const std::string& appId) override;
  bool applicationOpensUrlScheme(const std::string& appId, const std::string& scheme) override;
  std::optional<std::string> urlForApplication(const std::string& appId) override;
  bool applicationOpensType(const std::string& appId, const std::string& type) override;
  std::string displayNameAtPath(const std::string& path) override;
  std::optional<std::string> typeForExtension(const std::string& ext) override;
  std::optional<std::string> typeForIdentifier(const std::string& identifier) override;
  std::vector<std::string> copySubtypesOfContentType(const std::string& type) override;

  // Whether saveChanges() found the lists written by another run since they were read, and so
  // wrote nothing: the whole run is to be made again with Locking::fromStart.
  bool otherRunWroteMeanwhile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace typewarden
