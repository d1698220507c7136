// pixelwright: one image, vision or PDF job per run, one JSON object on standard output.

#include <memory>

#include "commands/dispatch.h"
#include "platform/pasteboard.h"
#include "platform/text_recognizer.h"
#include "result.h"

namespace {

// The process arguments and the command word, set once at start.
pw::Args args;
std::string cmd;

}  // namespace

int main(int argc, char** argv) {
  args.assign(argv, argv + argc);
  if (args.size() >= 2) cmd = args[1];

  std::unique_ptr<pw::Pasteboard> pasteboard = pw::makeSystemPasteboard();
  std::unique_ptr<pw::TextRecognizer> textRecognizer = pw::makeSystemTextRecognizer();
  pw::Services services{*pasteboard, *textRecognizer};
  pw::Json result = pw::dispatchCommand(args, services);
  pw::printJSON(result);
  return pw::exitStatusFor(result);
}
