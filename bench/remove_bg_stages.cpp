// Times the stages of one remove-bg run in-process: decode, model load, inference (with the
// subject rule), compositing, PNG write; wall time and CPU time (all threads) of each, so that the
// split means something on a busy machine too. Used by bench/remove_bg_bench.sh.
//
//   remove_bg_stages <in_image> <out_png>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <memory>

#include "image_utils.h"
#include "platform/foreground_mask.h"
#include "platform/image_decoder.h"

namespace {

// Wall and CPU milliseconds since the timer was made or last read.
class StageTimer {
 public:
  StageTimer() { reset(); }
  std::string lap() {
    double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count();
    double cpu = cpuMilliseconds() - cpu_;
    reset();
    lastWall = wall;
    lastCpu = cpu;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ms (CPU %.0f ms)", wall, cpu);
    return text;
  }
  double lastWall = 0;
  double lastCpu = 0;

 private:
  static double cpuMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }
  void reset() {
    wall_ = std::chrono::steady_clock::now();
    cpu_ = cpuMilliseconds();
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <in_image> <out_png>\n", argv[0]);
    return 2;
  }
  std::unique_ptr<pw::ForegroundMasker> engine = pw::makeIsnetForegroundMasker(PW_MODEL_DIR);
  pw::ForegroundMasker& masker = *engine;
  std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();
  StageTimer timer;
  std::string err;

  pw::Image image;
  bool loaded = pw::loadCGImage(argv[1], *decoder, &image, &err);
  std::string decode = timer.lap();
  if (!loaded) return 1;

  // The first search loads the model and runs inference; the second runs inference alone.
  std::optional<pw::ForegroundMask> mask;
  masker.findForeground(image, &mask, &err);
  timer.lap();
  double firstWall = timer.lastWall, firstCpu = timer.lastCpu;
  bool found = masker.findForeground(image, &mask, &err);
  std::string infer = timer.lap();
  if (!found || !mask) return 1;
  char load[64];
  std::snprintf(load, sizeof load, "%.0f ms (CPU %.0f ms)", firstWall - timer.lastWall,
                firstCpu - timer.lastCpu);

  pw::Image cutout;
  masker.renderMaskedImage(image, *mask, &cutout, &err);
  std::string compose = timer.lap();

  bool saved = pw::saveCGImageAsPNG(cutout, argv[2], &err);
  std::string write = timer.lap();
  if (!saved) return 1;

  std::printf("%dx%d: decode %s, model load %s, inference %s, compositing %s, PNG write %s\n",
              image.cols, image.rows, decode.c_str(), load, infer.c_str(), compose.c_str(),
              write.c_str());
  return 0;
}
