/*
 * Maps the command word to a table row and runs that row's function, turning a missing word, too
 * few arguments or an unknown word into an error result.
 */
#include "commands/dispatch.h"

namespace pw {

const std::vector<CommandDef>& commandTable() {
  // Minimum counts include the executable and the command word: crop-rotate's 9 covers args[0] to
  // args[8], leaving "copy" at args[9] optional.
  static const std::vector<CommandDef> table = {
      {"copy-image", 3, "Failed to load image", runCopyImage},
      {"paste-image", 3, "Missing output path", runPasteImage},
      {"crop-rotate", 9, "Cannot load source image", runCropRotate},
      {"faces", 3, "Cannot load image for face detection", runFaces},
      {"ocr", 3, "Missing image path", runOcr},
      {"remove-bg", 4, "Usage: remove-bg <in_path> <out_path> [copy]", runRemoveBg},
      {"pdf-info", 3, "Usage: pdf-info <pdf_path>", runPdfInfo},
      {"pdf-page", 5, "Usage: pdf-page <pdf_path> <page_num> <out_png_path> [scale]",
       runPdfPage},
      {"export-pdf-slides", 4,
       "Usage: export-pdf-slides <pdf_path> <out_dir> [max_width] [max_height]",
       runExportPdfSlides},
  };
  return table;
}

Json dispatchCommand(const Args& args, Services& services) {
  if (args.size() < 2) return makeError("Usage: pixelwright <cmd> ...");
  const std::string& cmd = args[1];
  for (const CommandDef& def : commandTable()) {
    if (cmd != def.word) continue;
    // The commands index their required operands without checking, so this test must come before
    // run.
    if (args.size() < def.minArgs) return makeError(def.missingError);
    return def.run(args, services);
  }
  return makeError("Unknown command: " + cmd);
}

}  // namespace pw
