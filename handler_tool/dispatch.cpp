#include "dispatch.h"

#include "apply_selections.h"
#include "browser_guard.h"
#include "status_report.h"

namespace typewarden {

nlohmann::ordered_json runTypewarden(LaunchServices& ls, const std::vector<std::string>& args) {
  // Whatever the mode, the host app must not be left holding the web links.
  restoreDefaultBrowserIfNeeded(ls, false);

  // Each mode writes its changes before it reads what it reports.
  if (args.size() >= 2) {
    const std::string& mode = args[1];
    if (mode == "--check-browser") return runCheckBrowser(ls);
    if (mode == "--restore-browser") return runRestoreBrowser(ls);
    if (mode == "--apply") return runApply(ls, args.size() >= 3 ? args[2] : std::string());
  }
  return runStatusReport(ls);
}

}  // namespace typewarden
