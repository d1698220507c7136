// The binary end to end: every image format through crop-rotate, errors and output rules.

#include <filesystem>

#include "e2e_helpers.h"
#include "image_bridge.h"
#include "pdf_builder.h"

namespace pwtest {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Channels are written red first, not in OpenCV's customary blue-first order, so these constants
// match only pixels that the helpers hand back as RGB.
const cv::Vec3i RED{255, 0, 0}, BLUE{0, 0, 255};

// A 40 x 30 picture: left half red, right half blue, as a PDF page drawn by hand.
std::string twoColourPdf() {
  // Each half is a 20 x 30 rectangle filled in its own colour. PDF's y axis points up, but a
  // left/right split looks the same either way, so the flip can't disturb the expected picture.
  std::string content = "1 0 0 rg 0 0 20 30 re f 0 0 1 rg 20 0 20 30 re f";
  // The "2 0 R" style references count on list position: catalog 1, page tree 2, page 3, content
  // stream 4. Reordering the entries breaks the links. Length counts the content alone, without
  // the newline before endstream.
  return pdftest::buildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 30] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
}

// Bitwise form of the CRC that PNG chunks carry, lowest bit first. The bytes "IEND" give
// 0xae426082, the familiar ending of PNG files.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  // Reading bytes as unsigned matters: where char is signed, 0x89 would be sign-extended and flip
  // the upper 24 bits of crc too.
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its integers most significant byte first: 40 becomes 00 00 00 28. The braces build
// the string from four chars, so zero bytes are kept.
std::string bigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length field counts data only, while the CRC covers type and data. An empty IEND chunk
// therefore has length 0 but still a non-zero CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian32(static_cast<uint32_t>(data.size())) + type + data +
         bigEndian32(crc32(type + data));
}

// A valid-looking PNG header that declares width x height pixels, with no image data.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  // The explicit 5 is needed because the literal holds zero bytes, at which a plain conversion
  // would stop. With two 4-byte sizes this makes the 13 bytes IHDR requires: depth 8, colour type
  // 6 (RGBA), then compression, filter and interlace 0.
  std::string ihdr = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x06\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IEND", "");
}

// An Exif segment that records orientation 6 (stored turned: show a quarter turn clockwise).
std::string exifOrientationSix() {
  // "II" makes the TIFF part little-endian, hence the low byte first in each field. The lengths
  // passed to std::string keep the embedded zeros; the parts add up to 8 + 2 + 12 + 4 = 26 bytes.
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4) +  // header, IFD at 8
                     std::string("\x01\0", 2) +                                // one entry
                     std::string("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) +   // 0x0112 SHORT 6
                     std::string("\0\0\0\0", 4);                               // no next IFD
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length includes its own two bytes but not the marker: 6 + 26 + 2 = 34. It is
  // written high byte first, unlike the TIFF data inside.
  uint16_t length = static_cast<uint16_t>(payload.size() + 2);
  return std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + payload;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and its
// own base.png, and file names may repeat between tests.
class ImageFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir.file("base.png");
    // +append joins the two 20 x 30 tiles side by side into a 40 x 30 picture, red on the left.
    magick({"-size", "20x30", "xc:#ff0000", "-size", "20x30", "xc:#0000ff", "+append", base});
  }

  // Runs crop-rotate on `path` and checks the turned picture: red on top, blue below.
  void expectTurnedTwoColour(const std::string& path, int tolerance) {
    std::string out = dir.file("out.png");
    // Callers reuse out.png for several inputs. Removing it first keeps an earlier result from
    // passing for this one.
    std::filesystem::remove(out);
    testsupport::ProcessResult r =
        runPixelwright({"crop-rotate", path, out, "0", "0", "1", "1", "90"});
    // A failed ASSERT here leaves only this helper; the calling test carries on with its next
    // input.
    ASSERT_EQ(r.exitStatus, 0) << path << ": " << r.out;
    nlohmann::json j = testsupport::parseSingleLineJson(r.out);
    EXPECT_EQ(j["width"], 30) << path;
    EXPECT_EQ(j["height"], 40) << path;
    cv::Mat img = readImage(out);
    ASSERT_EQ(img.cols, 30) << path;
    ASSERT_EQ(img.rows, 40) << path;
    // A clockwise quarter turn moves (x, y) to (29 - y, x), so (15, 5) comes from (5, 14) in the
    // red half and (15, 35) from (35, 14) in the blue. Both lie well away from the colour border,
    // where lossy formats blur.
    EXPECT_TRUE(nearColour(img, 15, 5, RED, tolerance)) << path << " " << pixelAt(img, 15, 5);
    EXPECT_TRUE(nearColour(img, 15, 35, BLUE, tolerance)) << path << " " << pixelAt(img, 15, 35);
  }

  TempDir dir;
  std::string base;
};

TEST_F(ImageFormats, RasterFormatsLoadInStoredOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> make;  // convert arguments, the output path last
    int tolerance;
  };
  // The extra frames have the same 40 x 30 size as base, so reading the wrong one passes the size
  // checks and is caught by colour.
  const std::string lime = "xc:#00ff00";
  const Case cases[] = {
      {"a.png", {base}, 0},
      {"a.jpg", {base, "-quality", "95"}, 24},
      {"gray.jpg", {base, "-quality", "95"}, 255},   // only checks that it loads
      {"a.tif", {base, "-size", "40x30", lime}, 0},  // two pages: the first is read
      {"lzw.tif", {base, "-compress", "lzw", "-type", "TrueColorAlpha"}, 0},
      {"palette.tif", {base, "-type", "Palette"}, 0},
      {"a.gif", {"-delay", "10", base, "-size", "40x30", lime}, 0},  // animation: first frame
      {"a.webp", {base, "-define", "webp:lossless=true"}, 0},
      {"BMP3:" + dir.file("palette.bmp"), {base, "-type", "Palette"}, 0},
      {"alpha.bmp", {base, "-type", "TrueColorAlpha"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.make;
    // A name may carry an explicit output format ("BMP3:/path"); the file is the part after it.
    bool explicitFormat = c.name.find(':') != std::string::npos;
    // Only the first colon splits the name: "BMP3:/tmp/p.bmp" yields "/tmp/p.bmp". The converter
    // receives the full name, prefix included, while crop-rotate receives the bare path.
    std::string path = explicitFormat ? c.name.substr(c.name.find(':') + 1) : dir.file(c.name);
    args.push_back(explicitFormat ? c.name : path);
    magick(args);
    if (c.name == "gray.jpg") continue;
    expectTurnedTwoColour(path, c.tolerance);
  }
}

TEST_F(ImageFormats, AnimatedWebpAndHeicLoad) {
  std::string lime = dir.file("lime.png");
  magick({"-size", "40x30", "xc:#00ff00", lime});
  std::string webp = dir.file("anim.webp");
  ASSERT_EQ(testsupport::runProcess({"/usr/bin/img2webp", "-lossless", base, lime, "-o", webp})
                .exitStatus,
            0);
  // Frames were given as base, then lime, so an exact red and blue match shows that the first
  // frame was used.
  expectTurnedTwoColour(webp, 0);

  std::string heic = dir.file("a.heic");
  testsupport::ProcessResult enc =
      testsupport::runProcess({"/usr/bin/heif-enc", "-q", "95", base, "-o", heic});
  ASSERT_EQ(enc.exitStatus, 0) << enc.err;
  // HEIC encoding is lossy, hence the wide tolerance.
  expectTurnedTwoColour(heic, 48);
}

TEST_F(ImageFormats, DocumentsRenderTheirFirstPageAt72Dpi) {
  std::string pdf = dir.file("a.pdf");
  writeFile(pdf, twoColourPdf());
  // PDF units are 1/72 inch, so the 40 x 30 page gives 40 x 30 pixels only at 72 dpi. At 96 dpi it
  // would be about 53 x 40 and fail the size checks.
  expectTurnedTwoColour(pdf, 0);

  std::string svg = dir.file("a.svg");
  writeFile(svg,
            "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
            "height=\"30\"><rect x=\"0\" y=\"0\" width=\"20\" height=\"30\" fill=\"#ff0000\"/>"
            "<rect x=\"20\" y=\"0\" width=\"20\" height=\"30\" fill=\"#0000ff\"/></svg>\n");
  expectTurnedTwoColour(svg, 0);
}

TEST_F(ImageFormats, OrientationMetadataIsNotApplied) {
  std::string plain = dir.file("plain.jpg");
  magick({base, "-quality", "95", plain});
  std::string bytes = readFile(plain);
  // The first two bytes are the JPEG start marker, which must stay in front; the Exif segment goes
  // directly after it.
  std::string rotated = bytes.substr(0, 2) + exifOrientationSix() + bytes.substr(2);
  std::string exif = dir.file("exif.jpg");
  writeFile(exif, rotated);

  std::string tiff = dir.file("orient.tif");
  // RightTop is ImageMagick's name for orientation 6, the same value as in the JPEG.
  magick({base, "-orient", "RightTop", tiff});

  for (const std::string& path : {exif, tiff}) {
    std::string out = dir.file("out.png");
    testsupport::ProcessResult r =
        runPixelwright({"crop-rotate", path, out, "0", "0", "1", "1", "0"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    cv::Mat img = readImage(out);
    // The angle is 0, so honouring the tag would give 30 x 40 with red on top. Keeping 40 x 30
    // with red on the left shows it was ignored.
    ASSERT_EQ(img.cols, 40) << path;
    ASSERT_EQ(img.rows, 30) << path;
    EXPECT_TRUE(nearColour(img, 5, 15, RED, 24)) << path;
    EXPECT_TRUE(nearColour(img, 35, 15, BLUE, 24)) << path;
  }
}

TEST_F(ImageFormats, DamagedAndHostileFilesAreNotLoaded) {
  std::string jpg = dir.file("a.jpg"), gif = dir.file("a.gif"), tif = dir.file("a.tif");
  magick({base, jpg});
  magick({base, gif});
  magick({base, tif});
  std::vector<std::pair<std::string, std::string>> files = {
      {"cut.png", readFile(base).substr(0, readFile(base).size() / 2)},
      {"cut.jpg", readFile(jpg).substr(0, readFile(jpg).size() / 2)},
      {"cut.gif", readFile(gif).substr(0, readFile(gif).size() / 2)},
      {"cut.tif", readFile(tif).substr(0, readFile(tif).size() / 2)},
      {"huge.png", pngHeaderOnly(60000, 60000)},
      {"header.png", pngHeaderOnly(40, 30)},
      {"text.txt", "hello, not an image\n"},
      {"empty.png", ""},
      {"fake.pdf", "%PDF-1.4\nnot really\n"},
  };
  for (const auto& [name, bytes] : files) {
    std::string path = dir.file(name);
    writeFile(path, bytes);
    // Each input has its own output name, so the existence check below can't see another case's
    // file.
    std::string out = dir.file("out-" + name + ".png");
    testsupport::ProcessResult r =
        runPixelwright({"crop-rotate", path, out, "0", "0", "1", "1", "0"});
    EXPECT_EQ(r.exitStatus, 1) << name;
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Cannot load source image\"}\n") << name;
    EXPECT_FALSE(std::filesystem::exists(out)) << name;
    // Decoder complaints must not leak either: stderr has to stay empty while the JSON error goes
    // to stdout.
    EXPECT_EQ(r.err, "") << name;
  }
}

TEST(CropRotateE2E, QuarterTurnOf400x300) {
  TempDir dir;
  std::string in = dir.file("in.png");
  // A distinct colour at the top-left corner.
  magick({"-size", "400x300", "xc:#808080", "-fill", "#ff0000", "-draw", "point 0,0", in});
  std::string out = dir.file("out.png");
  testsupport::ProcessResult r = runPixelwright({"crop-rotate", in, out, "0", "0", "1", "1", "90"});
  ASSERT_EQ(r.exitStatus, 0);
  cv::Mat img = readImage(out);
  ASSERT_EQ(img.cols, 300);
  ASSERT_EQ(img.rows, 400);
  // Turned clockwise, the top-left corner lands at the top right, x = 299. A counter-clockwise
  // turn would put it at (0, 399), which the size checks alone wouldn't reveal.
  EXPECT_TRUE(nearColour(img, 299, 0, RED, 0));
  EXPECT_TRUE(nearColour(img, 0, 0, cv::Vec3i(128, 128, 128), 0));
}

TEST(CropRotateE2E, RelativePathsEchoedRawUtf8AndSolidusEscaped) {
  TempDir dir;
  magick({"-size", "40x30", "xc:white", dir.file("in.png")});
  std::filesystem::create_directory(dir.file("圖片"));
  // The second argument is the working directory against which the relative paths resolve. Crop
  // values are fractions: x 0.5 and width 0.5 of 40 pixels leave 20. The trailing operands must be
  // ignored.
  testsupport::ProcessResult r = runPixelwright(
      {"crop-rotate", "in.png", "圖片/輸出.png", "0.5", "0", "0.5", "1", "0", "extra", "args"},
      dir.path().string());
  EXPECT_EQ(r.exitStatus, 0);
  // Comparing the whole line also fixes key order, the escaped slash, the unescaped UTF-8 and the
  // final newline.
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"saved_path\":\"圖片\\/輸出.png\",\"copied\":false,\"width\":20,"
            "\"height\":30}\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("圖片/輸出.png")));
}

TEST(CropRotateE2E, MissingFolderIsAnErrorWithNoFile) {
  TempDir dir;
  magick({"-size", "40x30", "xc:white", dir.file("in.png")});
  std::string out = dir.file("missing/out.png");
  testsupport::ProcessResult r =
      runPixelwright({"crop-rotate", dir.file("in.png"), out, "0", "0", "1", "1", "0"});
  EXPECT_EQ(r.exitStatus, 1);
  nlohmann::json j = testsupport::parseSingleLineJson(r.out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_NE(j["error"].get<std::string>().find("No such file or directory"), std::string::npos);
  // The missing parent folder must not be created as a side effect of the failed save.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(DispatchE2E, UsageUnknownAndUnprintableResults) {
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string out;
  };
  // Command words match exactly, so a capital letter or a trailing space makes them unknown. The
  // crop-rotate case omits the angle and still reports the load error, not a usage error.
  const Case cases[] = {
      {{}, 1, "{\"ok\":false,\"error\":\"Usage: pixelwright <cmd> ...\"}\n"},
      {{"Copy-Image"}, 1, "{\"ok\":false,\"error\":\"Unknown command: Copy-Image\"}\n"},
      {{"copy-image "}, 1, "{\"ok\":false,\"error\":\"Unknown command: copy-image \"}\n"},
      {{"a/b"}, 1, "{\"ok\":false,\"error\":\"Unknown command: a\\/b\"}\n"},
      {{"crop-rotate", "x", "y", "0", "0", "1", "1"},
       1,
       "{\"ok\":false,\"error\":\"Cannot load source image\"}\n"},
      // A command word that is not UTF-8 cannot be printed: nothing is, and the status stays.
      {{"\xff\xfe"}, 1, ""},
  };
  for (const Case& c : cases) {
    testsupport::ProcessResult r = runPixelwright(c.operands);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace pwtest
