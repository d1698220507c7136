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

  std::string err;
  Image image;
  if (!loadCGImage(inPath, services.decoder, &image, &err)) return makeError("Cannot load CIImage");

  ForegroundMasker& masker = services.foregroundMasker;
  std::optional<ForegroundMask> mask;
  if (!masker.findForeground(image, &mask, &err)) return makeError(err);
  if (!mask) return makeError("未偵測到明顯前景主體");

  // A cut-out that was not written is a failure, not a success with no file behind it. The PNG is
  // written before the clipboard is touched; "copied" says whether it really got there.
  bool copied = false;
  if (copyFlag) {
    Image cutout;
    if (!masker.renderMaskedImage(image, *mask, &cutout, &err) || cutout.empty()) {
      return makeError("Failed to render CGImage");
    }
    image = Image();
    if (!saveAndCopy(cutout, outPath, copyFlag, services.pasteboard, &copied, &err)) {
      return makeError(err);
    }
  } else {
    // Without the clipboard, which needs the whole picture, the cut-out is composed a band at a
    // time as the encoder writes it: a large photo never has its RGBA copy held whole.
    ImageRows rows;
    if (!masker.maskedRows(image, *mask, &rows, &err)) return makeError("Failed to render CGImage");
    if (!saveCGImageAsPNG(rows, outPath, &err)) return makeError(err);
  }

  Json result = makeSuccess();
  result["path"] = outPath;
  result["copied"] = copied;
  return result;
}

}  // namespace pw
