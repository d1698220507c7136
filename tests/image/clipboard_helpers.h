#pragma once

// Helpers for the clipboard's end-to-end tests on X11 and Wayland: starting peer programs and
// display servers, waiting for processes, and comparing what travelled.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "process.h"

namespace pwtest {

using Clock = std::chrono::steady_clock;

// What paste-image answers when the clipboard holds no image.
extern const std::string NO_IMAGE;

// Decodes bytes and compares them with an image: same size and colours (no alpha = opaque).
::testing::AssertionResult decodesTo(const std::string& bytes, const cv::Mat& expected);

// Starts a program with standard input from /dev/null and standard output into *outFd (or
// /dev/null when outFd is null), standard error to /dev/null; extraFd, when not -1, is left open
// in the child. The environment is this process's with changes applied.
pid_t spawn(const std::vector<std::string>& argv, const testsupport::EnvChanges& changes,
            int* outFd, int extraFd = -1);

// Waits until fd reaches end-of-file, appending what it delivers to sink (when not null); false
// when deadline passes first.
bool drainUntilEof(int fd, Clock::time_point deadline, std::string* sink);

// The first line fd delivers, without its line feed; nothing when deadline passes first.
std::optional<std::string> readLine(int fd, Clock::time_point deadline);

// Waits for a child; its exit status, or -1 when it did not exit normally.
int waitExit(pid_t pid);

// Processes (not zombies) whose command line holds `argument`: the tool and the server it forked.
std::vector<pid_t> processesWithArgument(const std::string& argument);

// Polls condition until it holds or timeout passes; its last value.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs `copy-image in` with a descriptor it inherits, and checks that it returns at once: it
// prints success, exits, and neither its standard output nor the inherited descriptor stays held
// open by the server it leaves behind. Then checks that server: the one process left, holding
// nothing of ours but /dev/null and sockets (its display connection). Its pid, or -1 (the test
// has failed) when no single server is found.
pid_t copyAndCheckTheServerLeftBehind(const std::string& in, const testsupport::EnvChanges& env);

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);

// A private Xvfb, started by the constructor and stopped by PID when the object goes away.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N", or empty when Xvfb did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace pwtest
