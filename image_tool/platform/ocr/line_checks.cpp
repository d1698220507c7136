#include "platform/ocr/line_checks.h"

#include <algorithm>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/script_evidence.h"

namespace pw {

namespace {

// Latin letters or digits, and no Han character or kana.
bool isLatin(const std::string& text) {
  ScriptCounts counts = countScripts(text);
  return counts.latin > 0 && counts.han == 0 && counts.kana == 0;
}

}  // namespace

LineLooks measureLine(const cv::Mat& upright) {
  cv::Mat grey = toGrey(upright);
  return {edgeDensity(grey, cv::Rect(0, 0, grey.cols, grey.rows)), grey.rows, lineContrast(grey)};
}

bool looksLikeText(const LineLooks& looks, double grain) {
  double bar = std::min(MIN_EDGE_DENSITY, EDGES_PER_LINE_HEIGHT / std::max(1, looks.height));
  return looks.edgeDensity >= bar && looks.contrast >= GRAIN_CONTRAST * grain;
}

bool wantsNetworkReading(const LineReading& reading) {
  return isLanguage(reading.language, SIMPLIFIED_CHINESE) || reading.text.empty() ||
         reading.confidence < UNSURE_LINE;
}

NetworkVerdict judgeWithNetwork(const LineReading& reading, const LineReading& network) {
  const bool unsure = !reading.text.empty() && reading.confidence < UNSURE_LINE;
  // The network knows almost no kana: its reading nothing is no sign that a line of kana is none.
  const bool kanaLine =
      countScripts(reading.text).kana >= KANA_LINE_MIN_KANA && reading.confidence >= KANA_LINE_SURE;
  if (unsure && ((network.text.empty() && !kanaLine) || network.confidence < NETWORK_NOT_TEXT)) {
    return NetworkVerdict::NotText;
  }
  if (network.text.empty()) return NetworkVerdict::KeepReading;
  if (isLanguage(reading.language, SIMPLIFIED_CHINESE) ||
      (reading.text.empty() && network.confidence >= NETWORK_ALONE_CONFIDENCE)) {
    return NetworkVerdict::TakeNetwork;
  }
  // A line the line reader is quite unsure of takes the network's sure reading: in Latin letters
  // with its words parted, else as it reads. The network knows almost no kana and reads past them,
  // so a reading with kana gives way only to one of as many Han characters and kana.
  if (reading.confidence < NETWORK_OVERRULES && network.confidence >= NETWORK_ALONE_CONFIDENCE) {
    if (isLatin(network.text)) return NetworkVerdict::TakeNetworkLatin;
    const ScriptCounts own = countScripts(reading.text), its = countScripts(network.text);
    if (own.kana == 0 || its.han + its.kana >= own.han + own.kana) {
      return NetworkVerdict::TakeNetwork;
    }
  }
  return NetworkVerdict::KeepReading;
}

bool keepsLine(const LineReading& reading) {
  return !reading.text.empty() && reading.confidence >= MIN_LINE_CONFIDENCE;
}

}  // namespace pw
