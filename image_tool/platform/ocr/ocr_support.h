#pragma once

// Image preparation before text recognition and clean-up of the recognised text. Plain OpenCV and
// string work, kept apart from the engine so it can be tested on its own.

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// Text smaller than this (median line height in pixels) is read at twice the size.
constexpr double SMALL_LINE_HEIGHT = 14;

// A grey image ready for the recognizer: dark text on a flat white background.
struct PreparedImage {
  cv::Mat grey;    // CV_8UC1
  double scale;    // grey's size / the source image's size (1 or 2)
  cv::Mat source;  // the source image in grey as it is, CV_8UC1 of the source's size
};

// Grey, dark-background regions inverted, background flattened and local contrast stretched,
// doubled in size when the median line height is under SMALL_LINE_HEIGHT. Takes 8-bit grey, RGB or
// RGBA (transparent parts count as white).
PreparedImage prepareForRecognition(const cv::Mat& image);

// The steps of prepareForRecognition, for tests and measurement.
cv::Mat toGrey(const cv::Mat& image);
cv::Mat invertDarkRegions(const cv::Mat& grey);
cv::Mat flattenAndStretch(const cv::Mat& darkOnLight);

// The standard deviation of pixel noise, in grey levels.
double estimateNoiseLevel(const cv::Mat& grey);

// The median height in pixels of the text lines of a dark-on-light grey image; 0 when it holds no
// text-like marks.
double estimateMedianLineHeight(const cv::Mat& darkOnLight);

// One line of text found on a prepared image, in that image's pixels.
struct TextLineBox {
  cv::Rect box;
  bool lightOnDark = false;  // light text inside a dark patch, such as a button
};

// The lines of text on a dark-on-light grey image, in reading order: columns left to right where
// a wide blank gap runs from top to bottom, lines top to bottom within them. Marks are grouped
// into lines by their overlap in height and the gap between them, so lines of very different sizes
// stay apart; rules, frames and solid shapes are no lines, but light text inside solid patches is.
std::vector<TextLineBox> findTextLines(const cv::Mat& darkOnLight);

// The share of a box's pixels on a grey picture that lie on a sharp edge. Strokes of text give
// many edges for their area; the ring that the preparation leaves of a solid disc or patch gives
// few.
double edgeDensity(const cv::Mat& grey, const cv::Rect& box);

// Puts boxes in reading order (see findTextLines).
void sortInReadingOrder(std::vector<TextLineBox>* lines);

// The text height in pixels at which lines are read.
constexpr int LINE_READING_HEIGHT = 40;

// One line cut out of the prepared image: black on white (light text inverted), its contrast
// stretched to full range, scaled so that the box is LINE_READING_HEIGHT high, with a white margin.
cv::Mat cutOutLine(const cv::Mat& darkOnLight, const TextLineBox& line);

// What a line's text is written in, by code points.
struct ScriptCounts {
  int han = 0;    // Han ideographs
  int kana = 0;   // hiragana and katakana that do not look like a Han character or a stroke
  int latin = 0;  // ASCII and full-width letters and digits
};
ScriptCounts countScripts(const std::string& utf8);

// One reading of a line by one language model.
struct LineReading {
  std::string text;  // UTF-8, trimmed, spaces between CJK characters removed
  float confidence;  // 0 to 1
};

// The language models, by their data file names.
constexpr const char* JAPANESE = "jpn";
constexpr const char* ENGLISH = "eng";
constexpr const char* TRADITIONAL_CHINESE = "chi_tra";
constexpr const char* SIMPLIFIED_CHINESE = "chi_sim";

// Draws a character dark on light, cropped to its ink, about `height` pixels high; empty when it
// cannot.
using GlyphDraw = std::function<cv::Mat(char32_t c, int height)>;

// The boxes of the full-width glyphs of a dark-on-light line, left to right: runs of inked columns
// joined while they fit in one full width; marks and narrow letters are left out.
std::vector<cv::Rect> fullWidthGlyphs(const cv::Mat& darkOnLight);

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
// Latin line is read again with the English model, and a Han line with both Chinese models. Where
// their readings differ, the glyphs on `line` choose (traditionalEvidence), else the more confident
// reading. readWith reads the line with the models named, giving their readings in the same order.
using ReadWith = std::function<std::vector<LineReading>(const std::vector<const char*>& languages)>;
LineReading readInItsScript(const cv::Mat& line, const GlyphDraw& drawGlyph,
                            const ReadWith& readWith);

// True for code points of CJK writing: Han ideographs, kana, bopomofo, CJK symbols and
// punctuation, full-width and half-width forms.
bool isCjkCodePoint(char32_t c);

// The UTF-8 text with every run of spaces between two CJK characters removed: the engine separates
// CJK characters like words, though the script uses no spaces between them.
std::string removeSpacesBetweenCjk(const std::string& utf8);

// The UTF-8 text with the ASCII marks , : ; ! ? that follow a CJK character made full-width
// (，：；！？), as CJK text writes them: the engine reads the full-width marks as ASCII.
std::string restoreFullWidthPunctuation(const std::string& utf8);

}  // namespace pw
