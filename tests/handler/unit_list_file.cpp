/*
 * Exercises the file layer under the lists on a real temporary folder: reading, replacing through
 * a symbolic link, ownership and mode, and locking between processes. The path taken by an update
 * is to resolve the link, read the text with its ownership, and hand both to
 * replaceFileAtomically, which either puts the whole new file in place or leaves the old one. Two
 * tests fork, because giving up superuser rights and waiting for a lock need a second process.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/list_file.h"
#include "temp_dir.h"

namespace typewarden {
namespace {

namespace fs = std::filesystem;
using State = ListFileContents::State;

// Sorted, since directory_iterator promises no order and the callers compare whole vectors.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ListFile, ReadsOnlyRegularFilesAndNeverBlocks) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("list"), "[G]\nk=v\n");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The link to it checks that the file type is judged after links are followed.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  fs::create_symlink("fifo", dir.file("to-fifo"));
  fs::create_symlink("list", dir.file("link"));
  struct Case {
    std::string name;
    State state;
    std::string text;
  } cases[] = {
      {"list", State::regular, "[G]\nk=v\n"}, {"link", State::regular, "[G]\nk=v\n"},
      {"fifo", State::notRegular, ""},        {"to-fifo", State::notRegular, ""},
      {"folder", State::notRegular, ""},      {"missing", State::missing, ""},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto contents = readListFile(dir.file(c.name));
    EXPECT_EQ(contents.state, c.state) << c.name;
    EXPECT_EQ(contents.text, c.text) << c.name;
    // The time is compared after the call returns, so this catches a slow read; one that blocks
    // for good would hang the test instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
  EXPECT_EQ(readListFile(dir.file("link")).target, dir.file("list"));
}

TEST(ListFile, ReplacesTheTargetOfALinkWholeAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "config");
  fs::create_directories(dir.path() / "dotfiles");
  testsupport::writeFile(dir.file("dotfiles/mimeapps.list"), "old\n");
  fs::create_symlink("../dotfiles/mimeapps.list", dir.file("config/mimeapps.list"));
  // The link is relative to config, so it has to be resolved from there. Replacement works on the
  // resolved path: a rename onto the link's own path would put a plain file in its place and leave
  // the dotfiles copy old.
  const std::string target = resolveListTarget(dir.file("config/mimeapps.list"));
  EXPECT_EQ(fs::canonical(target), fs::canonical(dir.file("dotfiles/mimeapps.list")));

  ASSERT_TRUE(replaceFileAtomically(target, "new\n", FileOwnership{geteuid(), getegid(), 0640}));
  EXPECT_TRUE(fs::is_symlink(dir.file("config/mimeapps.list")));
  EXPECT_EQ(testsupport::readFile(dir.file("config/mimeapps.list")), "new\n");
  EXPECT_EQ((fs::status(target).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The finished folder holds one name, so the temporary file was renamed or removed.
  EXPECT_EQ(namesIn(dir.path() / "dotfiles"), std::vector<std::string>{"mimeapps.list"});

  // A temporary name left by a killed run is removed; other files are not.
  testsupport::writeFile(dir.file("dotfiles/.mimeapps.list.twabc123"), "half");
  testsupport::writeFile(dir.file("dotfiles/.mimeapps.list.twkeep"), "not ours");
  removeStaleTemporaries(target);
  EXPECT_EQ(namesIn(dir.path() / "dotfiles"),
            (std::vector<std::string>{".mimeapps.list.twkeep", "mimeapps.list"}));

  // A folder that may not be written: refused, the file unchanged.
  if (geteuid() != 0) {
    fs::permissions(dir.path() / "dotfiles", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(
        replaceFileAtomically(target, "other\n", FileOwnership{geteuid(), getegid(), 0644}));
    EXPECT_EQ(testsupport::readFile(target), "new\n");
  }
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  // EXPECT, because ASSERT cannot be used in a function that returns a value. If stat fails, the
  // caller gets the zeroed struct.
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(ListFile, ANewFileFollowsTheUmask) {
  testsupport::TempDir dir;
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    const std::string path = dir.file("list-" + std::to_string(mask));
    // The umask belongs to the whole process, so it is put back before the ASSERT, which could
    // leave the test early.
    const mode_t old = umask(mask);
    const bool replaced = replaceFileAtomically(path, "[G]\n", std::nullopt);
    umask(old);
    ASSERT_TRUE(replaced);
    // A new file starts from 0666 less the mask: 022 gives 0644, 027 gives 0640 and 077 gives
    // 0600.
    EXPECT_EQ(statOf(path).st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

// Run by the superuser on another user's list: the new file is the owner's again, with the
// owner's group and mode. Without the right to give it away, nothing is replaced.
TEST(ListFile, AReplacedFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make a file another user's";
  testsupport::TempDir dir;
  const std::string path = dir.file("mimeapps.list");
  testsupport::writeFile(path, "old\n");
  ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const ListFileContents read = readListFile(path);
  ASSERT_TRUE(read.ownership.has_value());
  EXPECT_EQ(read.ownership->owner, 1234u);
  EXPECT_EQ(read.ownership->group, 2345u);
  EXPECT_EQ(read.ownership->mode, 0640u);

  ASSERT_TRUE(replaceFileAtomically(path, "new\n", read.ownership));
  const struct stat after = statOf(path);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 2345u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(testsupport::readFile(path), "new\n");

  // Another ordinary user who may write the folder and the file, but not give a file away.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const ListFileContents shared = readListFile(path);
  const pid_t child = fork();
  if (child == 0) {
    // Groups first and the user last: once the user id is dropped, the process has no right left
    // to change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(4321, 4321, 4321) != 0 ||
        setresuid(4321, 4321, 4321) != 0) {
      _exit(2);
    }
    // Exit codes: 0 if the replacement was refused as it should be, 1 if it went through, 2 if the
    // rights could not be dropped. _exit skips the exit handlers and output buffers copied from
    // the parent.
    _exit(replaceFileAtomically(path, "theirs\n", shared.ownership) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testsupport::readFile(path), "new\n");
  EXPECT_EQ(statOf(path).st_uid, 1234u);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"mimeapps.list"});
}

TEST(ListLock, SecondHolderWaitsForTheFirst) {
  testsupport::TempDir dir;
  const std::string lockPath = dir.file("mimeapps.list.lock");
  // "go" carries the parent's signal that it holds the lock; "ready" carries the child's answer
  // once it has the lock too.
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  // The child is forked before the parent locks, so it holds no copy of the parent's lock.
  const pid_t child = fork();
  if (child == 0) {
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    auto second = ListLock::acquire(lockPath);  // waits until the parent lets go
    byte = second ? 'y' : 'n';
    _exit(write(ready[1], &byte, 1) == 1 ? 0 : 1);
  }
  close(go[0]);
  // With the parent's write end closed, a child that dies early makes the final read return 0
  // instead of waiting forever.
  close(ready[1]);
  auto lock = ListLock::acquire(lockPath);
  ASSERT_TRUE(lock.has_value());
  ASSERT_EQ(write(go[1], "g", 1), 1);
  // Gives the child time to reach its own acquire before the pipe is checked.
  usleep(300 * 1000);
  char byte = 0;
  fcntl(ready[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(ready[0], &byte, 1), -1);  // still waiting
  lock.reset();
  // Back to blocking reads, so that the parent waits for the child's answer however long the
  // handover takes.
  fcntl(ready[0], F_SETFL, 0);
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  int status = 0;
  waitpid(child, &status, 0);
  close(go[1]);
  close(ready[0]);
}

}  // namespace
}  // namespace typewarden
