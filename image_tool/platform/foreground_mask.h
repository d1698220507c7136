#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "platform/image_codec.h"

namespace pw {

// The foreground subjects found in an image, as coverage: 0 outside every subject, 255 on a
// subject's core, soft values along its edges. Held at the segmenter's working size; rendering
// stretches it over the whole image.
struct ForegroundMask {
  cv::Mat alpha;  // CV_8UC1
};

// Foreground segmentation: finds the subjects of a photo (people, animals, objects) and cuts them
// out.
class ForegroundMasker {
 public:
  virtual ~ForegroundMasker() = default;

  // Finds every foreground subject of an RGB or RGBA image (stored pixel order): the mask when
  // there is a subject, nothing when there is none. False, with the reason in err, when the
  // segmentation could not run.
  virtual bool findForeground(const cv::Mat& image, std::optional<ForegroundMask>* mask,
                              std::string* err) = 0;

  // The image at its full size as RGBA, its alpha multiplied by the mask, so every pixel outside
  // the subjects is fully transparent. False, with the reason in err, when it cannot be rendered.
  virtual bool renderMaskedImage(const cv::Mat& image, const ForegroundMask& mask, cv::Mat* out,
                                 std::string* err) = 0;

  // The same cut-out as rows that an encoder reads a band at a time, so that the RGBA picture is
  // never held whole. The rows read image, which must outlive them. False, with the reason in
  // err, when they cannot be made.
  virtual bool maskedRows(const cv::Mat& image, const ForegroundMask& mask, ImageRows* rows,
                          std::string* err) = 0;
};

// The ISNet segmenter on the model file in modelDir. Making it costs nothing: the model loads on
// first use, into ONNX Runtime when it is installed, else into OpenCV's dnn module.
std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelDir);

// Which engine runs the network: ONNX Runtime when it is installed, else OpenCV dnn (AUTOMATIC);
// or one of them only, failing the request when ONNX Runtime is missing.
enum class ForegroundEngine { AUTOMATIC, ONNX_RUNTIME, OPENCV_DNN };

// The ISNet segmenter on a given model file, converted for the given square input size (for
// comparing sizes and engines; the command uses the one above).
std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelFile,
                                                            int inputSize, ForegroundEngine engine);

// Turns a segmenter's per-pixel foreground probability (CV_32FC1, any size) into a mask, or
// nothing when it holds no subject. Regions of probability above 0.1 are candidate subjects; one
// whose highest probability p is above 0.3 is a subject when its core (probability above p / 2)
// covers at least 0.1 % of the frame and at least 2 % of the largest core, which drops specks and
// faint echoes of a real subject; when p is 0.5 or less the core must also fill at least half of
// its region, which drops the faint scattered streaks of a texture filling the frame. A region
// above 0.3 within 1 % of the map's longer side of a subject is a part of it, whatever its size.
// Coverage ramps from 0 at probability 0.3 to 255 at 0.7; in a region whose mean probability m over
// its core is under 0.9 both ends are scaled by m / 0.9, so a subject the model is unsure of still
// comes out opaque. Pixels outside the kept regions are 0.
std::optional<ForegroundMask> maskFromProbability(const cv::Mat& probability);

// The image (CV_8UC3 RGB or CV_8UC4 RGBA) as RGBA at its own size, with the mask stretched over
// it (bilinear) and multiplied into its alpha. Fully transparent pixels are written as 0, 0, 0, 0:
// their colour carries nothing and zeros make the PNG smaller and faster to write.
cv::Mat composeMaskedImage(const cv::Mat& image, const cv::Mat& alpha);

// The rows of composeMaskedImage(image, alpha), composed a band at a time as they are read. They
// hold the mask stretched to the image's size (one byte a pixel) and read image as they go.
ImageRows maskedImageRows(const cv::Mat& image, const cv::Mat& alpha);

}  // namespace pw
