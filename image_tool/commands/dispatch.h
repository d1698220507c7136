#pragma once

#include <string>
#include <vector>

#include "platform/face_detector.h"
#include "platform/foreground_mask.h"
#include "platform/image_decoder.h"
#include "platform/pasteboard.h"
#include "platform/pdf_document.h"
#include "platform/saliency.h"
#include "platform/text_recognizer.h"
#include "result.h"

namespace pw {

// The process arguments: position 0 the executable, 1 the command word, 2 and up the operands.
using Args = std::vector<std::string>;

// The platform services the commands use. The tool's entry makes the real ones (each connects or
// loads on first use, so a command pays only for what it touches); tests make fakes. There are no
// defaults: whoever runs a command says which engine serves each need.
struct Services {
  ImageDecoder& decoder;
  Pasteboard& pasteboard;
  TextRecognizer& textRecognizer;
  PdfService& pdf;
  ForegroundMasker& foregroundMasker;
  FaceDetector& faceDetector;
  SaliencyDetector& saliency;
};

using CommandFunction = Json (*)(const Args& args, Services& services);

struct CommandDef {
  const char* word;
  size_t minArgs;            // fewest process arguments, executable and command word included
  const char* missingError;  // "error" when there are fewer
  CommandFunction run;
};

// The nine commands, in the order their words are matched.
const std::vector<CommandDef>& commandTable();

// Selects the command by the word at position 1, checks the operand count and runs it. Returns the
// one result object of the run.
Json dispatchCommand(const Args& args, Services& services);

// Command entry points. Each is called with at least the table's number of arguments.
Json runCopyImage(const Args& args, Services& services);
Json runPasteImage(const Args& args, Services& services);
Json runCropRotate(const Args& args, Services& services);
Json runFaces(const Args& args, Services& services);
Json runOcr(const Args& args, Services& services);
Json runPdfInfo(const Args& args, Services& services);
Json runPdfPage(const Args& args, Services& services);
Json runExportPdfSlides(const Args& args, Services& services);
Json runRemoveBg(const Args& args, Services& services);

}  // namespace pw
