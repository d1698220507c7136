// The tool against files that are not what they seem: outputs that are devices, FIFOs, links that
// lead nowhere or read-only files are left alone; inputs that are not regular files are refused at
// once; long names work; crop-rotate turns the largest pictures within 2 GiB; a picture too large
// for the memory at hand ends in an error object.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "e2e_helpers.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using pwtest::runPixelwright;
using testsupport::ProcessResult;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    in = dir.file("in.png");
    testsupport::writeFile(in, pw::encodePNG(pwtest::makePattern(12, 8, 3)));
  }

  // crop-rotate of the good input to out.
  ProcessResult cropTo(const std::string& out) {
    return runPixelwright({"crop-rotate", in, out, "0", "0", "1", "1", "90"});
  }

  testsupport::TempDir dir;
  std::string in;
};

TEST_F(Hostile, OutputsThatAreNoRegularFileAreLeftAsTheyAre) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);
  const std::string dangling = dir.file("dangling.png");
  fs::create_symlink(dir.file("nowhere/at/all.png"), dangling);
  const std::string loop = dir.file("loop.png");
  fs::create_symlink(loop, loop);
  const std::string readOnly = dir.file("read-only.png");
  testsupport::writeFile(readOnly, "keep me");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);

  for (const std::string& out : {fifo, folder, dangling, loop, readOnly}) {
    SCOPED_TRACE(out);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = cropTo(out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exitStatus, 1);
    nlohmann::json result = testsupport::parseSingleLineJson(r.out);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"].get<std::string>().rfind("Cannot write \"" + out + "\"", 0), 0u)
        << result.dump();
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  EXPECT_TRUE(fs::is_symlink(dangling) && !fs::exists(dangling));
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_EQ(testsupport::readFile(readOnly), "keep me");
  // Nothing was left behind in the folder: no temporary files.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".pw-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(Hostile, ALinkToAFileIsWrittenThroughAndStaysALink) {
  const std::string target = dir.file("target.png");
  testsupport::writeFile(target, "old");
  const std::string link = dir.file("link.png");
  fs::create_symlink(target, link);
  ProcessResult r = cropTo(link);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(pwtest::readImage(target).size(), cv::Size(8, 12));
}

TEST_F(Hostile, InputsThatAreNoRegularFileAreRefusedAtOnce) {
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.file("in.folder");
  fs::create_directory(folder);
  const std::string out = dir.file("out.png");
  const std::string slides = dir.file("slides");
  // Every command that reads an input, with its own error text for an input it cannot read.
  struct Case {
    std::vector<std::string> operands;  // "IN" stands for the input
    std::string error;                  // "IN" stands for the input
  };
  const Case cases[] = {
      {{"crop-rotate", "IN", out, "0", "0", "1", "1", "0"}, "Cannot load source image"},
      {{"faces", "IN"}, "Cannot load image for face detection"},
      {{"ocr", "IN"}, "The image could not be read: IN"},
      {{"copy-image", "IN"}, "Failed to load image"},
      {{"remove-bg", "IN", out}, "Cannot load CIImage"},
      {{"pdf-info", "IN"}, "無法解析 PDF 檔案"},
      {{"pdf-page", "IN", "1", out}, "無法讀取指定 PDF 頁碼"},
      {{"export-pdf-slides", "IN", slides}, "無法開啟 PDF 文件: IN"},
  };
  auto replaced = [](std::string text, const std::string& input) {
    for (size_t at; (at = text.find("IN")) != std::string::npos;) text.replace(at, 2, input);
    return text;
  };
  // Loading an engine module takes longer under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
  const auto budget = std::chrono::seconds(5);
#else
  const auto budget = std::chrono::seconds(1);
#endif
  for (const std::string& input : {fifo, std::string("/dev/zero"), folder}) {
    for (const Case& c : cases) {
      std::vector<std::string> operands;
      for (const std::string& operand : c.operands) operands.push_back(replaced(operand, input));
      SCOPED_TRACE(operands[0] + " " + input);
      auto start = std::chrono::steady_clock::now();
      ProcessResult r = runPixelwright(operands, "", {{"DISPLAY", std::nullopt}});
      EXPECT_LT(std::chrono::steady_clock::now() - start, budget);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
                nlohmann::json({{"ok", false}, {"error", replaced(c.error, input)}}));
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(slides));
}

TEST_F(Hostile, TheLongestFileNameIsWritten) {
  const std::string name = std::string(250, 'n') + ".png";  // 254 bytes; the limit is 255
  ProcessResult r = cropTo(dir.file(name));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(pwtest::readImage(dir.file(name)).size(), cv::Size(8, 12));
}

// A grey PNG of the largest size the decoders accept (2^28 pixels), a megabyte.
[[maybe_unused]] std::string pictureBombPng() {
  const uint32_t side = 16384;
  std::string idat;
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<unsigned char> row(side + 1, 0x80), buffer(1 << 20);
  row[0] = 0;  // filter: none
  for (uint32_t y = 0; y < side; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string typed = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
    return be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc));
  };
  std::string header = be32(side) + be32(side) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

// The bombs below are of the largest size the decoders accept, 2^28 pixels (WebP: 16383 x 16383,
// the most it can hold), in a few bytes or a megabyte. The sanitizer builds skip the tests that use
// them.

// A grey baseline JPEG of 16384 x 16384 pixels, all mid-grey: Huffman tables of one 1-bit code
// each make every 8 x 8 block two zero bits (no change of the DC level, then end of block).
[[maybe_unused]] std::string pictureBombJpeg() {
  std::string jpeg = "\xff\xd8";
  auto segment = [&jpeg](char marker, const std::string& data) {
    const size_t length = data.size() + 2;
    jpeg += std::string{'\xff', marker, static_cast<char>(length >> 8), static_cast<char>(length)};
    jpeg += data;
  };
  segment('\xdb', std::string(1, '\0') + std::string(64, '\1'));     // quantisation: all ones
  segment('\xc0', std::string{8, 0x40, 0, 0x40, 0, 1, 1, 0x11, 0});  // 8-bit, 16384 x 16384, grey
  const std::string oneCode = std::string{1} + std::string(15, '\0') + std::string(1, '\0');
  segment('\xc4', '\x00' + oneCode + '\x10' + oneCode);  // DC: "0" is 0; AC: "0" ends the block
  segment('\xda', std::string{1, 1, 0, 0, 63, 0});
  const size_t blocks = size_t{2048} * 2048;
  return jpeg + std::string(blocks * 2 / 8, '\0') + "\xff\xd9";
}

// A grey TIFF of 16384 x 16384 pixels: 1024 Deflate strips of 16 rows that all point at the same
// compressed mid-grey data.
[[maybe_unused]] std::string pictureBombTiff() {
  const uint32_t side = 16384, rowsPerStrip = 16, strips = side / rowsPerStrip;
  const std::string level(size_t{side} * rowsPerStrip, '\x80');
  std::vector<Bytef> strip(compressBound(level.size()));
  uLongf stripSize = strip.size();
  compress2(strip.data(), &stripSize, reinterpret_cast<const Bytef*>(level.data()), level.size(),
            9);
  auto le16 = [](uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint16_t entries = 9;
  const uint32_t offsetsAt = 8 + 2 + 12 * entries + 4, countsAt = offsetsAt + 4 * strips,
                 dataAt = countsAt + 4 * strips;
  std::string tiff = std::string("II*\0", 4) + le32(8) + le16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    tiff +=
        le16(tag) + le16(type) + le32(count) + (type == 3 ? le16(value) + le16(0) : le32(value));
  };
  entry(256, 4, 1, side);            // width
  entry(257, 4, 1, side);            // height
  entry(258, 3, 1, 8);               // bits per sample
  entry(259, 3, 1, 8);               // Deflate
  entry(262, 3, 1, 1);               // black is zero
  entry(273, 4, strips, offsetsAt);  // strip offsets
  entry(277, 3, 1, 1);               // samples per pixel
  entry(278, 4, 1, rowsPerStrip);    // rows per strip
  entry(279, 4, strips, countsAt);   // strip byte counts
  tiff += le32(0);
  for (uint32_t i = 0; i < strips; ++i) tiff += le32(dataAt);
  for (uint32_t i = 0; i < strips; ++i) tiff += le32(static_cast<uint32_t>(stripSize));
  return tiff + std::string(reinterpret_cast<char*>(strip.data()), stripSize);
}

// A lossless WebP of 16383 x 16383 mid-grey pixels without alpha: each of its five prefix codes
// has a single symbol, which takes no bits, so the pixels take no bytes at all.
[[maybe_unused]] std::string pictureBombWebp() {
  std::vector<bool> bits;
  auto put = [&bits](uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
  };
  put(16382, 14);                                         // width - 1
  put(16382, 14);                                         // height - 1
  put(0, 1);                                              // no alpha
  put(0, 3);                                              // version
  put(0, 1);                                              // no transform
  put(0, 1);                                              // no colour cache
  put(0, 1);                                              // one set of prefix codes
  for (uint32_t symbol : {128u, 128u, 128u, 255u, 0u}) {  // green, red, blue, alpha, distance
    put(1, 1);                                            // simple code
    put(0, 1);                                            // one symbol
    put(1, 1);                                            // of 8 bits
    put(symbol, 8);
  }
  std::string data = "\x2f";
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= bits[i + k] << k;
    data += static_cast<char>(byte);
  }
  data += std::string(8 - data.size() % 2, '\0');  // room for the reader, and an even size
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string chunk = "VP8L" + le32(static_cast<uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// A GIF of 35 bytes whose screen is 16384 x 16384 pixels, with one pixel drawn on it.
[[maybe_unused]] std::string pictureBombGif() {
  return std::string(
      "GIF89a\x00\x40\x00\x40\x80\x00\x00"
      "\x00\x00\x00\xff\xff\xff"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00;",
      35);
}

#if defined(__SANITIZE_ADDRESS__)
#define PW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PW_ADDRESS_SANITIZER 1
#endif
#endif

// pixelwright run under an address-space cap of `bytes`.
[[maybe_unused]] ProcessResult runPixelwrightWithin(uint64_t bytes,
                                                    const std::vector<std::string>& operands) {
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--",
                                   PIXELWRIGHT_BIN};
  argv.insert(argv.end(), operands.begin(), operands.end());
  return testsupport::runProcess(argv);
}

// pixelwright run under an address-space cap of 2 GiB.
[[maybe_unused]] ProcessResult runPixelwrightIn2GiB(const std::vector<std::string>& operands) {
  return runPixelwrightWithin(uint64_t{2} << 30, operands);
}

// Decoded whole, these pictures take 256 MiB (grey PNG, JPEG and TIFF, kept grey), 768 MiB (WebP,
// RGB; its decoder works in another 1 GiB of its own while it decodes) or 1 GiB (the GIF, RGBA):
// the turned copy is never held whole, the encoder turns and writes a band of rows at a time.
TEST_F(Hostile, CropRotateTurnsTheLargestPicturesWithin2GiB) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  struct Bomb {
    std::string name;
    std::string bytes;
    int side;
    char colourType;  // of the PNG written: RGB, or RGBA for the GIF's transparent screen
  };
  const Bomb bombs[] = {{"bomb.png", pictureBombPng(), 16384, 2},
                        {"bomb.jpg", pictureBombJpeg(), 16384, 2},
                        {"bomb.tif", pictureBombTiff(), 16384, 2},
                        {"bomb.gif", pictureBombGif(), 16384, 6},
                        {"bomb.webp", pictureBombWebp(), 16383, 2}};
  const std::string out = dir.file("out.png");
  for (const Bomb& bomb : bombs) {
    const std::string path = dir.file(bomb.name);
    testsupport::writeFile(path, bomb.bytes);
    for (const char* degrees : {"90", "0"}) {
      SCOPED_TRACE(bomb.name + " turned " + degrees);
      auto start = std::chrono::steady_clock::now();
      ProcessResult r =
          runPixelwrightIn2GiB({"crop-rotate", path, out, "0", "0", "1", "1", degrees});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
      EXPECT_TRUE(r.err.empty()) << r.err;
      ASSERT_EQ(r.exitStatus, 0) << r.out;
      EXPECT_EQ(testsupport::parseSingleLineJson(r.out), nlohmann::json({{"ok", true},
                                                                         {"saved_path", out},
                                                                         {"copied", false},
                                                                         {"width", bomb.side},
                                                                         {"height", bomb.side}}));
      // The header of the file written: its size, 8 bits, the colour type.
      const std::string png = testsupport::readFile(out);
      ASSERT_GT(png.size(), 26u);
      const std::string sideBytes = {0, 0, static_cast<char>(bomb.side >> 8),
                                     static_cast<char>(bomb.side & 0xff)};
      EXPECT_EQ(png.substr(12, 12), "IHDR" + sideBytes + sideBytes);
      EXPECT_EQ(png[24], 8);
      EXPECT_EQ(png[25], bomb.colourType);
      fs::remove(out);
    }
    fs::remove(path);
  }
#endif
}

// Text recognition on the largest pictures (2^28 pixels) under 2 GiB of address space: the
// detector sees the picture shrunk, so it ends in a result (here without text) or in the error
// object, never in a crash.
TEST_F(Hostile, OcrOfTheLargestPicturesEndsWithin2GiB) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const std::pair<std::string, std::string> bombs[] = {{"bomb.png", pictureBombPng()},
                                                       {"bomb.jpg", pictureBombJpeg()}};
  for (const auto& [name, bytes] : bombs) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    testsupport::writeFile(path, bytes);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runPixelwrightIn2GiB({"ocr", path});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(r.err.empty()) << r.err;
    nlohmann::json result = testsupport::parseSingleLineJson(r.out);
    if (r.exitStatus == 0) {
      EXPECT_EQ(result, nlohmann::json::parse(R"({"ok":true,"text":"","lines":[],"blocks":[]})"));
    } else {
      EXPECT_EQ(r.exitStatus, 1) << r.out;
      EXPECT_EQ(result["ok"], false) << r.out;
      EXPECT_TRUE(result["error"].is_string()) << r.out;
    }
    fs::remove(path);
  }
#endif
}

// The largest picture under 1 GiB of address space: the decoded picture leaves too little room
// for the text networks, which is said as too little memory, never as an engine that is missing.
TEST_F(Hostile, OcrWithTooLittleMemoryForItsNetworksSaysSo) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const std::string path = dir.file("bomb.png");
  testsupport::writeFile(path, pictureBombPng());
  ProcessResult r = runPixelwrightWithin(uint64_t{1} << 30, {"ocr", path});
  EXPECT_TRUE(r.err.empty()) << r.err;
  nlohmann::json result = testsupport::parseSingleLineJson(r.out);
  if (r.exitStatus == 0) {
    EXPECT_EQ(result, nlohmann::json::parse(R"({"ok":true,"text":"","lines":[],"blocks":[]})"));
  } else {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(result,
              nlohmann::json({{"ok", false}, {"error", "Not enough memory for this picture"}}));
  }
#endif
}

// A picture with a side longer than OpenCV's warps take (32,767 pixels), well under the pixel
// limit: each line is cut out of a region around it, and read.
TEST_F(Hostile, OcrReadsPicturesWithASideOver32767Pixels) {
  const struct {
    int width, height;
    cv::Point at;
  } pictures[] = {{400, 33000, {20, 16500}}, {33000, 400, {16000, 230}}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
    cv::Mat page(p.height, p.width, CV_8UC3, cv::Scalar::all(255));
    cv::putText(page, "LONG SIDE", p.at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar::all(0), 4);
    const std::string path = dir.file("long.png");
    testsupport::writeFile(path, pw::encodePNG(page));
    ProcessResult r = runPixelwright({"ocr", path});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out)["text"], "LONG SIDE");
  }
}

// The largest picture the loader takes (16384 x 16384 RGB, 768 MiB decoded) with a subject, a
// red disc on a pale wall: the cut-out is composed as it is written, so the decoded picture, the
// stretched mask and the segmentation network fit in 2 GiB of address space together.
TEST_F(Hostile, RemoveBgCutsOutOfTheLargestPictureWithin2GiB) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const int side = 16384;
  const cv::Vec3b wall(200, 205, 210);
  const cv::Vec3b disc(180, 60, 40);
  pw::ImageRows rows{side, side, 3, [&](int first, int count) {
                       cv::Mat band(count, side, CV_8UC3, wall);
                       for (int r = 0; r < count; ++r) {
                         const double dy = first + r - side / 2.0;
                         const double half = side * side / 16.0 - dy * dy;
                         if (half <= 0) continue;
                         const int w = static_cast<int>(std::sqrt(half));
                         band.row(r).colRange(side / 2 - w, side / 2 + w).setTo(disc);
                       }
                       return pwtest::img(band);
                     }};
  std::string png;
  ASSERT_TRUE(pw::writePNG(rows, [&png](std::string_view bytes) {
    png.append(bytes);
    return true;
  }));
  const std::string in = dir.file("large.png");
  testsupport::writeFile(in, png);
  png.clear();
  const std::string out = dir.file("cut.png");
  ProcessResult r = runPixelwrightIn2GiB({"remove-bg", in, out});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
            nlohmann::json({{"ok", true}, {"path", out}, {"copied", false}}));
  // An RGBA PNG of the picture's size.
  const std::string header = testsupport::readFile(out).substr(0, 26);
  const std::string sideBytes = {0, 0, static_cast<char>(side >> 8), 0};
  EXPECT_EQ(header.substr(12, 12), "IHDR" + sideBytes + sideBytes);
  EXPECT_EQ(header[25], 6);
#endif
}

TEST_F(Hostile, APictureTooLargeForTheMemoryEndsInAnErrorObject) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const std::string gif = dir.file("bomb.gif");
  testsupport::writeFile(gif, pictureBombGif());
  const std::string out = dir.file("out.png");
  // Under 2 GiB of address space this command cannot have the working copies it needs, and says
  // so instead of aborting: crop-rotate with the clipboard holds the turned RGBA picture (1 GiB)
  // beside the decoded one.
  const std::vector<std::string> runs[] = {
      {"crop-rotate", gif, out, "0", "0", "1", "1", "90", "copy"}};
  for (const std::vector<std::string>& operands : runs) {
    SCOPED_TRACE(operands[0] + " " + operands[1]);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runPixelwrightIn2GiB(operands);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
              nlohmann::json({{"ok", false}, {"error", "Not enough memory for this picture"}}));
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
  // Nothing was left behind in the folder: no temporary files.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".pw-", 0), std::string::npos) << entry.path();
  }
#endif
}

// A tiled, uncompressed TIFF whose tile byte counts are each two bytes over the tile's size, as
// some writers make them: the library's strict reader refuses it, a whole-tile read does not.
TEST_F(Hostile, ATiledTiffWithTileByteCountsSlightlyOffReads) {
  const std::string out = dir.file("out.png");
  ProcessResult r =
      runPixelwright({"crop-rotate", std::string(PW_FIXTURES_DIR) + "/tiff_tile_counts_off.tif",
                      out, "0", "0", "1", "1", "0"});
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  cv::Mat image = pwtest::readImage(out);
  ASSERT_EQ(image.size(), cv::Size(24, 20));
  // The fixture's pixels: red 4x, green 5y, blue 3(x + y), across the tile edges at 16.
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      ASSERT_EQ(pwtest::pixelAt(image, x, y),
                cv::Vec4i((x * 4) & 255, (y * 5) & 255, ((x + y) * 3) & 255, 255))
          << x << "," << y;
    }
  }
}

// A progressive JPEG needs its coefficients for the whole picture besides the pixels. Where the
// pixels fit in the memory at hand but the two together do not, the run says so, rather than
// calling the picture unreadable.
TEST_F(Hostile, AJpegTheDecoderHasNoMemoryForIsReportedAsSuch) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const std::string jpeg = dir.file("progressive.jpg");
  pwtest::magick({"-size", "8000x8000", "gradient:red-blue", "-interlace", "JPEG",
                  "-sampling-factor", "2x2", "-quality", "50", jpeg});
  if (HasFatalFailure()) return;
  const std::string out = dir.file("out.png");
  // 183 MiB of pixels, as much again of coefficients, beside the tool itself.
  ProcessResult r =
      testsupport::runProcess({"/usr/bin/prlimit", "--as=304087040", "--", PIXELWRIGHT_BIN,
                               "crop-rotate", jpeg, out, "0", "0", "1", "1", "90"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
            nlohmann::json({{"ok", false}, {"error", "Not enough memory for this picture"}}));
  EXPECT_FALSE(fs::exists(out));
#endif
}

// Whether the process has a file open in folder.
bool hasFileOpenIn(pid_t pid, const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    if (!gone && target.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

// A run killed while it streams a large picture into its output leaves nothing in the output
// folder: no half-written file, no temporary one.
TEST_F(Hostile, ACropRotateKilledWhileWritingLeavesNothingBehind) {
  const std::string png = dir.file("bomb.png");
  testsupport::writeFile(png, pictureBombPng());
  const std::string folder = dir.file("out");
  fs::create_directory(folder);
  const std::string out = folder + "/turned.png";
  std::vector<std::string> operands = {
      PIXELWRIGHT_BIN, "crop-rotate", png, out, "0", "0", "1", "1", "90"};
  std::vector<char*> argv;
  for (std::string& operand : operands) argv.push_back(operand.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Killed as soon as it is seen writing into the folder.
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    writing = hasFileOpenIn(pid, folder);
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing) << "the run was never seen writing";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run finished before it was killed";
  for (const auto& entry : fs::directory_iterator(folder))
    ADD_FAILURE() << "left: " << entry.path();
}

}  // namespace

namespace {

// Runs through the dynamic loader, where /proc/self/exe is the loader: the tool must not start
// the loader again with its own words (which ended in "error while loading shared libraries"), and
// the job runs on the default heap. The switch and a caller's own choice of huge pages run it too.
TEST(LargePageRestart, RunThroughTheLoaderTurnedOffOrChosenByTheCallerTheJobStillRuns) {
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  if (access(loader.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << loader;
  testsupport::TempDir dir;
  // Noise compresses badly: a PNG over 128 KiB, so that crop-rotate starts again on its own.
  cv::Mat noise(400, 300, CV_8UC3);
  cv::randu(noise, 0, 256);
  const std::string in = dir.file("noise.png"), out = dir.file("out.png");
  testsupport::writeFile(in, pw::encodePNG(noise));
  ASSERT_GE(std::filesystem::file_size(in), 128u * 1024);
  const std::vector<std::string> job = {"crop-rotate", in, out, "0", "0", "0.5", "0.5", "90"};

  std::vector<std::string> throughLoader = {loader, PIXELWRIGHT_BIN};
  throughLoader.insert(throughLoader.end(), job.begin(), job.end());
  const struct {
    const char* name;
    std::vector<std::string> argv;
    testsupport::EnvChanges env;
  } runs[] = {
      {"through the loader", throughLoader, {}},
      {"turned off", {}, {{"PIXELWRIGHT_LARGE_PAGE_HEAP", "0"}}},
      {"caller's own huge-page choice", {}, {{"GLIBC_TUNABLES", "glibc.malloc.hugetlb=0"}}},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> wrapped = {
      {"through the loader", throughLoader}};
#ifndef PW_ADDRESS_SANITIZER
  // Under valgrind /proc/self/exe is valgrind's tool, which refuses to be started directly.
  if (access("/usr/bin/valgrind", X_OK) == 0) {
    std::vector<std::string> underValgrind = {"/usr/bin/valgrind", "-q", "--tool=none",
                                              PIXELWRIGHT_BIN};
    underValgrind.insert(underValgrind.end(), job.begin(), job.end());
    wrapped.push_back({"under valgrind", underValgrind});
  }
#endif
  for (const auto& [name, argv] : wrapped) {
    SCOPED_TRACE(name);
    std::filesystem::remove(out);
    ProcessResult r = testsupport::runProcess(argv);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out)["width"], 200);
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::filesystem::remove(out);
    ProcessResult r = run.argv.empty() ? runPixelwright(job, "", run.env)
                                       : testsupport::runProcess(run.argv, run.env);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    nlohmann::json result = testsupport::parseSingleLineJson(r.out);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["width"], 200);  // 400 wide once turned, half of it
    EXPECT_EQ(result["height"], 150);
    EXPECT_TRUE(std::filesystem::exists(out));
  }
}

// Without /proc (a chroot, a minimal container) the jobs still find their engine modules and
// models, and nothing reaches standard error; run through the dynamic loader, where /proc/self/exe
// is the loader, the modules are still looked for beside the tool.
TEST(WithoutProc, TheJobsFindTheirEnginesAndSayNothingOnStandardError) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizers read /proc themselves";
#endif
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root";
  if (testsupport::runProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                               "-c", "umount -l /proc && ! test -e /proc/self"})
          .exitStatus != 0) {
    GTEST_SKIP() << "/proc cannot be taken away here";
  }
  testsupport::TempDir dir;
  const std::string text = pwtest::writeTextLine(dir.file("text.png"), "NO PROC");
  const std::string portrait = std::string(PW_FIXTURES_DIR) + "/faces_grace_hopper.jpg";
  const std::string pdf = std::string(PW_FIXTURES_DIR) + "/../../samples/sample.pdf";
  const std::string moduleDir = fs::path(PIXELWRIGHT_BIN).parent_path();
  const struct {
    const char* what;
    std::vector<std::string> job;
    testsupport::EnvChanges env;
    const char* key;
    nlohmann::json expected;
  } runs[] = {
      {"ocr", {"ocr", text}, {}, "text", "NO PROC"},
      {"ocr, the module folder given",
       {"ocr", text},
       {{"PIXELWRIGHT_MODULE_DIR", moduleDir}},
       "text",
       "NO PROC"},
      {"faces", {"faces", portrait}, {}, "count", 1},
      {"pdf-info", {"pdf-info", pdf}, {}, "page_count", 2},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<std::string> argv = {"/usr/bin/unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "umount -l /proc && exec \"$@\"",
                                     "sh",
                                     PIXELWRIGHT_BIN};
    argv.insert(argv.end(), run.job.begin(), run.job.end());
    ProcessResult r = testsupport::runProcess(argv, run.env);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out)[run.key], run.expected);
  }
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  if (access(loader.c_str(), X_OK) == 0) {
    SCOPED_TRACE("through the loader");
    ProcessResult r = testsupport::runProcess({loader, PIXELWRIGHT_BIN, "pdf-info", pdf});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out)["page_count"], 2);
  }
}

}  // namespace

namespace {

// With no thread to be had (one process allowed, as an unprivileged user), the jobs that run
// networks still end in their result, the same as with threads: work meant for a second thread
// runs on the first, and the engines' own worker threads give way to the calling thread.
TEST(ProcessLimit, WithoutThreadsTheJobsRunOnTheOneThereIs) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the leak checker needs a thread of its own when the tool exits";
#else
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // nobody writes the cut-out here
  const std::string text = pwtest::writeTextLine(dir.file("text.png"), "LIMITS HOLD");
  ASSERT_EQ(chmod(text.c_str(), 0644), 0);
  const std::string portrait = std::string(PW_FIXTURES_DIR) + "/faces_grace_hopper.jpg";
  const std::vector<std::vector<std::string>> jobs = {
      {"ocr", text},
      {"faces", portrait},
      {"remove-bg", portrait, dir.file("cut.png")},
  };
  for (const std::vector<std::string>& job : jobs) {
    SCOPED_TRACE(job[0]);
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid),
                                     "--clear-groups",
                                     "/usr/bin/prlimit",
                                     "--nproc=1",
                                     "--",
                                     PIXELWRIGHT_BIN};
    argv.insert(argv.end(), job.begin(), job.end());
    ProcessResult r = testsupport::runProcess(argv);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    nlohmann::json result = testsupport::parseSingleLineJson(r.out);
    EXPECT_EQ(result["ok"], true) << r.out;
    if (job[0] == "ocr") {
      EXPECT_EQ(result["text"], "LIMITS HOLD");
    } else if (job[0] == "faces") {
      EXPECT_EQ(result["count"], 1);
    }
  }
#endif
}

}  // namespace
