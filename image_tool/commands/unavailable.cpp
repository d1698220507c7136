#include "commands/dispatch.h"

namespace pw {

// Commands whose engine this build does not include answer with an error, never a pretend result.
Json runNotAvailable(const Args& args, Services&) {
  return makeError("Command not available in this build: " + args[1]);
}

}  // namespace pw
