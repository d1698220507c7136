#pragma once

// Decide: whether a line is text, and what the line network's reading changes. Each decision is a
// pure function of what the stages observed, so that it can be tested on its own.

#include <opencv2/core.hpp>

#include "platform/ocr/read.h"

namespace pw {

// What the not-text checks measure of a line cut out upright.
struct LineLooks {
  double edgeDensity = 0;  // the share of its pixels on a sharp edge (edgeDensity)
  int height = 0;          // its height in pixels
  double contrast = 0;     // between its light and dark pixels (lineContrast)
};
LineLooks measureLine(const cv::Mat& upright);

// A solid shape taken for text leaves only its outline as edges; strokes of text give many more for
// the same height. Both shrink as a line grows, so the bar (MIN_EDGE_DENSITY) falls with the line's
// height (EDGES_PER_LINE_HEIGHT). On a grainy picture (grain: its noise level) the detector finds
// "lines" in the grain: text stands out of it by far more than the grain's own spread
// (GRAIN_CONTRAST).
bool looksLikeText(const LineLooks& looks, double grain);

// Whether the line network reads the line too: a Simplified Chinese line (the network reads those
// better than the line reader's model; its character list lacks many Traditional forms and nearly
// all kana, so other lines keep the line reader's reading), a line the line reader read as nothing,
// and a line it is unsure of (UNSURE_LINE).
bool wantsNetworkReading(const LineReading& reading);

// What the line network's reading of a line does to the line reader's.
enum class NetworkVerdict {
  KeepReading,       // the line reader's reading stands
  NotText,           // both are unsure: the line is no text
  TakeNetwork,       // the network's reading replaces it (as Simplified Chinese)
  TakeNetworkLatin,  // the network's reading in Latin letters replaces it, its words parted
};
// `network` is the network's reading, cleaned as the line reader's (cleanedLineText). When both
// are unsure (UNSURE_LINE, NETWORK_NOT_TEXT), the line is no text; the network's reading nothing
// does not make a fairly sure line of kana no text (KANA_LINE_MIN_KANA, KANA_LINE_SURE). A
// Simplified line takes the network's reading, and so does a line the line reader read as nothing
// when the network is sure of it (NETWORK_ALONE_CONFIDENCE). When the line reader is quite unsure
// (NETWORK_OVERRULES) and the network sure, the network's reading is taken, its words parted where
// it is in Latin letters; a reading with kana, which the network cannot read, only for one of as
// many Han characters and kana.
NetworkVerdict judgeWithNetwork(const LineReading& reading, const LineReading& network);

// Whether a line's final reading is kept: some text, read at least MIN_LINE_CONFIDENCE sure.
bool keepsLine(const LineReading& reading);

}  // namespace pw
