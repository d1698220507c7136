// The clipboard commands' logic against a fake clipboard: which type paste-image takes, how it
// converts and writes, what copy-image reports, and the copy operand of crop-rotate.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "commands/clipboard.h"
#include "commands/dispatch.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "platform/pasteboard.h"
#include "temp_dir.h"
#include "test_images.h"

namespace {

using pw::FakePasteboard;
using pwtest::makePattern;
using pwtest::withAlpha;

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The whole error text that paste-image must give when no offer yields a picture. The tests
// compare it exactly, so a change of wording in the command has to be made here too.
const std::string NO_IMAGE = "目前系統剪貼簿中沒有圖片（可先用 Cmd+Ctrl+Shift+4 截圖或複製圖片）";

// Same colours at every pixel; an image without alpha equals its opaque RGBA form.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // Two empty matrices do not count as equal, so a file that failed to decode cannot pass as a
  // match. The sizes are compared first because cv::norm requires them to agree.
  if (a.empty() || b.empty() || a.size() != b.size()) return false;
  // The infinity norm is the largest difference in any channel of any pixel, so 0 means identical
  // pixels, alpha included.
  return cv::norm(withAlpha(a), withAlpha(b), cv::NORM_INF) == 0;
}

// A 24-bit uncompressed BMP: rows bottom-up, blue-green-red, each row padded to 4 bytes.
std::string encodeBMP(const cv::Mat& rgb) {
  // Appends the low bytes of value, lowest first: 54 in 4 bytes becomes 36 00 00 00 in
  // hexadecimal.
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // Rounds the row up to a multiple of 4: a picture 17 pixels wide has 51 bytes of colour per row,
  // and (51 + 3) & ~3 gives 52.
  uint32_t rowBytes = (static_cast<uint32_t>(rgb.cols) * 3 + 3) & ~3u;
  uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(rgb.rows);
  std::string out = "BM";
  // The file header takes 14 bytes and the information header 40, so the pixels start at byte 54
  // and the file size is 54 plus the padded rows.
  le(out, 54 + pixelBytes, 4);
  le(out, 0, 4);
  le(out, 54, 4);
  le(out, 40, 4);
  le(out, static_cast<uint32_t>(rgb.cols), 4);
  le(out, static_cast<uint32_t>(rgb.rows), 4);
  le(out, 1, 2);
  le(out, 24, 2);
  // The last 24 bytes of the 40-byte information header. Zero is valid for all six fields; in the
  // first of them, the compression, it means uncompressed.
  for (int i = 0; i < 6; ++i) le(out, 0, 4);
  // A positive height in the header means that the bottom row is stored first.
  for (int y = rgb.rows - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < rgb.cols; ++x) {
      const uchar* p = rgb.ptr<uchar>(y) + x * 3;
      // The matrix holds red, green, blue, so the channels are written in reverse.
      row += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    row.resize(rowBytes, '\0');
    out += row;
  }
  return out;
}

// A little-endian TIFF header whose one directory declares a 100000 x 100000 RGB image.
std::string oversizedTIFF() {
  // Byte order mark, the number 42 and the offset of the directory, which follows directly at byte
  // 8.
  std::string out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // Each entry is tag, field type (3 is 16-bit, 4 is 32-bit) and value. The samples declared come
  // to 100000 * 100000 * 3 = 30,000,000,000 bytes, in a file of 256.
  const uint32_t entries[][3] = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},
                                 {259, 3, 1},      {262, 3, 2},      {273, 4, 200},
                                 {277, 3, 3},      {278, 4, 100000}, {279, 4, 0}};
  le(9, 2);
  for (const auto& e : entries) {
    le(e[0], 2);
    le(e[1], 2);
    le(1, 4);
    // Four bytes serve the 16-bit fields as well: in little-endian order the value comes first and
    // the two bytes after it are zero padding.
    le(e[2], 4);
  }
  le(0, 4);
  // Header and directory end at 8 + 2 + 9 * 12 + 4 = 122 bytes; the padding puts the declared
  // strip offset, 200, inside the file.
  out.resize(256, '\0');
  return out;
}

// The pictures the document engine would read: this test's BMP files.
pw::FakeImageDecoder& decoder() {
  // Built on first use and shared by all tests of the process, so a picture registered by one test
  // stays known to the later ones.
  static pw::FakeImageDecoder fake;
  return fake;
}

// Registers a BMP of the image with the fake document engine and returns its bytes.
std::string knownBMP(const cv::Mat& rgb) {
  std::string bmp = encodeBMP(rgb);
  // The document is entered under its exact bytes, so the bytes put on the clipboard must be the
  // ones returned here, unaltered.
  decoder().documents.emplace_back(bmp, rgb);
  return bmp;
}

// Goes through dispatchCommand, so args starts with the program name and the operands are checked
// as in a real run. The services are new for each call, but the pasteboard belongs to the caller,
// who can inspect its records afterwards.
pw::Json run(const pw::Args& args, pw::Pasteboard& pasteboard) {
  pw::FakeServices fakes({.decoder = &decoder(), .pasteboard = &pasteboard});
  return pw::dispatchCommand(args, fakes.services);
}

TEST(RankImageTypes, PrefersLosslessFormatsThenOtherImagesInOfferOrder) {
  struct Case {
    std::vector<std::string> offered;
    std::vector<std::string> ranked;
  };
  // PNG is left out of the ranking even when offered alone, since a paste tries it separately and
  // first. Case is ignored when matching but kept in the result, a repeated type appears once, and
  // a type must begin with "image/" to count, which "imagex/tiff" does not.
  const Case cases[] = {
      {{}, {}},
      {{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain"}, {}},
      {{"image/png"}, {}},
      {{"image/gif", "image/jpeg", "image/bmp", "image/png", "image/tiff", "image/webp"},
       {"image/tiff", "image/bmp", "image/jpeg", "image/webp", "image/gif"}},
      {{"image/x-portable-pixmap", "image/jpeg", "image/svg+xml"},
       {"image/jpeg", "image/x-portable-pixmap", "image/svg+xml"}},
      {{"image/x-ms-bmp", "IMAGE/TIFF", "Image/PNG"}, {"IMAGE/TIFF", "image/x-ms-bmp"}},
      {{"image/tiff", "image/tiff", "image/x-tiff"}, {"image/tiff", "image/x-tiff"}},
      {{"imagex/tiff", "text/image/tiff", "application/pdf"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pw::rankImageTypes(c.offered), c.ranked) << ::testing::PrintToString(c.offered);
  }
}

class PasteImage : public ::testing::Test {
 protected:
  TempDir dir;
  // Has to stay below dir: members are initialised in order of declaration, and this one uses dir.
  std::string out = dir.file("out.png");
  FakePasteboard clipboard;

  pw::Json paste() { return run({"pixelwright", "paste-image", out}, clipboard); }
  // A file that is missing or does not decode gives an empty matrix, which samePixels reports as
  // different.
  cv::Mat writtenImage() {
    std::optional<cv::Mat> image = pwtest::mats(pw::decodeRasterImage(readFile(out)));
    return image ? *image : cv::Mat();
  }
};

TEST_F(PasteImage, WritesOfferedPngBytesUnchangedAndReadsNothingElse) {
  // A PNG that a re-encode would not reproduce byte for byte.
  std::string png = pw::encodePNG(makePattern(13, 9, 4), pw::PngProfile::Document);
  // If both profiles gave the same bytes, the comparison with the written file below could not
  // tell a copy from a re-encode.
  ASSERT_NE(png, pw::encodePNG(makePattern(13, 9, 4)));
  clipboard.offers = {
      {"TARGETS", "x"}, {"image/tiff", pw::encodeTIFF(makePattern(2, 2, 3))}, {"image/png", png}};
  pw::Json result = paste();
  EXPECT_EQ(result, pw::Json({{"ok", true}, {"path", out}}));
  EXPECT_EQ(readFile(out), png);
  // The TIFF was offered ahead of the PNG, yet it must not be transferred at all.
  EXPECT_EQ(clipboard.dataReads, std::vector<std::string>{"image/png"});
}

TEST_F(PasteImage, ConvertsOtherImageTypesToPngOfTheSamePixels) {
  struct Case {
    const char* type;
    cv::Mat image;
    std::string bytes;
  };
  // The width of 17 makes the BMP rows need padding, and the four-channel picture shows whether
  // alpha survives the conversion.
  cv::Mat rgb = makePattern(17, 11, 3);
  cv::Mat rgba = makePattern(6, 5, 4);
  // The last case offers TIFF bytes under an unknown type name: the name settles only the rank,
  // while the bytes settle how the picture is decoded.
  const Case cases[] = {{"image/tiff", rgb, pw::encodeTIFF(rgb)},
                        {"image/tiff", rgba, pw::encodeTIFF(rgba)},
                        {"image/bmp", rgb, knownBMP(rgb)},
                        {"image/x-unusual", rgb, pw::encodeTIFF(rgb)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    clipboard.offers = {{"text/plain", "a caption"}, {c.type, c.bytes}};
    EXPECT_EQ(paste(), pw::Json({{"ok", true}, {"path", out}}));
    EXPECT_TRUE(samePixels(writtenImage(), c.image));
  }
}

TEST_F(PasteImage, FallsBackPastRefusedEmptyAndBrokenOffers) {
  cv::Mat rgb = makePattern(8, 8, 3);
  std::string tiff = pw::encodeTIFF(rgb);
  // The four better-ranked offers each fail in a different way, so the good picture is reached
  // only if no kind of failure ends the search.
  clipboard.offers = {{"image/x-other", knownBMP(rgb)},       // good, but ranked last
                      {"image/png", std::string()},           // empty answer
                      {"image/tiff", tiff.substr(0, 60)},     // truncated
                      {"image/bmp", std::nullopt},            // refused
                      {"image/jpeg", std::string(64, 'j')}};  // not an image
  EXPECT_EQ(paste()["ok"], true);
  EXPECT_TRUE(samePixels(writtenImage(), rgb));
  // Each offer is read once, in order of rank and not of offer, with the PNG ahead of the ranked
  // types.
  EXPECT_EQ(clipboard.dataReads, (std::vector<std::string>{"image/png", "image/tiff", "image/bmp",
                                                           "image/jpeg", "image/x-other"}));
}

TEST_F(PasteImage, APngCutOffMidwayLeavesNothingAndFallsBack) {
  cv::Mat rgb = makePattern(8, 8, 3);
  std::string png = pw::encodePNG(rgb);
  clipboard.offers = {{"image/png", png}};
  clipboard.cutAfter = 14;  // two pieces arrive, then the owner is gone
  // PNG bytes that had already arrived when the transfer broke off must not be taken for a
  // picture.
  EXPECT_EQ(paste(), pw::Json({{"ok", false}, {"error", NO_IMAGE}}));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0);  // no temporary file either

  // cutAfter is not reset, so this paste runs under the same cut and has to get its picture from
  // the TIFF.
  clipboard.offers = {{"image/png", png}, {"image/tiff", pw::encodeTIFF(rgb)}};
  EXPECT_EQ(paste()["ok"], true);
  EXPECT_TRUE(samePixels(writtenImage(), rgb));
}

TEST_F(PasteImage, OfferedPngBytesThatAreNoWholePngAreNoImage) {
  cv::Mat rgb = makePattern(8, 8, 3);
  std::string png = pw::encodePNG(rgb);
  std::string badChecksum = png;
  badChecksum[png.size() / 2] ^= 0x01;
  // The end chunk of a PNG is 12 bytes long (a zero length, the name IEND and a checksum), so
  // dropping 12 bytes removes exactly that chunk. The first 8 bytes are the signature.
  const std::pair<const char*, std::string> broken[] = {
      {"text offered as PNG", "hello, not a png"},
      {"a checksum that does not match", badChecksum},
      {"no end marker", png.substr(0, png.size() - 12)},
      {"the signature alone", png.substr(0, 8)},
  };
  for (const auto& [what, bytes] : broken) {
    SCOPED_TRACE(what);
    clipboard.offers = {{"image/png", bytes}};
    EXPECT_EQ(paste(), pw::Json({{"ok", false}, {"error", NO_IMAGE}}));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no temporary file either
    // With another image type on offer, that one is taken instead.
    clipboard.offers = {{"image/png", bytes}, {"image/tiff", pw::encodeTIFF(rgb)}};
    EXPECT_EQ(paste(), pw::Json({{"ok", true}, {"path", out}}));
    EXPECT_TRUE(samePixels(writtenImage(), rgb));
    // The next round expects an empty folder after its failed paste, so the file written by this
    // one has to go.
    std::filesystem::remove(out);
  }
}

// An owner may offer hundreds of image types, each a transfer of its own: a paste reads at most
// eight of them, best first.
TEST_F(PasteImage, ReadsABoundedNumberOfImageTypes) {
  cv::Mat rgb = makePattern(8, 8, 3);
  // The junk comes first in the offer, but TIFF outranks unknown types, so the first paste finds
  // its picture with a single read.
  for (int i = 0; i < 300; ++i) {
    clipboard.offers.push_back({"image/x-junk-" + std::to_string(i), std::string(64, 'j')});
  }
  clipboard.offers.push_back({"image/tiff", pw::encodeTIFF(rgb)});
  EXPECT_EQ(paste(), pw::Json({{"ok", true}, {"path", out}}));
  ASSERT_EQ(clipboard.dataReads.size(), 1u);
  EXPECT_EQ(clipboard.dataReads[0], "image/tiff");

  clipboard.offers.pop_back();
  // Under an unknown name the good picture ranks by its place in the offer, behind 300 junk types
  // and so out of reach of the limit.
  clipboard.offers.push_back({"image/x-good", pw::encodeTIFF(rgb)});
  // The record of reads runs on across pastes, so it is emptied before the second count.
  clipboard.dataReads.clear();
  EXPECT_EQ(paste(), pw::Json({{"ok", false}, {"error", NO_IMAGE}}));
  EXPECT_EQ(clipboard.dataReads.size(), 8u);
  // Eight reads in offer order cover numbers 0 to 7.
  EXPECT_EQ(clipboard.dataReads.back(), "image/x-junk-7");
}

TEST_F(PasteImage, NoReadableImageGivesTheNoImageTextAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> offers;
  };
  const Case cases[] = {
      {"empty clipboard", {}},
      {"text only", {{"UTF8_STRING", "hello"}, {"text/plain", "hello"}}},
      {"refused image", {{"image/png", std::nullopt}}},
      {"oversized image", {{"image/tiff", oversizedTIFF()}}},
      {"garbage image", {{"image/bmp", std::string(500, '\x7f')}, {"image/gif", "GIF89a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard.offers = c.offers;
    EXPECT_EQ(paste(), pw::Json({{"ok", false}, {"error", NO_IMAGE}}));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Text is never fetched when no image is offered.
  clipboard.dataReads.clear();
  // With the record emptied just before, any entry in it would come from this paste of text alone.
  clipboard.offers = {{"UTF8_STRING", "hello"}};
  paste();
  EXPECT_TRUE(clipboard.dataReads.empty());
}

TEST_F(PasteImage, ReplacesAnExistingFileAndReportsWriteErrors) {
  std::string png = pw::encodePNG(makePattern(3, 3, 3));
  clipboard.offers = {{"image/png", png}};
  // The old content is far longer than the PNG of a 3 x 3 picture, so bytes left over from it
  // would show in the comparison.
  writeFile(out, std::string(10000, 'x'));
  EXPECT_EQ(paste()["ok"], true);
  EXPECT_EQ(readFile(out), png);

  std::string missing = dir.file("no-such-folder/out.png");
  pw::Json result = run({"pixelwright", "paste-image", missing}, clipboard);
  EXPECT_EQ(result["ok"], false);
  ASSERT_TRUE(result["error"].is_string());
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  // A picture was there, so the error has to be about the writing, not about an empty clipboard.
  EXPECT_NE(result["error"], NO_IMAGE);
  EXPECT_EQ(result.size(), 2u);
  // The command must not create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST_F(PasteImage, MissingOperandLeavesTheClipboardAlone) {
  // The offer is there so that a read of the clipboard ahead of the operand check would leave a
  // trace in dataReads.
  clipboard.offers = {{"image/png", "x"}};
  EXPECT_EQ(run({"pixelwright", "paste-image"}, clipboard),
            pw::Json({{"ok", false}, {"error", "Missing output path"}}));
  EXPECT_TRUE(clipboard.dataReads.empty());
}

class CopyImage : public ::testing::Test {
 protected:
  TempDir dir;
  FakePasteboard clipboard;
};

TEST_F(CopyImage, OffersPngThenTiffOfTheLoadedImage) {
  cv::Mat rgba = makePattern(21, 14, 4);
  // An intact PNG file is offered byte for byte; any other picture is encoded as PNG.
  std::string filePng = pw::encodePNG(rgba, pw::PngProfile::Document);
  struct Case {
    const char* name;
    std::string bytes;
    std::string offeredPng;
  };
  const Case cases[] = {{"in.png", filePng, filePng},
                        {"in.tiff", pw::encodeTIFF(rgba), pw::encodePNG(rgba)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    // The earlier text has to be gone after the copy: the types are compared below as a complete
    // list.
    clipboard.offers = {{"text/plain", "earlier"}};
    // The surplus operand must be ignored, not reported.
    pw::Json result = run({"pixelwright", "copy-image", path, "extra"}, clipboard);
    EXPECT_EQ(
        result,
        pw::Json({{"ok", true}, {"message", "Copied image to macOS clipboard"}, {"path", path}}));
    // An ASSERT, because the lines below index the offers and rely on this count and order.
    ASSERT_EQ(clipboard.readTypes(), (std::vector<std::string>{"image/png", "image/tiff"}));
    EXPECT_EQ(*clipboard.offers[0].second, c.offeredPng);
    // The TIFF is judged by its decoded pixels, since its exact bytes are not part of what is
    // promised.
    std::optional<cv::Mat> tiff = pwtest::mats(pw::decodeRasterImage(*clipboard.offers[1].second));
    ASSERT_TRUE(tiff);
    EXPECT_TRUE(samePixels(*tiff, rgba));
  }
}

TEST(IntactPng, EveryChunkMustBeWholeWithItsChecksum) {
  std::string png = pw::encodePNG(makePattern(9, 7, 3));
  ASSERT_TRUE(pw::isIntactPng(png));
  std::string flipped = png;
  flipped[png.size() / 2] ^= 0x01;  // inside the image data: its checksum no longer matches
  std::string noEnd = png.substr(0, png.size() - 12);
  std::string extra = png + "trailing";
  EXPECT_FALSE(pw::isIntactPng(flipped));
  EXPECT_FALSE(pw::isIntactPng(noEnd));
  EXPECT_FALSE(pw::isIntactPng(""));
  EXPECT_FALSE(pw::isIntactPng(pw::encodeTIFF(makePattern(2, 2, 3))));
  // Bytes after the end marker are the writer's business, not damage.
  EXPECT_TRUE(pw::isIntactPng(extra));
}

// Fed in pieces of any size, as a clipboard transfer arrives, the check says what isIntactPng says
// of the whole, and says it no later than the first piece that cannot belong to an intact PNG.
TEST(IntactPng, PiecesOfAnySizeGiveTheSameAnswer) {
  std::string png = pw::encodePNG(makePattern(9, 7, 3));
  std::string flipped = png;
  // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk starts at byte 33 with
  // its length, and its name fills bytes 37 to 40. The flip alters the last letter of that name,
  // which the chunk's checksum covers.
  flipped[40] ^= 0x01;
  std::string badHeader = png;
  // Byte 12 is the first letter of the name, after the 8-byte signature and the 4-byte length.
  badHeader[12] = 'J';  // IHDR named otherwise
  const std::pair<std::string, bool> cases[] = {{png, true},
                                                {png + "trailing", true},
                                                {flipped, false},
                                                {badHeader, false},
                                                {png.substr(0, png.size() - 1), false},
                                                {"\x89PNG\r\n\x1a\n", false}};
  for (const auto& [bytes, intact] : cases) {
    ASSERT_EQ(pw::isIntactPng(bytes), intact);
    // Pieces of one byte put a boundary at every position; 3, 7 and 13 do not line up with the
    // 4-byte fields, so lengths, names and checksums get split between pieces.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, bytes.size()}) {
      SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes in pieces of " << piece);
      pw::PngIntegrityCheck check;
      bool fed = true;
      // Feeding stops at the first refusal. The last piece may be shorter, since substr stops at
      // the end of the bytes.
      for (size_t at = 0; at < bytes.size() && fed; at += piece) {
        fed = check.feed(std::string_view(bytes).substr(at, piece));
      }
      // Both halves are needed: a file cut short may have no wrong byte in it, and then only
      // complete() can tell that the end is missing.
      EXPECT_EQ(fed && check.complete(), intact);
    }
  }
  // A broken header is refused as soon as it has arrived, not at the end.
  pw::PngIntegrityCheck check;
  // Sixteen bytes hold the signature, the length and the name, but no header data or checksum, so
  // the refusal has to rest on the name.
  EXPECT_FALSE(check.feed(std::string_view(badHeader).substr(0, 16)));
}

TEST_F(CopyImage, ADamagedPngIsAnErrorNotPassedOn) {
  std::string png = pw::encodePNG(makePattern(30, 20, 3));
  png[png.size() / 2] ^= 0x55;
  std::string path = dir.file("damaged.png");
  writeFile(path, png);
  EXPECT_EQ(run({"pixelwright", "copy-image", path}, clipboard),
            pw::Json({{"ok", false}, {"error", "Failed to load image"}}));
  // A damaged file must be refused before any write, although an intact PNG would be offered byte
  // for byte.
  EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(CopyImage, UnloadableInputIsReportedBeforeTheClipboardIsTouched) {
  writeFile(dir.file("note.txt"), "not an image");
  for (const std::string& path : {dir.file("missing.png"), dir.file("note.txt")}) {
    EXPECT_EQ(run({"pixelwright", "copy-image", path}, clipboard),
              pw::Json({{"ok", false}, {"error", "Failed to load image"}}));
  }
  // A missing operand gives the same text as an unreadable file here, unlike paste-image, which
  // has an error of its own for it.
  EXPECT_EQ(run({"pixelwright", "copy-image"}, clipboard),
            pw::Json({{"ok", false}, {"error", "Failed to load image"}}));
  EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(CopyImage, AClipboardThatCannotBeWrittenIsAnErrorNotASuccess) {
  std::string path = dir.file("in.png");
  writeFile(path, pw::encodePNG(makePattern(4, 4, 3)));
  clipboard.writeError = "Clipboard unavailable: no X display";
  EXPECT_EQ(run({"pixelwright", "copy-image", path}, clipboard),
            pw::Json({{"ok", false}, {"error", "Clipboard unavailable: no X display"}}));
  // The counter includes attempts that fail: one write was tried, and it was not repeated.
  EXPECT_EQ(clipboard.writes, 1);
}

TEST(CropRotateCopy, CopiedIsTrueOnlyWhenTheCropReachedTheClipboard) {
  TempDir dir;
  cv::Mat rgb = makePattern(40, 30, 3);
  std::string in = dir.file("in.png");
  writeFile(in, pw::encodePNG(rgb));
  struct Case {
    const char* flag;
    std::optional<std::string> writeError;
    bool copied;
    int writes;
  };
  // The flag must be exactly "copy": another case or a trailing space means no copy and no write
  // at all. The second case attempts the write and fails, which clears copied but leaves ok true.
  const Case cases[] = {{"copy", std::nullopt, true, 1},
                        {"copy", "Clipboard unavailable: no X display", false, 1},
                        {"COPY", std::nullopt, false, 0},
                        {"copy ", std::nullopt, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("flag '") + c.flag + "'");
    FakePasteboard clipboard;
    clipboard.writeError = c.writeError;
    std::string out = dir.file("out.png");
    // Removes the file of the previous case, so that the picture read back below comes from this
    // run.
    std::filesystem::remove(out);
    pw::Json result =
        run({"pixelwright", "crop-rotate", in, out, "0.25", "0.5", "0.5", "0.5", "90", c.flag},
            clipboard);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["copied"], c.copied);
    EXPECT_EQ(clipboard.writes, c.writes);
    // The saved file does not depend on the clipboard.
    std::optional<cv::Mat> saved = pwtest::mats(pw::decodeRasterImage(readFile(out)));
    ASSERT_TRUE(saved);
    // Only a successful copy leaves a picture to read back; it must show the same pixels as the
    // saved file.
    if (c.copied) {
      std::optional<cv::Mat> copied =
          pwtest::mats(pw::decodeRasterImage(*clipboard.readData("image/png")));
      ASSERT_TRUE(copied);
      EXPECT_TRUE(samePixels(*copied, *saved));
    }
  }
}

}  // namespace
