#include "platform/ocr/line_finder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

#include <cctype>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/image_preparation.h"

namespace pw {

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

// A value in a table (a price, a count, a date) is at most this many times as wide as high.
constexpr int MAX_VALUE_LENGTH = 8;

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

// The horizontal span of a group of lines.
std::pair<int, int> spanOf(const std::vector<TextLineBox>& lines) {
  int left = INT_MAX, right = INT_MIN;
  for (const TextLineBox& l : lines) {
    left = std::min(left, l.box.x);
    right = std::max(right, l.box.x + l.box.width);
  }
  return {left, right};
}

// True when two columns side by side are the labels and values of one table, such as the items
// and prices of a receipt: the right one is narrower than the left, each of its lines is short (a
// value, not a line of running text) and sits on the row of a line of the left one. Such rows are
// read across.
bool isTableOfValues(const std::vector<TextLineBox>& left, const std::vector<TextLineBox>& right) {
  auto [leftStart, leftEnd] = spanOf(left);
  auto [rightStart, rightEnd] = spanOf(right);
  if (rightEnd - rightStart >= leftEnd - leftStart) return false;
  for (const TextLineBox& value : right) {
    if (value.box.width > MAX_VALUE_LENGTH * value.box.height) return false;
    bool onARow = std::any_of(left.begin(), left.end(), [&](const TextLineBox& label) {
      int overlap = std::min(label.box.y + label.box.height, value.box.y + value.box.height) -
                    std::max(label.box.y, value.box.y);
      return 2 * overlap >= std::min(label.box.height, value.box.height);
    });
    if (!onARow) return false;
  }
  return true;
}

void appendInReadingOrder(const std::vector<TextLineBox>& lines, std::vector<TextLineBox>* out) {
  if (lines.size() <= 1) {
    out->insert(out->end(), lines.begin(), lines.end());
    return;
  }
  double minColumnGap = std::max(1.0, COLUMN_GAP * medianHeight(lines));
  auto columns = splitAlong(lines, true, minColumnGap);
  // A column of values joins the column of labels to its left; the rows are then read across.
  for (size_t i = 1; i < columns.size();) {
    if (isTableOfValues(columns[i - 1], columns[i])) {
      columns[i - 1].insert(columns[i - 1].end(), columns[i].begin(), columns[i].end());
      columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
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

}  // namespace pw
