#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/image.h"
#include "platform/image_codec.h"

namespace pw {

// The foreground subjects found in an image, as coverage: 0 outside every subject, 255 on a
// subject's core, soft values along its edges. Held at the segmenter's working size; rendering
// stretches it over the whole image.
struct ForegroundMask {
  Image alpha;  // one channel
};

// Foreground segmentation: finds the subjects of a photo (people, animals, objects) and cuts them
// out.
class ForegroundMasker {
 public:
  virtual ~ForegroundMasker() = default;

  // Finds every foreground subject of an RGB or RGBA image (stored pixel order): the mask when
  // there is a subject, nothing when there is none. False, with the reason in err, when the
  // segmentation could not run.
  virtual bool findForeground(const Image& image, std::optional<ForegroundMask>* mask,
                              std::string* err) = 0;

  // The image at its full size as RGBA, its alpha multiplied by the mask, so every pixel outside
  // the subjects is fully transparent. False, with the reason in err, when it cannot be rendered.
  virtual bool renderMaskedImage(const Image& image, const ForegroundMask& mask, Image* out,
                                 std::string* err) = 0;

  // The same cut-out as rows that an encoder reads a band at a time, so that the RGBA picture is
  // never held whole. The rows read image, which must outlive them. False, with the reason in
  // err, when they cannot be made.
  virtual bool maskedRows(const Image& image, const ForegroundMask& mask, ImageRows* rows,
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

}  // namespace pw
