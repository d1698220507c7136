// Operand rules, result printing and command dispatch.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <filesystem>

#include "commands/dispatch.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "operands.h"
#include "platform/image_codec.h"
#include "result.h"
#include "temp_dir.h"

namespace pw {
namespace {

// Checks what stands between the command line and the commands: the number parsers for operands,
// the rounding helper, the JSON text of results and the dispatcher that picks a command by its
// word. The parsers answer with an optional, so text that is not wholly a number gives no value
// instead of a partial one. The dispatcher tests run against fake services that count requests,
// which shows whether a refused command touched anything.
TEST(FloatOperand, ReadsWholeStrtodNumbers) {
  struct Case {
    const char* text;
    double value;
  };
  // Hex floats carry a binary exponent: 0x1p-2 is 1 * 2^-2 = 0.25 and 0X1.8P1 is 1.5 * 2 = 3. A
  // number too large for a double, such as 1e400, is still a number and reads as infinity.
  const Case cases[] = {
      {"0.25", 0.25}, {"1e-1", 0.1}, {"+.5", 0.5},   {"0x1p-2", 0.25}, {"-3", -3},
      {"1E2", 100},   {"5.", 5},     {"-0.0", -0.0}, {"0X1.8P1", 3.0}, {"1e400", HUGE_VAL},
  };
  for (const Case& c : cases) {
    std::optional<double> v = parseFloatOperand(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  EXPECT_TRUE(std::isinf(*parseFloatOperand("inf")));
  EXPECT_TRUE(std::isinf(*parseFloatOperand("-Infinity")));
  // NaN is not equal even to itself, so it cannot stand in the table above, which compares with
  // ==.
  EXPECT_TRUE(std::isnan(*parseFloatOperand("nan")));
  EXPECT_TRUE(std::isnan(*parseFloatOperand("NAN(123)")));
}

TEST(FloatOperand, RejectsAnythingButOneNumber) {
  // strtod alone would take several of these: it skips leading white space, and it reads 1e as 1
  // and 0x as 0, leaving the rest. The parser must therefore look at the first character and also
  // demand that the number reaches the end of the text.
  for (const char* text : {"", " 0.5", "0.5 ", "\t1", "\n1", "0,5", "50%", "-", "+", ".", "e5",
                           "1e", "0x", "abc", "1..2", "1 2", "infx", "--1"}) {
    EXPECT_FALSE(parseFloatOperand(text).has_value()) << "'" << text << "'";
  }
}

TEST(IntegerOperand, ReadsSignedDigits) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // The lowest value has no positive counterpart in 64 bits: 9223372036854775808 is one more than
  // the maximum. A parser that read the digits first and negated afterwards would overflow on it.
  const Case cases[] = {
      {"90", 90},
      {"+90", 90},
      {"-90", -90},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> v = parseIntegerOperand(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

TEST(IntegerOperand, RejectsEverythingElse) {
  // Values one past either end of the range are refused, not clamped. Text that a float parser
  // would read as a whole number, such as 90.0 or 9e1, is refused too, and so is a digit outside
  // ASCII.
  for (const char* text :
       {"", "+", "-", "90.0", " 90", "90 ", "9e1", "0x10", "+-1", "--1", "12345678901234567890",
        "9223372036854775808", "-9223372036854775809", "1_000", "٣"}) {
    EXPECT_FALSE(parseIntegerOperand(text).has_value()) << "'" << text << "'";
  }
}

TEST(RoundHalfAway, AgreesWithStdRoundEverywhere) {
  // Rounding by adding 0.5 and taking the floor fails on some of these. 0.49999999999999994 is the
  // largest double below 0.5, and adding 0.5 to it gives 1.0. From 2^52 = 4503599627370496 upwards
  // doubles have no fraction, so there the value must come back unchanged.
  const double cases[] = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5,
                          0.49999999999999994, -0.49999999999999994, 1e-310, 4503599627370495.5,
                          -4503599627370495.5, 4503599627370497.0, 9007199254740993.0, 1e300,
                          -1e300, 12345.678, -12345.5, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double x : cases) {
    const double got = roundHalfAway(x);
    EXPECT_EQ(got, std::round(x)) << x;
    // -0.3 rounds to -0.0, which compares equal to 0.0, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(got), std::signbit(std::round(x))) << x;
  }
  // Every quarter step over a range that crosses zero, and the halves of large numbers.
  for (int q = -4000; q <= 4000; ++q) EXPECT_EQ(roundHalfAway(q / 4.0), std::round(q / 4.0)) << q;
  // Three times an odd number of halves is again an odd number of halves, and below 2^52 a double
  // still holds it exactly. Each x is therefore a true tie.
  for (double x = 0x1p40 + 0.5; x < 0x1p52; x *= 3.0) EXPECT_EQ(roundHalfAway(x), std::round(x));
  EXPECT_TRUE(std::isnan(roundHalfAway(std::nan(""))));
}

TEST(PrintJson, CompactRawUtf8WithEscapedSolidus) {
  Json j = makeSuccess();
  j["path"] = "/tmp/a b/圖片.png";
  j["width"] = 640;
  j["scale"] = 0.5;
  j["list"] = Json::array({1, "x"});
  std::optional<std::string> text = formatJSON(j);
  ASSERT_TRUE(text.has_value());
  // Keys come out in the order they were set, with ok first, and there is no space between tokens.
  // The solidus is escaped, while characters beyond ASCII are written as plain UTF-8.
  EXPECT_EQ(*text,
            "{\"ok\":true,\"path\":\"\\/tmp\\/a b\\/圖片.png\",\"width\":640,\"scale\":0.5,"
            "\"list\":[1,\"x\"]}");
  // Any JSON reader gets the plain path back.
  EXPECT_EQ(nlohmann::json::parse(*text)["path"], "/tmp/a b/圖片.png");
}

TEST(PrintJson, ControlCharactersStayEscapedAndOnOneLine) {
  Json j = makeError("line1\nline2\t\"q\"\\");
  std::optional<std::string> text = formatJSON(j);
  ASSERT_TRUE(text.has_value());
  // The line break in the message must be written as an escape, so that a result is one line of
  // output whatever its text holds.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(*text)["error"], "line1\nline2\t\"q\"\\");
}

TEST(PrintJson, InvalidUtf8GivesNothing) {
  // The bytes 0xFF and 0xFE occur nowhere in UTF-8. An operand can carry them into an error
  // message, and formatJSON then answers nullopt instead of throwing.
  Json j = makeError(std::string("Unknown command: \xff\xfe"));
  EXPECT_FALSE(formatJSON(j).has_value());
}

TEST(PrintJson, ExitStatusFollowsOk) {
  EXPECT_EQ(exitStatusFor(makeSuccess()), 0);
  EXPECT_EQ(exitStatusFor(makeError("x")), 1);
}

class DispatchTest : public ::testing::Test {
 protected:
  // Puts the program name in front, as in a real argument list, so tests start at the command
  // word. args is taken by value, and the caller's list stays as it was.
  Json run(Args args) {
    args.insert(args.begin(), "pixelwright");
    return dispatchCommand(args, services);
  }
  FakeServices fakes;
  // Refers into fakes, so it must be declared after it: members are built in the order of their
  // declaration.
  Services& services = fakes.services;
};

TEST_F(DispatchTest, UsageAndUnknownCommands) {
  Args none = {"pixelwright"};
  EXPECT_EQ(dispatchCommand(none, services), makeError("Usage: pixelwright <cmd> ..."));
  // A list without even a program name gets the same usage text, so the dispatcher must check the
  // size before it reads an entry.
  Args empty;
  EXPECT_EQ(dispatchCommand(empty, services), makeError("Usage: pixelwright <cmd> ..."));
  // The word has to match exactly: case, a trailing space and an underscore for a hyphen all
  // count. The empty word is unknown as well, not a request for the usage text.
  for (const char* word : {"Copy-Image", "copy-image ", "", "crop_rotate", "help"}) {
    EXPECT_EQ(run({word}), makeError(std::string("Unknown command: ") + word)) << word;
  }
}

TEST_F(DispatchTest, EachCommandAloneAnswersItsMissingOperandText) {
  const std::pair<const char*, const char*> expected[] = {
      {"copy-image", "Failed to load image"},
      {"paste-image", "Missing output path"},
      {"crop-rotate", "Cannot load source image"},
      {"faces", "Cannot load image for face detection"},
      {"ocr", "Missing image path"},
      {"remove-bg", "Usage: remove-bg <in_path> <out_path> [copy]"},
      {"pdf-info", "Usage: pdf-info <pdf_path>"},
      {"pdf-page", "Usage: pdf-page <pdf_path> <page_num> <out_png_path> [scale]"},
      {"export-pdf-slides",
       "Usage: export-pdf-slides <pdf_path> <out_dir> [max_width] [max_height]"},
  };
  // Ends the test on a different size, as the loop indexes the command table with positions of
  // expected. Adding or moving a command means changing this list too.
  ASSERT_EQ(commandTable().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(commandTable()[i].word, expected[i].first);
    EXPECT_EQ(run({expected[i].first}), makeError(expected[i].second)) << expected[i].first;
  }
}

TEST_F(DispatchTest, OperandCountsIncludeExecutableAndWord) {
  // Each command with one operand fewer than it needs answers its usage text and touches nothing,
  // even when every operand it was given is valid; with all of them it runs.
  testsupport::TempDir dir;
  const std::string in = dir.file("in.png");
  testsupport::writeFile(in, encodePNG(cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
  const std::string out = dir.file("out.png");
  const Args cropRotate = {"crop-rotate", in, out, "0", "0", "1", "1", "90"};
  // Leaves out the final 90. The input file exists and decodes, so the answer here comes from the
  // number of operands and not from loading.
  EXPECT_EQ(run(Args(cropRotate.begin(), cropRotate.end() - 1)),
            makeError("Cannot load source image"));
  EXPECT_FALSE(std::filesystem::exists(out));
  Json full = run(cropRotate);
  EXPECT_EQ(full["ok"], true) << full.dump();
  // The picture is 8 wide and 6 high, so a quarter turn makes it 6 wide.
  EXPECT_EQ(full["width"], 6);
  EXPECT_TRUE(std::filesystem::exists(out));

  EXPECT_EQ(run({"remove-bg", in}), makeError("Usage: remove-bg <in_path> <out_path> [copy]"));
  EXPECT_EQ(run({"pdf-page", "a.pdf", "1"}),
            makeError("Usage: pdf-page <pdf_path> <page_num> <out_png_path> [scale]"));
  EXPECT_EQ(run({"export-pdf-slides", "a.pdf"}),
            makeError("Usage: export-pdf-slides <pdf_path> <out_dir> [max_width] [max_height]"));
  // Counted over the whole test, so neither the short commands nor the complete crop-rotate asked
  // anything of these services.
  EXPECT_EQ(fakes.refusing.requests, 0);
  EXPECT_EQ(fakes.refusingPdf.requests, 0);
}

}  // namespace
}  // namespace pw
