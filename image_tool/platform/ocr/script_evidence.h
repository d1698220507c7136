#pragma once

// Decide: which script a line is written in, and for Chinese lines whether the glyphs are
// Traditional or Simplified forms: the readings of several language models compared with each other
// and with the glyphs on the line.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/read.h"

namespace pw {

// What a line's text is written in, by code points.
struct ScriptCounts {
  int han = 0;    // Han ideographs
  int kana = 0;   // hiragana and katakana that do not look like a Han character or a stroke
  int latin = 0;  // ASCII and full-width letters and digits
};
ScriptCounts countScripts(const std::string& utf8);

// Draws a character dark on light, cropped to its ink, about `height` pixels high; empty when it
// cannot.
using GlyphDraw = std::function<cv::Mat(char32_t c, int height)>;

// The boxes of the full-width glyphs of a dark-on-light line, left to right: runs of inked columns
// joined while they fit in one full width; marks and narrow letters are left out, and so are
// narrow strokes across the whole line unless keepCrossStrokes (a column laid on its side, where
// such a stroke is 一).
std::vector<cv::Rect> fullWidthGlyphs(const cv::Mat& darkOnLight, bool keepCrossStrokes = false);

// The boxes of the Han characters of `reading` on a dark-on-light line set in full width
// throughout (Han and CJK marks only, from a Han character on), one per pitch: for glyphs that
// touch or fall apart, which fullWidthGlyphs cannot part. Empty for any other line.
std::vector<cv::Rect> gridGlyphs(const cv::Mat& darkOnLight, const std::string& reading);

// How much more the glyphs of a line look like the Traditional reading than like the Simplified
// one: above 0 for Traditional, below 0 for Simplified, 0 without evidence. Each Chinese model
// reads the other script's forms fluently as its own, at the same confidence, so the glyphs
// decide: where the readings differ, each glyph is compared with both characters drawn in a
// reference face. Characters are put on glyphs one to one where the counts agree, else by the
// line's pitch, else matched up in order by shape; readings of different lengths are each
// matched with the glyphs on their own, and the better match wins.
double traditionalEvidence(const cv::Mat& line, const std::string& traditional,
                           const std::string& simplified, const GlyphDraw& drawGlyph);

// Reads a line in its own script: first with the Japanese model, which knows kana, Han and Latin
// letters; a line with kana (more than a stray one among many Han characters) keeps that reading, a
// Latin line is read again with the English model (as is one with a single kana among Latin
// letters, which keeps the more confident reading), and a Han line (or one the Japanese model read
// as nothing) with both Chinese models. Where their readings differ, the glyphs on `line` choose
// (traditionalEvidence), else the more confident reading. readWith reads the line with the models
// named, giving their readings in the same order. Where the line was chosen between two differing
// Chinese readings, `readings` (when given) gets both and the glyphs' evidence.
struct ChineseReadings {
  LineReading traditional{"", 0}, simplified{"", 0};
  double evidence = 0;  // traditionalEvidence
};
using ReadWith = std::function<std::vector<LineReading>(const std::vector<const char*>& languages)>;
LineReading readInItsScript(const cv::Mat& line, const GlyphDraw& drawGlyph,
                            const ReadWith& readWith,
                            std::optional<ChineseReadings>* readings = nullptr);

// The model whose reading each of a picture's lines ends with, given the model each line's reading
// came from (`languages`) and, where it was chosen between two Chinese readings, both of them
// (`lines`; nullopt for the others). Only a line that kept one of its two Chinese readings can
// change. A line whose glyphs speak clearly (evidence at least CLEAR_SCRIPT_EVIDENCE either way)
// keeps what they say. The others follow the clear lines when there are at least two and all say
// one script, and the other reading is about as sure (SETTLED_CONFIDENCE_MARGIN): one picture is
// mostly in one script, and a short line's few differing glyphs, in a face unlike the reference
// face, are weak evidence ("静夜思" in a Kai face read as "靜夜思" above Simplified lines). A
// picture whose clear lines say both scripts keeps every line's own choice.
std::vector<const char*> settleChineseScripts(
    const std::vector<std::optional<ChineseReadings>>& lines,
    const std::vector<const char*>& languages);

}  // namespace pw
