// The engines that live in modules: a command whose module is missing or broken, or whose model
// is missing, fails with a message naming it, and every other command still runs.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_helpers.h"
#include "image_bridge.h"
#include "pdf_builder.h"
#include "platform/image_codec.h"
#include "test_images.h"

namespace {

using pwtest::runPixelwright;
using testsupport::ProcessResult;

const std::string FACE_PHOTO = std::string(PW_FIXTURES_DIR) + "/faces_astronaut.jpg";

class EngineModules : public ::testing::Test {
 protected:
  void SetUp() override {
    png = dir.file("in.png");
    testsupport::writeFile(png, pw::encodePNG(pwtest::makePattern(12, 8, 3)));
    pdf = dir.file("in.pdf");
    testsupport::writeFile(pdf, pdftest::buildDocument({{}}));
    bmp = dir.file("in.bmp");
    tif = dir.file("in.tif");
    gif = dir.file("in.gif");
    webp = dir.file("in.webp");
    for (const std::string* picture : {&bmp, &tif, &gif, &webp}) pwtest::magick({png, *picture});
    std::filesystem::create_directory(dir.file("empty"));
    std::filesystem::create_directory(dir.file("broken"));
    for (const char* name : {"vision", "ocr", "heif", "document", "codecs"}) {
      testsupport::writeFile(dir.file(std::string("broken/pixelwright-") + name + ".so"),
                             "not a shared object");
    }
  }

  nlohmann::json run(const std::vector<std::string>& operands, const testsupport::EnvChanges& env,
                     int expectedStatus) {
    ProcessResult r = runPixelwright(operands, "", env);
    EXPECT_EQ(r.exitStatus, expectedStatus) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    return testsupport::parseSingleLineJson(r.out);
  }

  testsupport::TempDir dir;
  std::string png;
  std::string pdf;
  std::string bmp;
  std::string tif;
  std::string gif;
  std::string webp;
};

TEST_F(EngineModules, AMissingOrBrokenModuleFailsOnlyTheCommandsThatNeedIt) {
  struct Case {
    std::string folder;
    std::string why;  // how the error goes on after the engine's name
  };
  const Case cases[] = {
      {dir.file("empty"), "the engine module pixelwright-vision.so is not installed"},
      {dir.file("broken"),
       "the engine module " + dir.file("broken/pixelwright-vision.so") + " cannot be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const testsupport::EnvChanges env = {{"PIXELWRIGHT_MODULE_DIR", c.folder}};
    const std::string faces = run({"faces", FACE_PHOTO}, env, 1)["error"];
    EXPECT_EQ(faces.rfind("Face detection is not available: " + c.why, 0), 0u) << faces;
    const std::string cutout = run({"remove-bg", png, dir.file("cut.png")}, env, 1)["error"];
    EXPECT_EQ(cutout.rfind("Background removal is not available: ", 0), 0u) << cutout;
    const std::string text = run({"ocr", png}, env, 1)["error"];
    EXPECT_EQ(text.rfind("Text recognition is not available: ", 0), 0u) << text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.png")));
    // PDFs and the pictures only the document engine reads (here a BMP) need the document module.
    EXPECT_EQ(run({"pdf-info", pdf}, env, 1)["error"], "無法解析 PDF 檔案");
    // So do TIFF, GIF and WebP pictures the codecs module.
    for (const std::string& picture : {bmp, tif, gif, webp}) {
      SCOPED_TRACE(picture);
      EXPECT_EQ(run({"crop-rotate", picture, dir.file("out.png"), "0", "0", "1", "1", "0"}, env, 1),
                (nlohmann::json{{"ok", false}, {"error", "Cannot load source image"}}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));

    // Commands that need no module are untouched.
    nlohmann::json crop =
        run({"crop-rotate", png, dir.file("out.png"), "0", "0", "1", "1", "90"}, env, 0);
    EXPECT_EQ(crop["width"], 8);
    std::filesystem::remove(dir.file("out.png"));
  }
}

// A module file cut short, as an interrupted install or upgrade leaves it, is refused before it is
// loaded: mapping it would end the process with a bus error when a page past its end is touched.
TEST_F(EngineModules, AModuleCutShortIsRefusedWithTheErrorObject) {
  const std::string modules = std::filesystem::path(PIXELWRIGHT_BIN).parent_path().string();
  const std::string heic = dir.file("in.heic");
  ASSERT_EQ(testsupport::runProcess({"/usr/bin/heif-enc", "-q", "90", png, "-o", heic}).exitStatus,
            0);
  const std::string out = dir.file("out.png");
  struct Case {
    std::string module;
    std::vector<std::string> operands;
    std::string error;  // how the error object's text starts
  };
  const std::vector<Case> cases = {
      {"vision", {"faces", FACE_PHOTO}, "Face detection is not available: "},
      {"vision", {"remove-bg", png, out}, "Background removal is not available: "},
      {"ocr", {"ocr", png}, "Text recognition is not available: "},
      {"document", {"pdf-info", pdf}, "無法解析 PDF 檔案"},
      {"codecs", {"crop-rotate", tif, out, "0", "0", "1", "1", "0"}, "Cannot load source image"},
      {"heif", {"crop-rotate", heic, out, "0", "0", "1", "1", "0"}, "Cannot load source image"},
  };
  for (const Case& c : cases) {
    const std::string file = "pixelwright-" + c.module + ".so";
    const auto size = std::filesystem::file_size(modules + "/" + file);
    for (uintmax_t cut : {size / 2, uintmax_t{100'000}}) {
      SCOPED_TRACE(c.operands[0] + " with " + file + " cut to " + std::to_string(cut) + " bytes");
      ASSERT_LT(cut, size);
      const std::string folder = dir.file("cut-" + c.module + "-" + std::to_string(cut));
      if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directory(folder);
        // The intact modules by link, the cut one as a copy.
        for (const char* name : {"vision", "ocr", "heif", "document", "codecs"}) {
          const std::string module = std::string("pixelwright-") + name + ".so";
          if (module != file) {
            std::filesystem::create_symlink(modules + "/" + module, folder + "/" + module);
          }
        }
        std::filesystem::copy_file(modules + "/" + file, folder + "/" + file);
        std::filesystem::resize_file(folder + "/" + file, cut);
      }
      ProcessResult r = runPixelwright(c.operands, "", {{"PIXELWRIGHT_MODULE_DIR", folder}});
      EXPECT_EQ(r.exitStatus, 1) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
      const std::string error = testsupport::parseSingleLineJson(r.out).value("error", "");
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// The libraries the tool opens the first time a job needs them (the PNG and JPEG codecs, libxcb):
// one that cannot be loaded, as a damaged installation leaves it, ends that job with its error
// object and a line naming the library on standard error; jobs that do not need it still run.
TEST_F(EngineModules, ALibraryOpenedOnFirstUseThatCannotBeLoadedFailsOnlyItsJobs) {
  const std::string libraries = dir.file("libraries");
  std::filesystem::create_directory(libraries);
  for (const char* name : {"libspng.so.0", "libturbojpeg.so.0", "libxcb.so.1"}) {
    testsupport::writeFile(libraries + "/" + name, "not a shared object");
  }
  const testsupport::EnvChanges env = {{"LD_LIBRARY_PATH", libraries}, {"DISPLAY", ":0"},
                                       {"WAYLAND_DISPLAY", ""}};
  const std::string jpg = dir.file("in.jpg");
  pwtest::magick({png, jpg});
  const std::string out = dir.file("out.png");
  struct Case {
    std::vector<std::string> operands;
    std::string library;
  };
  const Case cases[] = {
      {{"crop-rotate", png, out, "0", "0", "1", "1", "90"}, "libspng.so.0"},
      {{"crop-rotate", jpg, out, "0", "0", "1", "1", "90"}, "libturbojpeg.so.0"},
      {{"paste-image", out}, "libxcb.so.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0] + " " + c.operands[1]);
    ProcessResult r = runPixelwright(c.operands, "", env);
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_EQ(testsupport::parseSingleLineJson(r.out),
              (nlohmann::json{{"ok", false}, {"error", "The picture could not be processed"}}));
    EXPECT_NE(r.err.find("pixelwright: " + libraries + "/" + c.library + ": "), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A PDF's information and the usage error need none of them.
  EXPECT_EQ(run({"pdf-info", pdf}, env, 0)["page_count"], 1);
  EXPECT_EQ(run({}, env, 1)["ok"], false);
}

TEST_F(EngineModules, TheModelFolderCanBeChosenAndAMissingModelIsNamed) {
  const std::string empty = dir.file("empty");
  const std::string error =
      run({"faces", FACE_PHOTO}, {{"PIXELWRIGHT_MODEL_DIR", empty}}, 1)["error"];
  EXPECT_EQ(error,
            "The face detection model is missing: " + empty + "/face_detection_back_256x256.onnx");
  // The installed models, named through the same variable, are found.
  nlohmann::json found = run({"faces", FACE_PHOTO}, {{"PIXELWRIGHT_MODEL_DIR", PW_MODEL_DIR}}, 0);
  EXPECT_EQ(found["count"], 1);
  // Text recognition names the first network it needs.
  EXPECT_EQ(run({"ocr", FACE_PHOTO}, {{"PIXELWRIGHT_MODEL_DIR", empty}}, 1)["error"],
            "Text recognition is not available: the model " + empty +
                "/ch_PP-OCRv4_det_infer.onnx is missing; run scripts/setup");
}

}  // namespace
