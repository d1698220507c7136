// typewarden: reports and sets which applications open the catalogue's format groups, and
// keeps the web links with a real browser. Prints one JSON object; always exits with 0.
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "output.h"
#include "platform/launch_services_gio.h"

int main(int argc, char** argv) {
  using typewarden::GioLaunchServices;
  try {
    const std::vector<std::string> args(argv, argv + argc);
    std::optional<nlohmann::ordered_json> result;
    {
      // Most runs only read: they take no lock and make no file.
      GioLaunchServices ls;
      result = typewarden::runTypewarden(ls, args);
      if (ls.otherRunWroteMeanwhile()) result.reset();
    }
    if (!result) {
      // Another run wrote the lists while this one was deciding what to write: decided again
      // on the lists as they are now, with the lock held throughout.
      GioLaunchServices ls(GioLaunchServices::Locking::fromStart);
      result = typewarden::runTypewarden(ls, args);
    }
    typewarden::writeResult(*result);
  } catch (...) {
    // No failure reaches the caller: the run still ends with status 0.
  }
  return 0;
}
