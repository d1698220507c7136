// pdf-info, pdf-page and export-pdf-slides run as the built binary on small PDFs written by the
// tests, and on real documents from Debian's documentation as a smoke test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "e2e_helpers.h"
#include "image_bridge.h"
#include "pdf_builder.h"

namespace {

using nlohmann::json;
using pdftest::buildDocument;
using pdftest::PageSpec;
using testsupport::TempDir;

// What one run leaves behind. The result holds the parsed output line and stays JSON null when a
// timed run hits its limit.
struct ToolRun {
  int status;
  json result;
};

// Runs the tool with no time limit. Besides returning the result, every call checks that standard
// error is empty. The check is an EXPECT, so a stray message fails the test but the caller still
// gets its result to compare.
ToolRun pixelwright(const std::vector<std::string>& operands, const std::string& cwd = "") {
  testsupport::ProcessResult r = pwtest::runPixelwright(operands, cwd);
  EXPECT_TRUE(r.err.empty()) << r.err;
  return {r.exitStatus, testsupport::parseSingleLineJson(r.out)};
}

// The complete failure object. Tests compare it with the whole result, so an extra or missing key
// fails as well as a wrong text.
json errorObject(const std::string& text) {
  return json{{"ok", false}, {"error", text}};
}

// The pixel size in a PNG file's header.
std::pair<int, int> pngSize(const std::string& path) {
  // A PNG opens with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
  // so the width sits at byte 16 and the height at byte 20. Together they end at byte 24, the
  // least this needs.
  std::string bytes = testsupport::readFile(path);
  EXPECT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Joins four bytes, most significant first. The casts matter where char is signed: a byte such
  // as 0xC8 would otherwise turn negative and its sign bits would flood the upper bytes. Bytes 00
  // 00 04 C8 give 4 * 256 + 200 = 1224.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  return {be32(16), be32(20)};
}

// Strips ASCII white space at both ends, so that output of other programs can be compared with
// values the tool has already trimmed.
std::string trimAscii(const std::string& text) {
  const char* space = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(space);
  // Text made of white space alone stops here. Past this point at least one other character
  // exists, so the search from the end must succeed too.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(space) + 1 - begin);
}

bool toolExists(const std::string& path) {
  return std::filesystem::exists(path);
}

// Runs the tool under a generous time limit, so that a hang fails the test instead of stalling
// it. Nothing may reach standard error.
ToolRun pixelwrightWithin(int seconds, const std::vector<std::string>& operands) {
  // timeout kills the tool when the limit passes and then exits with 124 itself, which is how a
  // hang is told from an ordinary failure.
  std::vector<std::string> argv = {"/usr/bin/timeout", std::to_string(seconds), PIXELWRIGHT_BIN};
  argv.insert(argv.end(), operands.begin(), operands.end());
  testsupport::ProcessResult r = testsupport::runProcess(argv);
  EXPECT_NE(r.exitStatus, 124) << operands[0] << " still ran after " << seconds << " s";
  EXPECT_TRUE(r.err.empty()) << r.err;
  // A killed run may have printed nothing or half a line, so its output is not parsed. The null
  // result then fails the caller's comparisons as well.
  if (r.exitStatus == 124) return {r.exitStatus, json()};
  return {r.exitStatus, testsupport::parseSingleLineJson(r.out)};
}

// A page whose content draws a form that draws the next form ten times, nine levels deep: 10^8
// rectangles, far more than any render budget allows.
std::string slowPageObjects(int firstObject, std::vector<std::string>* objects) {
  // Appends the nine forms to objects and returns the resource entry for the page that starts the
  // chain; that page's content must be "/X Do". Objects are numbered from 1 in list order, so
  // firstObject has to be objects->size() + 1 at the call, or the references point at the wrong
  // objects.
  const int levels = 9;
  for (int i = 0; i < levels; ++i) {
    // With firstObject 6 the forms are objects 6 to 14: 6 draws 7, and so on, and 14 holds the
    // rectangle. Eight of the nine forms multiply by ten, which gives the 10^8.
    int next = firstObject + i + 1;
    std::string body, resources;
    if (i + 1 == levels) {
      body = "0 0 1 1 re f";
    } else {
      // All forms can use the same name /Y because each one looks it up in its own resources,
      // where it means the next form.
      for (int k = 0; k < 10; ++k) body += "/Y Do ";
      resources = "/Resources << /XObject << /Y " + std::to_string(next) + " 0 R >> >>";
    }
    objects->push_back(pdftest::streamObject(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources, body));
  }
  return "/Resources << /XObject << /X " + std::to_string(firstObject) + " 0 R >> >>";
}

// A three-page letter document, the second page landscape, used by most tests.
std::string threePages() {
  return buildDocument(
      {{"0 0 612 792", "Page one"}, {"0 0 792 612", "Page two"}, {"0 0 612 792", "Page three"}});
}

// Googletest builds a new fixture object for each test, so every test writes into a folder of its
// own and file names can repeat between tests.
class PdfE2E : public ::testing::Test {
 protected:
  // Returns the full path, ready to be passed on as an operand.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    testsupport::writeFile(path, bytes);
    return path;
  }
  TempDir dir;
};

// --- pdf-info ---

TEST_F(PdfE2E, InfoReportsPagesSizesTextAndDecimalLabels) {
  // The boxes pin the rounding to whole points: 595.5 becomes 596, 841.89 becomes 842 and 612.4
  // becomes 612. The third box does not start at the origin, so its size must be a difference: 622
  // - 10 = 612 and 802 - 10 = 792.
  std::string pdf = write("a.pdf", buildDocument({{"0 0 595.5 841.89", "   Hello world   "},
                                                  {"0 0 612.4 792", ""},
                                                  {"10 10 622 802", "Third"}}));
  ToolRun r = pixelwright({"pdf-info", pdf});
  EXPECT_EQ(r.status, 0);
  json expected = {
      {"ok", true},
      {"page_count", 3},
      {"title", ""},
      {"author", ""},
      {"pages",
       {{{"index", 1}, {"label", "1"}, {"width", 596}, {"height", 842}, {"text", "Hello world"}},
        {{"index", 2}, {"label", "2"}, {"width", 612}, {"height", 792}, {"text", ""}},
        {{"index", 3}, {"label", "3"}, {"width", 612}, {"height", 792}, {"text", "Third"}}}}};
  // The whole object is compared, so this also fixes the set of keys: a missing title or author is
  // an empty string, not an absent key.
  EXPECT_EQ(r.result, expected);
}

TEST_F(PdfE2E, InfoReadsLabelRangesIncludingEmptyAndPrefixOnlyLabels) {
  std::vector<PageSpec> pages(9);
  // The keys in /Nums count pages from 0, and each range runs until the next key. Key 2 therefore
  // starts at the third page and gives App-A and App-B, and key 6 with /St 10 gives 10 and 11. In
  // the letter style 27 follows z as aa, here behind a UTF-16 prefix.
  std::string labels =
      "/PageLabels << /Nums [ 0 << /S /r >> 2 << /S /A /P (App-) >> 4 << /P (Cover) >> "
      "5 << /P () >> 6 << /S /D /St 10 >> 8 << /S /a /St 27 /P <FEFF7C21> >> ] >>";
  std::string pdf = write("labels.pdf", buildDocument(pages, labels));
  ToolRun r = pixelwright({"pdf-info", pdf});
  std::vector<std::string> got;
  for (const json& page : r.result["pages"]) got.push_back(page["label"]);
  // The sixth label is an empty string because its range has an empty prefix and no number style.
  // A label that exists but is empty must not be replaced by the page number.
  EXPECT_EQ(got, (std::vector<std::string>{"i", "ii", "App-A", "App-B", "Cover", "", "10", "11",
                                           "\u7C21aa"}));
}

TEST_F(PdfE2E, InfoReadsLabelTreesWithKidsAndLeavesUncoveredPagesNumeric) {
  std::vector<PageSpec> pages(5);
  // Kids nested two deep; pages before the first key have no label.
  std::string labels =
      "/PageLabels << /Kids [ << /Limits [1 2] /Nums [1 << /S /R >>] >> "
      "<< /Kids [ << /Limits [3 3] /Nums [3 << /S /a /St 2 >>] >> ] >> ] >>";
  std::string pdf = write("kids.pdf", buildDocument(pages, labels));
  ToolRun r = pixelwright({"pdf-info", pdf});
  std::vector<std::string> got;
  for (const json& page : r.result["pages"]) got.push_back(page["label"]);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "I", "II", "b", "c"}));
}

TEST_F(PdfE2E, InfoDecodesTitleAndAuthorInUtf16AndIgnoresOtherTypes) {
  // The title starts with a UTF-16 byte order mark and ends in the surrogate pair D83D DE00, which
  // must join into the single character U+1F600. The author has no mark, so its bytes are in
  // PDFDocEncoding: octal 351 is é and octal 200 is a bullet, where Latin-1 would give a control
  // character.
  std::string info = "/Title <FEFF7C21583100200041D83DDE00> /Author (Ren\\351 \\200)";
  ToolRun r = pixelwright({"pdf-info", write("t.pdf", buildDocument({{}}, "", info))});
  EXPECT_EQ(r.result["title"], "\u7C21\u5831 A\U0001F600");
  EXPECT_EQ(r.result["author"], "Ren\u00E9 \u2022");

  // A name and a number are valid PDF objects but not text strings, so both fields come back empty
  // and not as "AName" and "42".
  ToolRun names = pixelwright(
      {"pdf-info", write("n.pdf", buildDocument({{}}, "", "/Title /AName /Author 42"))});
  EXPECT_EQ(names.result["title"], "");
  EXPECT_EQ(names.result["author"], "");
}

TEST_F(PdfE2E, InfoOnZeroPagesAnd301Pages) {
  // A document without pages is a success with an empty array; null or a missing key would fail
  // here.
  ToolRun empty = pixelwright({"pdf-info", write("empty.pdf", buildDocument({}))});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.result["page_count"], 0);
  EXPECT_EQ(empty.result["pages"], json::array());

  // page_count gives the real total while the list stops at 300 entries, so one page more than the
  // cap shows both numbers.
  ToolRun big =
      pixelwright({"pdf-info", write("big.pdf", buildDocument(std::vector<PageSpec>(301)))});
  EXPECT_EQ(big.result["page_count"], 301);
  // Must be an ASSERT: the lines below index entry 299, which is only there if the size is right.
  ASSERT_EQ(big.result["pages"].size(), 300u);
  EXPECT_EQ(big.result["pages"][0]["index"], 1);
  EXPECT_EQ(big.result["pages"][299]["index"], 300);
}

// A long document is read on two handles at once: every page still comes back in its place, with
// its own size and text.
TEST_F(PdfE2E, InfoOfALongDocumentListsEveryPageInOrder) {
  std::vector<PageSpec> pages;
  for (int i = 1; i <= 120; ++i) {
    // Each page has a width of its own, 301 to 420, so pages that trade places are caught by size
    // as well as by text.
    pages.push_back({"0 0 " + std::to_string(300 + i) + " 792", "Page " + std::to_string(i)});
  }
  pages[60].text = "";  // one page without text in the second half
  std::string pdf = write("long.pdf", buildDocument(pages));
  ToolRun r = pixelwright({"pdf-info", pdf});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.result["pages"].size(), 120u);
  for (int i = 1; i <= 120; ++i) {
    const json& page = r.result["pages"][i - 1];
    EXPECT_EQ(page["index"], i);
    EXPECT_EQ(page["label"], std::to_string(i));
    EXPECT_EQ(page["width"], 300 + i);
    // pages[60] is page 61, the one whose text was cleared. Text that slipped by one entry would
    // show up here.
    EXPECT_EQ(page["text"], i == 61 ? "" : "Page " + std::to_string(i)) << i;
  }
}

TEST_F(PdfE2E, PagesThatCannotBeLoadedAreSkippedAndKeepTheirNumbers) {
  // The page tree promises three pages, but its middle kid is a page tree node without pages.
  std::string pdf = write(
      "holes.pdf", pdftest::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>",
                                      "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"}));
  ToolRun r = pixelwright({"pdf-info", pdf});
  EXPECT_EQ(r.status, 0);
  // The total is the tree's own /Count, so it stays 3 although only two pages can be listed.
  EXPECT_EQ(r.result["page_count"], 3);
  ASSERT_EQ(r.result["pages"].size(), 2u);
  EXPECT_EQ(r.result["pages"][0]["index"], 1);
  // Index and label follow the page's place in the document, not its place in the list: the second
  // entry is still page 3.
  EXPECT_EQ(r.result["pages"][1]["index"], 3);
  EXPECT_EQ(r.result["pages"][1]["label"], "3");
  EXPECT_EQ(r.result["pages"][1]["width"], 300);

  // The third page measures 300 by 400, so the given limits fit it exactly.
  ToolRun slides = pixelwright({"export-pdf-slides", pdf, dir.file("deck"), "300", "400"});
  ASSERT_EQ(slides.result["count"], 2);
  // File names take the page's number as well, so the gap at page 2 stays visible in the folder.
  EXPECT_EQ(slides.result["slides"][1]["path"], dir.file("deck") + "/slide_3.png");
  // Asking for the hole itself is an error; the command does not move on to the next page that
  // works.
  EXPECT_EQ(pixelwright({"pdf-page", pdf, "2", dir.file("p.png")}).result,
            errorObject("無法讀取指定 PDF 頁碼"));
}

TEST_F(PdfE2E, APageWithoutAMediaBoxMeasuresNothingAndIsNotDrawn) {
  std::string pdf = write(
      "nobox.pdf", pdftest::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>",
                                      "<< /Type /Page /Parent 2 0 R >>"}));
  ToolRun r = pixelwright({"pdf-info", pdf});
  ASSERT_EQ(r.result["pages"].size(), 2u);
  // Neither the page nor its parent has a box to inherit. The page is still listed, with zero for
  // both sides, because it does load.
  EXPECT_EQ(r.result["pages"][1]["width"], 0);
  EXPECT_EQ(r.result["pages"][1]["height"], 0);
  // Export leaves out what has no area, so only the first page becomes a slide.
  EXPECT_EQ(pixelwright({"export-pdf-slides", pdf, dir.file("deck")}).result["count"], 1);
}

// --- Hostile files ---

TEST_F(PdfE2E, FilesThatCannotBeOpenedGiveEachCommandsText) {
  std::string good = threePages();
  std::string out = dir.file("out");
  // An empty second field marks a file that is not to be written. That is why empty.pdf holds one
  // space and not nothing at all.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"missing.pdf", ""},  // not written
      {"cut.pdf", good.substr(0, 12)},
      {"text.pdf", "just some text"},
      {"empty.pdf", " "},
  };
  for (const auto& [name, bytes] : files) {
    std::string path = dir.file(name);
    if (!bytes.empty()) testsupport::writeFile(path, bytes);
    // The three commands word the same failure differently, and only the export text repeats the
    // path it was given.
    EXPECT_EQ(pixelwright({"pdf-info", path}).result, errorObject("無法解析 PDF 檔案")) << name;
    ToolRun page = pixelwright({"pdf-page", path, "1", dir.file("p.png")});
    EXPECT_EQ(page.status, 1);
    EXPECT_EQ(page.result, errorObject("無法讀取指定 PDF 頁碼")) << name;
    EXPECT_EQ(pixelwright({"export-pdf-slides", path, out}).result,
              errorObject("無法開啟 PDF 文件: " + path))
        << name;
  }
  // Checked once after all files: no failed run may leave an image behind, and the export folder
  // must not be made before the document has opened.
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.png")));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PdfE2E, TruncatedFilesNeverCrash) {
  std::string good = threePages();
  // Cuts at each eighth of the file, so that headers, objects and the closing table are broken in
  // turn. The document has to be at least 8 bytes long, or the step would be 0 and the loop would
  // not end.
  for (size_t cut = good.size() / 8; cut < good.size(); cut += good.size() / 8) {
    std::string path = write("cut" + std::to_string(cut) + ".pdf", good.substr(0, cut));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pdf-info", path},
          std::vector<std::string>{"pdf-page", path, "3", dir.file("p.png")},
          std::vector<std::string>{"export-pdf-slides", path, dir.file("deck")}}) {
      ToolRun r = pixelwright(args);
      // Either outcome is accepted, since a cut file may still be repaired. What must hold is that
      // exit status and JSON agree: 0 with ok true, 1 otherwise. A crash breaks this, as it gives
      // another status or no JSON.
      EXPECT_EQ(r.status, r.result["ok"] == true ? 0 : 1) << args[0] << " cut at " << cut;
    }
  }
}

TEST_F(PdfE2E, EncryptedFilesOpenOnlyWithTheEmptyPassword) {
  const std::string qpdf = "/usr/bin/qpdf";
  if (!toolExists(qpdf)) GTEST_SKIP() << "qpdf is not installed";
  std::string plain = write("plain.pdf", threePages());
  std::string locked = dir.file("locked.pdf"), open = dir.file("open.pdf");
  // qpdf takes the user password, the owner password and the key length, and "--" ends the
  // encryption options. This file needs "user" to open.
  ASSERT_EQ(
      testsupport::runProcess({qpdf, "--encrypt", "user", "owner", "256", "--", plain, locked})
          .exitStatus,
      0);
  // With an empty user password the file is encrypted but opens without asking, even though the
  // owner password is set.
  ASSERT_EQ(testsupport::runProcess({qpdf, "--encrypt", "", "owner", "256", "--", plain, open})
                .exitStatus,
            0);

  // A locked file gives the same texts as a damaged one; the caller is not told that a password is
  // missing.
  EXPECT_EQ(pixelwright({"pdf-info", locked}).result, errorObject("無法解析 PDF 檔案"));
  EXPECT_EQ(pixelwright({"pdf-page", locked, "1", dir.file("p.png")}).result,
            errorObject("無法讀取指定 PDF 頁碼"));
  EXPECT_EQ(pixelwright({"export-pdf-slides", locked, dir.file("d")}).result,
            errorObject("無法開啟 PDF 文件: " + locked));

  ToolRun r = pixelwright({"pdf-info", open});
  // The result contains no path, so the encrypted copy and its source can be compared whole.
  EXPECT_EQ(r.result, pixelwright({"pdf-info", plain}).result);
  EXPECT_EQ(r.result["pages"][2]["text"], "Page three");
}

// --- Hostile files: bounded work and output ---

TEST_F(PdfE2E, APageCountThatLiesCostsNothingForThePagesItLacks) {
  // Three real pages under a /Count of 2^31 - 1, at the root or in a nested node.
  std::string nested =
      pdftest::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2147483647 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2147483646 >>",
                         "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] >>",
                         "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] >>"});
  // The last argument of buildDocument replaces the true /Count. In the nested file the numbers
  // even agree with each other: one page plus 2147483646 makes the root's 2147483647, so adding up
  // the tree does not reveal the lie.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"root.pdf", buildDocument({{}, {}, {}}, "", "", 2147483647)},
      {"nested.pdf", nested},
  };
  for (const auto& [name, bytes] : files) {
    std::string pdf = write(name, bytes);
    // The time limit is the real check: work done once for each of two billion claimed pages would
    // not end within 20 seconds.
    ToolRun slides =
        pixelwrightWithin(20, {"export-pdf-slides", pdf, dir.file("deck"), "50", "50"});
    EXPECT_EQ(slides.result["count"], 3) << name;
    ToolRun info = pixelwrightWithin(20, {"pdf-info", pdf});
    // The claimed count is passed on unchanged, while the list holds just the pages that exist.
    EXPECT_EQ(info.result["page_count"], 2147483647) << name;
    EXPECT_EQ(info.result["pages"].size(), 3u) << name;
    // Page 4 is the first one missing yet lies well inside the claimed count, so a comparison with
    // the count alone would let it through.
    EXPECT_EQ(pixelwrightWithin(20, {"pdf-page", pdf, "4", dir.file("p.png")}).result,
              errorObject("無法讀取指定 PDF 頁碼"))
        << name;
  }
}

TEST_F(PdfE2E, HugeLabelsAreCutAndTheResultStaysOneSmallObject) {
  // 300 pages share a 1 MB prefix of control bytes, which print six times their size.
  std::string hex;
  // Each "01" is one byte of the hex string, so 2^20 rounds make the 1 MB prefix.
  for (int i = 0; i < (1 << 20); ++i) hex += "01";
  std::string pdf = write(
      "labels.pdf", buildDocument(std::vector<PageSpec>(300),
                                  "/PageLabels << /Nums [0 << /S /D /P <" + hex + "> >>] >>"));
  // Started directly and not through pixelwrightWithin, because the size of the raw output line is
  // needed and that helper returns only the parsed result.
  testsupport::ProcessResult r =
      testsupport::runProcess({"/usr/bin/timeout", "60", PIXELWRIGHT_BIN, "pdf-info", pdf});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Uncut labels would print about 300 * 6 MB. Cut to 256 bytes they take at most 300 * 256 * 6 =
  // 460,800 bytes, which leaves room under 1 MB for the other fields.
  EXPECT_LT(r.out.size(), size_t{1} << 20);
  json result = testsupport::parseSingleLineJson(r.out);
  ASSERT_EQ(result["pages"].size(), 300u);
  for (const json& page : result["pages"]) {
    std::string label = page["label"];
    // The limit counts prefix and number together. The prefix alone fills it, so the page number
    // at the end is cut off and only the control bytes remain.
    EXPECT_EQ(label.size(), 256u);
    EXPECT_EQ(label.find_first_not_of('\x01'), std::string::npos);
  }
}

TEST_F(PdfE2E, LabelNumbersAndBrokenLabelTreesNeverCostThePages) {
  // 20,000 label tree nodes nested inside the catalogue: too deep for the engine to parse it.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<< /Kids [ ";
  deep += "<< /Nums [0 << /S /A >>] >>";
  for (int i = 0; i < 20000; ++i) deep += " ] >>";
  struct Case {
    std::string labels;
    std::vector<std::string> expected;
  };
  // The third start is the largest signed 32-bit number. Counting on from it must give 2147483648
  // for the second page, not wrap round to a negative number. In the last case the label tree is
  // lost and the pages fall back to plain numbers.
  const Case cases[] = {
      // Starts beyond 32 bits reach us cut to their low bits (2^62 as 0, 2^63 - 1 as -1), which
      // is no valid start: the range starts at 1.
      {"<< /Nums [0 << /S /D /St 4611686018427387904 >>] >>", {"1", "2", "3"}},
      {"<< /Nums [0 << /S /r /P (max-) /St 9223372036854775807 >>] >>",
       {"max-i", "max-ii", "max-iii"}},
      {"<< /Nums [0 << /S /D /St 2147483647 >>] >>", {"2147483647", "2147483648", "2147483649"}},
      {deep, {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    std::string pdf = write("l.pdf", buildDocument({{}, {}, {}}, "/PageLabels " + c.labels));
    ToolRun r = pixelwrightWithin(20, {"pdf-info", pdf});
    // The failure message shows only the first 60 characters, because the deep tree is about
    // 320,000 characters long.
    EXPECT_EQ(r.result["page_count"], 3) << c.labels.substr(0, 60);
    std::vector<std::string> got;
    for (const json& page : r.result["pages"]) got.push_back(page["label"]);
    EXPECT_EQ(got, c.expected) << c.labels.substr(0, 60);
  }
  // The pages of that document still render.
  std::string pdf = write("deep.pdf", buildDocument({{}, {}, {}}, "/PageLabels " + deep));
  // All three pages have to be drawn, so losing the label tree must not cost the catalogue its
  // page tree.
  EXPECT_EQ(pixelwrightWithin(20, {"export-pdf-slides", pdf, dir.file("deck"), "50", "50"})
                .result["count"],
            3);
}

TEST_F(PdfE2E, NoEngineMessageReachesStandardError) {
  // A noisy photo cut in half inside a PDF: the JPEG decoder warns about the missing data.
  std::string jpeg = dir.file("photo.jpg");
  // The fixed seed gives the same fractal on each run. Its noise makes the file large, so the cut
  // at half its length falls inside the image data and leaves the JPEG header whole.
  pwtest::magick({"-seed", "7", "-size", "256x256", "plasma:fractal", "-quality", "90", jpeg});
  std::string bytes = testsupport::readFile(jpeg);
  std::string pdf = write(
      "cut-jpeg.pdf",
      pdftest::buildPdf(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 "
           "0 R >> >> /Contents 4 0 R >>",
           pdftest::streamObject("", "q 200 0 0 200 0 0 cm /Im Do Q"),
           pdftest::streamObject("/Type /XObject /Subtype /Image /Width 256 /Height 256 "
                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                 bytes.substr(0, bytes.size() / 2))}));
  // pixelwrightWithin checks that standard error stays empty.
  EXPECT_EQ(pixelwrightWithin(20, {"pdf-page", pdf, "1", dir.file("p.png")}).status, 0);
  EXPECT_EQ(pixelwrightWithin(20, {"pdf-info", pdf}).status, 0);
  // The page counts as drawn although part of its photo is missing; it is not dropped like a page
  // that cannot be rendered.
  EXPECT_EQ(pixelwrightWithin(20, {"export-pdf-slides", pdf, dir.file("deck")}).result["count"], 1);
  // The same document read as a picture goes through the document fallback.
  EXPECT_EQ(pixelwrightWithin(20, {"crop-rotate", pdf, dir.file("c.png"), "0", "0", "1", "1", "0"})
                .status,
            0);
}

// --- Hostile files: document renders under budgets ---

TEST_F(PdfE2E, ASlowPageIsGivenUpWithinTheBudgetInEveryCommand) {
  // The order of this list sets the object numbers: 1 catalogue, 2 page tree, 3 slow page, 4 its
  // content, 5 an ordinary page, and the forms from 6 on. The references in the strings depend on
  // it.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"};
  std::string resources = "";
  objects.push_back("");  // 3: the slow page, filled in below
  objects.push_back(pdftest::streamObject("", "/X Do"));
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  // The slow page needs the resource entry that this call returns, but has to come before the
  // forms in the list. Hence the empty slot, which is filled afterwards at index 2, object 3.
  resources = slowPageObjects(6, &objects);
  objects[2] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + resources + " /Contents 4 0 R >>";
  std::string pdf = write("slow.pdf", pdftest::buildPdf(objects));

  EXPECT_EQ(pixelwrightWithin(40, {"pdf-page", pdf, "1", dir.file("p.png")}).result,
            errorObject("無法渲染 PDF 頁面"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.png")));
  ToolRun slides = pixelwrightWithin(40, {"export-pdf-slides", pdf, dir.file("deck"), "50", "50"});
  // Giving up on page 1 must not end the export: the ordinary page after it is still written and
  // keeps its number, 2.
  ASSERT_EQ(slides.result["count"], 1);
  EXPECT_EQ(slides.result["slides"][0]["index"], 2);
  // Reading its text interprets every operator too: the page is listed without text.
  ToolRun info = pixelwrightWithin(40, {"pdf-info", pdf});
  ASSERT_EQ(info.result["pages"].size(), 2u);
  EXPECT_EQ(info.result["pages"][0]["text"], "");
  // The size comes from the media box, which needs no content to be interpreted, so it survives
  // when the text is given up.
  EXPECT_EQ(info.result["pages"][0]["width"], 200);
}

TEST_F(PdfE2E, DocumentsReadAsPicturesAreRefusedPastTheirBudgets) {
  const std::string svgHead =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"40\" height=\"30\">";
  std::string nested = svgHead;
  // This file draws a single small rectangle, so what it strains is nesting depth, not the amount
  // of drawing.
  for (int i = 0; i < 50000; ++i) nested += "<g>";
  nested += "<rect width=\"5\" height=\"5\"/>";
  for (int i = 0; i < 50000; ++i) nested += "</g>";
  nested += "</svg>";
  // Ten levels of ten uses of the level below: 10^10 rectangles.
  std::string uses = svgHead + "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
  // Each group holds ten uses of the one before, so l1 stands for 10 rectangles, l2 for 100 and
  // l10 for 10^10, from a file of a few kilobytes.
  for (int level = 1; level <= 10; ++level) {
    uses += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k)
      uses += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
    uses += "</g>";
  }
  uses += "</defs><use xlink:href=\"#l10\"/></svg>";
  // The group contains a use of itself, so following the reference never reaches an end.
  std::string loop =
      svgHead + "<g id=\"a\"><rect width=\"1\" height=\"1\"/><use href=\"#a\"/></g></svg>";
  // The same slow page as a document of its own. Four objects come first, with the page left empty
  // at index 2, so the forms start at number 5.
  std::vector<std::string> slowObjects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "",
                                          pdftest::streamObject("", "/X Do")};
  std::string resources = slowPageObjects(5, &slowObjects);
  slowObjects[2] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + resources + " /Contents 4 0 R >>";

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"nested.svg", nested},
      {"uses.svg", uses},
      {"loop.svg", loop},
      {"slow.pdf", pdftest::buildPdf(slowObjects)},
  };
  for (const auto& [name, bytes] : refused) {
    std::string path = write(name, bytes);
    ToolRun r =
        pixelwrightWithin(40, {"crop-rotate", path, dir.file("o.png"), "0", "0", "1", "1", "0"});
    // Whatever limit was hit, the command gives its one general load error and does not name the
    // cause.
    EXPECT_EQ(r.result, errorObject("Cannot load source image")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.png")));

  // Drawings within the budgets still load: a hundred rectangles through two levels of uses.
  std::string fine = svgHead + "<defs><rect id=\"r\" width=\"1\" height=\"1\"/><g id=\"row\">";
  // One row: ten rectangles side by side at x = 0 to 9.
  for (int k = 0; k < 10; ++k) fine += "<use xlink:href=\"#r\" x=\"" + std::to_string(k) + "\"/>";
  fine += "</g></defs>";
  // Ten copies of the row at y = 0 to 9 make the hundred rectangles, built from the same kind of
  // references that were refused above.
  for (int k = 0; k < 10; ++k) fine += "<use xlink:href=\"#row\" y=\"" + std::to_string(k) + "\"/>";
  fine += "</svg>";
  ToolRun ok = pixelwrightWithin(
      20, {"crop-rotate", write("fine.svg", fine), dir.file("o.png"), "0", "0", "1", "1", "0"});
  // The operands 0 0 1 1 0 keep the whole picture without turning it, so the result has the size
  // that the drawing declares.
  EXPECT_EQ(ok.result["width"], 40);
  EXPECT_EQ(ok.result["height"], 30);
}

// --- pdf-page ---

TEST_F(PdfE2E, PageSizeFollowsScaleFloorsAndFitting) {
  std::string pdf = write("a.pdf", threePages());
  std::string out = dir.file("p.png");
  struct Case {
    std::vector<std::string> extra;
    int w, h;
  };
  // Page 1 is 612 by 792 points and the default scale is 2, which gives 1224 by 1584. Scale 0.5
  // would give a width of 306, so it is raised to 600, with a height of 600 * 792 / 612 = 776.47,
  // so 776. Negative and nan scales end at the same floor. Text that is no number means the
  // default, 0x1p-1 is 0.5 in hexadecimal, and operands after the scale are ignored.
  const Case cases[] = {
      {{}, 1224, 1584},    {{"0.5"}, 600, 776},   {{"1"}, 612, 792},      {{"-1"}, 600, 776},
      {{"nan"}, 600, 776}, {{"abc"}, 1224, 1584}, {{"0x1p-1"}, 600, 776}, {{"3", "x"}, 1836, 2376},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"pdf-page", pdf, "1", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolRun r = pixelwright(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result, (json{{"ok", true}, {"path", out}, {"width", c.w}, {"height", c.h}}))
        << (c.extra.empty() ? "" : c.extra[0]);
    // The size in the JSON has to be the size of the file that was written, so the header is read
    // back.
    EXPECT_EQ(pngSize(out), std::make_pair(c.w, c.h));
  }
}

TEST_F(PdfE2E, PageNumbersFallBackToTheFirstPage) {
  std::string pdf = write("a.pdf", threePages());
  std::string out = dir.file("p.png");
  // Page 1 is portrait, page 2 landscape: the size tells which page was drawn.
  for (const char* n : {"0", "-3", "+1", "abc", "2.0", ""}) {
    // At the default scale page 1 is 1224 wide and page 2 would be 1584. So "2.0" is not read as
    // page 2: text that is not a whole number falls back to page 1, like zero and negative
    // numbers.
    EXPECT_EQ(pixelwright({"pdf-page", pdf, n, out}).result["width"], 1224) << n;
  }
  EXPECT_EQ(pixelwright({"pdf-page", pdf, "+2", out}).result["width"], 1584);
  // The runs above left an image here. It has to go first, or the last check could not show that
  // the failed run wrote nothing.
  std::filesystem::remove(out);
  // The fallback is for numbers below 1 and unreadable text; a page number past the end is an
  // error.
  EXPECT_EQ(pixelwright({"pdf-page", pdf, "4", out}).result, errorObject("無法讀取指定 PDF 頁碼"));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PdfE2E, PageDrawsTheContent) {
  std::string pdf = write("a.pdf", buildDocument({{"0 0 612 792", "XXXXXXXXXXXX"}}));
  std::string out = dir.file("p.png");
  // Scale 1 makes one pixel equal one point, so positions in the image can be worked out from the
  // page's own coordinates.
  ASSERT_EQ(pixelwright({"pdf-page", pdf, "1", out, "1"}).status, 0);
  cv::Mat image = pwtest::readImage(out);
  // White paper, black text on the baseline at y = 792 - 700 = 92 points from the top.
  EXPECT_TRUE(pwtest::nearColour(image, 5, 5, {255, 255, 255}, 0));
  int dark = 0;
  // Row 85 lies 7 pixels above the baseline and so crosses the strokes of the letters. The
  // tolerance of 60 admits edge pixels softened by smoothing. More than 20 dark pixels among the
  // 178 looked at show that text was drawn, without depending on the exact font.
  for (int x = 72; x < 250; ++x) dark += pwtest::nearColour(image, x, 85, {0, 0, 0}, 60);
  EXPECT_GT(dark, 20);
}

TEST_F(PdfE2E, HugeRenderSizesFailCleanly) {
  std::string pdf = write("a.pdf", threePages());
  std::string out = dir.file("p.png");
  // 1e6 asks for an image 612,000,000 pixels wide. 1e308 is still a finite number, but multiplied
  // by 612 it overflows to infinity, so the check has to hold after the multiplication too.
  for (const char* scale : {"1e6", "inf", "1e308"}) {
    EXPECT_EQ(pixelwright({"pdf-page", pdf, "1", out, scale}).result,
              errorObject("無法渲染 PDF 頁面"))
        << scale;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PdfE2E, PageWritesReplaceAndReportWriteErrors) {
  std::string pdf = write("a.pdf", threePages());
  std::string existing = write("old.png", "old bytes");
  EXPECT_EQ(pixelwright({"pdf-page", pdf, "1", existing}).status, 0);
  // The new size proves that the old content was replaced and not kept or added to.
  EXPECT_EQ(pngSize(existing), std::make_pair(1224, 1584));

  // A relative path is echoed as given and taken against the working folder.
  ToolRun rel = pixelwright({"pdf-page", pdf, "1", "./rel.png"}, dir.path().string());
  EXPECT_EQ(rel.result["path"], "./rel.png");
  EXPECT_TRUE(std::filesystem::exists(dir.file("rel.png")));

  // Unlike export-pdf-slides, this command does not create missing folders, as the last check
  // confirms.
  ToolRun missing = pixelwright({"pdf-page", pdf, "1", dir.file("no/folder/p.png")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.result["ok"], false);
  // Only the system's part of the message is fixed here, so the wording around it may change.
  EXPECT_NE(missing.result["error"].get<std::string>().find("No such file or directory"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(PdfE2E, APageThatCannotBeRenderedIsARenderError) {
  // An empty media box: nothing to draw.
  std::string pdf = write("b.pdf", buildDocument({{}, {"0 0 0 0", "x"}, {}}));
  // Page 2 exists and loads, so the answer is the rendering error and not the one for a page that
  // cannot be read.
  EXPECT_EQ(pixelwright({"pdf-page", pdf, "2", dir.file("p.png")}).result,
            errorObject("無法渲染 PDF 頁面"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.png")));
}

// --- export-pdf-slides ---

TEST_F(PdfE2E, SlidesAreWrittenForEveryPage) {
  std::string pdf = write("a.pdf", threePages());
  std::string out = (dir.path() / "new" / "deck").string();  // two missing folders
  ToolRun r = pixelwright({"export-pdf-slides", pdf, out});
  EXPECT_EQ(r.status, 0);
  // Pages are scaled to fit the default limits with their shape kept, and here the height of 1080
  // decides. A portrait page gets 612 * 1080 / 792 = 834.5, so 835; the landscape page gets 792 *
  // 1080 / 612 = 1397.6, so 1398.
  json expected = {
      {"ok", true},
      {"count", 3},
      {"slides",
       {{{"index", 1}, {"path", out + "/slide_1.png"}, {"width", 835}, {"height", 1080}},
        {{"index", 2}, {"path", out + "/slide_2.png"}, {"width", 1398}, {"height", 1080}},
        {{"index", 3}, {"path", out + "/slide_3.png"}, {"width", 835}, {"height", 1080}}}}};
  EXPECT_EQ(r.result, expected);
  for (const json& slide : r.result["slides"]) {
    // Compares each file's header with the size reported for it, so a swapped or missing file
    // fails too.
    EXPECT_EQ(pngSize(slide["path"]),
              std::make_pair(slide["width"].get<int>(), slide["height"].get<int>()));
  }
}

TEST_F(PdfE2E, SlidePathsKeepADoubledSlashAndCountPastNine) {
  std::string pdf = write("ten.pdf", buildDocument(std::vector<PageSpec>(10)));
  // The folder is given with a slash at its end. The tool adds its own without tidying up, so the
  // reported path holds two, while the file itself is found under the plain path.
  std::string out = dir.file("deck") + "/";
  ToolRun r = pixelwright({"export-pdf-slides", pdf, out, "100", "100"});
  ASSERT_EQ(r.result["count"], 10);
  EXPECT_EQ(r.result["slides"][0]["path"], out + "/slide_1.png");
  EXPECT_EQ(r.result["slides"][9]["path"], out + "/slide_10.png");
  EXPECT_TRUE(std::filesystem::exists(dir.file("deck/slide_10.png")));
  // Numbers are not padded with zeros, even when the deck has ten pages or more.
  EXPECT_FALSE(std::filesystem::exists(dir.file("deck/slide_01.png")));
}

TEST_F(PdfE2E, SlidesSkipAPageThatCannotBeRendered) {
  std::string pdf = write("b.pdf", buildDocument({{}, {"0 0 0 0", "x"}, {}}));
  std::string out = dir.file("deck");
  ToolRun r = pixelwright({"export-pdf-slides", pdf, out});
  // Stops the test when the count is off, since the next lines index the second slide.
  ASSERT_EQ(r.result["count"], 2);
  EXPECT_EQ(r.result["slides"][0]["index"], 1);
  EXPECT_EQ(r.result["slides"][1]["index"], 3);
  // The skipped page leaves a gap in the file names and no empty file.
  EXPECT_FALSE(std::filesystem::exists(out + "/slide_2.png"));
}

TEST_F(PdfE2E, ExportingAgainReplacesSlidesAndLeavesOthers) {
  std::string out = dir.file("deck");
  std::filesystem::create_directories(out);
  testsupport::writeFile(out + "/slide_1.png", "stale");
  // Number 9 lies beyond the three pages exported below, so that run has no slide to put in its
  // place.
  testsupport::writeFile(out + "/slide_9.png", "from an older, longer deck");
  std::string pdf = write("a.pdf", threePages());
  ASSERT_EQ(pixelwright({"export-pdf-slides", pdf, out, "200", "200"}).result["count"], 3);
  // Within 200 by 200 the height decides again: 612 * 200 / 792 = 154.5, so 155.
  EXPECT_EQ(pngSize(out + "/slide_1.png"), std::make_pair(155, 200));
  EXPECT_EQ(testsupport::readFile(out + "/slide_9.png"), "from an older, longer deck");
}

TEST_F(PdfE2E, SlidesIntoAFolderThatCannotBeMadeListNothing) {
  std::string pdf = write("a.pdf", threePages());
  std::string file = write("plain-file", "x");
  // A plain file stands where the parent folder should be, so the deck folder cannot be made. The
  // command still succeeds and reports that it wrote no slides.
  ToolRun r = pixelwright({"export-pdf-slides", pdf, file + "/deck"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, (json{{"ok", true}, {"count", 0}, {"slides", json::array()}}));

  ToolRun empty =
      pixelwright({"export-pdf-slides", write("e.pdf", buildDocument({})), dir.file("e")});
  EXPECT_EQ(empty.result, (json{{"ok", true}, {"count", 0}, {"slides", json::array()}}));
  // With no pages to write the folder is made all the same, so its absence tells the first case
  // from this one.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("e")));
}

TEST_F(PdfE2E, MissingOperandsGiveTheUsageTexts) {
  // a.pdf does not exist in these calls. The usage text shows that operands are counted before any
  // file is opened; otherwise the error would be about the document.
  EXPECT_EQ(pixelwright({"pdf-info"}).result, errorObject("Usage: pdf-info <pdf_path>"));
  EXPECT_EQ(pixelwright({"pdf-page", "a.pdf", "1"}).result,
            errorObject("Usage: pdf-page <pdf_path> <page_num> <out_png_path> [scale]"));
  EXPECT_EQ(pixelwright({"export-pdf-slides", "a.pdf"}).result,
            errorObject("Usage: export-pdf-slides <pdf_path> <out_dir> [max_width] [max_height]"));
}

// --- Real documents ---

const char* const REAL_PDF = "/usr/share/doc/auto-multiple-choice/auto-multiple-choice.en.pdf";

// Returns the output even after a failure, which is recorded with the program's name and message.
// Unlike the runs of the tool under test, text on standard error alone is no failure.
std::string runTool(const std::vector<std::string>& argv) {
  testsupport::ProcessResult r = testsupport::runProcess(argv);
  EXPECT_EQ(r.exitStatus, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// Splits at any white space, so that different line breaks and spacing do not count as
// differences.
std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(PdfRealDocument, AgreesWithMutoolAndPdftotext) {
  // Everything needed is checked first, so a machine without these packages skips the test and
  // does not fail it.
  if (!toolExists(REAL_PDF) || !toolExists("/usr/bin/mutool") ||
      !toolExists("/usr/bin/pdftotext") || !toolExists("/usr/bin/pdfinfo")) {
    GTEST_SKIP() << "needs auto-multiple-choice-doc-pdf, mupdf-tools and poppler-utils";
  }
  ToolRun r = pixelwright({"pdf-info", REAL_PDF});
  ASSERT_EQ(r.status, 0);
  // pdfinfo's "Key:   value" lines.
  std::map<std::string, std::string> info;
  std::istringstream lines(runTool({"/usr/bin/pdfinfo", REAL_PDF}));
  for (std::string line; std::getline(lines, line);) {
    // Only the first colon separates key and value, so a title that contains a colon stays whole.
    size_t colon = line.find(':');
    if (colon != std::string::npos) info[line.substr(0, colon)] = trimAscii(line.substr(colon + 1));
  }
  EXPECT_EQ(info["Pages"], std::to_string(r.result["page_count"].get<int>()));
  // A key that pdfinfo did not print reads as an empty string from the map, which is also what the
  // tool reports for a missing title or author.
  EXPECT_EQ(info["Title"], r.result["title"]);
  EXPECT_EQ(info["Author"], r.result["author"]);
  // The entries are looked up by page number below, which works only when no page was skipped or
  // cut from the list.
  ASSERT_EQ(r.result["pages"].size(), r.result["page_count"].get<size_t>());

  for (int page : {1, 7, 30}) {
    std::string n = std::to_string(page);
    const json& entry = r.result["pages"][page - 1];
    // Apart from white space at the ends, the page's text has to equal mutool's exactly.
    std::string mutool =
        runTool({"/usr/bin/mutool", "draw", "-q", "-F", "txt", "-o", "-", REAL_PDF, n});
    EXPECT_EQ(entry["text"], trimAscii(mutool)) << "page " << n;

    // pdftotext may order and space the text differently, so its words are compared as a
    // collection and not as a sequence.
    std::string poppler =
        runTool({"/usr/bin/pdftotext", "-q", "-f", n, "-l", n, "-enc", "UTF-8", REAL_PDF, "-"});
    std::vector<std::string> theirs = wordsOf(poppler);
    // A multiset keeps repeated words. A word that appears three times here can be matched three
    // times and no more.
    std::multiset<std::string> ours;
    for (const std::string& w : wordsOf(entry["text"])) ours.insert(w);
    size_t shared = 0;
    for (const std::string& w : theirs) {
      auto it = ours.find(w);
      // Removes the one copy that was matched. Erasing by value would drop all copies and make
      // later repeats count as missing.
      if (it != ours.end()) ++shared, ours.erase(it);
    }
    // Guards the division below, and makes sure that a page without words does not pass as
    // agreement.
    ASSERT_FALSE(theirs.empty());
    EXPECT_GT(static_cast<double>(shared) / theirs.size(), 0.9) << "page " << n;
  }

  // This test does not use the fixture, so it needs a folder of its own.
  TempDir dir;
  ToolRun page = pixelwright({"pdf-page", REAL_PDF, "7", dir.file("p.png")});
  // The size of an A4 page at the default scale of 2: 595.28 * 2 = 1190.6 and 841.89 * 2 = 1683.8,
  // both rounded up.
  EXPECT_EQ(page.result["width"], 1191);
  EXPECT_EQ(page.result["height"], 1684);
}

}  // namespace
