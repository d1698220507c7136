// Text of PDF documents: text strings, page text and page labels.

#include <algorithm>

#include "commands/pdf.h"

namespace pw {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Callers must pass a code point that is no surrogate and not above U+10FFFF, as nothing is
// checked here. 0x20AC, for instance, takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the valid UTF-8 sequence at text[pos] and its length; length 0 when the
// bytes there are no valid sequence (overlong forms, surrogates and values past U+10FFFF are
// not).
std::pair<char32_t, size_t> decodeUtf8At(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t c;
  char32_t lowest;
  // The lead byte ranges start at C2 because C0 and C1 could only begin overlong forms. The lowest
  // value guards the longer sequences in the same way after their bits are joined.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, lowest = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // inside the view.
  if (pos + length > text.size()) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  // These cases pass the byte checks but not the value check: E0 80 80 gives 0, below 0x800, and
  // F4 90 80 80 gives 0x110000.
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

// PDFDocEncoding bytes 0x18-0x1F and 0x80-0xA0 where they differ from Latin-1; 0 marks a byte
// without a character.
constexpr char32_t PDF_DOC_LOW[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                     0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Indexed by byte minus 0x80, so the zero entry is byte 0x9F and the last one, the euro sign, is
// byte 0xA0. The order and the size of 33 must stay in step with the range test in
// fromPdfDocEncoding.
constexpr char32_t PDF_DOC_HIGH[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

// A byte outside the two tables keeps its value as code point, as in Latin-1, except 0x7F and
// 0xAD, which have no character.
char32_t fromPdfDocEncoding(unsigned char b) {
  if (b >= 0x18 && b <= 0x1F) return PDF_DOC_LOW[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return PDF_DOC_HIGH[b - 0x80] ? PDF_DOC_HIGH[b - 0x80] : REPLACEMENT;
  if (b == 0x7F || b == 0xAD) return REPLACEMENT;
  return b;
}

bool isTrimmedSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Roman numerals and letters are written for numbers up to this; larger numbers (which would
// need thousands of repeated letters) keep their decimal form.
constexpr int64_t MAX_SPELLED_LABEL_NUMBER = 100000;

// Works greedily from the largest part down, and the subtractive pairs in the table save any
// look-ahead: 1994 becomes m, cm, xc, iv. A number below 1 would give an empty string.
// MAX_SPELLED_LABEL_NUMBER bounds the run of leading m's to 100.
std::string romanNumeral(int64_t n, bool upper) {
  static const std::pair<int, const char*> PARTS[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, letters] : PARTS) {
    for (; n >= value; n -= value) out += letters;
  }
  if (upper) {
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string makeValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    auto [c, length] = decodeUtf8At(text, pos);
    if (length == 0) {
      appendUtf8(out, REPLACEMENT);
      // Only one byte is skipped, so that a valid character after a broken sequence survives: E2
      // 82 41 gives two replacement characters and then "A".
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string decodePdfTextString(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    auto unit = [&](size_t i) {
      return static_cast<char32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                   static_cast<unsigned char>(bytes[i + 1]));
    };
    size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      char32_t u = unit(i);
      // A high surrogate counts only with a low one right behind it, and the length test must come
      // before unit(i + 2) is read. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
          unit(i + 2) <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
        // Together with the loop's own step this passes over both halves of the pair.
        i += 2;
      } else {
        // A surrogate without its partner is replaced alone; the unit after it is still decoded on
        // its own.
        appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? REPLACEMENT : u);
      }
    }
    if (i < bytes.size()) appendUtf8(out, REPLACEMENT);  // an odd byte at the end
    return out;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return makeValidUtf8(bytes.substr(3));
  }
  for (char b : bytes) appendUtf8(out, fromPdfDocEncoding(static_cast<unsigned char>(b)));
  return out;
}

std::string trimPageText(std::string_view text) {
  size_t begin = 0;
  // White space is matched by whole characters, since U+3000 for one takes three bytes. Text made
  // only of white space moves begin to the end, and the second loop then never runs.
  while (begin < text.size()) {
    auto [c, length] = decodeUtf8At(text, begin);
    if (length == 0 || !isTrimmedSpace(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, length] = decodeUtf8At(text, start);
    // The character found by stepping back must reach exactly to end; otherwise the bytes are not
    // one valid character and trimming stops.
    if (length != end - start || !isTrimmedSpace(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string cutUtf8(std::string_view text, size_t maxBytes) {
  // Past this return the text is longer than maxBytes, which makes text[end] below a valid read.
  // Cutting "aé" (three bytes) to 2 lands on the second byte of é and backs off to "a".
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  // Back off continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {

size_t printedByteSize(unsigned char b) {
  switch (b) {
    case '"':
    case '\\':
    case '/':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return b < 0x20 ? 6 : 1;
  }
}

}  // namespace

size_t printedJsonSize(std::string_view text) {
  size_t size = 0;
  for (char c : text) size += printedByteSize(static_cast<unsigned char>(c));
  return size;
}

std::string takeWithinBudget(std::string_view text, size_t* budget) {
  size_t used = 0;
  size_t end = 0;
  while (end < text.size()) {
    // One whole character at a time.
    size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    size_t size = printedJsonSize(text.substr(end, next - end));
    // Stopping before the budget is exceeded keeps the subtraction below from wrapping around.
    // With a budget of 3, a"b gives a" (1 + 2) and leaves 0; after that any text that isn't empty
    // yields an empty string.
    if (used + size > *budget) break;
    used += size;
    end = next;
  }
  *budget -= used;
  return std::string(text.substr(0, end));
}

namespace {

// Appends the ranges in the order the tree holds them, a node's own before those of its kids.
// Sorting and removal of duplicates are left to readPageLabelRanges.
void collectRanges(const PdfValue& node, std::vector<PageLabelRange>& out) {
  if (const PdfValue* nums = node.find("Nums"); nums && nums->kind == PdfValue::Kind::Array) {
    // Keys and values alternate, so a last key without a value is ignored, and a bad pair is
    // skipped without shifting the ones after it.
    for (size_t i = 0; i + 1 < nums->items.size(); i += 2) {
      const PdfValue& key = nums->items[i];
      const PdfValue& dict = nums->items[i + 1];
      if (key.kind != PdfValue::Kind::Integer || dict.kind != PdfValue::Kind::Dictionary) continue;
      PageLabelRange range;
      range.firstPage = key.integer;
      // A missing or unknown style leaves 0, which makes labels of the prefix alone.
      if (const PdfValue* s = dict.find("S"); s && s->kind == PdfValue::Kind::Name) {
        const std::string& name = s->bytes;
        if (name == "D" || name == "R" || name == "r" || name == "A" || name == "a") {
          range.style = name[0];
        }
      }
      if (const PdfValue* p = dict.find("P"); p && p->kind == PdfValue::Kind::String) {
        // Decoding comes first because cutUtf8 needs valid UTF-8, and the limit applies to the
        // decoded bytes.
        range.prefix = cutUtf8(decodePdfTextString(p->bytes), MAX_LABEL_BYTES);
      }
      if (const PdfValue* st = dict.find("St");
          st && st->kind == PdfValue::Kind::Integer && st->integer >= 1) {
        range.start = st->integer;
      }
      out.push_back(std::move(range));
    }
  }
  if (const PdfValue* kids = node.find("Kids"); kids && kids->kind == PdfValue::Kind::Array) {
    for (const PdfValue& kid : kids->items) collectRanges(kid, out);
  }
}

}  // namespace

std::vector<PageLabelRange> readPageLabelRanges(const PdfValue& tree) {
  std::vector<PageLabelRange> ranges;
  collectRanges(tree, ranges);
  // A key given twice keeps its first entry.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return a.firstPage < b.firstPage; });
  // std::unique drops only neighbours, so the sort has to come first; its stability decides which
  // duplicate survives. The ascending order is also what the search in pageLabelFor relies on.
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const auto& a, const auto& b) { return a.firstPage == b.firstPage; }),
               ranges.end());
  return ranges;
}

std::string formatLabelNumber(char style, int64_t number) {
  bool spelled = style == 'R' || style == 'r' || style == 'A' || style == 'a';
  if (style == 'D' || (spelled && number > MAX_SPELLED_LABEL_NUMBER)) {
    return std::to_string(number);
  }
  if (!spelled || number < 1) return "";
  if (style == 'R' || style == 'r') return romanNumeral(number, style == 'R');
  // Letters: A to Z, then AA to ZZ, AAA to ZZZ and so on.
  char letter = static_cast<char>((style == 'A' ? 'A' : 'a') + (number - 1) % 26);
  // The letter repeats rather than counting in base 26: 28 gives 27 % 26 = 1, so B, and 27 / 26 +
  // 1 = 2 times, so "BB". The limit of 100000 means at most 3847 letters, which pageLabelFor cuts
  // further.
  return std::string(static_cast<size_t>((number - 1) / 26 + 1), letter);
}

std::optional<std::string> pageLabelFor(const std::vector<PageLabelRange>& ranges, int64_t index) {
  // Finds the first range that starts after the page; the one before it covers the page. With
  // lower roman from page 0 and decimal from page 4, both starting at 1, index 3 gives "iv" and
  // index 5 gives "2".
  auto after = std::upper_bound(ranges.begin(), ranges.end(), index,
                                [](int64_t i, const PageLabelRange& r) { return i < r.firstPage; });
  if (after == ranges.begin()) return std::nullopt;
  const PageLabelRange& range = *(after - 1);
  int64_t offset = 0;
  int64_t number = 0;
  // First page and start come from the document and may be any 64-bit value, so both steps are
  // checked for overflow.
  if (__builtin_sub_overflow(index, range.firstPage, &offset) ||
      __builtin_add_overflow(range.start, offset, &number)) {
    return range.prefix;  // a start so large that the number has no value: the prefix alone
  }
  // The prefix was already cut, but the number can push the whole label past the limit again.
  return cutUtf8(range.prefix + formatLabelNumber(range.style, number), MAX_LABEL_BYTES);
}

}  // namespace pw
