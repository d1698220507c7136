// Any bytes as a PDF file through pdf-info (page count, labels, boxes, text of the first pages):
// one result object that serialises, never a crash or a hang.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/dispatch.h"
#include "platform/file_io.h"
#include "platform/image_decoder.h"
#include "platform/modules/engine_modules.h"
#include "platform/pasteboard.h"
#include "result.h"

// Writes each input to a temporary file, since the command takes a path, and runs the command
// in-process through the same dispatcher with a full set of services. The path and the services
// are static: built on the first input and reused by later ones, with the file overwritten each
// time. A trap marks a broken result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps fuzzing processes that run side by side from overwriting each other's
  // file.
  static const std::string path = "/tmp/pw-fuzz-pdf-info-" + std::to_string(getpid()) + ".pdf";
  static std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();
  static std::unique_ptr<pw::Pasteboard> pasteboard = pw::makeSystemPasteboard();
  static std::unique_ptr<pw::TextRecognizer> text = pw::makeSystemTextRecognizer();
  static std::unique_ptr<pw::ForegroundMasker> masker = pw::makeSystemForegroundMasker();
  static std::unique_ptr<pw::FaceDetector> faces = pw::makeSystemFaceDetector();
  static std::unique_ptr<pw::SaliencyDetector> saliency = pw::makeSystemSaliencyDetector();
  std::string err;
  if (!pw::writeFileAtomically(path, std::string(reinterpret_cast<const char*>(data), size),
                               &err)) {
    // A failed write says nothing about the PDF reader, so the input is skipped rather than
    // trapped.
    return 0;
  }
  pw::Services services{*decoder, *pasteboard, *text,    pw::systemPdfService(),
                        *masker,  *faces,      *saliency};
  pw::Json result = pw::dispatchCommand({"pixelwright", "pdf-info", path}, services);
  // Only the key's presence is checked, so a PDF that is refused with an error result passes too.
  if (!result.contains("ok")) __builtin_trap();
  std::optional<std::string> printed = pw::formatJSON(result);
  // No printed text is accepted, as for strings that are not UTF-8. With exceptions off, a parse
  // failure gives a discarded value to test.
  if (printed && pw::Json::parse(*printed, nullptr, false).is_discarded()) __builtin_trap();
  return 0;
}
