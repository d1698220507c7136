#pragma once

// Clean-up of recognised text: spaces and punctuation as CJK writing uses them.

#include <string>
#include <utility>

namespace pw {

// The code point starting at s[i] and its length in bytes; malformed bytes read as themselves.
std::pair<char32_t, size_t> decodeUtf8At(const std::string& s, size_t i);

// How many code points the UTF-8 text holds.
size_t codePointCount(const std::string& utf8);

// True for code points of CJK writing: Han ideographs, kana, bopomofo, CJK symbols and
// punctuation, full-width and half-width forms.
bool isCjkCodePoint(char32_t c);

// The UTF-8 text with every run of spaces between two CJK characters removed: the engine separates
// CJK characters like words, though the script uses no spaces between them.
std::string removeSpacesBetweenCjk(const std::string& utf8);

// The UTF-8 text with the ASCII marks , : ; ! ? that follow a CJK character made full-width
// (，：；！？), as CJK text writes them: the engine reads the full-width marks as ASCII.
std::string restoreFullWidthPunctuation(const std::string& utf8);

// The text without white space at either end.
std::string trimmed(const std::string& s);

// A line's text as the readers give it: trimmed, CJK punctuation made full-width, and no spaces
// between CJK characters.
std::string cleanedLineText(const std::string& utf8);

}  // namespace pw
