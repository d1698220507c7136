// remove-bg and ocr end to end with the converted models that set-up makes beside the .onnx
// models (tools/onnx_to_ort): the results are byte for byte those of the .onnx models, and a
// converted file that is damaged or missing changes nothing but the load's time.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_helpers.h"

namespace {

namespace fs = std::filesystem;
using pwtest::runPixelwright;

const char* const CONVERTED_MODELS[] = {"isnet-general-768", "ch_PP-OCRv4_det_infer",
                                        "ch_ppocr_mobile_v2.0_cls_infer", "ch_PP-OCRv4_rec_infer"};

class ConvertedModelsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed models, linked into a folder of the test's own, without converted files.
    models_ = dir_.file("models");
    fs::create_directory(models_);
    for (const fs::directory_entry& e : fs::directory_iterator(PW_MODEL_DIR)) {
      if (e.path().extension() == ".ort") continue;
      fs::create_symlink(e.path(), fs::path(models_) / e.path().filename());
    }
    for (const char* name : CONVERTED_MODELS) {
      ASSERT_TRUE(fs::is_regular_file(fs::path(models_) / (std::string(name) + ".onnx")))
          << name << " is missing: run scripts/setup";
    }
  }

  // The links go before the folder's removal, which would make what they point to writable.
  void TearDown() override { fs::remove_all(models_); }

  // The converted files, made by the set-up tool; their paths.
  std::vector<fs::path> convert() {
    std::vector<std::string> argv = {ONNX_TO_ORT_BIN};
    for (const char* name : CONVERTED_MODELS) {
      argv.push_back(models_ + "/" + name + ".onnx");
    }
    testsupport::ProcessResult r = testsupport::runProcess(argv);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<fs::path> made;
    for (const fs::directory_entry& e : fs::directory_iterator(models_)) {
      if (e.path().extension() == ".ort") made.push_back(e.path());
    }
    EXPECT_EQ(made.size(), std::size(CONVERTED_MODELS));
    return made;
  }

  // The cut-out's bytes and the printed object of remove-bg, then the printed object of ocr.
  std::vector<std::string> results() {
    const testsupport::EnvChanges env = {{"PIXELWRIGHT_MODEL_DIR", models_}};
    const std::string cut = dir_.file("cut.png");
    fs::remove(cut);
    testsupport::ProcessResult bg = runPixelwright(
        {"remove-bg", std::string(PW_FIXTURES_DIR) + "/remove_bg_squirrel.jpg", cut}, "", env);
    EXPECT_EQ(bg.exitStatus, 0) << bg.out;
    testsupport::ProcessResult text =
        runPixelwright({"ocr", std::string(PW_SAMPLES_DIR) + "/text.png"}, "", env);
    EXPECT_EQ(text.exitStatus, 0) << text.out;
    EXPECT_NE(text.out.find("English: Welcome"), std::string::npos) << text.out;
    EXPECT_TRUE(bg.err.empty() && text.err.empty()) << bg.err << text.err;
    return {fs::exists(cut) ? testsupport::readFile(cut) : "", bg.out, text.out};
  }

  testsupport::TempDir dir_;
  std::string models_;
};

TEST_F(ConvertedModelsEndToEnd, GiveTheSameBytesAsTheModels) {
  std::vector<std::string> plain = results();
  ASSERT_FALSE(plain[0].empty());
  convert();
  std::vector<std::string> converted = results();
  EXPECT_TRUE(plain[0] == converted[0]) << "the cut-outs differ";
  EXPECT_EQ(plain[1], converted[1]);
  EXPECT_EQ(plain[2], converted[2]);
}

TEST_F(ConvertedModelsEndToEnd, DamagedOrMissingLeaveTheWorkToTheModels) {
  std::vector<std::string> plain = results();
  ASSERT_FALSE(plain[0].empty());
  std::vector<fs::path> made = convert();
  // Cut short, as an interrupted copy leaves a file.
  for (const fs::path& p : made) fs::resize_file(p, fs::file_size(p) / 3);
  std::vector<std::string> damaged = results();
  EXPECT_TRUE(plain[0] == damaged[0]) << "the cut-outs differ";
  EXPECT_EQ(plain[1], damaged[1]);
  EXPECT_EQ(plain[2], damaged[2]);
  // Made again whole, then the segmentation network's removed: the text networks' are used.
  for (const fs::path& p : made) fs::remove(p);
  made = convert();
  for (const fs::path& p : made) {
    if (p.filename().string().rfind("isnet-general-768.", 0) == 0) fs::remove(p);
  }
  std::vector<std::string> some = results();
  EXPECT_TRUE(plain[0] == some[0]) << "the cut-outs differ";
  EXPECT_EQ(plain[1], some[1]);
  EXPECT_EQ(plain[2], some[2]);
}

}  // namespace
