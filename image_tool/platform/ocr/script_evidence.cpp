#include "platform/ocr/script_evidence.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <cctype>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/text_cleanup.h"

namespace pw {

namespace {

// Kana that look like a Han character or a stroke (ロ for 口, カ for 力, エ for 工, ニ for 二,
// ...), and marks shared with Chinese.
bool isAmbiguousKana(char32_t c) {
  static const std::u32string AMBIGUOUS = U"ロカエニトハーノタヒ・へヘ";
  return AMBIGUOUS.find(c) != std::u32string::npos;
}

}  // namespace

ScriptCounts countScripts(const std::string& utf8) {
  ScriptCounts counts;
  for (size_t i = 0; i < utf8.size();) {
    auto [c, len] = decodeUtf8At(utf8, i);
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
    auto [c, len] = decodeUtf8At(utf8, i);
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

std::vector<cv::Rect> fullWidthGlyphs(const cv::Mat& darkOnLight, bool keepCrossStrokes) {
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
    while (j < runs.size() && runs[j].second - first + 1 <= FULL_WIDTH * em)
      last = runs[j++].second;
    i = j;
    cv::Rect column(first, 0, last - first + 1, ink.rows);
    cv::Rect glyph = cv::boundingRect(ink(column)) + column.tl();
    // Marks (、。，) and narrow letters are no full-width glyphs; a flat one such as 一 is, and so,
    // where asked, is a narrow one across the whole line (一 in a column laid on its side).
    const bool crossStroke = keepCrossStrokes && 10 * glyph.height >= 7 * em;
    if (crossStroke ||
        (5 * glyph.width >= 2 * em && (2 * glyph.height >= em || 10 * glyph.width >= 7 * em))) {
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
    auto [c, len] = decodeUtf8At(reading, i);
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
  if (!(pitch > MIN_PITCH * all.height && pitch < MAX_PITCH * all.height)) return {};
  // A reading with a character too many or too few gives a pitch unlike the glyphs' own spacing.
  std::vector<double> spacings;
  for (size_t i = 1; i < cells.size(); ++i) {
    double d = cells[i].x - cells[i - 1].x;
    if (d > MIN_PITCH * all.height && d < MAX_PITCH * all.height) spacings.push_back(d);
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
                            const ReadWith& readWith, std::optional<ChineseReadings>* readings) {
  LineReading japanese = readWith({JAPANESE})[0];
  japanese.language = JAPANESE;
  ScriptCounts counts = countScripts(japanese.text);
  // A single kana beside Latin letters and no Han character is as often a Latin letter misread
  // (じ for C) as Japanese ("PCで"): the more confident of the English and Japanese readings.
  if (counts.kana == 1 && counts.han == 0 && counts.latin >= 2) {
    LineReading english = readWith({ENGLISH})[0];
    english.language = ENGLISH;
    return english.confidence > japanese.confidence ? english : japanese;
  }
  // Japanese writes its particles and endings in kana; a single kana among many Han characters
  // is a Chinese stroke misread.
  if (counts.kana >= 2 || (counts.kana > 0 && 4 * counts.kana >= counts.han)) return japanese;
  if (counts.han == 0 && counts.latin > 0) {
    LineReading english = readWith({ENGLISH})[0];
    english.language = ENGLISH;
    return english.text.empty() ? japanese : english;
  }
  // Marks only. A line the Japanese model reads as nothing at all may still be a short Han line
  // that it misses and the Chinese models read.
  if (counts.han == 0 && !japanese.text.empty()) return japanese;
  std::vector<LineReading> chinese = readWith({TRADITIONAL_CHINESE, SIMPLIFIED_CHINESE});
  chinese[0].language = TRADITIONAL_CHINESE;
  chinese[1].language = SIMPLIFIED_CHINESE;
  const LineReading &traditional = chinese[0], &simplified = chinese[1];
  if (simplified.text == traditional.text) return traditional;
  double evidence = traditionalEvidence(line, traditional.text, simplified.text, drawGlyph);
  if (readings != nullptr) *readings = ChineseReadings{traditional, simplified, evidence};
  if (evidence != 0) return evidence > 0 ? traditional : simplified;
  return simplified.confidence > traditional.confidence ? simplified : traditional;
}

std::vector<const char*> settleChineseScripts(
    const std::vector<std::optional<ChineseReadings>>& lines,
    const std::vector<const char*>& languages) {
  std::vector<const char*> settled = languages;
  int clearTraditional = 0, clearSimplified = 0;
  for (const std::optional<ChineseReadings>& line : lines) {
    if (!line) continue;
    if (line->evidence >= CLEAR_SCRIPT_EVIDENCE) ++clearTraditional;
    if (line->evidence <= -CLEAR_SCRIPT_EVIDENCE) ++clearSimplified;
  }
  if ((clearTraditional > 0) == (clearSimplified > 0)) return settled;  // none, or both
  if (clearTraditional + clearSimplified < 2) return settled;
  const bool pictureTraditional = clearTraditional > 0;
  const char* picture = pictureTraditional ? TRADITIONAL_CHINESE : SIMPLIFIED_CHINESE;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<ChineseReadings>& line = lines[i];
    const bool traditional = isLanguage(languages[i], TRADITIONAL_CHINESE);
    const bool chinese = traditional || isLanguage(languages[i], SIMPLIFIED_CHINESE);
    if (!line || !chinese || std::abs(line->evidence) >= CLEAR_SCRIPT_EVIDENCE ||
        traditional == pictureTraditional) {
      continue;
    }
    const LineReading& mine = traditional ? line->traditional : line->simplified;
    const LineReading& other = pictureTraditional ? line->traditional : line->simplified;
    if (other.confidence >= mine.confidence - SETTLED_CONFIDENCE_MARGIN) settled[i] = picture;
  }
  return settled;
}

}  // namespace pw
