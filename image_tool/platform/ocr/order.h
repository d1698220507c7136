#pragma once

// Order: the order in which the lines are read. Pieces of one line are joined; columns are read
// left to right and lines top to bottom within them, the rows of a table across; columns of upright
// CJK characters from the right.

#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/detect.h"

namespace pw {

// The lines with the pieces of one line joined: the detector parts a line where a wide space
// falls, as between words of large print. Pieces join when they lie on one row (in the frame where
// the lines' median angle is level), are of about one height, and the gap between them is less
// than that height. Letters set far apart, which the detector finds one or two at a time, join
// across wider gaps (SPACED_LETTER_GAP). Two lines on end never join: columns stand side by side.
std::vector<DetectedLine> joinPiecesOfLines(std::vector<DetectedLine> lines);

// The order in which the lines are read (see sortInReadingOrder), judged with the picture turned so
// that the lines' median angle is level, so that the lines of a tilted page keep their order.
std::vector<size_t> readingOrder(const std::vector<DetectedLine>& lines);

// A line's upright box, and the caller's own number for it, kept through sorting.
struct LineBox {
  cv::Rect box;
  size_t source = 0;
};

// Puts boxes in reading order: columns left to right where a wide blank gap (COLUMN_GAP) runs from
// top to bottom, lines top to bottom within them; a narrow column of short values beside a column
// of labels (a receipt's prices) is read across, row by row.
void sortInReadingOrder(std::vector<LineBox>* lines);

// A line as read: whether it was read as a column of upright characters, and its right edge.
struct ReadLine {
  bool asColumn = false;
  double right = 0;
};

// The order of lines given in reading order once columns of upright characters side by side are
// read from the right, as CJK set top to bottom is: each run of them, in the order found, is put
// right to left; every other line keeps its place.
std::vector<size_t> columnsRightToLeft(const std::vector<ReadLine>& lines);

}  // namespace pw
