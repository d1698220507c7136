// Files written from pieces: whole or not at all, whatever the writer does.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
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

// Temporary files left by writes that ended without finishing are swept from the folder: those no
// writer holds (past a short grace period) and any a day old. Others' names, and a live writer's
// file, stay.
TEST(StaleTemporaries, OnlyTheLeftoversOfEndedWritesAreSwept) {
  testsupport::TempDir dir;
  const time_t now = std::time(nullptr);
  auto make = [&](const std::string& name, time_t age) {
    const std::string path = dir.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    futimens(fd, times);
    return fd;
  };
  const time_t minutes = 5 * 60, day = 24 * 60 * 60;
  close(make(".pw-Ab12Cd", minutes));      // ended a while ago: swept
  close(make(".pw-Xy34Zw", day + 60));     // a day old: swept
  close(make(".pw-Fresh1", 5));            // just made, not yet locked: stays
  int held = make(".pw-Live99", minutes);  // a live writer's: stays
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  int heldLong = make(".pw-Stuck0", day + 60);  // held, but a day old: swept
  ASSERT_EQ(flock(heldLong, LOCK_EX | LOCK_NB), 0);
  close(make(".pw-Short", minutes));                          // not a temporary name: stays
  close(make("a.pw-Ab12Cd", minutes));                        // not a temporary name: stays
  close(make("photo.png", day + 60));                         // the user's: stays
  std::filesystem::create_directory(dir.file(".pw-Folder"));  // not a file: stays

  removeStaleTemporaries(dir.path());
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{".pw-Folder", ".pw-Fresh1", ".pw-Live99", ".pw-Short",
                                      "a.pw-Ab12Cd", "photo.png"}));
  close(held);
  close(heldLong);
}

// The temporary file a write streams into has no name until it is complete, where the file
// system allows (it does here): the folder shows nothing while the writer runs.
TEST(WriteFromPieces, NothingShowsInTheFolderWhileTheWriterRuns) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.bin");
  std::vector<std::string> seen;
  std::string err;
  ASSERT_TRUE(writeFileAtomically(
      path,
      [&](const ByteSink& sink) {
        seen = namesIn(dir.path());
        return sink("bytes");
      },
      &err))
      << err;
  EXPECT_TRUE(seen.empty()) << seen.front();
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out.bin"}));
}

// The exit status of this process's next child to end, waiting up to five seconds; nullopt when it
// has no child, or none ended in that time.
std::optional<int> nextEndedChild() {
  for (int tries = 0; tries < 500; ++tries) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) return status;
    if (pid < 0) return std::nullopt;
    usleep(10000);
  }
  return std::nullopt;
}

bool hasChildren() {
  return waitpid(-1, nullptr, WNOHANG) >= 0;
}

// Where a run lets a child release the files it replaces: a large replaced file goes to a child,
// which ends by itself; a small one, or a new file, makes no child. The content is the same.
TEST(WriteFromPieces, ALargeReplacedFileIsReleasedByAChildThatEnds) {
  releaseReplacedFilesInChild();
  while (nextEndedChild()) {  // an earlier test's
  }
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    size_t oldBytes;  // 0: no old file
    bool child;
  };
  for (const Case& c : {Case{"large.bin", 3u << 20, true}, Case{"small.bin", 1000, false},
                        Case{"new.bin", 0, false}}) {
    const std::string path = dir.file(c.name);
    if (c.oldBytes > 0) testsupport::writeFile(path, std::string(c.oldBytes, 'o'));
    std::string err;
    ASSERT_TRUE(writeFileAtomically(path, std::string("new bytes"), &err)) << err;
    EXPECT_EQ(testsupport::readFile(path), "new bytes") << c.name;
    if (c.child) {
      const std::optional<int> status = nextEndedChild();
      ASSERT_TRUE(status.has_value()) << c.name;
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    EXPECT_FALSE(hasChildren()) << c.name;
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"large.bin", "new.bin", "small.bin"}));
}

}  // namespace
}  // namespace pw
