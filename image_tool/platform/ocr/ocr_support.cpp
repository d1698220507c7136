#include "platform/ocr/ocr_support.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <cctype>

#include <opencv2/imgproc.hpp>

namespace pw {

namespace {

// Dark-background detection works on a copy this many times smaller, where a median over a few
// cells gives the colour that covers most of the neighbourhood: the background, not the text.
constexpr int POLARITY_CELL = 8;
constexpr int POLARITY_MEDIAN = 9;  // cells (72 px)

// Windows (in pixels) of the background estimate and of the local ink level. The background window
// is wider than the thickest stroke of ordinary text, so the maximum over it sees no ink.
constexpr int BACKGROUND_WINDOW = 21;
constexpr int INK_WINDOW = 31;

// Local contrast is stretched to full range, but by at most 255 / MIN_STRETCH_CONTRAST (or less
// on grainy pictures: NOISE_STRETCH_LIMIT times the noise level), so that the faint texture of an
// empty background is not blown up into marks.
constexpr double MIN_STRETCH_CONTRAST = 64;
constexpr double NOISE_STRETCH_LIMIT = 8;

// Pictures noisier than this (standard deviation in grey levels) are smoothed first.
constexpr double GRAINY_NOISE_LEVEL = 2;

// A Sobel gradient above this marks an edge between ink and background.
constexpr float EDGE_STRENGTH = 80;

// A line's pitch from its reading may differ this much (as a share) from its glyphs' spacing.
constexpr double PITCH_TOLERANCE = 0.04;
// Glyphs less like either form of a character than this are not taken for it when a reading and
// the glyphs are matched up (see traditionalEvidence).
constexpr double MIN_LIKENESS = 0.35;

// Pixels darker than this count as ink when measuring lines.
constexpr int INK_LEVEL = 128;

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The median of values where each counts as often as its weight.
double weightedMedianOf(std::vector<std::pair<double, double>> valueWeights) {
  if (valueWeights.empty()) return 0;
  std::sort(valueWeights.begin(), valueWeights.end());
  double total = 0;
  for (const auto& vw : valueWeights) total += vw.second;
  double seen = 0;
  for (const auto& [value, weight] : valueWeights) {
    seen += weight;
    if (seen * 2 >= total) return value;
  }
  return valueWeights.back().first;
}

}  // namespace

double estimateNoiseLevel(const cv::Mat& grey) {
  // The typical difference between a pixel and the median of its neighbours, as a standard
  // deviation (1.4826 x the median absolute deviation), from every fourth pixel of every fourth
  // row.
  cv::Mat grey8, smooth, deviation;
  grey.convertTo(grey8, CV_8U);
  cv::medianBlur(grey8, smooth, 3);
  cv::absdiff(grey8, smooth, deviation);
  std::vector<double> sample;
  for (int y = 0; y < deviation.rows; y += 4) {
    for (int x = 0; x < deviation.cols; x += 4) sample.push_back(deviation.at<uint8_t>(y, x));
  }
  return 1.4826 * medianOf(sample);
}

cv::Mat toGrey(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 1) {
    grey = image.clone();
  } else if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
  } else {
    // Transparent pixels show as white whatever colour they store.
    cv::Mat rgb, alpha, level, weight;
    cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::extractChannel(image, alpha, 3);
    grey.convertTo(level, CV_32F);
    alpha.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat composite = level.mul(weight) + (1 - weight) * 255;
    composite.convertTo(grey, CV_8U);
  }
  return grey;
}

cv::Mat invertDarkRegions(const cv::Mat& grey) {
  cv::Size small(std::max(1, grey.cols / POLARITY_CELL), std::max(1, grey.rows / POLARITY_CELL));
  cv::Mat cells, background;
  cv::resize(grey, cells, small, 0, 0, cv::INTER_AREA);
  cv::medianBlur(cells, cells, POLARITY_MEDIAN);
  cv::resize(cells, background, grey.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat dark = background < 128;
  cv::Mat out = grey.clone();
  cv::Mat inverted = 255 - grey;
  inverted.copyTo(out, dark);
  return out;
}

cv::Mat flattenAndStretch(const cv::Mat& darkOnLight) {
  // Background: the brightest level nearby. Dividing by it removes shading and gradients.
  cv::Mat background;
  cv::dilate(darkOnLight, background,
             cv::getStructuringElement(cv::MORPH_RECT, {BACKGROUND_WINDOW, BACKGROUND_WINDOW}));
  cv::blur(background, background, {BACKGROUND_WINDOW, BACKGROUND_WINDOW});
  cv::Mat flat;
  cv::divide(darkOnLight, cv::max(background, 1), flat, 255, CV_32F);
  flat = cv::min(flat, 255);

  // Ink: the darkest level nearby. What lies between ink and white is stretched to full range.
  cv::Mat ink;
  cv::erode(flat, ink, cv::getStructuringElement(cv::MORPH_RECT, {INK_WINDOW, INK_WINDOW}));
  cv::blur(ink, ink, {INK_WINDOW, INK_WINDOW});
  double noise = estimateNoiseLevel(flat);
  cv::Mat contrast =
      cv::max(255 - ink, std::max(MIN_STRETCH_CONTRAST, NOISE_STRETCH_LIMIT * noise));
  cv::Mat stretched;
  cv::divide(255 - flat, contrast, stretched, 255);
  cv::Mat out;
  cv::Mat(255 - stretched).convertTo(out, CV_8U);  // saturates below 0
  return out;
}

double estimateMedianLineHeight(const cv::Mat& darkOnLight) {
  cv::Mat ink = darkOnLight < INK_LEVEL;
  cv::Mat labels, stats, centroids;
  int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // By area, so that specks of grain weigh little against the strokes of characters.
  std::vector<std::pair<double, double>> markHeights;  // height, area
  for (int i = 1; i < n; ++i) {
    int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (h >= 3) markHeights.push_back({h, stats.at<int>(i, cv::CC_STAT_AREA)});
  }
  double markHeight = weightedMedianOf(markHeights);
  if (markHeight == 0) return 0;

  // Marks closer than about a character's height belong to the same line: smear them sideways,
  // then measure the line-shaped blobs. Each counts by its width, so that a few specks of grain
  // that happen to line up weigh little against lines of text.
  int gap = std::max(3, static_cast<int>(markHeight));
  cv::Mat lines;
  cv::dilate(ink, lines, cv::getStructuringElement(cv::MORPH_RECT, {gap, 1}));
  n = cv::connectedComponentsWithStats(lines, labels, stats, centroids, 8, CV_32S);
  std::vector<std::pair<double, double>> lineHeights;  // height, width
  for (int i = 1; i < n; ++i) {
    int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (h >= 4 && w >= 2 * h) lineHeights.push_back({h, w});
  }
  return weightedMedianOf(lineHeights);
}

namespace {

// Marks (connected pieces of ink) at least this high can hold a line together; smaller ones (dots,
// commas, the strokes of 一 or 二) join the line they sit in.
constexpr int MIN_LINKING_MARK_HEIGHT = 4;

// Two marks belong to one line when they overlap in height by at least this share of the smaller
// one, the smaller is at least this share of the larger, and the gap between them is at most
// this many times the larger one's height (a full-width comma with the spacing around it).
constexpr double LINK_OVERLAP = 0.5;
constexpr double LINK_HEIGHT_RATIO = 0.4;
constexpr double LINK_GAP = 1.5;
constexpr double LINK_CENTRE_OFFSET = 0.35;

// A small mark joins a line when its centre lies within the line's height widened by this share,
// and it is at most LINK_GAP line heights to the side.
constexpr double ATTACH_MARGIN = 0.25;

// Two pieces of a row join when the lower is at least this share of the higher, or when the
// smaller is no wider than the other is high (a mark such as a full stop).
constexpr double ROW_HEIGHT_RATIO = 0.6;

// Rules: marks at least this many times wider than high, and this wide. Frames: marks larger than
// FRAME_SIZE both ways that cover less than FRAME_FILL of their box.
constexpr int RULE_ASPECT = 20;
constexpr int RULE_MIN_WIDTH = 40;
constexpr int FRAME_SIZE = 40;
constexpr double FRAME_FILL = 0.08;

// Marks closer than this to the picture's edge (in pixels) are borders, shadows or cut off.
constexpr int EDGE = 3;

// On grainy pictures, marks smaller than this (in pixels) are grain.
constexpr int GRAIN_MARK_AREA = 16;

// Solid patches (buttons, badges) that may hold light text: at least this large, this full.
constexpr int PATCH_MIN_WIDTH = 16;
constexpr int PATCH_MIN_HEIGHT = 16;
constexpr double PATCH_FILL = 0.85;
constexpr double SOLID_FILL = 0.7;

// Columns are cut where a blank gap at least this many median line heights wide runs through all
// lines of a region.
constexpr double COLUMN_GAP = 1.5;

struct DisjointSets {
  std::vector<int> parent;
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int find(int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(int a, int b) { parent[find(a)] = find(b); }
};

bool linked(const cv::Rect& a, const cv::Rect& b) {
  int low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  if (low < LINK_HEIGHT_RATIO * high) return false;
  int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (overlap < LINK_OVERLAP * low) return false;
  // Marks stacked in a slant (grain, shading) would otherwise chain across lines.
  double centreOffset = std::abs((a.y + a.height / 2.0) - (b.y + b.height / 2.0));
  if (centreOffset > LINK_CENTRE_OFFSET * high) return false;
  int gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return gap <= LINK_GAP * high;
}

bool overlapsMuch(const cv::Rect& a, const cv::Rect& b) {
  return (a & b).area() > 0.3 * std::min(a.area(), b.area());
}

bool continuesRow(const cv::Rect& a, const cv::Rect& b) {
  const cv::Rect& small = a.height < b.height ? a : b;
  const cv::Rect& large = a.height < b.height ? b : a;
  bool alike = small.height >= ROW_HEIGHT_RATIO * large.height;
  bool mark = small.width <= large.height;
  if (!alike && !mark) return false;
  int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (overlap < LINK_OVERLAP * small.height) return false;
  int gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return gap <= LINK_GAP * large.height;
}

// Groups marks (boxes) into line boxes.
std::vector<cv::Rect> groupIntoLines(std::vector<cv::Rect> marks) {
  std::sort(marks.begin(), marks.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  std::vector<size_t> linking;
  int tallest = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].height >= MIN_LINKING_MARK_HEIGHT) {
      linking.push_back(i);
      tallest = std::max(tallest, marks[i].height);
    }
  }
  DisjointSets sets(marks.size());
  for (size_t a = 0; a < linking.size(); ++a) {
    const cv::Rect& r = marks[linking[a]];
    int reach = r.x + r.width + static_cast<int>(LINK_GAP * tallest);
    for (size_t b = a + 1; b < linking.size() && marks[linking[b]].x <= reach; ++b) {
      if (linked(r, marks[linking[b]]))
        sets.join(static_cast<int>(linking[a]), static_cast<int>(linking[b]));
    }
  }
  std::vector<int> lineOf(marks.size(), -1);
  std::vector<cv::Rect> lines;
  for (size_t i : linking) {
    int root = sets.find(static_cast<int>(i));
    if (lineOf[root] < 0) {
      lineOf[root] = static_cast<int>(lines.size());
      lines.push_back(marks[i]);
    } else {
      lines[lineOf[root]] |= marks[i];
    }
  }
  // Small marks widen the line they belong to; stray specks are dropped.
  std::vector<cv::Rect> grown = lines;
  for (const cv::Rect& m : marks) {
    if (m.height >= MIN_LINKING_MARK_HEIGHT) continue;
    double centreY = m.y + m.height / 2.0;
    int best = -1;
    int bestGap = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
      const cv::Rect& line = lines[l];
      double margin = ATTACH_MARGIN * line.height;
      if (centreY < line.y - margin || centreY > line.y + line.height + margin) continue;
      int gap = std::max({0, line.x - (m.x + m.width), m.x - (line.x + line.width)});
      if (gap > LINK_GAP * line.height) continue;
      if (best < 0 || gap < bestGap) best = static_cast<int>(l), bestGap = gap;
    }
    if (best >= 0) grown[best] |= m;
  }
  // Lines that overlap by much, or that follow each other on one row, are pieces of one line that
  // did not link up: a line cut at a full-width comma, a lone full stop too small to link.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t a = 0; a < grown.size() && !merged; ++a) {
      for (size_t b = a + 1; b < grown.size() && !merged; ++b) {
        if (overlapsMuch(grown[a], grown[b]) || continuesRow(grown[a], grown[b])) {
          grown[a] |= grown[b];
          grown.erase(grown.begin() + static_cast<std::ptrdiff_t>(b));
          merged = true;
        }
      }
    }
  }
  return grown;
}

// The marks of a binary image, with solid patches apart.
void collectMarks(const cv::Mat& ink, int minArea, std::vector<cv::Rect>* marks,
                  std::vector<cv::Rect>* patches, cv::Mat* labels) {
  cv::Mat stats, centroids;
  int n = cv::connectedComponentsWithStats(ink, *labels, stats, centroids, 8, CV_32S);
  for (int i = 1; i < n; ++i) {
    cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
               stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    double fill = stats.at<int>(i, cv::CC_STAT_AREA) / static_cast<double>(r.area());
    if (r.width >= RULE_ASPECT * r.height && r.width >= RULE_MIN_WIDTH) continue;
    if (r.height >= RULE_ASPECT * r.width && r.height >= RULE_MIN_WIDTH) continue;
    if (r.width >= FRAME_SIZE && r.height >= FRAME_SIZE && fill < FRAME_FILL) continue;
    // Borders, shadows and cut-off marks at the picture's edge.
    if (r.x < EDGE || r.y < EDGE || r.x + r.width > ink.cols - EDGE ||
        r.y + r.height > ink.rows - EDGE) {
      continue;
    }
    if (r.width >= PATCH_MIN_WIDTH && r.height >= PATCH_MIN_HEIGHT && fill >= SOLID_FILL) {
      // Solid shapes are no characters: strokes leave most of a character's box blank.
      if (patches && fill >= PATCH_FILL) patches->push_back(r);
      continue;
    }
    if (stats.at<int>(i, cv::CC_STAT_AREA) < minArea) continue;
    marks->push_back(r);
  }
}

double medianHeight(const std::vector<TextLineBox>& lines) {
  std::vector<double> heights;
  for (const TextLineBox& l : lines) heights.push_back(l.box.height);
  return medianOf(heights);
}

// The spans that the lines cover along one axis (x when vertical, else y), merged where they
// overlap, with the lines of each span.
std::vector<std::vector<TextLineBox>> splitAlong(const std::vector<TextLineBox>& lines,
                                                 bool vertical, double minGap) {
  auto start = [&](const TextLineBox& l) { return vertical ? l.box.x : l.box.y; };
  auto end = [&](const TextLineBox& l) {
    return vertical ? l.box.x + l.box.width : l.box.y + l.box.height;
  };
  std::vector<TextLineBox> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const TextLineBox& a, const TextLineBox& b) { return start(a) < start(b); });
  std::vector<std::vector<TextLineBox>> parts;
  int reach = 0;
  for (const TextLineBox& l : sorted) {
    if (parts.empty() || start(l) - reach >= minGap) parts.emplace_back();
    parts.back().push_back(l);
    reach = parts.back().size() == 1 ? end(l) : std::max(reach, end(l));
  }
  return parts;
}

void appendInReadingOrder(const std::vector<TextLineBox>& lines, std::vector<TextLineBox>* out) {
  if (lines.size() <= 1) {
    out->insert(out->end(), lines.begin(), lines.end());
    return;
  }
  double minColumnGap = std::max(1.0, COLUMN_GAP * medianHeight(lines));
  auto columns = splitAlong(lines, true, minColumnGap);
  if (columns.size() > 1) {
    for (const auto& column : columns) appendInReadingOrder(column, out);
    return;
  }
  auto bands = splitAlong(lines, false, 1);
  if (bands.size() > 1) {
    for (const auto& band : bands) appendInReadingOrder(band, out);
    return;
  }
  // Lines that overlap in height with no column gap between them: left to right.
  std::vector<TextLineBox> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TextLineBox& a, const TextLineBox& b) { return a.box.x < b.box.x; });
  out->insert(out->end(), sorted.begin(), sorted.end());
}

}  // namespace

void sortInReadingOrder(std::vector<TextLineBox>* lines) {
  std::vector<TextLineBox> ordered;
  appendInReadingOrder(*lines, &ordered);
  *lines = std::move(ordered);
}

std::vector<TextLineBox> findTextLines(const cv::Mat& darkOnLight) {
  cv::Mat ink = darkOnLight < INK_LEVEL;
  std::vector<cv::Rect> marks, patches;
  cv::Mat labels;
  // On grainy pictures specks of grain would chain into lines of their own.
  int minArea = estimateNoiseLevel(darkOnLight) > GRAINY_NOISE_LEVEL ? GRAIN_MARK_AREA : 2;
  collectMarks(ink, minArea, &marks, &patches, &labels);
  std::vector<TextLineBox> lines;
  for (const cv::Rect& r : groupIntoLines(marks)) lines.push_back({r, false});

  // Light text in a solid patch: the light holes of the patch that do not reach its edge.
  for (const cv::Rect& patch : patches) {
    cv::Mat light = darkOnLight(patch) >= INK_LEVEL;
    cv::Mat holeLabels;
    std::vector<cv::Rect> holes;
    collectMarks(light, minArea, &holes, nullptr, &holeLabels);
    std::vector<cv::Rect> inside;
    for (const cv::Rect& h : holes) {
      bool touchesEdge =
          h.x == 0 || h.y == 0 || h.x + h.width == patch.width || h.y + h.height == patch.height;
      if (!touchesEdge) inside.push_back(h + patch.tl());
    }
    for (const cv::Rect& r : groupIntoLines(inside)) lines.push_back({r, true});
  }
  sortInReadingOrder(&lines);
  return lines;
}

double edgeDensity(const cv::Mat& grey, const cv::Rect& box) {
  cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.empty()) return 0;
  cv::Mat gx, gy, magnitude;
  cv::Sobel(grey(r), gx, CV_32F, 1, 0);
  cv::Sobel(grey(r), gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return cv::countNonZero(magnitude > EDGE_STRENGTH) / static_cast<double>(r.area());
}

cv::Mat cutOutLine(const cv::Mat& darkOnLight, const TextLineBox& line) {
  cv::Rect r = line.box & cv::Rect(0, 0, darkOnLight.cols, darkOnLight.rows);
  if (r.empty()) return cv::Mat(LINE_READING_HEIGHT, LINE_READING_HEIGHT, CV_8UC1, 255);
  cv::Mat crop = darkOnLight(r).clone();
  if (line.lightOnDark) crop = 255 - crop;
  double low, high;
  cv::minMaxLoc(crop, &low, &high);
  if (high - low >= 8) {
    crop.convertTo(crop, CV_8U, 255 / (high - low), -low * 255 / (high - low));
  }
  double scale = static_cast<double>(LINE_READING_HEIGHT) / r.height;
  cv::Mat scaled;
  cv::resize(crop, scaled, {}, scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  int margin = LINE_READING_HEIGHT / 4;
  cv::copyMakeBorder(scaled, scaled, margin, margin, margin, margin, cv::BORDER_CONSTANT, 255);
  return scaled;
}

PreparedImage prepareForRecognition(const cv::Mat& image) {
  cv::Mat source = toGrey(image);
  cv::Mat grey = source;
  // Grain (scans, photos) would be taken for the background's brightest level and for marks.
  if (estimateNoiseLevel(source) > GRAINY_NOISE_LEVEL) {
    grey = cv::Mat();
    cv::medianBlur(source, grey, 3);
  }
  cv::Mat prepared = flattenAndStretch(invertDarkRegions(grey));
  double lineHeight = estimateMedianLineHeight(prepared);
  if (lineHeight > 0 && lineHeight < SMALL_LINE_HEIGHT) {
    cv::Mat doubled;
    cv::resize(prepared, doubled, {}, 2, 2, cv::INTER_CUBIC);
    return {doubled, 2, source};
  }
  return {prepared, 1, source};
}

bool isCjkCodePoint(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||  // CJK radicals, Kangxi radicals
         (c >= 0x3000 && c <= 0x303F) ||  // CJK symbols and punctuation
         (c >= 0x3040 && c <= 0x30FF) ||  // hiragana, katakana
         (c >= 0x3100 && c <= 0x312F) ||  // bopomofo
         (c >= 0x31A0 && c <= 0x31FF) ||  // bopomofo extended, CJK strokes, katakana extensions
         (c >= 0x3400 && c <= 0x4DBF) ||  // Han extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // Han
         (c >= 0xF900 && c <= 0xFAFF) ||  // Han compatibility
         (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width and half-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // Han extensions B and beyond
}

namespace {

// The code point starting at s[i] and its length in bytes; malformed bytes read as themselves.
std::pair<char32_t, size_t> decodeAt(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return {b, 1};
  if (len == 1) return {b, 1};
  char32_t c = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return {c, len};
}

// Kana that the Japanese model also gives for Han characters and strokes of Chinese text
// (ロ for 口, カ for 力, エ for 工, ニ for 二, ...), and marks shared with Chinese.
bool isAmbiguousKana(char32_t c) {
  static const std::u32string AMBIGUOUS = U"ロカエニトハーノタヒ・へヘ";
  return AMBIGUOUS.find(c) != std::u32string::npos;
}

}  // namespace

ScriptCounts countScripts(const std::string& utf8) {
  ScriptCounts counts;
  for (size_t i = 0; i < utf8.size();) {
    auto [c, len] = decodeAt(utf8, i);
    i += len;
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF)) {
      ++counts.han;
    } else if (c >= 0x3040 && c <= 0x30FF && !isAmbiguousKana(c)) {
      ++counts.kana;
    } else if ((c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= 0xFF10 && c <= 0xFF19) ||
               (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) {
      ++counts.latin;
    }
  }
  return counts;
}

namespace {

bool isHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// The Han characters of a UTF-8 text, in order.
std::vector<char32_t> hanCharacters(const std::string& utf8) {
  std::vector<char32_t> han;
  for (size_t i = 0; i < utf8.size();) {
    auto [c, len] = decodeAt(utf8, i);
    if (isHan(c)) han.push_back(c);
    i += len;
  }
  return han;
}

// A glyph's ink stretched to a small square and softened, so that shapes compare across faces.
cv::Mat shapeOf(const cv::Mat& darkOnLight) {
  cv::Mat ink;
  cv::resize(255 - darkOnLight, ink, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(ink, ink, cv::Size(0, 0), 1.5);
  return ink;
}

// How alike two shapes are, from -1 to 1.
double likeness(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat r;
  cv::matchTemplate(a, b, r, cv::TM_CCOEFF_NORMED);
  return r.at<float>(0, 0);
}

}  // namespace

std::vector<cv::Rect> fullWidthGlyphs(const cv::Mat& darkOnLight) {
  cv::Mat ink = darkOnLight < INK_LEVEL;
  const int em = cv::boundingRect(ink).height;  // the height of the line's ink
  std::vector<cv::Rect> glyphs;
  if (em == 0) return glyphs;
  cv::Mat columns;
  cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
  std::vector<std::pair<int, int>> runs;  // columns [first, last] holding ink
  for (int x = 0; x < columns.cols; ++x) {
    if (!columns.at<uchar>(0, x)) continue;
    if (!runs.empty() && runs.back().second == x - 1) {
      runs.back().second = x;
    } else {
      runs.push_back({x, x});
    }
  }
  // Runs join into one glyph while it stays within a full width (a little over the em), so the
  // parts of a character such as 川 or 好 stay together.
  for (size_t i = 0; i < runs.size();) {
    int first = runs[i].first, last = runs[i].second;
    size_t j = i + 1;
    while (j < runs.size() && 10 * (runs[j].second - first + 1) <= 11 * em) last = runs[j++].second;
    i = j;
    cv::Rect column(first, 0, last - first + 1, ink.rows);
    cv::Rect glyph = cv::boundingRect(ink(column)) + column.tl();
    // Marks (、。，) and narrow letters are no full-width glyphs; a flat one such as 一 is.
    if (5 * glyph.width >= 2 * em && (2 * glyph.height >= em || 10 * glyph.width >= 7 * em)) {
      glyphs.push_back(glyph);
    }
  }
  return glyphs;
}

namespace {

// The evidence of traditionalEvidence where the reading and the glyphs cannot be put side by side
// (a character read twice or not at all, two glyphs run together): each character is matched up
// with the glyph, in order, most like one of its two forms, skipping what matches nothing, so
// that the pairs of the longest well-matched run decide.
// The shapes of the glyphs in their boxes on the line, and in *height the tallest box's height.
std::vector<cv::Mat> glyphShapes(const cv::Mat& line, const std::vector<cv::Rect>& glyphs,
                                 int* height) {
  std::vector<cv::Mat> shapes;
  for (const cv::Rect& g : glyphs) {
    shapes.push_back(shapeOf(line(g)));
    *height = std::max(*height, g.height);
  }
  return shapes;
}

double bestMatch(const std::vector<cv::Mat>& glyphShapes, const std::vector<cv::Mat>& forms) {
  const size_t n = forms.size(), m = glyphShapes.size();
  std::vector<std::vector<double>> best(n + 1, std::vector<double>(m + 1, 0));
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      double gain =
          forms[i - 1].empty() ? -1 : likeness(glyphShapes[j - 1], forms[i - 1]) - MIN_LIKENESS;
      best[i][j] = std::max({best[i - 1][j], best[i][j - 1], best[i - 1][j - 1] + gain});
    }
  }
  return best[n][m];
}

// Where the two readings differ in length (one engine read a character the other did not), each
// reading is matched up with the glyphs on its own, and the one that matches better wins.
double wholeReadingEvidence(const cv::Mat& line, const std::vector<cv::Rect>& glyphs,
                            const std::vector<char32_t>& t, const std::vector<char32_t>& s,
                            const GlyphDraw& drawGlyph) {
  if (glyphs.empty()) return 0;
  int height = 0;
  std::vector<cv::Mat> shapes = glyphShapes(line, glyphs, &height);
  auto formsOf = [&](const std::vector<char32_t>& text) {
    std::vector<cv::Mat> forms;
    for (char32_t c : text) {
      cv::Mat drawn = drawGlyph(c, height);
      forms.push_back(drawn.empty() ? drawn : shapeOf(drawn));
    }
    return forms;
  };
  return bestMatch(shapes, formsOf(t)) - bestMatch(shapes, formsOf(s));
}

double matchedEvidence(const cv::Mat& line, const std::vector<cv::Rect>& glyphs,
                       const std::vector<char32_t>& t, const std::vector<char32_t>& s,
                       const GlyphDraw& drawGlyph) {
  const size_t n = t.size(), m = glyphs.size();
  if (m == 0) return 0;
  int height = 0;
  std::vector<cv::Mat> shapes = glyphShapes(line, glyphs, &height);
  std::vector<cv::Mat> formsT(n), formsS(n);
  for (size_t i = 0; i < n; ++i) {
    cv::Mat drawnT = drawGlyph(t[i], height);
    cv::Mat drawnS = s[i] == t[i] ? drawnT : drawGlyph(s[i], height);
    if (drawnT.empty() || drawnS.empty()) continue;
    formsT[i] = shapeOf(drawnT);
    formsS[i] = shapeOf(drawnS);
  }
  // like[i][j]: how much like glyph j character i is in each form.
  std::vector<std::vector<std::pair<double, double>>> like(
      n, std::vector<std::pair<double, double>>(m));
  for (size_t i = 0; i < n; ++i) {
    if (formsT[i].empty()) continue;
    for (size_t j = 0; j < m; ++j) {
      like[i][j] = {likeness(shapes[j], formsT[i]), likeness(shapes[j], formsS[i])};
    }
  }
  // best[i][j]: the largest total of (likeness - MIN_LIKENESS) over the first i characters and j
  // glyphs matched in order.
  std::vector<std::vector<double>> best(n + 1, std::vector<double>(m + 1, 0));
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      double gain =
          formsT[i - 1].empty()
              ? -1
              : std::max(like[i - 1][j - 1].first, like[i - 1][j - 1].second) - MIN_LIKENESS;
      best[i][j] = std::max({best[i - 1][j], best[i][j - 1], best[i - 1][j - 1] + gain});
    }
  }
  double evidence = 0;
  for (size_t i = n, j = m; i > 0 && j > 0;) {
    if (best[i][j] == best[i - 1][j]) {
      --i;
    } else if (best[i][j] == best[i][j - 1]) {
      --j;
    } else {
      if (t[i - 1] != s[i - 1]) evidence += like[i - 1][j - 1].first - like[i - 1][j - 1].second;
      --i;
      --j;
    }
  }
  return evidence;
}

}  // namespace

std::vector<cv::Rect> gridGlyphs(const cv::Mat& darkOnLight, const std::string& reading) {
  std::vector<char32_t> text;
  for (size_t i = 0; i < reading.size();) {
    auto [c, len] = decodeAt(reading, i);
    text.push_back(c);
    i += len;
  }
  // Full width throughout: from the first character on, all of it CJK, Han at the start.
  if (text.empty() || !isHan(text[0])) return {};
  for (char32_t c : text) {
    if (!isCjkCodePoint(c)) return {};
  }
  cv::Mat ink = darkOnLight < INK_LEVEL;
  cv::Rect all = cv::boundingRect(ink);
  std::vector<cv::Rect> cells = fullWidthGlyphs(darkOnLight);
  if (cells.size() < 2) return {};
  // The pitch: from the first glyph to the last Han character's (marks after it are no glyphs).
  size_t lastHan = text.size() - 1;
  while (!isHan(text[lastHan])) --lastHan;
  if (lastHan == 0) return {};
  const double x0 = cells.front().x;
  const double pitch = (cells.back().x - x0) / static_cast<double>(lastHan);
  if (!(pitch > 0.8 * all.height && pitch < 1.3 * all.height)) return {};
  // A reading with a character too many or too few gives a pitch unlike the glyphs' own spacing.
  std::vector<double> spacings;
  for (size_t i = 1; i < cells.size(); ++i) {
    double d = cells[i].x - cells[i - 1].x;
    if (d > 0.8 * all.height && d < 1.3 * all.height) spacings.push_back(d);
  }
  if (spacings.size() >= 3) {
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    double spacing = spacings[spacings.size() / 2];
    if (std::abs(pitch - spacing) > PITCH_TOLERANCE * spacing) return {};
  }
  std::vector<cv::Rect> glyphs;
  for (size_t j = 0; j < text.size(); ++j) {
    if (!isHan(text[j])) continue;
    int left = cvRound(x0 + (static_cast<double>(j) - 0.05) * pitch);
    cv::Rect slot =
        cv::Rect(left, 0, cvRound(pitch), ink.rows) & cv::Rect(0, 0, ink.cols, ink.rows);
    cv::Rect glyph = slot.empty() ? slot : cv::boundingRect(ink(slot)) + slot.tl();
    if (glyph.width < 2 || glyph.height < 2) return {};
    glyphs.push_back(glyph);
  }
  return glyphs;
}

double traditionalEvidence(const cv::Mat& line, const std::string& traditional,
                           const std::string& simplified, const GlyphDraw& drawGlyph) {
  if (!drawGlyph) return 0;
  std::vector<char32_t> t = hanCharacters(traditional), s = hanCharacters(simplified);
  if (t.empty() || s.empty()) return 0;
  if (t.size() != s.size())
    return wholeReadingEvidence(line, fullWidthGlyphs(line), t, s, drawGlyph);
  // The characters are placed one per glyph found apart: all of them, or, after a few letters of
  // a name or label ("Bob: 你好"), the last ones; where glyphs touch, a line set in full width
  // throughout is cut at its pitch.
  std::vector<cv::Rect> glyphs = fullWidthGlyphs(line);
  size_t first = 0;
  if (glyphs.size() >= t.size() && glyphs.size() <= t.size() + 8) {
    first = glyphs.size() - t.size();
  } else if (std::vector<cv::Rect> grid = gridGlyphs(line, traditional); grid.size() == t.size()) {
    glyphs = std::move(grid);
  } else {
    return matchedEvidence(line, glyphs, t, s, drawGlyph);
  }
  double evidence = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == s[i]) continue;
    const cv::Rect& glyph = glyphs[first + i];
    cv::Mat drawnT = drawGlyph(t[i], glyph.height), drawnS = drawGlyph(s[i], glyph.height);
    if (drawnT.empty() || drawnS.empty()) continue;
    cv::Mat shape = shapeOf(line(glyph));
    evidence += likeness(shape, shapeOf(drawnT)) - likeness(shape, shapeOf(drawnS));
  }
  return evidence;
}

LineReading readInItsScript(const cv::Mat& line, const GlyphDraw& drawGlyph,
                            const ReadWith& readWith) {
  LineReading japanese = readWith({JAPANESE})[0];
  ScriptCounts counts = countScripts(japanese.text);
  // Japanese writes its particles and endings in kana; a single kana among many Han characters
  // is a Chinese stroke misread.
  if (counts.kana >= 2 || (counts.kana > 0 && 4 * counts.kana >= counts.han)) return japanese;
  if (counts.han == 0) {
    if (counts.latin == 0) return japanese;  // nothing, or marks only
    LineReading english = readWith({ENGLISH})[0];
    return english.text.empty() ? japanese : english;
  }
  std::vector<LineReading> chinese = readWith({TRADITIONAL_CHINESE, SIMPLIFIED_CHINESE});
  const LineReading &traditional = chinese[0], &simplified = chinese[1];
  if (simplified.text == traditional.text) return traditional;
  double evidence = traditionalEvidence(line, traditional.text, simplified.text, drawGlyph);
  if (evidence != 0) return evidence > 0 ? traditional : simplified;
  return simplified.confidence > traditional.confidence ? simplified : traditional;
}

std::string removeSpacesBetweenCjk(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool previousIsCjk = false;  // the last character written before the current run of spaces
  size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == ' ') {
      size_t end = utf8.find_first_not_of(' ', i);
      if (end == std::string::npos) end = utf8.size();
      bool nextIsCjk = end < utf8.size() && isCjkCodePoint(decodeAt(utf8, end).first);
      if (!(previousIsCjk && nextIsCjk)) out.append(utf8, i, end - i);
      i = end;
      continue;
    }
    auto [c, len] = decodeAt(utf8, i);
    out.append(utf8, i, len);
    previousIsCjk = isCjkCodePoint(c);
    i += len;
  }
  return out;
}

std::string restoreFullWidthPunctuation(const std::string& utf8) {
  static const std::string ASCII_MARKS = ",:;!?";
  static const char* const FULL_WIDTH_MARKS[] = {"，", "：", "；", "！", "？"};
  std::string out;
  out.reserve(utf8.size());
  bool previousIsCjk = false;  // the last character other than a space
  size_t i = 0;
  while (i < utf8.size()) {
    auto [c, len] = decodeAt(utf8, i);
    size_t mark = c < 0x80 ? ASCII_MARKS.find(static_cast<char>(c)) : std::string::npos;
    if (previousIsCjk && mark != std::string::npos) {
      out += FULL_WIDTH_MARKS[mark];
    } else {
      out.append(utf8, i, len);
    }
    if (c != ' ') previousIsCjk = isCjkCodePoint(c);
    i += len;
  }
  return out;
}

}  // namespace pw
