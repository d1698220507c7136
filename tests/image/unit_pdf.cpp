// The PDF commands' logic against a fake PDF service.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "commands/dispatch.h"
#include "commands/pdf.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "temp_dir.h"

namespace pw {
namespace {

// --- A fake PDF service ---

struct FakePageData {
  // A page set to {} is an upright 612 x 792 page that loads and draws but has no text. Tests fill
  // pages by position as box, rotation, text and renderFails, so the order of these fields
  // matters.
  PdfBox box{612, 792};
  int rotation = 0;
  std::optional<std::string> text;
  bool renderFails = false;
};

// The fields are independent on purpose: pageCount is what the document claims, treePages what its
// tree holds and pages what can be loaded, so a test can make them contradict each other.
struct FakeDocData {
  int64_t pageCount = 0;
  std::optional<int64_t> treePages;       // what the page tree holds; the page count when not set
  std::map<int64_t, FakePageData> pages;  // an index without a data cannot be loaded
  std::map<std::string, PdfValue> objects;
  // Checked before objects, so a path listed here fails even when a value is stored for it.
  std::set<std::string> unreadable;  // lookups of these paths fail
  bool givesAnotherHandle = false;   // openAnother gives a second handle
};

// One log is shared by reference between the service, its documents and their pages, so it must
// outlive them. The load counters are atomic because a document may be read on two handles at
// once; the two vectors are plain and expect one thread at a time.
struct FakeLog {
  std::vector<std::string> opened;
  std::vector<std::pair<int, int>> renders;  // pixel sizes asked for
  std::atomic<int64_t> loads = 0;            // loadPage calls (from either handle's thread)
  std::atomic<int64_t> otherHandles = 0;     // handles openAnother gave
  std::atomic<int64_t> otherLoads = 0;       // loadPage calls on them
};

class FakePage : public PdfPage {
 public:
  // The page takes its own copy of the data, so it does not depend on the document's entry once
  // loaded, while the log stays shared.
  FakePage(FakePageData data, FakeLog& log) : data_(std::move(data)), log_(log) {}
  // Gives the box as stored, whatever the rotation; turning it is left to the commands under test.
  PdfBox mediaBox() override { return data_.box; }
  int rotation() override { return data_.rotation; }
  bool text(std::string* text, std::string* err) override {
    if (!data_.text) {
      *err = "no text layer";
      return false;
    }
    *text = *data_.text;
    return true;
  }
  // The size is logged before the failure check, so a test can tell a page that failed to draw
  // from one that was never sent to the renderer. Image takes the height first, the reverse of
  // this method's parameters.
  bool render(int width, int height, Image* image, std::string* err) override {
    log_.renders.emplace_back(width, height);
    if (data_.renderFails) {
      *err = "the page cannot be drawn";
      return false;
    }
    *image = Image(height, width, 3, 255);
    return true;
  }

 private:
  FakePageData data_;
  FakeLog& log_;
};

class FakeDocument : public PdfDocument {
 public:
  // The data is held by reference to the service's map entry, so the entry must stay in the map
  // while a handle is open. A true value for other marks a handle that came from openAnother.
  FakeDocument(const FakeDocData& data, FakeLog& log, bool other = false)
      : data_(data), log_(log), other_(other) {}
  // Both handles share the data and the log, so loads adds up the reads of the two, while
  // otherLoads counts those of the second alone. Returning null leaves the caller with one handle.
  std::unique_ptr<PdfDocument> openAnother() override {
    if (!data_.givesAnotherHandle) return nullptr;
    ++log_.otherHandles;
    return std::make_unique<FakeDocument>(data_, log_, true);
  }
  bool pageCount(int64_t* count, std::string*) override {
    *count = data_.pageCount;
    return true;
  }
  int64_t treePageCount() override { return data_.treePages.value_or(data_.pageCount); }
  // A path with no object succeeds and gives a default PdfValue; only a path in unreadable is an
  // error. Tests can thus tell a missing title or label tree from one that fails to load.
  bool lookup(const std::string& path, PdfValue* value, std::string* err) override {
    if (data_.unreadable.count(path) != 0) {
      *err = "the object cannot be read";
      return false;
    }
    auto it = data_.objects.find(path);
    *value = it == data_.objects.end() ? PdfValue{} : it->second;
    return true;
  }
  // Counts before checking, so failed loads are included; the walk tests rely on this to see how
  // far past the last page a command went. An index fails when it is outside the declared count or
  // is a hole in pages.
  bool loadPage(int64_t index, std::unique_ptr<PdfPage>* page, std::string* err) override {
    ++log_.loads;
    if (other_) ++log_.otherLoads;
    auto it = data_.pages.find(index);
    if (index < 0 || index >= data_.pageCount || it == data_.pages.end()) {
      *err = "no such page";
      return false;
    }
    *page = std::make_unique<FakePage>(it->second, log_);
    return true;
  }

 private:
  const FakeDocData& data_;
  FakeLog& log_;
  bool other_;
};

class FakePdfService : public PdfService {
 public:
  // Keyed by the exact path text given on the command line; no file of that name needs to exist.
  std::map<std::string, FakeDocData> documents;
  FakeLog log;
  bool openDocument(const std::string& path, std::unique_ptr<PdfDocument>* doc,
                    std::string* err) override {
    log.opened.push_back(path);
    auto it = documents.find(path);
    if (it == documents.end()) {
      *err = "no such document";
      return false;
    }
    *doc = std::make_unique<FakeDocument>(it->second, log);
    return true;
  }
};

// --- PDF values for label trees ---

PdfValue integer(int64_t n) {
  PdfValue v;
  v.kind = PdfValue::Kind::Integer;
  v.integer = n;
  return v;
}
PdfValue name(const std::string& s) {
  PdfValue v;
  v.kind = PdfValue::Kind::Name;
  v.bytes = s;
  return v;
}
PdfValue string(const std::string& s) {
  PdfValue v;
  v.kind = PdfValue::Kind::String;
  v.bytes = s;
  return v;
}
PdfValue array(std::vector<PdfValue> items) {
  PdfValue v;
  v.kind = PdfValue::Kind::Array;
  v.items = std::move(items);
  return v;
}
// Entries keep the order they are given in, and keys are written without the PDF's leading slash.
PdfValue dict(std::vector<std::pair<std::string, PdfValue>> entries) {
  PdfValue v;
  v.kind = PdfValue::Kind::Dictionary;
  for (auto& [key, value] : entries) v.entries.push_back({key, std::move(value)});
  return v;
}

// Page indices here count from 0, as the keys of a label tree do. A page before the first range
// yields nullopt, which is kept apart from a range whose label is the empty string.
std::vector<std::optional<std::string>> labelsOf(const PdfValue& tree, int64_t pages) {
  std::vector<PageLabelRange> ranges = readPageLabelRanges(tree);
  std::vector<std::optional<std::string>> labels;
  for (int64_t i = 0; i < pages; ++i) labels.push_back(pageLabelFor(ranges, i));
  return labels;
}

// --- Text ---

TEST(PdfText, DecodesTextStringsInEachEncoding) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  // Strings holding a zero byte are given with their length, since a plain literal would end at
  // that byte. The pair D83D DE00 combines as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. When D83D
  // is followed by 0041 instead, only the surrogate is replaced and the A survives.
  const Case cases[] = {
      {"Plain title", "Plain title"},
      // PDFDocEncoding: bullet, euro, e acute, and its own characters below 0x20.
      {"\x80 \xA0 caf\xE9 \x18", "\u2022 \u20AC caf\u00E9 \u02D8"},
      {"undefined \x9F", "undefined \uFFFD"},
      // UTF-16BE: CJK, a surrogate pair, a lone surrogate, an odd trailing byte.
      {std::string("\xFE\xFF\x7C\x21\x58\x31", 6), "\u7C21\u5831"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\uFFFDA"},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A\uFFFD"},
      {"\xEF\xBB\xBF\xE7\xB0\xA1 ok", "\u7C21 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodePdfTextString(c.bytes), c.utf8) << c.utf8;
}

TEST(PdfText, InvalidUtf8IsReplacedSoTheResultCanBePrinted) {
  EXPECT_EQ(makeValidUtf8("ok \xE7\xB0\xA1"), "ok \u7C21");
  // The literal is split because "\xFFb" would be read as one long hex escape.
  EXPECT_EQ(makeValidUtf8("a\xFF"
                          "b"),
            "a\uFFFD"
            "b");
  // Each bad byte gets a replacement character of its own, so two bytes give two and a cut
  // three-byte character gives one for each byte it still has.
  EXPECT_EQ(makeValidUtf8("\xC0\xAF"), "\uFFFD\uFFFD");            // overlong "/"
  EXPECT_EQ(makeValidUtf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(makeValidUtf8("cut \xE7\xB0"), "cut \uFFFD\uFFFD");
  // Dumping a Json string that is not valid UTF-8 throws, which would lose the whole result over
  // one bad byte in a page's text.
  Json j = makeValidUtf8("x\x80y");
  EXPECT_NO_THROW(j.dump());
}

TEST(PdfText, TrimsWhiteSpaceAndLineBreaksAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Unicode spaces and line separators go as well as ASCII ones, but runs inside the text are
  // kept. U+200B is not white space, so it stays even at the ends.
  const Case cases[] = {
      {"\n\n  Hello world  \n", "Hello world"},
      {"\t\r\n\v\fA  B\n\nC \u00A0\u3000\u2028\u2029\u0085\u2003", "A  B\n\nC"},
      {" \n \u3000 ", ""},
      {"", ""},
      {"\u200BZero width stays\u200B", "\u200BZero width stays\u200B"},
      {"\u7C21\u5831", "\u7C21\u5831"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimPageText(c.in), c.out) << c.in;
}

// --- Page labels ---

TEST(PdfLabels, FormatsEveryNumberStyle) {
  struct Case {
    char style;
    int64_t n;
    std::string text;
  };
  // Letters repeat rather than count in base 26: for 28, 27 % 26 = 1 picks B and 27 / 26 + 1 = 2
  // writes it twice; 53 gives three As. Style 0 prints no number, and roman or letter styles print
  // nothing below 1. Roman 100001 comes out in digits instead of a hundred Ms and an I.
  const Case cases[] = {
      {'D', 7, "7"},       {'D', 0, "0"}, {'r', 4, "iv"}, {'r', 9, "ix"},  {'R', 1994, "MCMXCIV"},
      {'R', 4000, "MMMM"}, {'a', 1, "a"}, {'a', 26, "z"}, {'a', 27, "aa"}, {'A', 28, "BB"},
      {'A', 53, "AAA"},    {'r', 0, ""},  {'A', -2, ""},  {0, 5, ""},      {'R', 100001, "100001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLabelNumber(c.style, c.n), c.text) << c.style << " " << c.n;
  }
}

TEST(PdfLabels, RangesGiveStylePrefixAndStartAndKeepEmptyLabelsApartFromNone) {
  // Nums alternates a 0-based first page and its range, which runs until the next key. Page 0
  // precedes the first key and has no label; pages 1 and 2 count i, ii; pages 3 and 4 count on
  // from A behind their prefix; pages 7 and 8 count from the St of 10.
  PdfValue tree = dict({{"Nums", array({
                                     integer(1),
                                     dict({{"S", name("r")}}),
                                     integer(3),
                                     dict({{"S", name("A")}, {"P", string("App-")}}),
                                     integer(5),
                                     dict({{"P", string("Cover")}}),
                                     integer(6),
                                     dict({{"P", string("")}}),
                                     integer(7),
                                     dict({{"S", name("D")}, {"St", integer(10)}}),
                                 })}});
  std::vector<std::optional<std::string>> expected = {std::nullopt, "i", "ii", "App-A", "App-B",
                                                      "Cover",      "",  "10", "11"};
  EXPECT_EQ(labelsOf(tree, 9), expected);
}

TEST(PdfLabels, KidsAreReadInKeyOrderAndMalformedEntriesAreSkipped) {
  // Kids given out of order, one Nums entry with a non-dictionary value and an odd trailing key.
  PdfValue later = dict({{"Limits", array({integer(2), integer(3)})},
                         {"Nums", array({integer(2), dict({{"S", name("R")}, {"St", integer(4)}}),
                                         integer(3), name("junk"), integer(9)})}});
  PdfValue first = dict({{"Nums", array({integer(0), dict({{"S", name("a")}})})}});
  // The range for page 2 sits one level deeper and comes before the one for page 0, so the ranges
  // must end up sorted by key. The junk value at key 3 starts no range, so page 3 continues from
  // IV to V and page 4 to VI. The last key, 9, has no value and is dropped.
  PdfValue tree = dict({{"Kids", array({dict({{"Kids", array({later})}}), first})}});
  std::vector<std::optional<std::string>> expected = {"a", "b", "IV", "V", "VI"};
  EXPECT_EQ(labelsOf(tree, 5), expected);
}

TEST(PdfLabels, NoTreeOrAHugeStartStillGivesAnAnswer) {
  EXPECT_EQ(labelsOf(PdfValue{}, 2),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  // Page 0 can show INT64_MAX, but page 1 would need one more, which a signed 64-bit number cannot
  // hold. Its number is left out and the prefix alone remains.
  PdfValue huge =
      dict({{"Nums",
             array({integer(0),
                    dict({{"S", name("D")}, {"P", string("p")}, {"St", integer(INT64_MAX)}})})}});
  EXPECT_EQ(labelsOf(huge, 2),
            (std::vector<std::optional<std::string>>{"p" + std::to_string(INT64_MAX), "p"}));
}

TEST(PdfLabels, StartsBelowOneCountAsOne) {
  // The engine's reader keeps only the low 32 bits of a larger number, so a start of 2^62 arrives
  // as 0 and one of 2^63 - 1 as -1; neither is a start the format allows.
  for (int64_t st : {int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}}) {
    PdfValue tree =
        dict({{"Nums", array({integer(0), dict({{"S", name("D")}, {"St", integer(st)}})})}});
    EXPECT_EQ(labelsOf(tree, 2), (std::vector<std::optional<std::string>>{"1", "2"})) << st;
  }
  // The largest 32-bit start is still valid, and counting on from it must be done in 64 bits: page
  // 1 becomes 2147483648 instead of wrapping round.
  PdfValue big =
      dict({{"Nums", array({integer(0), dict({{"S", name("D")}, {"St", integer(INT32_MAX)}})})}});
  EXPECT_EQ(labelsOf(big, 2),
            (std::vector<std::optional<std::string>>{"2147483647", "2147483648"}));
}

TEST(PdfLabels, LongLabelsAreCutAtACharacterBoundary) {
  // Prefixes are UTF-8 text strings. "\u7C21" is three bytes: 85 of them and a letter make 256
  // bytes; one more letter in front pushes the last character across the limit.
  std::string cjk;
  // Ninety characters are 270 bytes, more than a label may hold, so both CJK cases are cut. With
  // "x" in front, 1 + 85 * 3 = 256 fits exactly; with "xy" the 85th character would end at 257, so
  // 84 are kept and the label is 254 bytes.
  for (int i = 0; i < 90; ++i) cjk += "\u7C21";
  struct Case {
    std::string prefix;
    char style;
    int64_t start;
    size_t bytes;  // the label's length
  };
  const Case cases[] = {
      {std::string(1 << 20, 'p'), 'D', 1, MAX_LABEL_BYTES},
      {"x" + cjk, 0, 1, 1 + 3 * 85},
      {"xy" + cjk, 0, 1, 2 + 3 * 84},
      {"", 'A', 100000, MAX_LABEL_BYTES},  // 3847 letters
      {"short-", 'D', 7, 7},
  };
  for (const Case& c : cases) {
    // Style 0 is written as the name X, which is no PDF numbering style. The three bytes before
    // the prefix mark it as UTF-8 and do not count towards the label, as "short-7" with its 7
    // bytes shows.
    PdfValue tree = dict(
        {{"Nums", array({integer(0), dict({{"S", name(std::string(1, c.style ? c.style : 'X'))},
                                           {"P", string("\xEF\xBB\xBF" + c.prefix)},
                                           {"St", integer(c.start)}})})}});
    std::optional<std::string> label = pageLabelFor(readPageLabelRanges(tree), 0);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->size(), c.bytes) << c.prefix.substr(0, 8);
    // Unchanged by the repair means that the cut left no partial character behind.
    EXPECT_EQ(makeValidUtf8(*label), *label);
  }
}

TEST(PdfText, CutsAndBudgetsKeepWholeCharacters) {
  EXPECT_EQ(cutUtf8("abc", 5), "abc");
  EXPECT_EQ(cutUtf8("ab\u7C21", 4), "ab");
  EXPECT_EQ(cutUtf8("ab\u7C21", 5), "ab\u7C21");
  // The emoji takes four bytes, so a limit of three leaves nothing rather than a broken piece.
  EXPECT_EQ(cutUtf8("\U0001F600", 3), "");

  struct Case {
    std::string text;
    size_t budget;
    std::string taken;
    size_t left;
  };
  // The budget is counted in printed JSON bytes, not in the bytes of the text, and what is not
  // spent stays for the next text. For "\"q\"" and 4, the first quote costs 2 and the q 1; the
  // second quote needs 2 but 1 is left. Taking stops at the first character that does not fit:
  // with 5 left, \x01 is refused and the z after it is not tried.
  const Case cases[] = {
      {"plain", 10, "plain", 5},
      {"plain", 3, "pla", 0},
      {"a/b", 3, "a/", 0},                      // a slash prints as two bytes
      {"\"q\"", 4, "\"q", 1},                   // so does a quote
      {std::string("\x01z", 2), 6, "\x01", 0},  // a control byte prints as \u0001
      {std::string("\x01z", 2), 5, "", 5},      // and is not split
      {"\n\t", 4, "\n\t", 0},
      {"\u7C21\u5831", 5, "\u7C21", 2},  // a character is taken whole or not at all
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    size_t budget = c.budget;
    EXPECT_EQ(takeWithinBudget(c.text, &budget), c.taken) << c.text;
    EXPECT_EQ(budget, c.left) << c.text;
  }
  EXPECT_EQ(printedJsonSize(std::string("a\x1f\\/\r", 5)), 1u + 6 + 2 + 2 + 2);
}

// --- Sizes ---

TEST(PdfSizes, PointsRoundHalfAwayFromZero) {
  EXPECT_EQ(roundPoints(595.5), 596);
  EXPECT_EQ(roundPoints(841.89), 842);
  EXPECT_EQ(roundPoints(612.4), 612);
  EXPECT_EQ(roundPoints(-0.5), -1);
  // Converting a double that is NaN or out of range to an integer is undefined in C++, so these
  // inputs need answers of their own: 0 for NaN and the nearest limit for the others.
  EXPECT_EQ(roundPoints(std::nan("")), 0);
  EXPECT_EQ(roundPoints(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(roundPoints(-HUGE_VAL), std::numeric_limits<int64_t>::min());
}

TEST(PdfSizes, PageNumberFallsBackToOne) {
  // Anything but a whole positive number gives page 1: surrounding text, a leading space, a
  // fraction or a value too large for the integer. "+1" would give 1 either way; the "+2" below
  // shows that a plus sign is really accepted.
  for (const char* text : {"0", "-3", "+1", "abc", "2.0", "", " 2", "99999999999999999999"}) {
    EXPECT_EQ(pageNumberFrom(text), 1) << text;
  }
  EXPECT_EQ(pageNumberFrom("+2"), 2);
  EXPECT_EQ(pageNumberFrom("12"), 12);
}

TEST(PdfSizes, RenderSizeFloorsEachAxisAlone) {
  struct Case {
    double scale;
    double w;
    double h;
  };
  const double inf = HUGE_VAL;
  // The floors are 600 wide and 800 high. At scale 1 the width of 612 is above its floor and
  // stays, while 792 is raised to 800, so the box may lose the page's aspect; fitting the page
  // into it restores that. NaN falls to the floors, but infinity passes through and has to be
  // refused by the fitting step.
  const Case cases[] = {{2.0, 1224, 1584}, {0.5, 600, 800},          {1.0, 612, 800},
                        {-1.0, 600, 800},  {std::nan(""), 600, 800}, {inf, inf, inf}};
  for (const Case& c : cases) {
    RenderSize s = pageRenderSize({612, 792}, c.scale);
    EXPECT_EQ(s.width, c.w) << c.scale;
    EXPECT_EQ(s.height, c.h) << c.scale;
  }
}

TEST(PdfSizes, FittingKeepsTheAspectAtOnePixelPerPoint) {
  struct Case {
    double w, h, boxW, boxH;
    int pixelsW, pixelsH;
  };
  // The smaller of the two axis factors is used and each side rounded to the nearest pixel. For
  // 612 x 792 in 600 x 800 they are 0.980 and 1.010, so the height is 792 * 0.980 = 776.5, just
  // under the half, and becomes 776. A side that would round to 0 is raised to 1.
  const Case cases[] = {
      {612, 792, 1224, 1584, 1224, 1584},  // scale 2 of a letter page
      {612, 792, 600, 800, 600, 776},      // both floors: the width binds
      {612, 792, 612, 800, 612, 792},      // scale 1: the height floor leaves room
      {595.28, 841.89, 1920, 1080, 764, 1080},
      {792, 612, 1920, 1080, 1398, 1080},
      {1, 10000, 600, 800, 1, 800},  // a sliver still gets one pixel
      {100, 100, 16384, 16384, 16384, 16384},
  };
  for (const Case& c : cases) {
    std::optional<PixelSize> s = fitPageIntoBox(c.w, c.h, c.boxW, c.boxH);
    ASSERT_TRUE(s) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    EXPECT_EQ(s->width, c.pixelsW);
    EXPECT_EQ(s->height, c.pixelsH);
  }
}

TEST(PdfSizes, SizesThatCannotBeRenderedGiveNothing) {
  const double inf = HUGE_VAL, nan = std::nan("");
  // A side of 16384 pixels is accepted above and 16385 is refused here. In the last row 600 /
  // 1e-310 exceeds the largest double and becomes infinite although each input is a positive
  // finite number.
  const double bad[][4] = {
      {612, 792, 0, 800},         {612, 792, -600, 800}, {612, 792, nan, 800},
      {612, 792, inf, inf},       {0, 792, 600, 800},    {612, nan, 600, 800},
      {100, 100, 16385, 20000},    // one side over the limit
      {1e-310, 1e-310, 600, 800},  // a factor that overflows
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(fitPageIntoBox(b[0], b[1], b[2], b[3])) << b[0] << " " << b[1] << " " << b[2];
  }
}

TEST(PdfSizes, SlidePathsAreJoinedAsText) {
  EXPECT_EQ(slidePath("/tmp/deck", 1), "/tmp/deck/slide_1.png");
  // The slash is added without looking at how the folder ends, so a trailing one shows up doubled.
  // The result must match the path a caller would build by joining the same text.
  EXPECT_EQ(slidePath("/tmp/deck/", 10), "/tmp/deck//slide_10.png");
  EXPECT_EQ(slidePath("rel", 300), "rel/slide_300.png");
}

TEST(PdfPng, EncodesTheBitmapItWasGivenOrNothing) {
  EXPECT_FALSE(encodePageImagePNG(std::nullopt));
  EXPECT_FALSE(encodePageImagePNG(Image()));
  // cv::Mat takes rows before columns, so 7 by 5 is an image 5 wide and 7 high; unequal sides
  // reveal a swap.
  std::optional<EncodedPage> page =
      encodePageImagePNG(pwtest::img(cv::Mat(7, 5, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 5);
  EXPECT_EQ(page->height, 7);
  EXPECT_EQ(page->png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// --- Commands ---

class PdfCommands : public ::testing::Test {
 protected:
  // Puts the program name first, as on a real command line. The services are rebuilt on each call
  // but point at the fixture's fake, so documents and log carry over from one run to the next
  // within a test, and counters must be reset between runs.
  Json run(Args args) {
    args.insert(args.begin(), "pixelwright");
    FakeServices fakes({.pasteboard = &pasteboard, .pdf = &fake});
    Services& services = fakes.services;
    return dispatchCommand(args, services);
  }

  FakePasteboard pasteboard;
  FakePdfService fake;
  testsupport::TempDir dir;
};

TEST_F(PdfCommands, InfoListsPagesWithLabelsSizesAndTrimmedText) {
  // The reference stays valid when other documents are added, since std::map does not move its
  // elements, so a test can keep editing the entry between runs.
  FakeDocData& doc = fake.documents["a.pdf"];
  doc.pageCount = 4;
  doc.pages[0] = {{595.5, 841.89}, 0, "\n\n  First page  \n", false};
  doc.pages[2] = {{612.4, 792}, 90, std::nullopt, false};  // index 1 cannot be loaded
  doc.pages[3] = {{612, 792}, 0, "bad \xFF byte", false};
  doc.objects["Info/Title"] = string("\xFE\xFF\x7C\x21\x58\x31");
  doc.objects["Info/Author"] = name("NotText");
  // The range starts at the third page with an empty prefix and no style. The first page has no
  // range and falls back to its number, while the third and fourth have a label that is really
  // empty and must not be given a number.
  doc.objects["Root/PageLabels"] = dict({{"Nums", array({integer(2), dict({{"P", string("")}})})}});

  // The listed size is the rounded box before rotation: the page turned by 90 is still 612 wide.
  // An author stored as a name rather than a string counts as no text.
  Json r = run({"pdf-info", "a.pdf"});
  Json expected = {
      {"ok", true},
      {"page_count", 4},
      {"title", "\u7C21\u5831"},
      {"author", ""},
      {"pages",
       {{{"index", 1}, {"label", "1"}, {"width", 596}, {"height", 842}, {"text", "First page"}},
        {{"index", 3}, {"label", ""}, {"width", 612}, {"height", 792}, {"text", ""}},
        {{"index", 4},
         {"label", ""},
         {"width", 612},
         {"height", 792},
         {"text", "bad \uFFFD byte"}}}}};
  EXPECT_EQ(r, expected);
  EXPECT_TRUE(fake.log.renders.empty());
}

TEST_F(PdfCommands, InfoListsAtMost300PagesButCountsThemAll) {
  FakeDocData& doc = fake.documents["big.pdf"];
  doc.pageCount = 301;
  for (int64_t i = 0; i < 301; ++i) doc.pages[i] = {};
  Json r = run({"pdf-info", "big.pdf"});
  EXPECT_EQ(r["page_count"], 301);
  ASSERT_EQ(r["pages"].size(), 300u);
  EXPECT_EQ(r["pages"][299]["index"], 300);
  EXPECT_EQ(r["pages"][299]["label"], "300");
}

TEST_F(PdfCommands, PagesPastThePageTreeEndTheWalk) {
  // Declared page counts against what the page tree holds; the walk must stop one load past the
  // last page, however many pages the document claims.
  struct Case {
    int64_t declared;
    int64_t treePages;
    std::set<int64_t> loadable;
    std::vector<int64_t> listed;  // 0-based
    int64_t loads;
  };
  // The walk ends at the first failed load whose index is not below the tree's count. With 3 tree
  // pages, indices 0 to 2 load and 3 fails: 4 loads. In the fifth row the hole at 1 is inside the
  // tree, 3 still loads and 4 ends it: 5 loads. In the last row the declared count ends the walk
  // after 3.
  const Case cases[] = {
      {2147483647, 3, {0, 1, 2}, {0, 1, 2}, 4},
      {1000000, 3, {0, 1, 2}, {0, 1, 2}, 4},
      {1000000, 0, {}, {}, 1},
      // A hole inside the tree is passed over; a page past the count of tree pages that still
      // loads keeps the walk going.
      {5, 3, {0, 2, 3}, {0, 2, 3}, 5},
      {3, 3, {0, 2}, {0, 2}, 3},
  };
  for (const Case& c : cases) {
    FakeDocData& doc = fake.documents["lying.pdf"];
    // The cases reuse one entry, so the pages of the case before must be cleared first.
    doc = {};
    doc.pageCount = c.declared;
    doc.treePages = c.treePages;
    for (int64_t i : c.loadable) doc.pages[i] = {{100, 100}, 0, "", false};

    std::vector<int64_t> listed;
    fake.log.loads = 0;
    Json info = run({"pdf-info", "lying.pdf"});
    EXPECT_EQ(info["page_count"], c.declared);
    for (const Json& page : info["pages"]) listed.push_back(page["index"].get<int64_t>() - 1);
    EXPECT_EQ(listed, c.listed) << c.declared;
    EXPECT_EQ(fake.log.loads, c.loads) << c.declared;

    listed.clear();
    fake.log.loads = 0;
    // The export has to follow the same walk as the listing, with the same pages and the same
    // number of loads. The 10 x 10 box keeps the images tiny.
    Json slides = run({"export-pdf-slides", "lying.pdf", dir.file("deck"), "10", "10"});
    for (const Json& slide : slides["slides"]) listed.push_back(slide["index"].get<int64_t>() - 1);
    EXPECT_EQ(listed, c.listed) << c.declared;
    EXPECT_EQ(fake.log.loads, c.loads) << c.declared;
  }
}

TEST_F(PdfCommands, AnUnreadableLabelTreeCostsOnlyTheLabels) {
  FakeDocData& doc = fake.documents["a.pdf"];
  doc.pageCount = 2;
  doc.pages[0] = {};
  doc.pages[1] = {};
  // Read properly, this tree would label both pages "x", so the plain numbers expected below prove
  // that the failed lookup was survived and not bypassed.
  doc.objects["Root/PageLabels"] =
      dict({{"Nums", array({integer(0), dict({{"P", string("x")}})})}});
  doc.objects["Info/Title"] = string("Kept");
  doc.unreadable = {"Root/PageLabels"};
  Json r = run({"pdf-info", "a.pdf"});
  EXPECT_EQ(r["page_count"], 2);
  EXPECT_EQ(r["title"], "Kept");
  ASSERT_EQ(r["pages"].size(), 2u);
  EXPECT_EQ(r["pages"][0]["label"], "1");
  EXPECT_EQ(r["pages"][1]["label"], "2");
}

TEST_F(PdfCommands, InfoKeepsItsPrintedTextsWithinTheBudget) {
  // A title of control bytes alone would print as six times its size; the texts after it get
  // what is left. Labels are bounded on their own and always present.
  FakeDocData& doc = fake.documents["big.pdf"];
  doc.pageCount = 3;
  // Each control byte prints as six, so a quarter of the budget would print as one and a half
  // times all of it. The title is cut to a sixth of the budget in bytes.
  doc.objects["Info/Title"] = string(std::string(MAX_RESULT_TEXT_BYTES / 4, '\x01'));
  doc.objects["Info/Author"] = string("Author");
  doc.objects["Root/PageLabels"] =
      dict({{"Nums", array({integer(0), dict({{"P", string(std::string(1 << 20, 'L'))}})})}});
  for (int64_t i = 0; i < 3; ++i) doc.pages[i] = {{612, 792}, 0, "page text", false};

  Json r = run({"pdf-info", "big.pdf"});
  std::string printed = r.dump();
  EXPECT_LE(printed.size(), MAX_RESULT_TEXT_BYTES + 3 * MAX_LABEL_BYTES + 4096);
  EXPECT_EQ(r["title"].get<std::string>().size(), MAX_RESULT_TEXT_BYTES / 6);
  // What is left is the remainder of the budget divided by six, so this expectation depends on
  // MAX_RESULT_TEXT_BYTES and has to be worked out again if that constant changes.
  EXPECT_EQ(r["author"], "Auth");  // the 4 bytes the title left
  ASSERT_EQ(r["pages"].size(), 3u);
  for (const Json& page : r["pages"]) {
    EXPECT_EQ(page["label"].get<std::string>(), std::string(MAX_LABEL_BYTES, 'L'));
    EXPECT_EQ(page["text"], "");
  }
  EXPECT_EQ(Json::parse(printed), r);
}

TEST_F(PdfCommands, InfoReadOnTwoHandlesListsWhatOneHandleLists) {
  // Long documents are read half on a second handle: holes in the page tree, pages past it, and a
  // text budget that runs out in either half must come out as they do on one handle.
  struct Case {
    const char* name;
    int64_t declared;
    int64_t treePages;
    std::set<int64_t> holes;
    size_t textBytes;   // each page's text
    size_t titleBytes;  // the title's, which the budget pays first
  };
  const int64_t many = SHARED_READING_FROM_PAGES + 13;
  // In the second row, page many + 2 is missing and past the tree, so the walk ends there and many
  // + 3 is not listed. In the last row the title leaves 250 bytes; the first two texts take 1 +
  // 100 + 2 = 103 each, and the third is cut to the remaining 44.
  const Case cases[] = {
      {"plain", many, many, {}, 5, 0},
      {"holes and pages past the tree", many + 4, many, {0, 7, many / 2, many - 1, many + 2}, 9, 0},
      {"budget spent in the second half", many, many, {3}, MAX_RESULT_TEXT_BYTES / (many - 10), 0},
      {"budget spent in the first half", many, many, {}, MAX_RESULT_TEXT_BYTES / 8, 0},
      {"budget spent by the title", many, many, {}, 100, MAX_RESULT_TEXT_BYTES - 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDocData& doc = fake.documents["long.pdf"];
    doc = {};
    doc.pageCount = c.declared;
    doc.treePages = c.treePages;
    for (int64_t i = 0; i < c.declared; ++i) {
      if (c.holes.count(i) != 0) continue;
      // Each text differs, and ends in a character of two bytes that a cut may not split.
      std::string text = std::to_string(i) + std::string(c.textBytes, 'a' + i % 26) + "\u00e9";
      // The width grows with the index, so a page put in the wrong place by joining the two halves
      // would show in the comparison.
      doc.pages[i] = {{100.0 + static_cast<double>(i), 200}, 0, text, false};
    }
    doc.objects["Info/Title"] = string(std::string(c.titleBytes, 'T'));

    fake.log.loads = 0;
    Json one = run({"pdf-info", "long.pdf"});
    const int64_t loadsOnOne = fake.log.loads;
    // Clearing the entry also turned the second handle off, so this first run is the one-handle
    // reference for the next.
    ASSERT_EQ(fake.log.otherHandles, 0);

    doc.givesAnotherHandle = true;
    fake.log.loads = 0;
    Json two = run({"pdf-info", "long.pdf"});
    EXPECT_EQ(fake.log.otherHandles, 1);
    // The second handle must do a real share of the work; otherwise equal results would prove
    // nothing about joining the halves.
    EXPECT_GE(fake.log.otherLoads, c.treePages / 2);
    EXPECT_EQ(fake.log.loads, loadsOnOne);  // no page read twice
    EXPECT_EQ(two, one);
    // Keeps the comparison from passing on two lists that are equally short.
    EXPECT_GE(one["pages"].size(), static_cast<size_t>(c.treePages) - c.holes.size());
    fake.log.otherHandles = 0;
    fake.log.otherLoads = 0;
  }
}

TEST_F(PdfCommands, ShortDocumentsAreReadOnOneHandle) {
  FakeDocData& doc = fake.documents["short.pdf"];
  doc.pageCount = SHARED_READING_FROM_PAGES - 1;
  doc.givesAnotherHandle = true;
  for (int64_t i = 0; i < doc.pageCount; ++i) doc.pages[i] = {{612, 792}, 0, "text", false};
  EXPECT_EQ(run({"pdf-info", "short.pdf"})["pages"].size(), doc.pageCount + 0u);
  EXPECT_EQ(fake.log.otherHandles, 0);
}

TEST_F(PdfCommands, InfoOnADocumentThatCannotBeOpened) {
  // The answer is the command's own message; the reason given by the service is not passed on.
  EXPECT_EQ(run({"pdf-info", "missing.pdf"}), makeError("無法解析 PDF 檔案"));
}

TEST_F(PdfCommands, PageRendersTheChosenPageAtTheFittedSize) {
  FakeDocData& doc = fake.documents["a.pdf"];
  doc.pageCount = 2;
  doc.pages[0] = {};
  doc.pages[1] = {{612, 792}, 90, std::nullopt, false};
  std::string out = dir.file("p.png");

  // With no scale given, 2 is used. The factors for the turned page are 1224 / 792 = 1.545 and
  // 1584 / 612 = 2.588; the smaller gives a height of 612 * 1.545 = 945.8, so 946.
  Json r = run({"pdf-page", "a.pdf", "+2", out});
  // The floors act on the unturned box (1224 x 1584); the turned page (792 x 612) fits into it.
  Json expected = {{"ok", true}, {"path", out}, {"width", 1224}, {"height", 946}};
  EXPECT_EQ(r, expected);
  EXPECT_EQ(testsupport::readFile(out).substr(1, 3), "PNG");

  fake.log.renders.clear();
  // Each of these falls back to page 1. At scale 1 the box is 612 x 800, into which the page fits
  // unscaled.
  for (const char* pageNum : {"0", "-3", "abc", ""}) {
    EXPECT_EQ(run({"pdf-page", "a.pdf", pageNum, out, "1"})["width"], 612) << pageNum;
  }
  EXPECT_EQ(fake.log.renders, (std::vector<std::pair<int, int>>(4, std::pair<int, int>{612, 792})));
}

TEST_F(PdfCommands, PageErrorsWriteNothing) {
  FakeDocData& doc = fake.documents["a.pdf"];
  doc.pageCount = 3;
  doc.pages[0] = {};
  doc.pages[1] = {{612, 792}, 0, std::nullopt, true};  // the renderer gives nothing
  std::string out = dir.file("p.png");
  const std::string noPage = "無法讀取指定 PDF 頁碼", noRender = "無法渲染 PDF 頁面";
  struct Case {
    Args args;
    std::string error;
  };
  // Opening, page lookup and loading share one message, while failures from sizing the page
  // onwards have the other.
  const Case cases[] = {
      {{"pdf-page", "missing.pdf", "1", out}, noPage},
      {{"pdf-page", "a.pdf", "4", out}, noPage},  // one above the page count
      {{"pdf-page", "a.pdf", "3", out}, noPage},  // within the count, cannot be loaded
      {{"pdf-page", "a.pdf", "2", out}, noRender},
      {{"pdf-page", "a.pdf", "1", out, "1e6"}, noRender},  // beyond the bitmap limit
      {{"pdf-page", "a.pdf", "1", out, "inf"}, noRender},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args), makeError(c.error)) << c.args[3];
  EXPECT_FALSE(std::filesystem::exists(out));
  // Oversized requests never reach the renderer.
  EXPECT_EQ(fake.log.renders, (std::vector<std::pair<int, int>>{{1224, 1584}}));
}

TEST_F(PdfCommands, PageReportsTheWriteError) {
  FakeDocData& doc = fake.documents["a.pdf"];
  doc.pageCount = 1;
  doc.pages[0] = {};
  // The missing folders are not created here, unlike in the slide export, and the system's reason
  // is passed on to the user.
  Json r = run({"pdf-page", "a.pdf", "1", dir.file("no/such/folder/p.png")});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("No such file or directory"), std::string::npos)
      << r.dump();
  EXPECT_EQ(r.size(), 2u);
}

TEST_F(PdfCommands, SlidesSkipWhatFailsAndKeepPageNumbers) {
  FakeDocData& doc = fake.documents["deck.pdf"];
  doc.pageCount = 4;
  doc.pages[0] = {};
  doc.pages[1] = {{612, 792}, 0, std::nullopt, true};
  doc.pages[3] = {{792, 612}, 0, std::nullopt, false};  // index 2 cannot be loaded
  std::string out = (dir.path() / "a" / "b").string();

  // Neither folder level exists yet, so the export has to create both. The default box is 1920 x
  // 1080: the upright page is bound by its height, and 612 * 1080 / 792 = 834.5 rounds up to 835.
  // Files are named after the page, not its place in the list.
  Json r = run({"export-pdf-slides", "deck.pdf", out});
  Json expected = {
      {"ok", true},
      {"count", 2},
      {"slides",
       {{{"index", 1}, {"path", out + "/slide_1.png"}, {"width", 835}, {"height", 1080}},
        {{"index", 4}, {"path", out + "/slide_4.png"}, {"width", 1398}, {"height", 1080}}}}};
  EXPECT_EQ(r, expected);
  EXPECT_TRUE(std::filesystem::exists(out + "/slide_1.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/slide_2.png"));
  EXPECT_TRUE(std::filesystem::exists(out + "/slide_4.png"));
}

TEST_F(PdfCommands, SlideSizesAreReadPerAxis) {
  FakeDocData& doc = fake.documents["deck.pdf"];
  doc.pageCount = 1;
  doc.pages[0] = {};
  struct Case {
    Args extra;
    std::pair<int, int> pixels;
  };
  // An axis that is absent or not a number keeps its own default without affecting the other. For
  // "800" the width binds: 792 * 800 / 612 = 1035.3. For "abc" and "600" the box is 1920 x 600 and
  // 612 * 600 / 792 = 463.6 becomes 464. The leading space makes " 600" unreadable, so the height
  // stays 1080.
  const Case cases[] = {
      {{}, {835, 1080}},
      {{"800"}, {800, 1035}},
      {{"abc", "600"}, {464, 600}},
      {{"1920", " 600"}, {835, 1080}},
  };
  for (const Case& c : cases) {
    Args args = {"export-pdf-slides", "deck.pdf", dir.file("d")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Json r = run(args);
    ASSERT_EQ(r["count"], 1) << r.dump();
    EXPECT_EQ(r["slides"][0]["width"], c.pixels.first);
    EXPECT_EQ(r["slides"][0]["height"], c.pixels.second);
  }
  // Sizes that cannot be rendered leave every page out.
  for (const char* w : {"0", "-5", "nan", "inf"}) {
    Json r = run({"export-pdf-slides", "deck.pdf", dir.file("d"), w});
    EXPECT_EQ(r, (Json{{"ok", true}, {"count", 0}, {"slides", Json::array()}})) << w;
  }
}

TEST_F(PdfCommands, SlidesThatCannotBeWrittenAreNotListed) {
  FakeDocData& doc = fake.documents["deck.pdf"];
  doc.pageCount = 2;
  doc.pages[0] = {};
  doc.pages[1] = {};
  // A plain file stands where a folder is needed, so no slide can be written below it. The command
  // still reports ok, with a count of 0.
  testsupport::writeFile(dir.file("file"), "x");
  Json r = run({"export-pdf-slides", "deck.pdf", dir.file("file") + "/sub"});
  EXPECT_EQ(r, (Json{{"ok", true}, {"count", 0}, {"slides", Json::array()}}));
}

TEST_F(PdfCommands, SlidesOfADocumentThatCannotBeOpenedCreateNothing) {
  std::string out = dir.file("never");
  // The document is opened before the output folder is made, so a failed export leaves no empty
  // folder. This message names the path, unlike the one from pdf-info.
  EXPECT_EQ(run({"export-pdf-slides", "/tmp/missing.pdf", out}),
            makeError("無法開啟 PDF 文件: /tmp/missing.pdf"));
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace pw
