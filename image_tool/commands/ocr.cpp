// ocr: the lines of text in an image, as one text, as a list, and as blocks with confidence and
// position.

#include "commands/dispatch.h"
#include "image_utils.h"
#include "platform/text_recognizer.h"

namespace pw {

Json runOcr(const Args& args, Services& services) {
  const std::string& imagePath = args[2];
  std::string err;
  Image image;
  if (!loadCGImage(imagePath, services.decoder, &image, &err)) {
    return makeError("The image could not be read: " + imagePath);
  }
  std::vector<TextObservation> recognized;
  if (!services.textRecognizer.recognizeText(image, &recognized, &err)) return makeError(err);

  std::string text;
  Json lines = Json::array();
  Json blocks = Json::array();
  for (const TextObservation& observation : recognized) {
    if (observation.candidates.empty()) continue;
    const RecognizedText& best = observation.candidates.front();
    const NormalisedRect& box = observation.boundingBox;
    if (!lines.empty()) text += '\n';
    text += best.string;
    lines.push_back(best.string);
    Json block;
    block["text"] = best.string;
    block["confidence"] = best.confidence;
    block["x"] = box.x;
    block["y"] = 1 - box.y - box.height;  // from the top edge
    block["w"] = box.width;
    block["h"] = box.height;
    blocks.push_back(std::move(block));
  }

  Json result = makeSuccess();
  result["text"] = text;
  result["lines"] = std::move(lines);
  result["blocks"] = std::move(blocks);
  return result;
}

}  // namespace pw
