// Encoders and decoders round trip; grey pictures decode as one channel when asked and encode as
// RGB; the size limit holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>

#include <zlib.h>

#include "grey_files.h"
#include "image_bridge.h"
#include "platform/codecs/run_deflate.h"
#include "platform/image_codec.h"

namespace pw {
namespace {

// Builds pictures in memory, encodes them, decodes the bytes again and compares the result with
// what went in. Pictures come from a generator with a fixed seed, so a failing case can be rebuilt
// with the same pixels. PNG is also written through a sink that takes the bytes in pieces, which
// lets the tests gather them or refuse them midway. The last tests drive the run-length deflate
// compressor directly and let zlib, a separate implementation, judge the stream and the bytes that
// come back.
cv::Mat randomImage(int w, int h, int channels, unsigned seed, bool smooth) {
  cv::Mat m(h, w, channels == 4 ? CV_8UC4 : CV_8UC3);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = m.ptr<uint8_t>(y);
    for (int i = 0; i < w * channels; ++i) {
      // The smooth value grows along x and y with its own slope per channel and wraps at 256: with
      // three channels, the pixel at x 2, y 1 gets (2 + 1) * 1, * 2 and * 3, that is 3, 6 and 9.
      p[i] = smooth ? static_cast<uint8_t>((i / channels + y) * (i % channels + 1)) : rng() & 0xff;
    }
  }
  return m;
}

// Size and type are compared first because cv::norm needs arrays of the same shape and type.
// NORM_INF is the largest difference in any channel, so zero means that no sample differs.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(PngCodec, RoundTripsExactly) {
  struct Case {
    int w, h, channels;
    bool smooth;
  };
  // Tiny, odd and narrow sizes hit the row-edge cases of the filters; the large one is filtered
  // in two bands.
  const Case cases[] = {{1, 1, 3, false},    {1, 7, 4, false},  {7, 1, 3, true},
                        {33, 17, 4, false},  {33, 17, 3, true}, {1500, 800, 3, false},
                        {1200, 901, 4, true}};
  // Both profiles are held to the same exact round trip: a profile may change the length of the
  // file but not a pixel.
  for (PngProfile profile : {PngProfile::Photo, PngProfile::Document}) {
    for (const Case& c : cases) {
      // The seed follows from the size, so 33x17 always gives 33 * 31 + 17 = 1040.
      cv::Mat in =
          randomImage(c.w, c.h, c.channels, static_cast<unsigned>(c.w * 31 + c.h), c.smooth);
      std::string png = encodePNG(in, profile);
      // An empty string is how the encoder reports failure, so it is ruled out before the bytes
      // are looked at.
      ASSERT_FALSE(png.empty());
      EXPECT_EQ(sniffRasterFormat(png), RasterFormat::Png);
      std::optional<cv::Mat> out = pwtest::mats(decodeRasterImage(png));
      ASSERT_TRUE(out.has_value()) << c.w << "x" << c.h;
      EXPECT_TRUE(samePixels(in, *out)) << c.w << "x" << c.h << "x" << c.channels;
    }
  }
}

TEST(PngCodec, EncodesRegionsOfLargerImages) {
  cv::Mat whole = randomImage(64, 48, 3, 5, false);
  // The region keeps the row step of its parent, 64 * 3 = 192 bytes, though its own rows hold 20 *
  // 3 = 60. An encoder that took rows to be packed would read pixels from outside the region.
  cv::Mat part = whole(cv::Rect(5, 7, 20, 30));  // not continuous in memory
  std::optional<cv::Mat> out = pwtest::mats(decodeRasterImage(encodePNG(part)));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(samePixels(part.clone(), *out));
}

TEST(PngCodec, SmoothContentCompresses) {
  cv::Mat flat(600, 800, CV_8UC3, cv::Scalar(250, 250, 250));
  // The raw picture is 600 * 800 * 3 = 1,440,000 bytes, so the bound asks for less than one byte
  // in 288.
  EXPECT_LT(encodePNG(flat, PngProfile::Document).size(), 5000u);
}

TEST(Encoders, RefuseWhatTheyCannotEncode) {
  EXPECT_TRUE(encodePNG(cv::Mat()).empty());
  EXPECT_TRUE(encodePNG(Image(4, 4, 2)).empty());  // two channels: neither grey nor colour
  // A one-channel cv::Mat is refused by encodePNG, while writePNG takes grey rows and widens them,
  // as a later test checks.
  EXPECT_TRUE(encodePNG(cv::Mat(4, 4, CV_8UC1)).empty());
  EXPECT_TRUE(encodeJPEG(cv::Mat(), 82).empty());
  EXPECT_TRUE(encodeTIFF(cv::Mat()).empty());
}

// The PNG bytes a writer hands to its sink, gathered.
struct GatheredPng {
  std::string bytes;
  // What writePNG returned. After a failure bytes may hold the start of a file, so look at this
  // first.
  bool written = false;
};

// The sink answers true to whatever it is given, so a false in written comes from the writer
// itself and not from a refused piece.
GatheredPng gatherPng(const ImageRows& rows) {
  GatheredPng png;
  png.written = writePNG(rows, [&png](std::string_view piece) {
    png.bytes.append(piece);
    return true;
  });
  return png;
}

TEST(PngCodec, WritesGreyAsRgbAndEveryPictureABandAtATime) {
  struct Case {
    int w, h, channels;
  };
  // Bands hold about 2 MiB of rows: the tall ones take several bands, so each band's first row is
  // filtered against the last row of the band before; grey is widened to RGB as it is written.
  const Case cases[] = {{1, 1, 1},      {7, 3, 1},       {1200, 901, 1}, {300, 9000, 1},
                        {300, 9000, 3}, {200, 12000, 4}, {4000, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                 std::to_string(c.channels));
    // randomImage makes three or four channels and cannot build a grey picture, so one-channel
    // cases take their pixels from greyPattern.
    cv::Mat in = c.channels == 1
                     ? pwtest::greyPattern(c.w, c.h)
                     : randomImage(c.w, c.h, c.channels, static_cast<unsigned>(c.h), false);
    GatheredPng png = gatherPng(rowsOf(in));
    ASSERT_TRUE(png.written);
    // The signature takes 8 bytes, the length and name of the header chunk 8 more, and width and
    // height another 8. Bit depth and colour type are therefore bytes 24 and 25, and this check
    // keeps both reads within the string.
    ASSERT_GT(png.bytes.size(), 26u);
    EXPECT_EQ(png.bytes[24], 8);                        // bit depth
    EXPECT_EQ(png.bytes[25], c.channels == 4 ? 6 : 2);  // RGBA or RGB, never grey
    std::optional<cv::Mat> out = pwtest::mats(decodeRasterImage(png.bytes));
    ASSERT_TRUE(out.has_value());
    // The file holds RGB even for a grey source, so the grey picture is widened before the
    // comparison.
    EXPECT_TRUE(samePixels(c.channels == 1 ? pwtest::greyAsRgb(in) : in, *out));
  }
}

TEST(PngCodec, StopsAtTheFirstPieceTheSinkRefuses) {
  cv::Mat in = randomImage(600, 2000, 3, 4, false);  // several pieces of image data
  // The limits make the refusal fall at different places: on the first piece, after at most the
  // 8-byte signature, soon after the 33 bytes of signature and header chunk, and well inside the
  // image data. The picture is 600 * 2000 * 3 = 3,600,000 bytes of noise, which does not compress
  // below 1 MiB, so the writer meets a refusal at each limit.
  for (size_t accepted : {size_t{0}, size_t{8}, size_t{40}, size_t{1} << 20}) {
    size_t taken = 0;
    bool refused = false, calledAfterRefusal = false;
    bool written = writePNG(rowsOf(in), [&](std::string_view piece) {
      // Tested before the size, so a call after the refusal is noticed even when its piece is
      // small enough to fit.
      if (refused) calledAfterRefusal = true;
      // A piece is taken whole or not at all, so taken never goes above accepted.
      if (taken + piece.size() > accepted) {
        refused = true;
        return false;
      }
      taken += piece.size();
      return true;
    });
    EXPECT_FALSE(written) << accepted;
    EXPECT_TRUE(refused) << accepted;
    EXPECT_FALSE(calledAfterRefusal) << accepted;
  }
}

TEST(PngCodec, RefusesRowsItCannotWrite) {
  cv::Mat grey = pwtest::greyPattern(4, 4);
  ImageRows twoChannels = rowsOf(cv::Mat(4, 4, CV_8UC2));
  ImageRows empty = rowsOf(cv::Mat());
  for (const ImageRows& rows : {twoChannels, empty}) {
    EXPECT_FALSE(gatherPng(rows).written);
  }
  // A grey picture of the same 4x4 size is written, which shows that the two-channel rows were
  // refused for their channels and not for their size.
  EXPECT_TRUE(gatherPng(rowsOf(grey)).written);
}

// Decodes each file twice, once keeping grey and once by default to colour, and demands that both
// tell the same story. A caller may thus keep grey to save memory without any level shifting.
TEST(GreyDecoding, GreyStaysOneChannelWhenKeptWithTheLevelsOfTheRgbDecode) {
  // A width of 29 fills no whole number of bytes at the low depths: 29 bits take 4 bytes with 3
  // bits unused, and 58 bits take 8 bytes with 6 unused. A decoder that ran rows together would
  // shift the rows after the first.
  const int w = 29, h = 11;
  // Samples of each bit depth, and the 8-bit levels they stand for.
  cv::Mat samples1(h, w, CV_32S), samples2(h, w, CV_32S), samples4(h, w, CV_32S),
      samples8(h, w, CV_32S), samples16(h, w, CV_32S);
  cv::Mat levels1(h, w, CV_8UC1), levels2(h, w, CV_8UC1), levels4(h, w, CV_8UC1);
  const cv::Mat levels8 = pwtest::greyPattern(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      samples1.at<int>(y, x) = (x + y) % 2;
      // A sample of d bits is scaled by 255 / (2^d - 1), so that its highest value becomes 255:
      // the factor is 255 for 1 bit, 85 for 2 bits and 17 for 4 bits. At x 2, y 1 the 4-bit sample
      // is 7 and its level 119.
      levels1.at<uint8_t>(y, x) = static_cast<uint8_t>(255 * ((x + y) % 2));
      samples2.at<int>(y, x) = (x + 2 * y) % 4;
      levels2.at<uint8_t>(y, x) = static_cast<uint8_t>(85 * ((x + 2 * y) % 4));
      samples4.at<int>(y, x) = (3 * x + y) % 16;
      levels4.at<uint8_t>(y, x) = static_cast<uint8_t>(17 * ((3 * x + y) % 16));
      samples8.at<int>(y, x) = levels8.at<uint8_t>(y, x);
      // Multiplying by 257 repeats the byte, so level 0x12 becomes 0x1212. Adding x then moves the
      // samples off these plain copies of 8-bit levels.
      samples16.at<int>(y, x) = levels8.at<uint8_t>(y, x) * 257 + x;
    }
  }
  // With white as zero the same stored samples mean the opposite brightness: a stored 0 is
  // expected as 255 and a stored 200 as 55.
  cv::Mat inverted = 255 - levels8;
  struct Case {
    const char* name;
    std::string bytes;
    // Whether GreyPixels::Keep should give one channel for this file. When false, the decode must
    // be the same as the default one.
    bool staysGrey;
    cv::Mat levels;  // what the grey picture holds, when known exactly
  };
  const Case cases[] = {
      {"PNG 1-bit", pwtest::greyPng(samples1, 1), true, levels1},
      {"PNG 2-bit", pwtest::greyPng(samples2, 2), true, levels2},
      {"PNG 4-bit", pwtest::greyPng(samples4, 4), true, levels4},
      {"PNG 8-bit", pwtest::greyPng(samples8, 8), true, levels8},
      {"TIFF black is zero", pwtest::greyTiff(levels8, false), true, levels8},
      {"TIFF white is zero", pwtest::greyTiff(levels8, true), true, inverted},
      // Lossy: the levels are whatever the decoder makes, checked against its RGB decode below.
      {"JPEG grey", pwtest::greyJpeg(levels8, 90), true, cv::Mat()},
      // Kept in colour: deeper grey, grey with a transparent level, RGB.
      {"PNG 16-bit", pwtest::greyPng(samples16, 16), false, cv::Mat()},
      {"PNG 8-bit with tRNS", pwtest::greyPng(samples8, 8, 7), false, cv::Mat()},
      {"PNG RGB", encodePNG(randomImage(w, h, 3, 3, false)), false, cv::Mat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<cv::Mat> kept = pwtest::mats(decodeRasterImage(c.bytes, GreyPixels::Keep));
    std::optional<cv::Mat> rgb = pwtest::mats(decodeRasterImage(c.bytes));
    // Both results are dereferenced below, so the test ends here if either decode failed.
    ASSERT_TRUE(kept.has_value() && rgb.has_value());
    if (!c.staysGrey) {
      EXPECT_NE(kept->channels(), 1);
      // Asking to keep grey must change nothing for files that do not qualify, down to type and
      // pixels.
      EXPECT_TRUE(samePixels(*kept, *rgb));
      continue;
    }
    ASSERT_EQ(kept->type(), CV_8UC1);
    // An empty levels means that no exact levels are known beforehand; such a file is still held
    // to the comparison with its RGB decode.
    if (!c.levels.empty()) {
      EXPECT_TRUE(samePixels(*kept, c.levels));
    }
    EXPECT_TRUE(samePixels(pwtest::greyAsRgb(*kept), *rgb));
  }
}

TEST(TiffCodec, RoundTripsExactly) {
  for (int channels : {3, 4}) {
    // 129 and 65 are one more than a power of two, so rows or columns grouped by such a size would
    // leave a last group with a single one in it.
    cv::Mat in = randomImage(129, 65, channels, 9, false);
    std::string tiff = encodeTIFF(in);
    EXPECT_EQ(sniffRasterFormat(tiff), RasterFormat::Tiff);
    std::optional<cv::Mat> out = pwtest::mats(decodeRasterImage(tiff));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(samePixels(in, *out)) << channels;
  }
}

// Checks size and channel count only, since JPEG is lossy and does not give back the exact pixels.
TEST(JpegCodec, EncodesAtItsOwnSizeAndDecodesClose) {
  // Neither side is a multiple of the 8-pixel JPEG block: 97 = 12 * 8 + 1 and 61 = 7 * 8 + 5. The
  // padding that fills the last blocks must not show up in the decoded size.
  cv::Mat in = randomImage(97, 61, 3, 1, true);
  std::string jpeg = encodeJPEG(in, 82);
  EXPECT_EQ(sniffRasterFormat(jpeg), RasterFormat::Jpeg);
  std::optional<cv::Mat> out = pwtest::mats(decodeRasterImage(jpeg));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->cols, 97);
  EXPECT_EQ(out->rows, 61);
  // Alpha is dropped, the picture is kept.
  cv::Mat rgba = randomImage(16, 16, 4, 2, true);
  std::optional<cv::Mat> fromRgba = pwtest::mats(decodeRasterImage(encodeJPEG(rgba, 82)));
  ASSERT_TRUE(fromRgba.has_value());
  EXPECT_EQ(fromRgba->channels(), 3);
}

TEST(SizeLimit, RefusesImagesOverTheLimit) {
  // 16384 * 16384 is 268,435,456 pixels and still allowed, while one more column gives 268,451,840
  // and is refused, so the limit lies between these two.
  EXPECT_TRUE(isImageSizeAllowed(16384, 16384));
  // The limit itself is allowed, and it applies to the product alone: a side may be as long as the
  // limit when the other is 1.
  EXPECT_TRUE(isImageSizeAllowed(1, MAX_IMAGE_PIXELS));
  EXPECT_FALSE(isImageSizeAllowed(16385, 16384));
  EXPECT_FALSE(isImageSizeAllowed(0, 10));
  // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits. A check that simply multiplied would see no
  // pixels at all instead of far too many.
  EXPECT_FALSE(isImageSizeAllowed(uint64_t{1} << 32, uint64_t{1} << 32));  // product overflows
}

TEST(Sniff, TellsFormatsByTheirFirstBytes) {
  EXPECT_EQ(sniffRasterFormat(std::string("GIF89a...")), RasterFormat::Gif);
  // The length is passed because the text holds zero bytes, at which a string built from the bare
  // literal would end. It counts 4 for RIFF, 4 for the size and 8 for the rest.
  EXPECT_EQ(sniffRasterFormat(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), RasterFormat::Webp);
  // The literal is split after \x18 because a hex escape takes in all hex digits that follow, and
  // the f of ftyp is one.
  EXPECT_EQ(sniffRasterFormat(std::string("\0\0\0\x18"
                                          "ftypheic",
                                          12)),
            RasterFormat::Heif);
  // The same box with another brand is not an image: the four bytes after ftyp decide, and ftyp
  // alone is not enough.
  EXPECT_EQ(sniffRasterFormat(std::string("\0\0\0\x18"
                                          "ftypisom",
                                          12)),
            RasterFormat::Unknown);
  EXPECT_EQ(sniffRasterFormat("%PDF-1.7"), RasterFormat::Unknown);
  // Input shorter than any signature must be answered too, without reading past its end.
  EXPECT_EQ(sniffRasterFormat(""), RasterFormat::Unknown);
}

}  // namespace
}  // namespace pw

// --- The run-length deflate compressor of the PNG encoder ---

namespace {

// data compressed by RunDeflater in the given pieces (the last one ends the stream), inflated
// again by zlib; nullopt when zlib refuses the stream or finds it ends too soon or too late.
std::optional<std::string> throughRunDeflater(const std::string& data,
                                              const std::vector<size_t>& pieces) {
  // One deflater takes all the pieces and one vector gathers its output, so the pieces have to
  // join into a single valid stream.
  pw::RunDeflater deflater;
  std::vector<uint8_t> compressed;
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The last piece may ask for more than is left and is cut to the remainder. The sizes must add
    // up to at least the length of the data, or its tail is never compressed and the caller's
    // comparison fails.
    const size_t n = std::min(pieces[i], data.size() - at);
    // The last piece is the one flagged as the end of the stream, so pieces needs at least one
    // entry, even for empty data.
    deflater.compress(reinterpret_cast<const uint8_t*>(data.data()) + at, n, i + 1 == pieces.size(),
                      &compressed);
    at += n;
  }
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate, without the zlib header and checksum,
  // and with the full 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  // The 64 spare bytes let a stream that inflates to too much show its extra length, and they give
  // zlib a buffer to point at when the data is empty.
  std::string out(data.size() + 64, '\0');
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // All input and room for all output are at hand, so one call must reach the end of the stream;
  // any other return code counts as a failure.
  const int rc = inflate(&z, Z_FINISH);
  // Input left over means that bytes were written after the final block, which zlib alone would
  // not report as an error.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  // Comes before both returns, so the inflate state is freed whether or not the stream was good.
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

TEST(RunDeflate, ZlibInflatesWhatItCompresses) {
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  std::string runs;  // runs of every length from 1 to 600, of changing bytes
  // The byte value wraps at 256, so length 300 uses byte 44, but neighbouring runs still differ
  // and never merge. Deflate matches reach 258 bytes at most, so the longer runs need more than
  // one. The whole string is 600 * 601 / 2 = 180,300 bytes.
  for (int length = 1; length <= 600; ++length)
    runs += std::string(length, static_cast<char>(length));
  std::string mixed;  // noise with runs, as filtered photo rows
  while (mixed.size() < 700'000) {
    mixed += noise(random() % 40);
    mixed += std::string(random() % 20, static_cast<char>(random() & 3));
  }
  std::string skewed;  // Fibonacci counts: a plain Huffman code would need codes over 15 bits
  // make_pair computes both new values before tie assigns them, so a + b still uses the old a. The
  // counts go 1, 1, 2, 3, 5 and so on: A and B occur once, C twice and Z 121,393 times.
  for (int symbol = 0, a = 1, b = 1; symbol < 26;
       ++symbol, std::tie(a, b) = std::make_pair(b, a + b)) {
    for (int i = 0; i < a; ++i) skewed += static_cast<char>('A' + symbol);
  }
  // Shuffling breaks up the long runs of equal letters. Left in order they would turn into
  // matches, and the skewed counts would hardly reach the Huffman code.
  std::shuffle(skewed.begin(), skewed.end(), random);
  struct Case {
    const char* name;
    std::string data;
    // Sizes handed to compress one after the other; a size of 0 is a call without data, which can
    // still end the stream.
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", "", {0}},
      {"one byte", "x", {1}},
      {"two equal bytes", "xx", {2}},
      {"a run of a million", std::string(1'000'000, '\0'), {1'000'000}},
      {"every run length", runs, {runs.size()}},
      {"noise over several blocks", noise(600'000), {600'000}},
      {"mixed, in pieces", mixed, {1, 2, 3, 100'000, 262'144, 1'000'000}},
      {"a last piece of nothing", mixed, {mixed.size(), 0}},
      {"skewed counts", skewed, {skewed.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> back = throughRunDeflater(c.data, c.pieces);
    ASSERT_TRUE(back.has_value());
    // Compared inside EXPECT_TRUE, so a mismatch does not print strings of up to a million bytes.
    EXPECT_TRUE(*back == c.data);
  }
}

TEST(RunDeflate, CodeLengthsMakeACompleteCodeWithinTheLimit) {
  std::vector<uint32_t> fibonacci;
  // Forty counts reach 102,334,155, and the sums computed on the way still fit in 32 bits. Without
  // a limit such counts would give far longer codes than either limit used below.
  for (uint32_t a = 1, b = 1; fibonacci.size() < 40; std::tie(a, b) = std::make_pair(b, a + b)) {
    fibonacci.push_back(a);
  }
  struct Case {
    std::vector<uint32_t> frequencies;
    int limit;
  };
  const Case cases[] = {
      {fibonacci, 15},
      {fibonacci, 7},
      {{5, 0, 0, 9}, 15},
      {{0, 0, 3}, 15},
      {{0, 0, 0}, 7},
      {std::vector<uint32_t>(286, 1), 15},
      {std::vector<uint32_t>(19, 1), 7},
  };
  for (const Case& c : cases) {
    // A code is complete when the sum of 2^-length over its symbols is exactly 1. For 286 equal
    // counts, 226 codes of 8 bits and 60 of 9 bits do it: 226/256 + 60/512 = 1.
    const std::vector<uint8_t> lengths = pw::huffmanCodeLengths(c.frequencies, c.limit);
    double kraft = 0;
    int coded = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.limit);
      // An unused symbol may have a code as well, and sometimes must: for counts 0, 0, 3 a single
      // code of one bit would add up to 1/2, so a second symbol has to fill the other half.
      if (c.frequencies[s] > 0) {
        EXPECT_GT(lengths[s], 0) << s;
      }
      if (lengths[s] > 0) {
        // Powers of two this small are exact in a double, so the sum has no rounding error to
        // allow for.
        kraft += std::ldexp(1.0, -lengths[s]);
        ++coded;
      }
    }
    EXPECT_GE(coded, 2);
    EXPECT_DOUBLE_EQ(kraft, 1.0);  // complete: every decoder accepts it
  }
  // The most frequent symbols get the shortest codes.
  const std::vector<uint8_t> lengths = pw::huffmanCodeLengths(fibonacci, 15);
  // The counts never fall as the index rises, so the lengths may never grow. Equal neighbours are
  // allowed, as the first two counts are both 1.
  for (size_t s = 1; s < lengths.size(); ++s) EXPECT_LE(lengths[s], lengths[s - 1]) << s;
}
