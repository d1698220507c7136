#include "platform/ocr/text_cleanup.h"

#include <string>

namespace pw {

size_t codePointCount(const std::string& utf8) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); i += decodeUtf8At(utf8, i).second) ++count;
  return count;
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

// The code point starting at s[i] and its length in bytes; malformed bytes read as themselves.
std::pair<char32_t, size_t> decodeUtf8At(const std::string& s, size_t i) {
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

std::string removeSpacesBetweenCjk(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool previousIsCjk = false;  // the last character written before the current run of spaces
  size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == ' ') {
      size_t end = utf8.find_first_not_of(' ', i);
      if (end == std::string::npos) end = utf8.size();
      bool nextIsCjk = end < utf8.size() && isCjkCodePoint(decodeUtf8At(utf8, end).first);
      if (!(previousIsCjk && nextIsCjk)) out.append(utf8, i, end - i);
      i = end;
      continue;
    }
    auto [c, len] = decodeUtf8At(utf8, i);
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
    auto [c, len] = decodeUtf8At(utf8, i);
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

std::string trimmed(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\n\r");
  return s.substr(begin, end - begin + 1);
}

std::string cleanedLineText(const std::string& utf8) {
  return removeSpacesBetweenCjk(restoreFullWidthPunctuation(trimmed(utf8)));
}

}  // namespace pw
