// The faces command end to end with the real face model and saliency engine, on freely licensed
// photos (see tests/fixtures/README.md) and a group picture composed from them here.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "e2e_helpers.h"
#include "image_bridge.h"
#include "platform/image_codec.h"

namespace pwtest {
namespace {

using testsupport::parseSingleLineJson;
using testsupport::TempDir;

const std::string FIXTURES = PW_FIXTURES_DIR;
const std::string MODEL = std::string(PW_MODEL_DIR) + "/face_detection_back_256x256.onnx";

// The stored size of a picture file, or nothing when it cannot be read.
std::optional<cv::Size> imageSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<cv::Mat> picture = pwtest::mats(pw::decodeRasterImage(bytes));
  if (!picture) return std::nullopt;
  return picture->size();
}

// A labelled face: its centre and rough size in pixels, judged by eye.
struct LabelledFace {
  double cx, cy, size;
};

class FacesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model comes from scripts/setup; without it these tests must fail, not pass quietly.
    ASSERT_TRUE(std::filesystem::is_regular_file(MODEL))
        << "face model missing: " << MODEL << " (run scripts/setup)";
  }

  nlohmann::json runFaces(const std::string& path) {
    testsupport::ProcessResult r = runPixelwright({"faces", path});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.err, "");
    nlohmann::json j = parseSingleLineJson(r.out);
    EXPECT_EQ(j["ok"], true) << r.out;
    EXPECT_EQ(j["count"], j["faces"].size());
    return j;
  }

  // Every entry's thumbnail is a JPEG of its thumbnail rectangle (the box with a quarter of its
  // size as margin, cut at the image), and its portrait crop is 3:4 inside the image where the
  // image is large enough for that.
  void checkEntries(const nlohmann::json& faces, int W, int H) {
    for (size_t i = 0; i < faces.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const nlohmann::json& e = faces[i];
      EXPECT_EQ(e["index"], i + 1);
      const double x = e["box"]["x"].get<double>() * W, y = e["box"]["y"].get<double>() * H;
      const double w = e["box"]["w"].get<double>() * W, h = e["box"]["h"].get<double>() * H;
      const double tx = std::max(0.0, x - w / 4), ty = std::max(0.0, y - h / 4);
      const double tw = std::min(1.5 * w, W - tx), th = std::min(1.5 * h, H - ty);

      const std::string uri = e["thumb"].get<std::string>();
      const std::string prefix = "data:image/jpeg;base64,";
      ASSERT_EQ(uri.rfind(prefix, 0), 0u);
      std::string jpeg = decodeBase64(uri.substr(prefix.size()));
      ASSERT_EQ(pw::sniffRasterFormat(jpeg), pw::RasterFormat::Jpeg);
      std::optional<cv::Mat> thumb = pwtest::mats(pw::decodeRasterImage(jpeg));
      ASSERT_TRUE(thumb.has_value());
      // The crop takes every pixel the rectangle touches: up to one more on each side.
      EXPECT_GE(thumb->cols, tw - 1e-6);
      EXPECT_LE(thumb->cols, tw + 2);
      EXPECT_GE(thumb->rows, th - 1e-6);
      EXPECT_LE(thumb->rows, th + 2);

      const double cw = e["id_crop"]["w"].get<double>() * W;
      const double ch = e["id_crop"]["h"].get<double>() * H;
      const double cx = e["id_crop"]["x"].get<double>() * W;
      const double cy = e["id_crop"]["y"].get<double>() * H;
      EXPECT_GE(cx, -1e-6);
      EXPECT_GE(cy, -1e-6);
      EXPECT_LE(cx + cw, W + 1e-6);
      EXPECT_LE(cy + ch, H + 1e-6);
      if (0.75 * std::min(2.35 * h, static_cast<double>(H)) <= W) {
        EXPECT_NEAR(cw / ch, 0.75, 1e-9);
      }
      // The face centre lies inside the crop.
      EXPECT_LE(cx, x + w / 2 + 1e-6);
      EXPECT_GE(cx + cw, x + w / 2 - 1e-6);
      EXPECT_LE(cy, y + h / 2 + 1e-6);
      EXPECT_GE(cy + ch, y + h / 2 - 1e-6);
    }
  }

  // Each labelled face is matched by exactly one detected face whose box holds its centre and has
  // about its size; nothing else is reported.
  void expectFaces(const nlohmann::json& faces, const std::vector<LabelledFace>& labels, int W,
                   int H) {
    ASSERT_EQ(faces.size(), labels.size()) << faces.dump();
    for (const LabelledFace& label : labels) {
      int matches = 0;
      for (const nlohmann::json& e : faces) {
        const double x = e["box"]["x"].get<double>() * W, y = e["box"]["y"].get<double>() * H;
        const double w = e["box"]["w"].get<double>() * W, h = e["box"]["h"].get<double>() * H;
        if (label.cx >= x && label.cx <= x + w && label.cy >= y && label.cy <= y + h) {
          ++matches;
          EXPECT_GT(w, 0.5 * label.size);
          EXPECT_LT(w, 2 * label.size);
          EXPECT_EQ(e["label"], "");
          EXPECT_GE(e["confidence"].get<double>(), 0.5);
          EXPECT_LE(e["confidence"].get<double>(), 1);
        }
      }
      EXPECT_EQ(matches, 1) << "face at " << label.cx << "," << label.cy;
    }
  }
};

TEST_F(FacesE2E, PortraitsHaveOneFaceEach) {
  const struct {
    const char* file;
    LabelledFace face;
  } cases[] = {
      {"faces_astronaut.jpg", {224, 122, 100}},
      {"faces_grace_hopper.jpg", {268, 215, 160}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    nlohmann::json j = runFaces(FIXTURES + "/" + c.file);
    expectFaces(j["faces"], {c.face}, 512, 512);
    checkEntries(j["faces"], 512, 512);
  }
}

TEST_F(FacesE2E, GroupPictureFindsEveryFaceLeftToRight) {
  // Four people on a 1800 x 1000 canvas at different sizes, one of them mirrored: faces of about
  // 180, 130, 60 and 45 pixels.
  TempDir dir;
  const std::string group = dir.file("group.jpg");
  const std::string astronaut = FIXTURES + "/faces_astronaut.jpg";
  const std::string hopper = FIXTURES + "/faces_grace_hopper.jpg";
  magick({"-size",      "1800x1000",  "gradient:#8a9aa8-#40464c",
          "(",          astronaut,    "-resize",
          "900x900",    ")",          "-geometry",
          "+50+80",     "-composite", "(",
          hopper,       "-resize",    "420x420",
          ")",          "-geometry",  "+1000+420",
          "-composite", "(",          astronaut,
          "-flop",      "-resize",    "300x300",
          ")",          "-geometry",  "+1450+100",
          "-composite", "(",          hopper,
          "-resize",    "150x150",    ")",
          "-geometry",  "+1550+800",  "-composite",
          "-quality",   "90",         group});
  const double a = 900.0 / 512, b = 420.0 / 512, c = 300.0 / 512, d = 150.0 / 512;
  const std::vector<LabelledFace> labels = {
      {50 + 224 * a, 80 + 122 * a, 100 * a},
      {1000 + 268 * b, 420 + 215 * b, 160 * b},
      {1450 + (512 - 224) * c, 100 + 122 * c, 100 * c},
      {1550 + 268 * d, 800 + 215 * d, 160 * d},
  };
  nlohmann::json j = runFaces(group);
  expectFaces(j["faces"], labels, 1800, 1000);
  checkEntries(j["faces"], 1800, 1000);
  // Numbered from left to right.
  for (size_t i = 1; i < j["faces"].size(); ++i) {
    EXPECT_LE(j["faces"][i - 1]["box"]["x"].get<double>(), j["faces"][i]["box"]["x"].get<double>());
  }
}

TEST_F(FacesE2E, APhotoWithoutFacesGivesLabelledGuesses) {
  // A block of ice on a beach: no face, so the answer is up to three head guesses in salient
  // objects, the most confident labelled apart from the others.
  nlohmann::json j = runFaces(FIXTURES + "/faces_ice_block.jpg");
  const nlohmann::json& faces = j["faces"];
  ASSERT_GE(faces.size(), 1u);
  ASSERT_LE(faces.size(), 3u);
  int first = 0;
  for (const nlohmann::json& e : faces) {
    if (e["label"] == "神仙萌顏") {
      ++first;
    } else {
      EXPECT_EQ(e["label"], "特徵焦點");
    }
    EXPECT_GT(e["confidence"].get<double>(), 0);
  }
  EXPECT_EQ(first, 1);
  checkEntries(faces, 640, 427);
}

// The labelled set: people near and far, a face half turned away, a group of eleven with faces of
// 20 to 30 px, and animal faces, which single-stage face detectors readily take for human ones.
TEST_F(FacesE2E, LabelledSetRecallFalseFacesAndGuessesOnAnimals) {
  const struct {
    const char* file;
    int W, H;
    std::vector<LabelledFace> faces;  // none: an animal, which must get guesses only
  } photos[] = {
      {"faces_astronaut.jpg", 512, 512, {{224, 122, 100}}},
      {"faces_grace_hopper.jpg", 512, 512, {{268, 215, 160}}},
      {"faces_cameraman.jpg", 320, 320, {{137, 103, 46}}},
      // Composed from the two portraits above and the cameraman's photo, each scaled down.
      {"faces_group_small.jpg",
       720,
       400,
       {{84, 69, 24},
        {193, 65, 26},
        {326, 99, 22},
        {467, 72, 30},
        {534, 72, 20},
        {663, 74, 28},
        {106, 240, 30},
        {294, 268, 26},
        {369, 247, 22},
        {490, 232, 24},
        {627, 234, 20}}},
      {"faces_cat.jpg", 320, 213, {}},
      {"faces_dog.jpg", 320, 320, {}},
      {"faces_raccoon.jpg", 400, 300, {}},
      {"faces_baboon.jpg", 320, 320, {}},
  };
  size_t labelled = 0, found = 0, falseFaces = 0;
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.file);
    nlohmann::json j = runFaces(FIXTURES + "/" + photo.file);
    checkEntries(j["faces"], photo.W, photo.H);
    // Each label takes the first detected face whose box holds its centre and has about its size.
    std::vector<bool> taken(j["faces"].size(), false);
    size_t detected = 0;
    for (const nlohmann::json& e : j["faces"]) detected += e["label"] == "" ? 1 : 0;
    for (const LabelledFace& label : photo.faces) {
      for (size_t i = 0; i < j["faces"].size(); ++i) {
        const nlohmann::json& e = j["faces"][i];
        const double x = e["box"]["x"].get<double>() * photo.W;
        const double y = e["box"]["y"].get<double>() * photo.H;
        const double w = e["box"]["w"].get<double>() * photo.W;
        const double h = e["box"]["h"].get<double>() * photo.H;
        if (!taken[i] && e["label"] == "" && label.cx >= x && label.cx <= x + w && label.cy >= y &&
            label.cy <= y + h && w > 0.5 * label.size && w < 2 * label.size) {
          taken[i] = true;
          ++found;
          break;
        }
      }
    }
    const size_t matched = static_cast<size_t>(std::count(taken.begin(), taken.end(), true));
    labelled += photo.faces.size();
    falseFaces += detected - matched;
    if (photo.faces.empty()) {
      // No face on an animal: the saliency fallback answers, its first guess labelled apart.
      EXPECT_EQ(detected, 0u) << j.dump();
      ASSERT_GE(j["faces"].size(), 1u);
      ASSERT_LE(j["faces"].size(), 3u);
      size_t first = 0;
      for (const nlohmann::json& e : j["faces"]) {
        if (e["label"] == "神仙萌顏") {
          ++first;
        } else {
          EXPECT_EQ(e["label"], "特徵焦點");
        }
      }
      EXPECT_EQ(first, 1u);
    }
  }
  EXPECT_GE(static_cast<double>(found) / labelled, 0.94) << found << " of " << labelled;
  EXPECT_LE(static_cast<double>(falseFaces) / std::size(photos), 0.2) << falseFaces;
}

// Close-ups whose forehead or chin lies outside the picture are faces; animal faces that fill the
// picture just as much are not (photos of the wider set in tests/fixtures/faces_set).
TEST_F(FacesE2E, CloseUpsCutByTheFrameAreFacesAnimalCloseUpsAreNot) {
  const struct {
    const char* file;
    int W, H;
    std::vector<LabelledFace> faces;
  } photos[] = {
      {"closeup_man_white.jpg", 195, 174, {{97, 100, 150}}},
      {"closeup_astronaut.jpg", 480, 384, {{240, 200, 300}}},
      {"cat_chelsea.jpg", 451, 300, {}},
      {"kitten.jpg", 416, 416, {}},
      {"dog_closeup.jpg", 300, 308, {}},
  };
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.file);
    nlohmann::json j = runFaces(FIXTURES + "/faces_set/" + photo.file);
    if (photo.faces.empty()) {
      for (const nlohmann::json& e : j["faces"]) EXPECT_NE(e["label"], "") << j.dump();
      EXPECT_GE(j["faces"].size(), 1u) << "no saliency guesses";
    } else {
      expectFaces(j["faces"], photo.faces, photo.W, photo.H);
    }
    checkEntries(j["faces"], photo.W, photo.H);
  }
}

// Faces the model is unsure of (scores under 0.8) take the face cascades' opinion: a turned face
// that a profile cascade sees and a close-up that the frontal cascade confirms are kept; a flower
// and a few pixels of a street scene that no cascade takes for a face are not (wider set).
TEST_F(FacesE2E, FacesTheModelIsUnsureOfTakeTheCascadesOpinion) {
  const struct {
    const char* file;
    std::vector<LabelledFace> faces;
  } photos[] = {
      {"cameraman.jpg", {{219, 162, 73}}},
      {"closeup_hopper.jpg", {{240, 215, 380}}},
      {"flower.jpg", {}},
      {"leuven.jpg", {}},
  };
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.file);
    const std::string path = FIXTURES + "/faces_set/" + photo.file;
    std::optional<cv::Size> size = imageSize(path);
    ASSERT_TRUE(size.has_value()) << path;
    nlohmann::json j = runFaces(path);
    if (photo.faces.empty()) {
      for (const nlohmann::json& e : j["faces"]) EXPECT_NE(e["label"], "") << j.dump();
      EXPECT_GE(j["faces"].size(), 1u) << "no saliency guesses";
    } else {
      expectFaces(j["faces"], photo.faces, size->width, size->height);
    }
    checkEntries(j["faces"], size->width, size->height);
  }
}

// The wider labelled set (tests/fixtures/faces_set/labels.txt), each half on its own: recall at
// least 0.94, at most 0.1 false faces per photo, no face on an animal, and saliency guesses on
// every photo without a face.
TEST_F(FacesE2E, WiderSetHalvesRecallFalseFacesAndAnimals) {
  struct Half {
    size_t photos = 0, labelled = 0, found = 0, falseFaces = 0;
  };
  std::map<std::string, Half> halves;
  std::ifstream labels(FIXTURES + "/faces_set/labels.txt");
  ASSERT_TRUE(labels.good());
  std::string line;
  while (std::getline(labels, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, half, kind, face;
    fields >> file >> half >> kind;
    std::vector<LabelledFace> faces;
    while (fields >> face) {
      LabelledFace f{};
      ASSERT_EQ(std::sscanf(face.c_str(), "%lf,%lf,%lf", &f.cx, &f.cy, &f.size), 3) << line;
      faces.push_back(f);
    }
    SCOPED_TRACE(file);
    const std::string path = FIXTURES + "/faces_set/" + file;
    std::optional<cv::Size> size = imageSize(path);
    ASSERT_TRUE(size.has_value()) << path;
    nlohmann::json j = runFaces(path);
    checkEntries(j["faces"], size->width, size->height);
    std::vector<bool> taken(j["faces"].size(), false);
    size_t detected = 0;
    for (const nlohmann::json& e : j["faces"]) detected += e["label"] == "" ? 1 : 0;
    Half& h = halves[half];
    for (const LabelledFace& label : faces) {
      for (size_t i = 0; i < j["faces"].size(); ++i) {
        const nlohmann::json& e = j["faces"][i];
        const double x = e["box"]["x"].get<double>() * size->width;
        const double y = e["box"]["y"].get<double>() * size->height;
        const double w = e["box"]["w"].get<double>() * size->width;
        const double bh = e["box"]["h"].get<double>() * size->height;
        if (!taken[i] && e["label"] == "" && label.cx >= x && label.cx <= x + w && label.cy >= y &&
            label.cy <= y + bh && w > 0.5 * label.size && w < 2 * label.size) {
          taken[i] = true;
          ++h.found;
          break;
        }
      }
    }
    ++h.photos;
    h.labelled += faces.size();
    h.falseFaces += detected - static_cast<size_t>(std::count(taken.begin(), taken.end(), true));
    if (kind == "animal") {
      EXPECT_EQ(detected, 0u) << "a face on an animal: " << j.dump();
    }
    if (faces.empty() && detected == 0) {
      EXPECT_GE(j["faces"].size(), 1u) << "no saliency guesses";
    }
  }
  ASSERT_EQ(halves.size(), 2u);
  for (const auto& [name, h] : halves) {
    SCOPED_TRACE(name);
    EXPECT_GE(static_cast<double>(h.found) / h.labelled, 0.94) << h.found << " of " << h.labelled;
    EXPECT_LE(static_cast<double>(h.falseFaces) / h.photos, 0.1) << h.falseFaces;
  }
}

TEST_F(FacesE2E, ALargeJpegIsReportedAtItsStoredSize) {
  // 2400 x 1800 is read at half size: boxes and crops still refer to the stored pixels, and the
  // thumbnail is its rectangle cut from the half-size picture.
  TempDir dir;
  const std::string large = dir.file("large.jpg");
  magick({"-size", "2400x1800", "gradient:#8a9aa8-#40464c", "(",
          FIXTURES + "/faces_grace_hopper.jpg", "-resize", "1024x1024", ")", "-geometry",
          "+700+300", "-composite", "-quality", "90", large});
  const double k = 1024.0 / 512;
  const LabelledFace face = {700 + 268 * k, 300 + 215 * k, 160 * k};
  nlohmann::json j = runFaces(large);
  expectFaces(j["faces"], {face}, 2400, 1800);
  ASSERT_EQ(j["faces"].size(), 1u);
  const nlohmann::json& e = j["faces"][0];
  const double w = e["box"]["w"].get<double>() * 2400, h = e["box"]["h"].get<double>() * 1800;
  std::string uri = e["thumb"].get<std::string>();
  std::optional<cv::Mat> thumb = pwtest::mats(pw::decodeRasterImage(
      decodeBase64(uri.substr(std::string("data:image/jpeg;base64,").size()))));
  ASSERT_TRUE(thumb.has_value());
  EXPECT_NEAR(thumb->cols, 1.5 * w / 2, 2);
  EXPECT_NEAR(thumb->rows, 1.5 * h / 2, 2);
}

TEST_F(FacesE2E, AnImageWithNothingInItIsAnEmptySuccess) {
  TempDir dir;
  const std::string flat = dir.file("flat.png");
  magick({"-size", "320x240", "xc:#707070", flat});
  testsupport::ProcessResult r = runPixelwright({"faces", flat, "extra"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "{\"ok\":true,\"count\":0,\"faces\":[]}\n");
}

TEST_F(FacesE2E, UnreadableInputIsAnError) {
  TempDir dir;
  testsupport::writeFile(dir.file("notes.txt"), "no picture here");
  const std::vector<std::vector<std::string>> calls = {
      {"faces"}, {"faces", dir.file("missing.jpg")}, {"faces", dir.file("notes.txt")}};
  for (const auto& operands : calls) {
    testsupport::ProcessResult r = runPixelwright(operands);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Cannot load image for face detection\"}\n");
  }
}

}  // namespace
}  // namespace pwtest
