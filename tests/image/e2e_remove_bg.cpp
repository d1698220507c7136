// remove-bg end to end with the installed segmentation model: small real photos of a person, an
// animal, fruit on a table, objects on a desk, sweets on white and a potted plant, and photos
// with nothing to cut out.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_helpers.h"
#include "image_bridge.h"

namespace {

using pwtest::magick;
using pwtest::readImage;
using pwtest::runPixelwright;
using testsupport::parseSingleLineJson;

// These tests need the real model: a machine without it fails them (scripts/setup installs it).
void requireModel() {
  const std::string model = std::string(PW_MODEL_DIR) + "/isnet-general-768.onnx";
  ASSERT_TRUE(std::filesystem::is_regular_file(model)) << model << " is missing: run scripts/setup";
}

std::string fixture(const std::string& name) {
  return std::string(PW_FIXTURES_DIR) + "/" + name;
}

struct SubjectPhoto {
  const char* name;
  const char* file;
  bool orientationTag;                // run on a copy that records a 90-degree orientation
  std::vector<cv::Point> background;  // must come out fully transparent
  std::vector<cv::Point> subject;     // must come out opaque with the photo's colour
};

void PrintTo(const SubjectPhoto& p, std::ostream* os) {
  *os << p.name;
}

class RemoveBgSubjects : public ::testing::TestWithParam<SubjectPhoto> {};

TEST_P(RemoveBgSubjects, CutsOutTheSubjectAtThePhotosSize) {
  requireModel();
  const SubjectPhoto& photo = GetParam();
  testsupport::TempDir dir;
  std::string in = fixture(photo.file);
  if (photo.orientationTag) {
    // The stored pixels are cut out as stored: the tag turns nothing.
    in = dir.file("tagged.jpg");
    magick({fixture(photo.file), "-orient", "RightTop", in});
  }
  cv::Mat original = readImage(in);
  ASSERT_FALSE(original.empty());

  // A relative output path is taken against the working folder and echoed unchanged.
  testsupport::ProcessResult r = runPixelwright({"remove-bg", in, "cut.png"}, dir.path().string());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(parseSingleLineJson(r.out),
            (nlohmann::json{{"ok", true}, {"path", "cut.png"}, {"copied", false}}));

  cv::Mat cut = readImage(dir.file("cut.png"));
  ASSERT_EQ(cut.type(), CV_8UC4);
  ASSERT_EQ(cut.size(), original.size());
  for (const cv::Point& p : photo.background) {
    EXPECT_EQ(pwtest::pixelAt(cut, p.x, p.y)[3], 0) << "background at " << p;
  }
  for (const cv::Point& p : photo.subject) {
    cv::Vec4i px = pwtest::pixelAt(cut, p.x, p.y);
    cv::Vec4i orig = pwtest::pixelAt(original, p.x, p.y);
    EXPECT_EQ(px, cv::Vec4i(orig[0], orig[1], orig[2], 255)) << "subject at " << p;
  }
  // A cut-out, not the whole photo nor nothing: a real share of both kinds of pixel.
  std::vector<cv::Mat> channels;
  cv::split(cut, channels);
  double opaque = cv::countNonZero(channels[3] == 255) / static_cast<double>(cut.total());
  double clear = cv::countNonZero(channels[3] == 0) / static_cast<double>(cut.total());
  EXPECT_GT(opaque, 0.05);
  EXPECT_GT(clear, 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, RemoveBgSubjects,
    ::testing::Values(SubjectPhoto{"person",
                                   "remove_bg_person.jpg",
                                   false,
                                   {{10, 10}, {300, 30}, {300, 150}, {20, 200}},
                                   {{160, 140}, {160, 40}, {80, 260}, {200, 250}}},
                      SubjectPhoto{"squirrel",
                                   "remove_bg_squirrel.jpg",
                                   true,
                                   {{10, 10}, {300, 240}, {250, 50}, {40, 200}},
                                   {{130, 140}, {170, 110}}},
                      SubjectPhoto{"fruit_on_table",
                                   "remove_bg_fruits.jpg",
                                   false,
                                   {{10, 10}, {300, 20}, {160, 10}, {20, 280}},
                                   {{130, 150}, {270, 230}}},
                      // Objects lying on a desk: the lighter, which the model is unsure of, comes
                      // out whole (body, cap and the end touching the desk) beside the pencil and
                      // the lid.
                      SubjectPhoto{"objects_on_a_desk",
                                   "remove_bg_set/desk_objects.jpg",
                                   false,
                                   {{20, 20}, {380, 30}, {20, 280}, {350, 250}, {170, 240}},
                                   {{210, 210}, {210, 240}, {212, 270}, {140, 35}, {125, 109}}},
                      // Sweets on white, the pale blue one at the edge included.
                      SubjectPhoto{"sweets_on_white",
                                   "remove_bg_set/sweets_on_white.jpg",
                                   false,
                                   {{50, 50}, {200, 100}, {390, 230}, {300, 40}},
                                   {{365, 77}, {260, 113}, {375, 165}, {32, 220}}},
                      // A plant with long thin leaves in a pot standing on a cloth.
                      SubjectPhoto{"plant_in_a_pot",
                                   "remove_bg_set/aloe.jpg",
                                   false,
                                   {{25, 25}, {100, 100}, {375, 50}, {350, 275}, {150, 125}},
                                   {{275, 290}, {280, 335}, {250, 200}, {210, 50}, {350, 130}}}),
    [](const ::testing::TestParamInfo<SubjectPhoto>& info) {
      return std::string(info.param.name);
    });

// Without a usable ONNX Runtime (here a file that is not a library) the network runs on OpenCV
// dnn instead, and the cut-out is the same.
TEST(RemoveBgEngines, ABrokenRuntimeLeavesTheSameCutOutToDnn) {
  requireModel();
  testsupport::TempDir dir;
  const std::string broken = dir.file("libonnxruntime.so.1");
  testsupport::writeFile(broken, "not a shared library");
  const std::string in = fixture("remove_bg_person.jpg");
  // The first run loads ONNX Runtime (on x86-64, where set-up installs it): the loader's log
  // says so.
  testsupport::ProcessResult runtime =
      runPixelwright({"remove-bg", in, dir.file("runtime.png")}, "",
                     {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", dir.file("loader")}});
  testsupport::ProcessResult dnn = runPixelwright({"remove-bg", in, dir.file("dnn.png")}, "",
                                                  {{"PIXELWRIGHT_ONNXRUNTIME", broken}});
  ASSERT_EQ(runtime.exitStatus, 0) << runtime.out;
  ASSERT_EQ(dnn.exitStatus, 0) << dnn.out;
#if defined(__x86_64__)
  std::string loaderLog;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("loader.", 0) == 0) {
      loaderLog += testsupport::readFile(entry.path().string());
    }
  }
  EXPECT_NE(loaderLog.find("libonnxruntime.so.1\n"), std::string::npos)
      << "ONNX Runtime was not loaded";
#endif
  EXPECT_TRUE(dnn.err.empty()) << dnn.err;
  cv::Mat a = readImage(dir.file("runtime.png"));
  cv::Mat b = readImage(dir.file("dnn.png"));
  ASSERT_EQ(a.type(), CV_8UC4);
  ASSERT_EQ(a.size(), b.size());
  cv::Mat alphaA;
  cv::Mat alphaB;
  cv::Mat diff;
  cv::extractChannel(a, alphaA, 3);
  cv::extractChannel(b, alphaB, 3);
  cv::absdiff(alphaA, alphaB, diff);
  EXPECT_LT(cv::countNonZero(diff > 8), static_cast<int>(diff.total() / 500));
  EXPECT_GT(cv::countNonZero(alphaA == 255), static_cast<int>(diff.total() / 20));
}

struct EmptyScene {
  const char* name;
  std::vector<std::string> magickArgs;  // makes the photo; the output file name is appended
};

void PrintTo(const EmptyScene& s, std::ostream* os) {
  *os << s.name;
}

class RemoveBgNoSubject : public ::testing::TestWithParam<EmptyScene> {};

TEST_P(RemoveBgNoSubject, FailsAndWritesNothing) {
  requireModel();
  testsupport::TempDir dir;
  std::string in = dir.file("scene.png");
  std::vector<std::string> args = GetParam().magickArgs;
  args.push_back(in);
  magick(args);
  std::string out = dir.file("cut.png");
  // Both engines decide alike: ONNX Runtime where set-up installed it, then OpenCV dnn, which
  // takes over when the runtime named is not a library.
  const std::string broken = dir.file("libonnxruntime.so.1");
  testsupport::writeFile(broken, "not a shared library");
  const testsupport::EnvChanges engines[] = {{}, {{"PIXELWRIGHT_ONNXRUNTIME", broken}}};
  for (const auto& env : engines) {
    SCOPED_TRACE(env.empty() ? "default engine" : "OpenCV dnn");
    testsupport::ProcessResult r = runPixelwright({"remove-bg", in, out}, "", env);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(parseSingleLineJson(r.out),
              (nlohmann::json{{"ok", false}, {"error", "未偵測到明顯前景主體"}}));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RemoveBgNoSubject,
    ::testing::Values(EmptyScene{"sky_gradient", {"-size", "320x240", "gradient:#3d7fd0-#d6ecff"}},
                      EmptyScene{"gravel_photo", {fixture("remove_bg_set/gravel.jpg")}},
                      // Tissue filling the frame: faint scattered streaks, no subject.
                      EmptyScene{"tissue_photo", {fixture("remove_bg_set/tissue.jpg")}},
                      EmptyScene{"grass_texture",
                                 {"-size", "320x240", "xc:", "-seed", "7", "+noise", "Random",
                                  "-colorspace", "gray", "-motion-blur", "0x10+80", "-auto-level",
                                  "+level-colors", "#1f4d12,#9ad94f"}}),
    [](const ::testing::TestParamInfo<EmptyScene>& info) { return std::string(info.param.name); });

}  // namespace
