#pragma once

// Decide: the spacing of words in a reading that runs them together. The line network seldom
// gives a space; the gaps on the line, and another reading of it, tell where words part.

#include <string>

#include <opencv2/core.hpp>

#include "platform/ocr/read.h"

namespace pw {

// The reading with a space put in between two characters where the line (`upright`, as read) has
// a gap free of ink between the places they were seen at least WORD_GAP times the ink's height and
// over twice the line's median gap between characters: words parted by the picture itself.
std::string spacedAtGaps(const CtcReading& reading, const cv::Mat& upright);

// `unspaced` with a space put in wherever `spaced`, another reading of the same line, parts two
// words: the characters of both are matched up (fewest edits, spaces aside), and a space before a
// character of `spaced` goes before the character of `unspaced` it is matched with. For a reading
// that is right in its characters but runs words together, from one that has words apart.
// `unspaced` is returned as it is when the two differ in more than half their characters.
std::string withSpacesOf(const std::string& spaced, const std::string& unspaced);

}  // namespace pw
