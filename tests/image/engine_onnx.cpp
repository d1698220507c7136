// ONNX Runtime behind its seam, run for real on the text detector set-up installs: the converted
// file that set-up makes beside a model is loaded in its place and computes the same bits, and a
// converted file that is missing, damaged, stale or made for another processor leaves the load
// to the .onnx model.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "platform/onnx_runtime.h"
#include "temp_dir.h"

namespace {

using pw::OnnxRuntimeSession;

const std::string MODEL_NAME = "ch_PP-OCRv4_det_infer";

class ConvertedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = OnnxRuntimeSession::findLibrary();
    ASSERT_FALSE(library_.empty()) << "ONNX Runtime is not installed: run scripts/setup";
    const std::string installed = std::string(PW_MODEL_DIR) + "/" + MODEL_NAME + ".onnx";
    ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << installed << " is missing";
    // A copy, so that its time can be changed.
    model_ = dir_.file(MODEL_NAME + ".onnx");
    std::filesystem::copy_file(installed, model_);
    converted_ = OnnxRuntimeSession::convertedModelPath(model_);

    // A small picture's worth of varied values, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0F, 2.0F);
    input_.resize(1 * 3 * 96 * 128);
    for (float& v : input_) v = value(random);
  }

  std::unique_ptr<OnnxRuntimeSession> open(int threads = 2) {
    std::string err;
    auto session = OnnxRuntimeSession::open(library_, model_, threads, &err);
    EXPECT_NE(session, nullptr) << err;
    return session;
  }

  std::vector<float> run(OnnxRuntimeSession& session) {
    std::vector<float> out;
    std::vector<int64_t> shape;
    std::string err;
    EXPECT_TRUE(session.run({1, 3, 96, 128}, input_.data(), &out, &shape, &err)) << err;
    EXPECT_EQ(shape, (std::vector<int64_t>{1, 1, 96, 128}));
    return out;
  }

  // The detector's output from the .onnx model alone.
  std::vector<float> plainOutput() {
    EXPECT_FALSE(std::filesystem::exists(converted_));
    auto session = open();
    if (!session) return {};
    EXPECT_FALSE(session->loadedConverted());
    return run(*session);
  }

  void convert() {
    std::string err;
    ASSERT_TRUE(OnnxRuntimeSession::convertModel(library_, model_, converted_, &err)) << err;
    ASSERT_TRUE(std::filesystem::is_regular_file(converted_));
    ASSERT_FALSE(std::filesystem::exists(converted_ + ".partial"));
  }

  static bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && !a.empty() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  }

  testsupport::TempDir dir_;
  std::string library_;
  std::string model_;
  std::string converted_;
  std::vector<float> input_;
};

TEST_F(ConvertedModel, IsNamedBesideTheModelForThisKindOfProcessor) {
  const std::string path = OnnxRuntimeSession::convertedModelPath("/m/net.v2.onnx");
  ASSERT_GT(path.size(), std::string("/m/net.v2..ort").size());
  EXPECT_EQ(path.rfind("/m/net.v2.", 0), 0U) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".ort") << path;
  EXPECT_EQ(path.find(".onnx"), std::string::npos) << path;
}

TEST_F(ConvertedModel, IsLoadedInPlaceOfTheModelAndComputesTheSameBits) {
  std::vector<float> plain = plainOutput();
  convert();
  auto session = open();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->loadedConverted());
  std::vector<float> fromConverted = run(*session);
  EXPECT_TRUE(sameBits(plain, fromConverted));
  // The same on one thread (the fallback under a process limit).
  auto single = open(1);
  ASSERT_NE(single, nullptr);
  EXPECT_TRUE(single->loadedConverted());
  EXPECT_TRUE(sameBits(plain, run(*single)));
}

TEST_F(ConvertedModel, ADamagedFileLeavesTheLoadToTheModel) {
  std::vector<float> plain = plainOutput();
  convert();
  const std::string whole = testsupport::readFile(converted_);
  for (const std::string& damaged :
       {whole.substr(0, whole.size() / 2), std::string(4096, '\x5a'), std::string()}) {
    testsupport::writeFile(converted_, damaged);
    auto session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->loadedConverted()) << damaged.size() << " bytes";
    EXPECT_TRUE(sameBits(plain, run(*session)));
  }
}

TEST_F(ConvertedModel, AFileOlderThanItsModelIsNotUsed) {
  std::vector<float> plain = plainOutput();
  convert();
  // The model installed again after the conversion (an update): the conversion is stale.
  struct utimbuf old {};
  old.actime = old.modtime = 1000000000;
  ASSERT_EQ(utime(converted_.c_str(), &old), 0);
  EXPECT_FALSE(OnnxRuntimeSession::isCurrentConversion(converted_, model_, library_));
  auto session = open();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->loadedConverted());
  EXPECT_TRUE(sameBits(plain, run(*session)));
}

TEST_F(ConvertedModel, AFileForAnotherKindOfProcessorIsNotUsed) {
  std::vector<float> plain = plainOutput();
  convert();
  // What set-up on a machine of another kind made: beside the model, under another name.
  const std::string other = dir_.file(MODEL_NAME + ".otherkind.ort");
  std::filesystem::rename(converted_, other);
  auto session = open();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->loadedConverted());
  EXPECT_TRUE(sameBits(plain, run(*session)));
}

TEST_F(ConvertedModel, AModelThatCannotBeReadIsNotConverted) {
  testsupport::writeFile(model_, "not a model");
  std::string err;
  EXPECT_FALSE(OnnxRuntimeSession::convertModel(library_, model_, converted_, &err));
  EXPECT_NE(err.find(model_), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(converted_));
  EXPECT_FALSE(std::filesystem::exists(converted_ + ".partial"));
}

}  // namespace
