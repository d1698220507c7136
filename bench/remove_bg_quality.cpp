// Measures remove-bg's cut-outs against a labelled set of photos, for one or more models (each
// converted for its own square input size): at every labelled point, whether a subject point is
// kept (alpha of at least 128) and fully opaque, whether a background point is cleared (alpha
// under 128) and fully transparent, and whether a photo without a subject is refused. Also the
// mean inference time per photo. Used by bench/remove_bg_bench.sh.
//
//   remove_bg_quality <set_dir> <model.onnx>:<input_size>[:ort|:dnn] [...]
//
// The engine is ONNX Runtime when it is installed, else OpenCV dnn; ort or dnn chooses one.
//
// <set_dir>/labels.txt holds one line per photo and kind of point:
//   <file> subject x,y x,y ...     points on a subject (photo pixels)
//   <file> background x,y ...      points on the background
//   <file> none                    the photo has no subject

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_utils.h"
#include "platform/foreground_mask.h"
#include "platform/image_decoder.h"

namespace {

struct LabelledPhoto {
  std::string file;
  bool noSubject = false;
  std::vector<cv::Point> subject;
  std::vector<cv::Point> background;
};

// The photos of labels.txt in their first-mentioned order; empty when the file cannot be read.
std::vector<LabelledPhoto> readLabels(const std::string& path) {
  std::ifstream in(path);
  std::vector<LabelledPhoto> photos;
  std::map<std::string, size_t> index;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string file, kind;
    words >> file >> kind;
    if (!index.count(file)) {
      index[file] = photos.size();
      photos.emplace_back();
      photos.back().file = file;
    }
    LabelledPhoto& photo = photos[index[file]];
    if (kind == "none") {
      photo.noSubject = true;
      continue;
    }
    std::string xy;
    while (words >> xy) {
      cv::Point p;
      if (std::sscanf(xy.c_str(), "%d,%d", &p.x, &p.y) != 2) continue;
      (kind == "subject" ? photo.subject : photo.background).push_back(p);
    }
  }
  return photos;
}

struct Tally {
  int subjectPoints = 0, subjectKept = 0, subjectOpaque = 0;
  int backgroundPoints = 0, backgroundCleared = 0, backgroundClear = 0;
  int emptyPhotos = 0, emptyRefused = 0;
  double inferenceMs = 0;
  int runs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <set_dir> <model.onnx>:<input_size> ...\n", argv[0]);
    return 2;
  }
  const std::string setDir = argv[1];
  std::vector<LabelledPhoto> photos = readLabels(setDir + "/labels.txt");
  if (photos.empty()) {
    std::fprintf(stderr, "no labelled photos in %s/labels.txt\n", setDir.c_str());
    return 1;
  }
  std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();

  for (int m = 2; m < argc; ++m) {
    const std::string arg = argv[m];
    const size_t colon = arg.find(':', arg.rfind(".onnx"));
    if (colon == std::string::npos) {
      std::fprintf(stderr, "%s: expected <model.onnx>:<input_size>[:ort|:dnn]\n", arg.c_str());
      return 2;
    }
    const int size = std::atoi(arg.c_str() + colon + 1);
    const size_t engineColon = arg.find(':', colon + 1);
    const std::string engineName =
        engineColon == std::string::npos ? "" : arg.substr(engineColon + 1);
    const pw::ForegroundEngine engine = engineName == "ort"   ? pw::ForegroundEngine::ONNX_RUNTIME
                                        : engineName == "dnn" ? pw::ForegroundEngine::OPENCV_DNN
                                                              : pw::ForegroundEngine::AUTOMATIC;
    std::unique_ptr<pw::ForegroundMasker> masker =
        pw::makeIsnetForegroundMasker(arg.substr(0, colon), size, engine);
    Tally t;
    std::printf("== input %d (%s%s%s)\n", size, arg.substr(0, colon).c_str(),
                engineName.empty() ? "" : ", ", engineName.c_str());
    for (const LabelledPhoto& photo : photos) {
      std::string err;
      pw::Image image;
      if (!pw::loadCGImage(setDir + "/" + photo.file, *decoder, &image, &err)) {
        std::fprintf(stderr, "%s: cannot load: %s\n", photo.file.c_str(), err.c_str());
        return 1;
      }
      std::optional<pw::ForegroundMask> mask;
      auto start = std::chrono::steady_clock::now();
      if (!masker->findForeground(image, &mask, &err)) {
        std::fprintf(stderr, "%s: %s\n", photo.file.c_str(), err.c_str());
        return 1;
      }
      // The first run includes loading the model; it is left out of the mean.
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (&photo != &photos.front()) {
        t.inferenceMs += ms;
        ++t.runs;
      }
      if (photo.noSubject) {
        ++t.emptyPhotos;
        t.emptyRefused += !mask;
        std::printf("%-22s no subject: %s\n", photo.file.c_str(), mask ? "FOUND ONE" : "refused");
        continue;
      }
      pw::Image cutout;
      if (mask && !masker->renderMaskedImage(image, *mask, &cutout, &err)) {
        std::fprintf(stderr, "%s: %s\n", photo.file.c_str(), err.c_str());
        return 1;
      }
      auto alphaAt = [&](cv::Point p) { return cutout.empty() ? 0 : cutout.ptr(p.y)[4 * p.x + 3]; };
      int kept = 0, opaque = 0, cleared = 0, clear = 0;
      std::string misses;
      for (cv::Point p : photo.subject) {
        int a = alphaAt(p);
        kept += a >= 128;
        opaque += a == 255;
        if (a < 128) misses += " subject " + std::to_string(p.x) + "," + std::to_string(p.y);
      }
      for (cv::Point p : photo.background) {
        int a = alphaAt(p);
        cleared += a < 128;
        clear += a == 0;
        if (a >= 128) misses += " background " + std::to_string(p.x) + "," + std::to_string(p.y);
      }
      std::printf(
          "%-22s subject %d/%zu kept (%d opaque), background %d/%zu cleared (%d clear)%s%s\n",
          photo.file.c_str(), kept, photo.subject.size(), opaque, cleared, photo.background.size(),
          clear, mask ? "" : ", no subject found", misses.empty() ? "" : (";" + misses).c_str());
      t.subjectPoints += photo.subject.size();
      t.subjectKept += kept;
      t.subjectOpaque += opaque;
      t.backgroundPoints += photo.background.size();
      t.backgroundCleared += cleared;
      t.backgroundClear += clear;
    }
    std::printf(
        "input %d: subject points kept %d/%d (opaque %d), background points cleared %d/%d (clear "
        "%d), photos without a subject refused %d/%d, inference %.0f ms per photo\n",
        size, t.subjectKept, t.subjectPoints, t.subjectOpaque, t.backgroundCleared,
        t.backgroundPoints, t.backgroundClear, t.emptyRefused, t.emptyPhotos,
        t.runs ? t.inferenceMs / t.runs : 0.0);
  }
  return 0;
}
