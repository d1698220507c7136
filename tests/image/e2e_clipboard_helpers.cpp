// Helpers for the clipboard's end-to-end tests (clipboard_helpers.h).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard_helpers.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "test_images.h"

// Starts and watches the processes behind the clipboard tests: child programs, the copy server
// left in the background and a private Xvfb. Children are started by spawn or by XvfbServer and
// reaped with waitExit, and waiting on pipes is bound by a deadline. End of file on a pipe is used
// as evidence that no process holds its write end any more, so the parent has to close its own
// copy first. The background server is no child of the test and is found through /proc instead.
extern char** environ;

namespace pwtest {

using testsupport::EnvChanges;

// Compared with the tool's error text exactly, so a change of wording there has to be made here
// too.
const std::string NO_IMAGE = "目前系統剪貼簿中沒有圖片（可先用 Cmd+Ctrl+Shift+4 截圖或複製圖片）";

::testing::AssertionResult decodesTo(const std::string& bytes, const cv::Mat& expected) {
  std::optional<cv::Mat> image = pwtest::mats(pw::decodeRasterImage(bytes));
  if (!image) return ::testing::AssertionFailure() << "does not decode (" << bytes.size() << " B)";
  if (image->size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << image->size() << " != " << expected.size();
  }
  // The size check comes first because cv::norm throws on unequal sizes. withAlpha brings both to
  // the same channels, and a maximum difference of 0 means that the pixels are identical.
  if (cv::norm(withAlpha(*image), withAlpha(expected), cv::NORM_INF) != 0) {
    return ::testing::AssertionFailure() << "pixels differ";
  }
  return ::testing::AssertionSuccess();
}

namespace {

std::vector<std::string> environmentWith(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Every name in changes is left out here, and those with a value are added below, so a changed
    // variable does not appear twice.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace

// The program must be given with its path, since execve does not search PATH. The caller reaps the
// returned pid and closes the descriptor stored in outFd.
pid_t spawn(const std::vector<std::string>& argv, const EnvChanges& changes, int* outFd,
            int extraFd) {
  std::vector<std::string> env = environmentWith(changes);
  // The pointers refer to the strings in argv and env, which must stay unchanged until execve.
  // They are built before the fork, so the child allocates no memory.
  std::vector<char*> argvPtrs, envPtrs;
  for (const auto& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  for (const auto& e : env) envPtrs.push_back(const_cast<char*>(e.c_str()));
  envPtrs.push_back(nullptr);
  int out[2] = {-1, -1};
  // Close-on-exec shuts the pipe's original ends in the child, while the copy dup2 makes as
  // descriptor 1 stays open.
  if (outFd != nullptr && pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(outFd != nullptr ? out[1] : devNull, 1);
    dup2(devNull, 2);
    // Cleared after the fork, so only this child passes the descriptor on.
    if (extraFd >= 0) fcntl(extraFd, F_SETFD, 0);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  if (outFd != nullptr) {
    // With this end left open, a reader would never see end of file.
    close(out[1]);
    *outFd = out[0];
  }
  return pid;
}

// True only at end of file, that is, once no process holds the write end; false means that the
// deadline passed first.
bool drainUntilEof(int fd, Clock::time_point deadline, std::string* sink) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n > 0 && sink != nullptr) sink->append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string text;
  char ch = 0;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    // Reading single bytes takes nothing beyond the line feed. End of file before it gives
    // nullopt, even after some text.
    if (read(fd, &ch, 1) != 1) return std::nullopt;
    text.push_back(ch);
  }
  text.pop_back();
  return text;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> processesWithArgument(const std::string& argument) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while its files are read fails the read (ESRCH), which the stream
    // reports by throwing: it is gone, so it is passed over.
    std::string cmdline;
    std::string statLine;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::ifstream stat(entry.path() / "stat");
      std::getline(stat, statLine);
    } catch (const std::ios_base::failure&) {
      continue;
    }
    // The program's name stands in parentheses and may itself contain one, so the last is searched
    // for. In "42 (a) b) Z 1" the state letter comes two characters after it.
    size_t close = statLine.rfind(')');
    bool zombie =
        close != std::string::npos && close + 2 < statLine.size() && statLine[close + 2] == 'Z';
    // Arguments end with a zero byte, so "/tmp/a.png" does not match "/tmp/a.png.bak".
    if (!zombie && cmdline.find(argument + '\0') != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more try after the deadline, in case the condition came true during the last sleep.
  return condition();
}

pid_t copyAndCheckTheServerLeftBehind(const std::string& in, const EnvChanges& env) {
  // A descriptor the tool inherits: once the tool is gone nobody may hold its write end.
  int inherited[2];
  if (pipe2(inherited, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return -1;
  }
  int out = -1;
  pid_t pid = spawn({PIXELWRIGHT_BIN, "copy-image", in}, env, &out, inherited[1]);
  close(inherited[1]);
  std::string printed;
  // Drained before waiting for the exit, so the tool cannot block on a full pipe. End of file also
  // shows that the server has let go of standard output.
  bool outClosed = drainUntilEof(out, Clock::now() + std::chrono::seconds(20), &printed);
  close(out);
  EXPECT_TRUE(outClosed) << "standard output still held open";
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_EQ(testsupport::parseSingleLineJson(printed)["ok"], true);
  EXPECT_TRUE(drainUntilEof(inherited[0], Clock::now() + std::chrono::seconds(5), nullptr))
      << "an inherited descriptor is still held open";
  close(inherited[0]);

  // The tool itself has been reaped by now, so a process that still carries the path is the
  // server.
  std::vector<pid_t> servers = processesWithArgument(in);
  if (servers.size() != 1) {
    ADD_FAILURE() << servers.size() << " servers left behind, not one";
    return -1;
  }
  std::string fdDir = "/proc/" + std::to_string(servers[0]) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
    int fd = std::stoi(entry.path().filename());
    std::string target = std::filesystem::read_symlink(entry.path());
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
    } else {
      EXPECT_EQ(target.rfind("socket:", 0), 0u) << "descriptor " << fd << " -> " << target;
    }
  }
  return servers[0];
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines count, but the final line feed adds none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

XvfbServer::XvfbServer() {
  int fds[2];
  // Made without close-on-exec because Xvfb has to inherit the write end, whose number it gets
  // through -displayfd.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb picks a free display and writes its number once it is ready. If it cannot be started, the
  // pipe closes and display_ stays empty, which SetUp checks.
  std::optional<std::string> number = readLine(fds[0], Clock::now() + std::chrono::seconds(20));
  close(fds[0]);
  if (number && !number->empty()) display_ = ":" + *number;
}

XvfbServer::~XvfbServer() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitExit(pid_);
  }
}

}  // namespace pwtest
