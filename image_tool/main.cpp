// pixelwright: one image, vision or PDF job per run, one JSON object on standard output.

#include <sys/stat.h>

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <istream>
#include <memory>
#include <string>

#include "commands/batch.h"
#include "commands/dispatch.h"
#include "platform/file_io.h"
#include "platform/heap_settings.h"
#include "platform/image_decoder.h"
#include "platform/modules/engine_modules.h"
#include "platform/pasteboard.h"
#include "result.h"

namespace {

// The jobs that decode, render or turn large pictures or run networks. On a huge-page heap they
// run faster: faces on a small photo by 25 ms, a PDF page render by 30 ms, a 1-megapixel crop by
// 18 ms. Starting again costs 6 to 10 ms, which a PDF's info, a usage error, a clipboard copy or
// paste (the file's bytes mostly pass through) or a crop of a small picture (a 0.1-megapixel JPEG,
// 31 KB: 8 ms slower) does not win back; a picture file of less than 128 KiB holds too few pixels
// for it.
bool gainsFromLargePageHeap(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  for (const char* heavy : {"faces", "remove-bg", "pdf-page", "export-pdf-slides"}) {
    if (command == heavy) return true;
  }
  constexpr off_t SMALL_PICTURE_FILE = 128 * 1024;
  struct stat input {};
  return command == "crop-rotate" && argc > 2 && stat(argv[2], &input) == 0 &&
         input.st_size >= SMALL_PICTURE_FILE;
}

// Text recognition of a screenshot touches its memory in many small pieces over a short run: on
// huge pages the kernel's time to find and clear 2 MiB pages outweighs the faults saved (the
// 1920 x 1080 chat screenshot took 0.83 s on 4 KiB pages, 0.96 s and up to 1.3 s on huge pages,
// medians of 10 runs each), while the heap's 64 MiB growth steps alone still save 4 %. A batch
// too: it keeps its engines between jobs, and on huge pages the memory its jobs freed stayed
// resident (300 mixed jobs of faces, ocr and crops peaked at 395 MB there, at 350 MB with the
// growth steps, both in 13.7 s).
bool gainsFromLargeHeapSteps(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  return command == "ocr" || command == "batch";
}

}  // namespace

int main(int argc, char** argv) {
  pw::limitAllocatorArenas();
  if (gainsFromLargePageHeap(argc, argv)) pw::restartWithLargePageHeap(argv);
  if (gainsFromLargeHeapSteps(argc, argv)) pw::growHeapInLargeSteps();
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

  if (argc == 2 && args[1] == "batch") {
    // Jobs from standard input, a result line each, the engines kept loaded between them.
    // A stream over stdin made here rather than std::cin: <iostream>'s eight standard streams and
    // their locale are set up at every start, a tenth of the time a usage error takes.
    __gnu_cxx::stdio_filebuf<char> input(stdin, std::ios::in);
    std::istream lines(&input);
    pw::runBatch(lines, services, [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    return 0;
  }
  // A one-shot run ends soon after it writes: a file it replaces is let go after it answers.
  pw::releaseReplacedFilesInChild();
  // A picture too large for the memory at hand, or an engine that gives up, ends the command with
  // its error object instead of an abort.
  pw::Json result = pw::runJob(args, services);
  pw::printJSON(result);
  return pw::exitStatusFor(result);
}
