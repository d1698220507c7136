#include "platform/ocr/word_spacing.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/text_cleanup.h"

namespace pw {

std::string spacedAtGaps(const CtcReading& reading, const cv::Mat& upright) {
  const size_t n = reading.starts.size();
  if (n < 2 || reading.places.size() != n || upright.empty()) return reading.text;
  cv::Mat grey = toGrey(upright);
  cv::Mat ink =
      flattenAndStretch(darkOnLight(grey, cv::Rect(0, 0, grey.cols, grey.rows))) < INK_LEVEL;
  const int inkHeight = cv::boundingRect(ink).height;
  if (inkHeight == 0) return reading.text;
  cv::Mat inked;
  cv::reduce(ink, inked, 0, cv::REDUCE_MAX);
  // gaps[i]: the longest run of columns without ink between the places of characters i - 1 and i.
  std::vector<int> gaps(n, 0);
  for (size_t i = 1; i < n; ++i) {
    const int from = std::clamp(static_cast<int>(reading.places[i - 1]), 0, inked.cols);
    const int to = std::clamp(static_cast<int>(reading.places[i]), 0, inked.cols);
    for (int x = from, run = 0; x < to; ++x) {
      run = inked.at<uint8_t>(0, x) ? 0 : run + 1;
      gaps[i] = std::max(gaps[i], run);
    }
  }
  std::vector<int> between(gaps.begin() + 1, gaps.end());
  std::nth_element(between.begin(), between.begin() + between.size() / 2, between.end());
  const int letterGap = between[between.size() / 2];
  const double wordGap = std::max(WORD_GAP * inkHeight, 2.0 * letterGap + 1);
  // Narrow marks leave gaps beside them that part no words: none before a closing mark, after an
  // opening one, or between a mark of a number and a digit.
  auto parts = [](char before, char after) {
    const bool digitAfter = std::isdigit(static_cast<unsigned char>(after)) != 0;
    return std::string(".,:;!?)]}%").find(after) == std::string::npos &&
           std::string("([{").find(before) == std::string::npos &&
           !(digitAfter && std::string(".,:").find(before) != std::string::npos);
  };
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const size_t end = i + 1 < n ? reading.starts[i + 1] : reading.text.size();
    const std::string character = reading.text.substr(reading.starts[i], end - reading.starts[i]);
    // A narrow digit (1) leaves a gap beside it too: numbers part only at twice the gap.
    const bool digits = std::isdigit(static_cast<unsigned char>(out.empty() ? ' ' : out.back())) &&
                        std::isdigit(static_cast<unsigned char>(character[0]));
    if (i > 0 && character != " " && out.back() != ' ' && gaps[i] >= (digits ? 2 : 1) * wordGap &&
        parts(out.back(), character[0])) {
      out += ' ';
    }
    out += character;
  }
  return out;
}

namespace {

// The characters of a UTF-8 text other than spaces, each with whether a space comes before it
// (after another character).
struct Unspaced {
  std::vector<std::string> characters;
  std::vector<bool> spaceBefore;
};

Unspaced withoutSpaces(const std::string& utf8) {
  Unspaced u;
  bool space = false;
  for (size_t i = 0; i < utf8.size();) {
    auto [c, len] = decodeUtf8At(utf8, i);
    if (c == ' ') {
      space = true;
    } else {
      u.spaceBefore.push_back(space && !u.characters.empty());
      u.characters.push_back(utf8.substr(i, len));
      space = false;
    }
    i += len;
  }
  return u;
}

}  // namespace

std::string withSpacesOf(const std::string& spaced, const std::string& unspaced) {
  const Unspaced a = withoutSpaces(spaced);
  Unspaced b = withoutSpaces(unspaced);
  const size_t n = a.characters.size(), m = b.characters.size();
  // edits[i][j]: the fewest edits that turn the first i characters of a into the first j of b.
  std::vector<std::vector<size_t>> edits(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) edits[i][0] = i;
  for (size_t j = 0; j <= m; ++j) edits[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t change = a.characters[i - 1] == b.characters[j - 1] ? 0 : 1;
      edits[i][j] =
          std::min({edits[i - 1][j - 1] + change, edits[i - 1][j] + 1, edits[i][j - 1] + 1});
    }
  }
  // A reading that differs in most of its characters (a line in a stylised face read as other
  // letters or kana) cannot be matched up with the other character by character.
  if (2 * edits[n][m] > std::max(n, m)) return unspaced;
  // matched[i]: the character of b that the i-th of a is matched with, or the next one after it
  // when it is matched with none.
  std::vector<size_t> matched(n + 1, m);
  for (size_t i = n, j = m; i > 0;) {
    if (j > 0 &&
        edits[i][j] == edits[i - 1][j - 1] + (a.characters[i - 1] == b.characters[j - 1] ? 0 : 1)) {
      matched[--i] = --j;
    } else if (j > 0 && edits[i][j] == edits[i][j - 1] + 1) {
      --j;
    } else {
      matched[i - 1] = j;
      --i;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (a.spaceBefore[i] && matched[i] > 0 && matched[i] < m) b.spaceBefore[matched[i]] = true;
  }
  std::string out;
  for (size_t j = 0; j < m; ++j) {
    if (b.spaceBefore[j]) out += ' ';
    out += b.characters[j];
  }
  return out;
}

}  // namespace pw
