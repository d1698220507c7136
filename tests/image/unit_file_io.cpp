// Files written from pieces: whole or not at all, whatever the writer does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "temp_dir.h"

namespace pw {
namespace {

// The names in the folder, so that a temporary file left behind shows.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFromPieces, ThePiecesMakeTheFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.bin");
  std::string err;
  const std::string big(3 << 20, 'b');
  ASSERT_TRUE(writeFileAtomically(
      path,
      [&big](const ByteSink& sink) { return sink("first ") && sink("") && sink(big) && sink("!"); },
      &err))
      << err;
  EXPECT_EQ(testsupport::readFile(path), "first " + big + "!");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(WriteFromPieces, AWriterThatGivesUpOrThrowsLeavesTheOldFileAndNoOther) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.bin");
  testsupport::writeFile(path, "old");
  std::string err = "untouched";
  EXPECT_FALSE(writeFileAtomically(
      path, [](const ByteSink& sink) { return sink("half of it") && false; }, &err));
  EXPECT_EQ(err, "untouched");  // no write failed: the writer's caller knows why
  EXPECT_THROW(writeFileAtomically(
                   path,
                   [](const ByteSink& sink) -> bool {
                     sink("half of it");
                     throw std::runtime_error("out of memory halfway");
                   },
                   &err),
               std::runtime_error);
  EXPECT_EQ(testsupport::readFile(path), "old");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(WriteFromPieces, AnOutputThatCannotBeWrittenIsRefusedBeforeTheWriterRuns) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  for (const std::string& path : {dir.file("folder"), dir.file("missing/out.bin")}) {
    bool ran = false;
    std::string err;
    EXPECT_FALSE(writeFileAtomically(
        path,
        [&ran](const ByteSink& sink) {
          ran = true;
          return sink("x");
        },
        &err));
    EXPECT_EQ(err.rfind("Cannot write \"" + path + "\"", 0), 0u) << err;
    // A missing folder is found when the temporary file cannot be made, before anything is made.
    EXPECT_FALSE(ran) << path;
  }
}

}  // namespace
}  // namespace pw
