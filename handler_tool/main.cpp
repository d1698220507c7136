// typewarden: reports and sets which applications open the catalogue's format groups, and
// keeps the web links with a real browser. Prints one JSON object; always exits with 0.
#include <string>
#include <vector>

#include "dispatch.h"
#include "output.h"
#include "platform/launch_services_gio.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv, argv + argc);
    typewarden::GioLaunchServices ls;
    typewarden::writeResult(typewarden::runTypewarden(ls, args));
  } catch (...) {
    // No failure reaches the caller: the run still ends with status 0.
  }
  return 0;
}
