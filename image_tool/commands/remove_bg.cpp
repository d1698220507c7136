// remove-bg: cuts the foreground subjects out of a photo into a transparent PNG of the photo's
// size, optionally also putting it on the clipboard.

#include "commands/dispatch.h"
#include "image_utils.h"
#include "platform/foreground_mask.h"

namespace pw {

Json runRemoveBg(const Args& args, Services& services) {
  const std::string& inPath = args[2];
  const std::string& outPath = args[3];
  bool copyFlag = args.size() >= 5 && args[4] == "copy";

  std::optional<cv::Mat> image = loadCGImage(inPath);
  if (!image) return makeError("Cannot load CIImage");

  ForegroundMasker& masker = services.foregroundMasker;
  ForegroundSearch search = masker.findForeground(*image);
  if (search.error) return makeError(*search.error);
  if (!search.mask) return makeError("未偵測到明顯前景主體");

  cv::Mat cutout = masker.renderMaskedImage(*image, *search.mask);
  if (cutout.empty()) return makeError("Failed to render CGImage");

  // A cut-out that was not written is a failure, not a success with no file behind it.
  std::optional<SavedPng> saved = saveCGImageAsPNG(cutout, outPath);
  if (!saved) return makeError("Cannot encode the image as PNG");
  if (saved->writeError) return makeError(*saved->writeError);
  // The PNG is written before the clipboard is touched; "copied" says whether it really got there.
  bool copied = copyFlag && copyCGImageToClipboard(cutout, services.pasteboard);

  Json result = makeSuccess();
  result["path"] = outPath;
  result["copied"] = copied;
  return result;
}

}  // namespace pw
