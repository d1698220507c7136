// pixelwright: one image, vision or PDF job per run, one JSON object on standard output.

#include <memory>
#include <new>
#include <string>

#include <opencv2/core.hpp>

#include "commands/dispatch.h"
#include "platform/heap_settings.h"
#include "platform/image_decoder.h"
#include "platform/modules/engine_modules.h"
#include "platform/pasteboard.h"
#include "result.h"

namespace {

const char* const NO_MEMORY = "Not enough memory for this picture";

// The jobs that decode, render or write pictures or run networks. On a huge-page heap they run
// faster: a 1-megapixel crop by 18 ms, a PDF page render by 30 ms, text recognition by 0.9 s.
// Starting again costs about 6 ms, which a PDF's info or a usage error would not win back.
bool gainsFromLargePageHeap(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  for (const char* heavy : {"copy-image", "paste-image", "crop-rotate", "faces", "ocr", "remove-bg",
                            "pdf-page", "export-pdf-slides"}) {
    if (command == heavy) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (gainsFromLargePageHeap(argc, argv)) pw::restartWithLargePageHeap(argv);
  pw::Args args(argv, argv + argc);

  // The real engines. None of them connects or loads anything before a command uses it.
  std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();
  std::unique_ptr<pw::Pasteboard> pasteboard = pw::makeSystemPasteboard();
  std::unique_ptr<pw::TextRecognizer> textRecognizer = pw::makeSystemTextRecognizer();
  std::unique_ptr<pw::ForegroundMasker> foregroundMasker = pw::makeSystemForegroundMasker();
  std::unique_ptr<pw::FaceDetector> faceDetector = pw::makeSystemFaceDetector();
  std::unique_ptr<pw::SaliencyDetector> saliency = pw::makeSystemSaliencyDetector();
  pw::Services services{*decoder,          *pasteboard,   *textRecognizer, pw::systemPdfService(),
                        *foregroundMasker, *faceDetector, *saliency};

  pw::Json result;
  // A picture too large for the memory at hand, or an engine that gives up, ends the command with
  // its error object instead of an abort.
  try {
    result = pw::dispatchCommand(args, services);
  } catch (const std::bad_alloc&) {
    result = pw::makeError(NO_MEMORY);
  } catch (const cv::Exception& e) {
    // OpenCV reports a failed allocation as its own exception; its message names source files,
    // which mean nothing to the user.
    result = pw::makeError(e.code == cv::Error::StsNoMem ? NO_MEMORY
                                                         : "The picture could not be processed");
  }
  pw::printJSON(result);
  return pw::exitStatusFor(result);
}
