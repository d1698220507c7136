#include "platform/ocr/order.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"

namespace pw {

namespace {

// The lines' median angle in radians, of those that lie along their width (a tall box may be a
// column of text or a line turned a quarter).
double medianAngle(const std::vector<DetectedLine>& lines) {
  std::vector<double> angles;
  for (const DetectedLine& l : lines) {
    float width = static_cast<float>(cv::norm(l.corners[1] - l.corners[0]));
    float height = static_cast<float>(cv::norm(l.corners[3] - l.corners[0]));
    if (width >= height) angles.push_back(lineAngle(l));
  }
  return medianOf(angles) * CV_PI / 180;
}

// The upright box of a line in the frame turned by -angle.
cv::Rect2f levelBox(const DetectedLine& line, double angle) {
  const double cosine = std::cos(angle), sine = std::sin(angle);
  std::vector<cv::Point2f> level;
  for (const cv::Point2f& c : line.corners) {
    level.emplace_back(static_cast<float>(c.x * cosine + c.y * sine),
                       static_cast<float>(-c.x * sine + c.y * cosine));
  }
  float left = level[0].x, right = left, top = level[0].y, bottom = top;
  for (const cv::Point2f& p : level) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {left, top, right - left, bottom - top};
}

// A piece of one or two letters: where letters are set far apart, the detector finds them one by
// one.
bool spacedLetters(const cv::Rect2f& box) {
  return box.width <= SPACED_GLYPH_WIDTH * box.height;
}

// Pieces of one line: on one row, of about one height, less than a height apart; or, when both are
// spaced letters or rows of them (`spaced`), up to SPACED_LETTER_GAP heights apart, the only way a
// piece on end joins (`eitherOnEnd`).
bool piecesOfOneLine(const cv::Rect2f& a, const cv::Rect2f& b, bool spaced, bool eitherOnEnd) {
  const float low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  if (low < PIECE_HEIGHT_RATIO * high) return false;
  const float overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (overlap < PIECE_OVERLAP * low) return false;
  const float gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  if (!eitherOnEnd && gap < PIECE_GAP * high) return true;
  return spaced && gap < SPACED_LETTER_GAP * high;
}

double medianHeight(const std::vector<LineBox>& lines) {
  std::vector<double> heights;
  for (const LineBox& l : lines) heights.push_back(l.box.height);
  return medianOf(heights);
}

// The spans that the lines cover along one axis (x when vertical, else y), merged where they
// overlap, with the lines of each span.
std::vector<std::vector<LineBox>> splitAlong(const std::vector<LineBox>& lines, bool vertical,
                                             double minGap) {
  auto start = [&](const LineBox& l) { return vertical ? l.box.x : l.box.y; };
  auto end = [&](const LineBox& l) {
    return vertical ? l.box.x + l.box.width : l.box.y + l.box.height;
  };
  std::vector<LineBox> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const LineBox& a, const LineBox& b) { return start(a) < start(b); });
  std::vector<std::vector<LineBox>> parts;
  int reach = 0;
  for (const LineBox& l : sorted) {
    if (parts.empty() || start(l) - reach >= minGap) parts.emplace_back();
    parts.back().push_back(l);
    reach = parts.back().size() == 1 ? end(l) : std::max(reach, end(l));
  }
  return parts;
}

// The horizontal span of a group of lines.
std::pair<int, int> spanOf(const std::vector<LineBox>& lines) {
  int left = INT_MAX, right = INT_MIN;
  for (const LineBox& l : lines) {
    left = std::min(left, l.box.x);
    right = std::max(right, l.box.x + l.box.width);
  }
  return {left, right};
}

// True when two columns side by side are the labels and values of one table, such as the items
// and prices of a receipt: the right one is narrower than the left, each of its lines is short (a
// value, not a line of running text) and sits on the row of a line of the left one. Such rows are
// read across.
bool isTableOfValues(const std::vector<LineBox>& left, const std::vector<LineBox>& right) {
  auto [leftStart, leftEnd] = spanOf(left);
  auto [rightStart, rightEnd] = spanOf(right);
  if (rightEnd - rightStart >= leftEnd - leftStart) return false;
  for (const LineBox& value : right) {
    if (value.box.width > MAX_VALUE_LENGTH * value.box.height) return false;
    bool onARow = std::any_of(left.begin(), left.end(), [&](const LineBox& label) {
      int overlap = std::min(label.box.y + label.box.height, value.box.y + value.box.height) -
                    std::max(label.box.y, value.box.y);
      return 2 * overlap >= std::min(label.box.height, value.box.height);
    });
    if (!onARow) return false;
  }
  return true;
}

void appendInReadingOrder(const std::vector<LineBox>& lines, std::vector<LineBox>* out) {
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
  // Lines that overlap in height with no gap between them: rows of lines that share at least
  // ROW_SHARE of the lower one's height, top to bottom, each left to right. The boxes of tightly
  // set lines overlap their neighbours' a little; the pieces of one row overlap much.
  std::vector<LineBox> sorted = lines;
  auto middle = [](const LineBox& l) { return 2 * l.box.y + l.box.height; };
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const LineBox& a, const LineBox& b) { return middle(a) < middle(b); });
  auto shareRow = [](const LineBox& a, const LineBox& b) {
    const int overlap =
        std::min(a.box.y + a.box.height, b.box.y + b.box.height) - std::max(a.box.y, b.box.y);
    return overlap >= ROW_SHARE * std::min(a.box.height, b.box.height);
  };
  std::vector<std::vector<LineBox>> rows;
  for (const LineBox& l : sorted) {
    if (rows.empty() || std::none_of(rows.back().begin(), rows.back().end(),
                                     [&](const LineBox& r) { return shareRow(l, r); })) {
      rows.emplace_back();
    }
    rows.back().push_back(l);
  }
  for (std::vector<LineBox>& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const LineBox& a, const LineBox& b) { return a.box.x < b.box.x; });
    out->insert(out->end(), row.begin(), row.end());
  }
}

}  // namespace

void sortInReadingOrder(std::vector<LineBox>* lines) {
  std::vector<LineBox> ordered;
  appendInReadingOrder(*lines, &ordered);
  *lines = std::move(ordered);
}

namespace {

// The height of a line joined from two pieces, that of the lower piece, and its path when they lie
// along an arch (see DetectedLine::path): a parabola through the pieces' own paths, or the corners
// of a piece that has none. A line whose pieces lie along a straight line keeps none.
void archedPathOfPieces(const DetectedLine& a, const DetectedLine& b, DetectedLine* whole) {
  std::vector<cv::Point2f> points;
  float height = FLT_MAX;
  // Pieces of an arch turn from one to the other; pieces of a straight line lie the same way.
  auto direction = [](const DetectedLine& piece) {
    const cv::Point2f run = piece.path.empty() ? piece.corners[1] - piece.corners[0]
                                               : piece.path.back() - piece.path.front();
    return std::atan2(run.y, run.x) * 180 / CV_PI;
  };
  const double turn = std::abs(std::remainder(direction(a) - direction(b), 360.0));
  for (const DetectedLine* piece : {&a, &b}) {
    if (piece->path.empty()) {
      points.insert(points.end(), piece->corners.begin(), piece->corners.end());
    } else {
      points.insert(points.end(), piece->path.begin(), piece->path.end());
    }
    const cv::Size2f size = uprightSize(*piece);
    height =
        std::min(height, piece->height > 0 ? piece->height : std::min(size.width, size.height));
  }
  whole->height = height;
  if (turn < ARCH_PIECES_TURN || standsOnEnd(*whole)) return;
  double sag = 0;
  std::vector<cv::Point2f> path = parabolaThrough(points, &sag);
  if (!path.empty() && sag >= ARCH_MIN_SAG * height) whole->path = std::move(path);
}

}  // namespace

std::vector<DetectedLine> joinPiecesOfLines(std::vector<DetectedLine> lines) {
  const double angle = medianAngle(lines);
  // Per line: spaced letters, or a row joined from them only.
  std::vector<bool> spaced;
  for (const DetectedLine& line : lines) spaced.push_back(spacedLetters(levelBox(line, angle)));
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < lines.size() && !joined; ++i) {
      for (size_t j = i + 1; j < lines.size() && !joined; ++j) {
        const bool iOnEnd = standsOnEnd(lines[i]), jOnEnd = standsOnEnd(lines[j]);
        const bool bothSpaced = spaced[i] && spaced[j];
        if ((iOnEnd && jOnEnd) ||
            !piecesOfOneLine(levelBox(lines[i], angle), levelBox(lines[j], angle), bothSpaced,
                             iOnEnd || jOnEnd)) {
          continue;
        }
        std::vector<cv::Point2f> all(lines[i].corners.begin(), lines[i].corners.end());
        all.insert(all.end(), lines[j].corners.begin(), lines[j].corners.end());
        DetectedLine whole;
        whole.corners = cornersInReadingOrder(cv::minAreaRect(all));
        whole.score = std::max(lines[i].score, lines[j].score);
        archedPathOfPieces(lines[i], lines[j], &whole);
        lines[i] = whole;
        spaced[i] = bothSpaced;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
        spaced.erase(spaced.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
    }
  }
  return lines;
}

std::vector<size_t> readingOrder(const std::vector<DetectedLine>& lines) {
  // A line on end is read turned a quarter anticlockwise: its text runs from its top right corner
  // down its right side (or, turned round, up its left), so the lines of a page turned a quarter
  // either way follow each other in the frame of that run.
  std::vector<DetectedLine> asRead = lines;
  for (DetectedLine& line : asRead) {
    if (standsOnEnd(line))
      std::rotate(line.corners.begin(), line.corners.begin() + 1, line.corners.end());
  }
  const double angle = medianAngle(asRead);
  std::vector<LineBox> boxes;
  for (size_t i = 0; i < asRead.size(); ++i) {
    cv::Rect2f level = levelBox(asRead[i], angle);
    boxes.push_back(
        {cv::Rect(cvFloor(level.x), cvFloor(level.y), cvCeil(level.width), cvCeil(level.height)),
         i});
  }
  sortInReadingOrder(&boxes);
  std::vector<size_t> order;
  for (const LineBox& b : boxes) order.push_back(b.source);
  return order;
}

std::vector<size_t> columnsRightToLeft(const std::vector<ReadLine>& lines) {
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  for (size_t i = 0; i < order.size();) {
    size_t end = i;
    while (end < order.size() && lines[end].asColumn) ++end;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                     order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](size_t a, size_t b) { return lines[a].right > lines[b].right; });
    i = std::max(end, i + 1);
  }
  return order;
}

}  // namespace pw
