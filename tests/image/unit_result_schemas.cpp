// The schema check that every end-to-end run goes through: it must accept the documented
// result objects and reject objects that break them, or the end-to-end tests prove nothing.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema_check.h"

namespace {

using nlohmann::json;
using testsupport::schemaNameForRun;
using testsupport::validateAgainstSchema;

std::string joined(const std::vector<std::string>& problems) {
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  return all;
}

// The result of faces on a 1000 x 800 picture with one face at (400, 300, 100, 100) pixels.
json oneFace() {
  return json::parse(R"({"ok":true,"count":1,"faces":[{"confidence":0.93,"sharpness":100.0,
    "label":"","box":{"x":0.4,"y":0.375,"w":0.1,"h":0.125},
    "id_crop":{"x":0.361875,"y":0.30825,"w":0.17625,"h":0.29375},
    "thumb":"data:image/jpeg;base64,/9j/4AAQ","index":1}]})");
}

TEST(ResultSchemas, AcceptTheDocumentedObjects) {
  EXPECT_EQ(joined(validateAgainstSchema(oneFace(), "pixelwright-faces")), "");
  EXPECT_EQ(joined(validateAgainstSchema(
                json::parse(R"({"ok":true,"saved_path":"out.png","copied":false,"width":480,
                                "height":640})"),
                "pixelwright-crop-rotate")),
            "");
  EXPECT_EQ(joined(validateAgainstSchema(json::parse(R"({"ok":true,"count":1,"slides":[{"index":10,
                                "path":"deck//slide_10.png","width":1440,"height":1080}]})"),
                                         "pixelwright-export-pdf-slides")),
            "");
}

TEST(ResultSchemas, RejectAKeyOfTheWrongType) {
  json result = oneFace();
  result["count"] = "1";
  std::vector<std::string> problems = validateAgainstSchema(result, "pixelwright-faces");
  EXPECT_FALSE(problems.empty());

  result = oneFace();
  result["faces"][0]["index"] = 1.5;
  EXPECT_FALSE(validateAgainstSchema(result, "pixelwright-faces").empty());
}

TEST(ResultSchemas, RejectMissingAndExtraKeys) {
  EXPECT_FALSE(validateAgainstSchema(
                   json::parse(R"({"ok":true,"saved_path":"out.png","copied":false,"width":480})"),
                   "pixelwright-crop-rotate")
                   .empty());
  // An error object holds exactly "ok" and "error".
  EXPECT_FALSE(validateAgainstSchema(json::parse(R"({"ok":false,"error":"x","path":"a.png"})"),
                                     "pixelwright-remove-bg")
                   .empty());
  // A failure never reports "ok" true.
  EXPECT_FALSE(
      validateAgainstSchema(json::parse(R"({"ok":true,"error":"x"})"), "pixelwright-ocr").empty());
}

TEST(ResultSchemas, RejectValuesOutsideTheirRange) {
  json result = oneFace();
  result["faces"][0]["box"]["x"] = 400;  // pixels where a fraction belongs
  EXPECT_FALSE(validateAgainstSchema(result, "pixelwright-faces").empty());

  result = oneFace();
  result["faces"][0]["thumb"] = "/9j/4AAQ";  // base64 without its data URI prefix
  EXPECT_FALSE(validateAgainstSchema(result, "pixelwright-faces").empty());

  EXPECT_FALSE(validateAgainstSchema(json::parse(R"({"ok":true,"count":1,"slides":[{"index":1,
                                  "path":"deck/page_1.png","width":1440,"height":1080}]})"),
                                     "pixelwright-export-pdf-slides")
                   .empty());
}

TEST(ResultSchemas, EveryRunHasAReadableSchema) {
  const std::vector<std::vector<std::string>> runs = {
      {"/b/pixelwright"},
      {"/b/pixelwright", "copy-image"},
      {"/b/pixelwright", "paste-image"},
      {"/b/pixelwright", "crop-rotate"},
      {"/b/pixelwright", "faces"},
      {"/b/pixelwright", "ocr"},
      {"/b/pixelwright", "remove-bg"},
      {"/b/pixelwright", "pdf-info"},
      {"/b/pixelwright", "pdf-page"},
      {"/b/pixelwright", "export-pdf-slides"},
  };
  // Every pixelwright run may end in the error object, so each schema must accept it.
  const json error = json::parse(R"({"ok":false,"error":"Failed to load image"})");
  for (const auto& argv : runs) {
    std::optional<std::string> name = schemaNameForRun(argv);
    ASSERT_TRUE(name.has_value()) << argv.back();
    EXPECT_EQ(joined(validateAgainstSchema(error, *name)), "") << *name;
  }
  // typewarden has no error object.
  for (const char* mode : {"--check-browser", "--restore-browser", "--apply", "--status"}) {
    std::optional<std::string> name = schemaNameForRun({"typewarden", mode});
    ASSERT_TRUE(name.has_value()) << mode;
    EXPECT_FALSE(validateAgainstSchema(error, *name).empty()) << *name;
  }
}

TEST(ResultSchemas, SchemaFollowsTheToolsOwnWordMatching) {
  EXPECT_EQ(schemaNameForRun({"/b/pixelwright", "Copy-Image"}), "pixelwright-error");
  EXPECT_EQ(schemaNameForRun({"/b/pixelwright", "faces "}), "pixelwright-error");
  EXPECT_EQ(schemaNameForRun({"/b/typewarden", "--APPLY"}), "typewarden-status");
  EXPECT_EQ(schemaNameForRun({"/b/typewarden"}), "typewarden-status");
  EXPECT_EQ(schemaNameForRun({"/usr/bin/xclip", "-o"}), std::nullopt);
}

// The check that the process runner applies to every run of a tool.
TEST(ResultSchemas, ARunWhoseResultBreaksItsSchemaFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(testsupport::expectRunOutputMatchesSchema(
                              {"/b/pixelwright", "faces", "a.jpg"}, R"({"ok":true,"count":1})"),
                          "pixelwright-faces.schema.json");
  // Output that is not JSON, and other programs' output, add no failure: the calling test
  // judges them.
  testsupport::expectRunOutputMatchesSchema({"/b/pixelwright", "faces", "a.jpg"}, "");
  testsupport::expectRunOutputMatchesSchema({"/usr/bin/xclip", "-o"}, R"({"ok":1})");
}

TEST(ResultSchemas, AnUnknownSchemaNeverPasses) {
  EXPECT_FALSE(validateAgainstSchema(json::parse(R"({"ok":true})"), "pixelwright-nothing").empty());
}

}  // namespace
