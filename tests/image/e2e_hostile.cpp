// The tool against files that are not what they seem: outputs that are devices, FIFOs, links that
// lead nowhere or read-only files are left alone; inputs that are not regular files are refused at
// once; long names work; a picture too large for the memory at hand ends in an error object.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_helpers.h"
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
  struct Case {
    std::vector<std::string> operands;
    std::string error;
  };
  const std::string out = dir.file("out.png");
  const Case cases[] = {
      {{"crop-rotate", fifo, out, "0", "0", "1", "1", "0"}, "Cannot load source image"},
      {{"faces", fifo}, "Cannot load image for face detection"},
      {{"ocr", fifo}, "The image could not be read: " + fifo},
      {{"copy-image", fifo}, "Failed to load image"},
      {{"remove-bg", fifo, out}, "Cannot load CIImage"},
      {{"crop-rotate", "/dev/zero", out, "0", "0", "1", "1", "0"}, "Cannot load source image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0] + " " + c.operands[1]);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runPixelwright(c.operands, "", {{"DISPLAY", std::nullopt}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
              nlohmann::json({{"ok", false}, {"error", c.error}}));
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Hostile, TheLongestFileNameIsWritten) {
  const std::string name = std::string(250, 'n') + ".png";  // 254 bytes; the limit is 255
  ProcessResult r = cropTo(dir.file(name));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(pwtest::readImage(dir.file(name)).size(), cv::Size(8, 12));
}

// A grey PNG of the largest size the decoders accept (2^28 pixels), a few hundred kilobytes.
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

#if defined(__SANITIZE_ADDRESS__)
#define PW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PW_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(Hostile, APictureTooLargeForTheMemoryEndsInAnErrorObject) {
#ifdef PW_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#else
  const std::string png = dir.file("bomb.png");
  testsupport::writeFile(png, pictureBombPng());
  // A GIF of 35 bytes whose screen is 16384 x 16384 pixels, with one pixel drawn on it.
  const std::string gif = dir.file("bomb.gif");
  testsupport::writeFile(gif, std::string("GIF89a\x00\x40\x00\x40\x80\x00\x00"
                                          "\x00\x00\x00\xff\xff\xff"
                                          ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                          "\x02\x02\x44\x01\x00;",
                                          35));
  // Under 2 GiB of address space these commands cannot have the working copies they need, and
  // say so instead of aborting.
  const std::vector<std::string> runs[] = {
      {"ocr", png}, {"crop-rotate", gif, dir.file("out.png"), "0", "0", "1", "1", "90"}};
  for (const std::vector<std::string>& operands : runs) {
    SCOPED_TRACE(operands[0] + " " + operands[1]);
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=2147483648", "--", PIXELWRIGHT_BIN};
    argv.insert(argv.end(), operands.begin(), operands.end());
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = testsupport::runProcess(argv);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
              nlohmann::json({{"ok", false}, {"error", "Not enough memory for this picture"}}));
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
#endif
}

}  // namespace
