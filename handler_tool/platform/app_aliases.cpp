/*
 * Maps well-known application ids to the desktop-file ids that stand in for them on Linux, through
 * one constant table and an exact lookup.
 */
#include "platform/app_aliases.h"

#include <map>

namespace typewarden {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid and callers needn't copy the list. Keys match exactly, including case:
// "com.google.Chrome" yields four aliases, "com.google.chrome" none. An id's own name isn't in its
// list, so a caller that wants to try it too must do so separately.
const std::vector<std::string>& aliasesForAppId(const std::string& appId) {
  static const std::map<std::string, std::vector<std::string>> table = {
      // Browsers.
      {"com.google.Chrome",
       {"google-chrome", "chromium", "chromium-browser", "org.chromium.Chromium"}},
      {"org.mozilla.firefox", {"firefox", "firefox-esr"}},
      {"com.microsoft.edgemac", {"com.microsoft.Edge", "microsoft-edge"}},
      {"com.brave.Browser", {"brave-browser"}},
      // The desktop's own browser.
      {"com.apple.Safari",
       {"org.gnome.Epiphany", "epiphany", "epiphany-browser", "org.kde.falkon", "falkon",
        "org.kde.konqueror", "konqueror"}},
      // Image and document viewer.
      {"com.apple.Preview",
       {"org.gnome.Loupe", "org.gnome.eog", "eog", "org.kde.gwenview", "org.xfce.ristretto",
        "ristretto", "gpicview", "org.gnome.Evince", "evince", "org.gnome.Papers", "org.kde.okular",
        "okularApplication_pdf", "atril", "xreader"}},
      // Plain-text editor.
      {"com.apple.TextEdit",
       {"org.gnome.TextEditor", "org.gnome.gedit", "gedit", "org.kde.kate", "org.kde.kwrite",
        "org.xfce.mousepad", "mousepad", "pluma", "xed", "leafpad", "featherpad"}},
      // Office suite.
      {"com.apple.iWork.Numbers", {"libreoffice-calc", "org.gnome.Gnumeric", "gnumeric"}},
      {"com.apple.iWork.Keynote", {"libreoffice-impress"}},
      {"com.apple.iWork.Pages", {"libreoffice-writer", "abiword"}},
      // Development tools.
      {"com.jetbrains.intellij",
       {"jetbrains-idea", "jetbrains-idea-ce", "intellij-idea-ultimate", "intellij-idea-community",
        "com.jetbrains.IntelliJ-IDEA-Ultimate", "com.jetbrains.IntelliJ-IDEA-Community"}},
      {"com.microsoft.VSCode", {"code", "com.visualstudio.code", "code-oss", "codium"}},
  };
  // Static because the function returns a reference; a local empty vector would be gone by the
  // time the caller read it.
  static const std::vector<std::string> none;
  auto it = table.find(appId);
  return it == table.end() ? none : it->second;
}

}  // namespace typewarden
