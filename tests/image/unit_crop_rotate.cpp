// Crop geometry, quarter turns and the crop-rotate command against a fake clipboard.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "commands/crop_rotate.h"
#include "commands/dispatch.h"
#include "fake_services.h"
#include "grey_files.h"
#include "image_bridge.h"
#include "image_utils.h"
#include "operands.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "temp_dir.h"

namespace pw {
namespace {

// An image whose every pixel is distinct, so any misplaced pixel shows.
cv::Mat patternImage(int w, int h, int channels = 3) {
  // Anything but 4 channels gives a three-channel picture, so grey ones have to come from
  // elsewhere.
  cv::Mat m(h, w, channels == 4 ? CV_8UC4 : CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = m.ptr<uint8_t>(y) + x * channels;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      // Tells pixels apart when x has wrapped in its byte. Columns 0 and 256 of row 0 both store 0
      // and 0 in the first two bytes, but here they store 0 and 1792 >> 2 = 448, which is kept as
      // 192.
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) >> 2);
      // Alpha runs from 56 to 255 and is never 0, so no pixel is fully transparent and its colour
      // still counts.
      if (channels == 4) p[3] = static_cast<uint8_t>(255 - (x + y) % 200);
    }
  }
  return m;
}

// Size and type come first because cv::norm needs them equal. An empty picture from a failed read
// thus differs from any real one and fails the test instead of raising an error.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(CropRect, WorkedExamples) {
  const double nan = std::nan("");
  struct Case {
    double W, H, x, y, w, h;
    CropRect expected;
  };
  // A start is kept within 0 to size - 1, and a length within 1 to what is left after the start.
  // In the fourth case 1.2 * 100 = 120 becomes 99, which leaves one column. In the third, 0.5 * 5
  // = 2.5 rounds to 3 and 0.3 * 5 = 1.5 to 2. NaN ends at the last row and column with a size of
  // 1, so even unusable input gives a rectangle inside the picture.
  const Case cases[] = {
      {500, 1000, 0.1, 0.25, 0.5, 0.5, {50, 250, 250, 500}},
      {100, 100, 0.25, 0.25, 0.5, 0.5, {25, 25, 50, 50}},
      {5, 5, 0.5, 0, 0.3, 1, {3, 0, 2, 5}},
      {100, 100, 1.2, 0, 0.5, 1, {99, 0, 1, 100}},
      {100, 100, -0.5, 0, 0.5, 1, {0, 0, 50, 100}},
      {100, 100, 0, 0, 0, 0, {0, 0, 1, 1}},
      {100, 100, 0, 0, 2, 2, {0, 0, 100, 100}},
      {3, 3, 0.5, 0.5, 0.5, 0.5, {2, 2, 1, 1}},
      {100, 100, nan, nan, nan, nan, {99, 99, 1, 1}},
      // Halves round away from zero; infinities clamp like any other value.
      {10, 10, 0.25, 0.35, 0.45, 0.15, {3, 4, 5, 2}},
      {100, 100, -INFINITY, INFINITY, INFINITY, -INFINITY, {0, 99, 100, 1}},
  };
  for (const Case& c : cases) {
    CropRect r = computeCropRect(c.W, c.H, c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.left, c.expected.left) << c.W << "x" << c.H << " " << c.x;
    EXPECT_EQ(r.top, c.expected.top) << c.W << "x" << c.H << " " << c.y;
    EXPECT_EQ(r.width, c.expected.width) << c.W << "x" << c.H << " " << c.w;
    EXPECT_EQ(r.height, c.expected.height) << c.W << "x" << c.H << " " << c.h;
  }
}

TEST(Rotate, QuarterTurnsMovePixelsClockwise) {
  cv::Mat in = patternImage(400, 300);
  cv::Mat r90 = pwtest::mat(rotateCGImage(in, 90));
  ASSERT_EQ(r90.cols, 300);
  ASSERT_EQ(r90.rows, 400);
  // at takes the row first, then the column: row 0, column 299 is the last column of the 300 the
  // turned picture has.
  EXPECT_EQ(r90.at<cv::Vec3b>(0, 299), in.at<cv::Vec3b>(0, 0));  // top-left -> top-right
  cv::Mat r270 = pwtest::mat(rotateCGImage(in, 270));
  ASSERT_EQ(r270.cols, 300);
  EXPECT_EQ(r270.at<cv::Vec3b>(399, 0), in.at<cv::Vec3b>(0, 0));  // top-left -> bottom-left
  cv::Mat r180 = pwtest::mat(rotateCGImage(in, 180));
  EXPECT_EQ(r180.at<cv::Vec3b>(299, 399), in.at<cv::Vec3b>(0, 0));
}

TEST(Rotate, DegreesReduceModulo360KeepingSign) {
  cv::Mat in = patternImage(40, 30);
  const cv::Mat r90 = pwtest::mat(rotateCGImage(in, 90)),
                r270 = pwtest::mat(rotateCGImage(in, 270));
  // The remainder keeps its sign in C++, so -90 stays -90 and -450 becomes -90. The rotation must
  // then treat -90 as 270 and -270 as 90.
  EXPECT_TRUE(samePixels(pwtest::mat(rotateCGImage(in, -90)), r270));
  EXPECT_TRUE(samePixels(pwtest::mat(rotateCGImage(in, 450)), r90));
  EXPECT_TRUE(samePixels(pwtest::mat(rotateCGImage(in, -450)), r270));
  EXPECT_TRUE(samePixels(pwtest::mat(rotateCGImage(in, -270)), r90));
  EXPECT_TRUE(
      samePixels(pwtest::mat(rotateCGImage(in, -180)), pwtest::mat(rotateCGImage(in, 180))));
  for (int64_t d : {0L, 360L, -360L, 720L}) {
    Image same = rotateCGImage(in, d);
    // Compares addresses, not pixels: a full turn hands back the same memory without a copy.
    EXPECT_EQ(same.data, in.data) << d;  // the input itself
  }
  // Angles that are no quarter turn leave the picture as it is. The lowest 64-bit value leaves -8
  // when divided by 360 and belongs to them; it also cannot be negated without overflow, so the
  // angle has to be reduced before its sign is changed.
  for (int64_t d : {45L, 1L, -1L, 91L, std::numeric_limits<int64_t>::min()}) {
    cv::Mat same = pwtest::mat(rotateCGImage(in, d));
    EXPECT_TRUE(samePixels(same, in)) << d;
  }
}

// The pixel of the image turned clockwise by a quarter turns d (0..3) at column x, row y, read
// straight from the source.
template <typename Pixel>
Pixel turnedPixel(const cv::Mat& source, int d, int x, int y) {
  // Size of the source, not of the result; for odd turns x runs up to H - 1 and y up to W - 1.
  const int W = source.cols, H = source.rows;
  switch (d) {
    case 1:
      // For a 45x31 source the top-right pixel of the result is x 30, y 0, and this reads row 31 -
      // 1 - 30 = 0, column 0: the old top-left corner.
      return source.at<Pixel>(H - 1 - x, y);
    case 2:
      return source.at<Pixel>(H - 1 - y, W - 1 - x);
    case 3:
      // The bottom-left pixel of the result, x 0 and y W - 1, reads row 0, column 0: the old
      // top-left corner again, turned the other way.
      return source.at<Pixel>(x, W - 1 - y);
    default:
      return source.at<Pixel>(y, x);
  }
}

// Pixels 1, 3 or 4 bytes wide, compared whole.
cv::Mat turnedByHand(const cv::Mat& source, int quarterTurns) {
  // quarterTurns must be 0 to 3. A negative odd number has the remainder -1 and would not swap the
  // sides.
  const bool swaps = quarterTurns % 2 == 1;
  cv::Mat out(swaps ? source.cols : source.rows, swaps ? source.rows : source.cols, source.type());
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      // at does not convert: its type must have the size of the stored pixel, so the channel count
      // chooses the type.
      switch (source.channels()) {
        case 1:
          out.at<uint8_t>(y, x) = turnedPixel<uint8_t>(source, quarterTurns, x, y);
          break;
        case 3:
          out.at<cv::Vec3b>(y, x) = turnedPixel<cv::Vec3b>(source, quarterTurns, x, y);
          break;
        default:
          out.at<cv::Vec4b>(y, x) = turnedPixel<cv::Vec4b>(source, quarterTurns, x, y);
          break;
      }
    }
  }
  return out;
}

TEST(TurnedRows, BandsOfAnyHeightMakeTheTurnedImage) {
  // The sides differ and are both odd, so swapped sides show at once and bands of even height
  // could not divide them.
  const cv::Mat grey = pwtest::greyPattern(45, 31);
  const cv::Mat rgb = patternImage(45, 31, 3), rgba = patternImage(45, 31, 4);
  // A region of a larger picture, as crop-rotate turns: its rows are not contiguous.
  const cv::Mat region = patternImage(80, 60, 4)(cv::Rect(9, 5, 45, 31));
  for (const cv::Mat& source : {grey, rgb, rgba, region}) {
    for (int64_t degrees : {0L, 90L, 180L, 270L, -90L, 45L}) {
      // turnedByHand wants 0 to 3, so -90 has to be normalised to 270 and gives 3. 45 is no
      // quarter turn and is expected to leave the picture unturned.
      const int quarterTurns =
          degrees % 90 == 0 ? static_cast<int>(normalisedTurn(degrees) / 90) : 0;
      const cv::Mat expected = turnedByHand(source, quarterTurns);
      // The heights cover single rows, bands that leave a short last one, and a band larger than
      // the picture, which then comes in one piece.
      for (int bandHeight : {1, 3, 7, 100}) {
        SCOPED_TRACE(std::to_string(source.channels()) + " channels, " + std::to_string(degrees) +
                     " degrees, bands of " + std::to_string(bandHeight));
        ImageRows rows = turnedRows(source, degrees);
        // whole takes its shape from rows itself, so a wrong shape has to be caught here before
        // the bands are gathered.
        ASSERT_EQ(rows.width, expected.cols);
        ASSERT_EQ(rows.height, expected.rows);
        ASSERT_EQ(rows.channels, source.channels());
        cv::Mat whole(rows.height, rows.width, source.type());
        for (int first = 0; first < rows.height; first += bandHeight) {
          // The last band is cut to the rows that are left: 31 rows in sevens start at 0, 7, 14,
          // 21 and 28, and the last has 3.
          const int count = std::min(bandHeight, rows.height - first);
          // Each band is copied before the next is asked for, so the test does not depend on a
          // band staying valid after that.
          pwtest::mat(rows.band(first, count)).copyTo(whole.rowRange(first, first + count));
        }
        EXPECT_TRUE(samePixels(whole, expected));
      }
    }
  }
}

class CropRotateCommand : public ::testing::Test {
 protected:
  // Writes the source as a PNG, which is lossless, so tests can compare output files with source
  // pixel by pixel. The assertion stops a test whose input could not be written.
  void SetUp() override {
    source = patternImage(37, 23, 4);
    inPath = dir.file("in.png");
    std::string err;
    ASSERT_TRUE(writeFileAtomically(inPath, encodePNG(source), &err)) << err;
  }

  // Adds the program name and the command word, then goes through the dispatcher, so the operand
  // count and the parsing are tested along with the command.
  Json run(const std::vector<std::string>& operands) {
    Args args = {"pixelwright", "crop-rotate"};
    args.insert(args.end(), operands.begin(), operands.end());
    return dispatchCommand(args, services);
  }

  // Gives an empty picture when the file cannot be read or decoded; samePixels then reports a
  // difference from the expected pixels.
  cv::Mat readOutput(const std::string& path) {
    std::string bytes, err;
    if (!readFile(path, &bytes, &err)) return {};
    return pwtest::mats(decodeRasterImage(bytes)).value_or(cv::Mat());
  }

  testsupport::TempDir dir;
  cv::Mat source;
  std::string inPath;
  // Declared before fakes, which takes its address, so it is built earlier and destroyed later
  // than the object that points to it.
  FakePasteboard pasteboard;
  FakeServices fakes{{.pasteboard = &pasteboard}};
  Services& services = fakes.services;
};

TEST_F(CropRotateCommand, CropOfTurnedImageMatchesTurnThenCrop) {
  // The last row mixes bad and extreme operands: -1 clamps to 0, x is no number and falls back to
  // 0, and a height of 2 is cut to the picture. Unturned, the 37x23 source gives 0, 0, 12, 23, as
  // 0.33 * 37 = 12.21.
  const char* fracs[][4] = {{"0", "0", "1", "1"},
                            {"0.1", "0.25", "0.5", "0.5"},
                            {"0.7", "0.05", "0.2", "0.9"},
                            {"0.99", "0.99", "1", "1"},
                            {"-1", "x", "0.33", "2"}};
  for (int64_t degrees : {0L, 90L, 180L, 270L, -90L, 45L}) {
    cv::Mat turned = pwtest::mat(rotateCGImage(source, degrees));
    for (const auto& f : fracs) {
      std::string out = dir.file("out.png");
      Json result = run({inPath, out, f[0], f[1], f[2], f[3], std::to_string(degrees)});
      ASSERT_EQ(result["ok"], true) << result.dump();
      // The fractions apply to the turned picture, so its sides are passed here and not those of
      // the source. The fallbacks are the ones expected of the command for an operand it cannot
      // read: 0 for a position and 1 for a size, which together mean the whole picture.
      CropRect r =
          computeCropRect(turned.cols, turned.rows, parseFloatOperand(f[0]).value_or(0),
                          parseFloatOperand(f[1]).value_or(0), parseFloatOperand(f[2]).value_or(1),
                          parseFloatOperand(f[3]).value_or(1));
      cv::Mat expected = turned(cv::Rect(static_cast<int>(r.left), static_cast<int>(r.top),
                                         static_cast<int>(r.width), static_cast<int>(r.height)));
      cv::Mat written = readOutput(out);
      EXPECT_TRUE(samePixels(written, expected)) << degrees << " " << f[0] << " " << f[1];
      // The reported size is that of the crop after the turn, which is also the size of the
      // written file.
      EXPECT_EQ(result["width"], expected.cols);
      EXPECT_EQ(result["height"], expected.rows);
      EXPECT_EQ(result["saved_path"], out);
      EXPECT_EQ(result["copied"], false);
    }
  }
}

// Grey pictures are kept grey through the turn and written as RGB, as they always were; colour
// ones as they are. With the clipboard the turned crop is held whole, without it the encoder turns
// it a band at a time: both give the same pixels.
TEST_F(CropRotateCommand, EveryQuarterTurnOfGreyAndColourWritesTheTurnedCropExactly) {
  const cv::Mat greyLevels = pwtest::greyPattern(37, 23);
  const std::string greyPath = dir.file("grey.png");
  testsupport::writeFile(greyPath, pwtest::greyPng(greyLevels, 8));
  const std::string greyTiffPath = dir.file("grey.tif");
  testsupport::writeFile(greyTiffPath, pwtest::greyTiff(greyLevels, false));
  struct Input {
    std::string path;
    cv::Mat pixels;  // as the output should hold them before the turn
  };
  const Input inputs[] = {{greyPath, pwtest::greyAsRgb(greyLevels)},
                          {greyTiffPath, pwtest::greyAsRgb(greyLevels)},
                          {inPath, source}};
  const char* fracs[][4] = {{"0", "0", "1", "1"}, {"0.2", "0.1", "0.5", "0.7"}};
  for (const Input& input : inputs) {
    for (int quarterTurns = 0; quarterTurns < 4; ++quarterTurns) {
      // The expected pixels come from turnedByHand and not from the rotation under test, so an
      // error in that rotation cannot hide in both.
      const cv::Mat turned = turnedByHand(input.pixels, quarterTurns);
      for (const auto& f : fracs) {
        for (const char* copy : {"", "copy"}) {
          SCOPED_TRACE(input.path + " " + std::to_string(90 * quarterTurns) + " " + f[0] + " " +
                       copy);
          // The pasteboard lives through the whole test and keeps what it was given, so it is
          // emptied before each run; otherwise the count of one item below would fail from the
          // second copy on.
          pasteboard.items.clear();
          const std::string out = dir.file("out.png");
          Json result = run(
              {input.path, out, f[0], f[1], f[2], f[3], std::to_string(90 * quarterTurns), copy});
          ASSERT_EQ(result["ok"], true) << result.dump();
          // All fractions here are plain numbers, so std::stod reads them without a fallback, and
          // the check does not lean on the command's own parser.
          CropRect r = computeCropRect(turned.cols, turned.rows, std::stod(f[0]), std::stod(f[1]),
                                       std::stod(f[2]), std::stod(f[3]));
          const cv::Mat expected =
              turned(cv::Rect(static_cast<int>(r.left), static_cast<int>(r.top),
                              static_cast<int>(r.width), static_cast<int>(r.height)));
          std::string png, err;
          ASSERT_TRUE(readFile(out, &png, &err)) << err;
          // Bytes 24 and 25 follow the 8-byte signature, the length and name of the header chunk
          // and the two 4-byte sides. Reading them shows how the file itself is stored, which the
          // decoded pixels would not tell.
          EXPECT_EQ(png[24], 8);                                     // bit depth
          EXPECT_EQ(png[25], input.pixels.channels() == 4 ? 6 : 2);  // RGB(A), never grey
          EXPECT_TRUE(
              samePixels(pwtest::mats(decodeRasterImage(png)).value_or(cv::Mat()), expected));
          EXPECT_EQ(result["width"], expected.cols);
          EXPECT_EQ(result["height"], expected.rows);
          // copied must be true exactly when the copy operand was given; an empty last operand
          // counts as not given.
          EXPECT_EQ(result["copied"], *copy != '\0');
          if (*copy != '\0') {
            ASSERT_EQ(pasteboard.items.size(), 1u);
            EXPECT_TRUE(samePixels(
                pwtest::mats(decodeRasterImage(pasteboard.items[0].png)).value_or(cv::Mat()),
                expected));
            EXPECT_TRUE(samePixels(
                pwtest::mats(decodeRasterImage(pasteboard.items[0].tiff)).value_or(cv::Mat()),
                expected));
          }
        }
      }
    }
  }
}

TEST_F(CropRotateCommand, CopyFlagMustBeExactlyCopy) {
  std::string out = dir.file("out.png");
  // Near misses: another case, a trailing space, other words for yes, and nothing. All are ignored
  // without an error, and the crop is still written.
  for (const char* word : {"COPY", "yes", "1", "copy ", ""}) {
    Json result = run({inPath, out, "0", "0", "0.5", "0.5", "0", word});
    EXPECT_EQ(result["copied"], false) << word;
  }
  EXPECT_TRUE(pasteboard.items.empty());

  // Operands after copy do not disturb it, so a longer argument list still copies.
  Json result = run({inPath, out, "0", "0", "0.5", "0.5", "90", "copy", "extra"});
  EXPECT_EQ(result["copied"], true);
  ASSERT_EQ(pasteboard.items.size(), 1u);
  // The clipboard gets the cropped image, as PNG and TIFF.
  cv::Mat fromPng = pwtest::mats(decodeRasterImage(pasteboard.items[0].png)).value_or(cv::Mat());
  cv::Mat fromTiff = pwtest::mats(decodeRasterImage(pasteboard.items[0].tiff)).value_or(cv::Mat());
  cv::Mat written = readOutput(out);
  // Both clipboard forms are compared with the output file, so they must hold the turned crop and
  // not the source picture.
  EXPECT_TRUE(samePixels(fromPng, written));
  EXPECT_TRUE(samePixels(fromTiff, written));
}

TEST_F(CropRotateCommand, CopiedIsFalseWhenTheClipboardRefuses) {
  // Makes the fake refuse the write with this message.
  pasteboard.writeError = "Clipboard unavailable: no X display";
  std::string out = dir.file("out.png");
  Json result = run({inPath, out, "0", "0", "1", "1", "0", "copy"});
  // The file is the main result and was written, so a refused clipboard shows in copied alone and
  // does not turn the run into an error.
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["copied"], false);
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(CropRotateCommand, FailedWriteIsAnErrorAndLeavesNoFile) {
  std::string missing = dir.file("no-such-folder/out.png");
  Json result = run({inPath, missing, "0", "0", "1", "1", "0", "copy"});
  EXPECT_EQ(result["ok"], false);
  ASSERT_TRUE(result["error"].is_string());
  EXPECT_NE(result["error"].get<std::string>().find("No such file or directory"), std::string::npos)
      << result.dump();
  // The result holds ok and error and nothing else, so a reader never finds a size or a saved path
  // for a file that was not written.
  EXPECT_EQ(result.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(pasteboard.items.empty());  // nothing is copied for a failed run

  // A folder in place of the file.
  std::filesystem::create_directory(dir.file("isdir"));
  // The input is good and the path exists, but it is a folder, so the write has to fail instead of
  // putting a file in its place.
  result = run({inPath, dir.file("isdir"), "0", "0", "1", "1", "0"});
  EXPECT_EQ(result["ok"], false);
}

TEST_F(CropRotateCommand, ReplacesAnExistingFileWhole) {
  std::string out = dir.file("out.png");
  // The old content is far longer than the new picture, whose pixels take 37 * 23 * 4 = 3,404
  // bytes before compression.
  testsupport::writeFile(out, std::string(100000, 'x'));
  // 0640 is not what a new file gets under the common umask of 022, which would be 0644. Finding
  // it again afterwards shows that the mode of the old file was carried over.
  chmod(out.c_str(), 0640);
  Json result = run({inPath, out, "0", "0", "1", "1", "0"});
  ASSERT_EQ(result["ok"], true);
  EXPECT_TRUE(samePixels(readOutput(out), source));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the bits for the file type and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary files are left next to it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // in.png and out.png
}

TEST_F(CropRotateCommand, UnreadableSourceIsCannotLoad) {
  testsupport::writeFile(dir.file("text.png"), "just some text\n");
  // The three ways to fail are a path that does not exist, a file that is no image despite its
  // name, and a folder. All give the same answer, so callers cannot tell them apart.
  for (const std::string& path :
       {dir.file("missing.png"), dir.file("text.png"), dir.path().string()}) {
    EXPECT_EQ(run({path, dir.file("o.png"), "0", "0", "1", "1", "0"}),
              makeError("Cannot load source image"))
        << path;
  }
  // Loading comes before anything is written, so a source that fails to load leaves no output
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.png")));
}

}  // namespace
}  // namespace pw
