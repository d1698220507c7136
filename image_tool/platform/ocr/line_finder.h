#pragma once

// The line finder used when the learned detector cannot run: marks of ink grouped into lines, and
// the reading order that every way of finding lines shares.

#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// One line of text found on a prepared image, in that image's pixels.
struct TextLineBox {
  cv::Rect box;
  bool lightOnDark = false;  // light text inside a dark patch, such as a button
  size_t source = 0;         // the caller's own number for the line, kept through sorting
};

// The lines of text on a dark-on-light grey image, in reading order: columns left to right where
// a wide blank gap runs from top to bottom, lines top to bottom within them. Marks are grouped
// into lines by their overlap in height and the gap between them, so lines of very different sizes
// stay apart; rules, frames and solid shapes are no lines, but light text inside solid patches is.
std::vector<TextLineBox> findTextLines(const cv::Mat& darkOnLight);

// Puts boxes in reading order (see findTextLines).
void sortInReadingOrder(std::vector<TextLineBox>* lines);

}  // namespace pw
