#include "platform/clipboard/clipboard_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pw {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to connect and take the clipboard; past it, it is stopped.
constexpr unsigned SERVER_SETUP_SECONDS = 10;
// How long this process waits for the server's word (longer than the server's own bound).
constexpr auto SERVER_STATUS_TIMEOUT = std::chrono::seconds(15);

const char* const CANNOT_START = "Clipboard unavailable: cannot start the clipboard server";

// Keeps descriptor statusFd as 3, closes every other inherited descriptor and points 0, 1 and 2
// at /dev/null, so that nobody waiting for the end of our standard output waits for the server.
int detachDescriptors(int statusFd) {
  if (statusFd != 3) {
    dup2(statusFd, 3);
    close(statusFd);
  }
  if (close_range(4, ~0U, 0) != 0) {
    long maxFd = sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < maxFd; ++fd) close(static_cast<int>(fd));
  }
  int devNull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (devNull >= 0) {
      dup2(devNull, fd);
    } else {
      close(fd);
    }
  }
  if (devNull > 3) close(devNull);
  return 3;
}

void sendStatus(int fd, const std::string& status) {
  size_t done = 0;
  while (done < status.size()) {
    ssize_t n = write(fd, status.data() + done, status.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The server process's whole life. Reports "1" on statusFd once it holds the clipboard, or "0"
// followed by the reason it could not, and never returns.
[[noreturn]] void runServer(int statusFd, const ServerBody& body) {
  signal(SIGPIPE, SIG_IGN);
  // Bounds the set-up: the default action of the alarm ends the process.
  alarm(SERVER_SETUP_SECONDS);
  statusFd = detachDescriptors(statusFd);
  if (chdir("/") != 0) {
    // Only keeps the working folder from being held busy; serving does not depend on it.
  }
  bool holds = false;
  bool told = false;
  body([&](const std::optional<std::string>& problem) {
    if (told) return;
    told = true;
    holds = !problem;
    sendStatus(statusFd, problem ? "0" + *problem : std::string("1"));
    alarm(0);
  });
  // _exit: the copy of this process's state that came with fork (buffers, static objects) belongs
  // to the parent and must not be flushed or torn down here.
  _exit(holds ? 0 : 1);
}

// Reads the server's status until it closes its end, at most until deadline.
std::string readStatus(int fd, Clock::time_point deadline) {
  std::string status;
  char buffer[512];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(buffer, static_cast<size_t>(n));
  }
  return status;
}

}  // namespace

bool startClipboardServer(const ServerBody& body, std::string* err) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *err = CANNOT_START;
    return false;
  }
  // One fork: this process only waits for the server's word and then ends, so the server is
  // adopted by the system at once (a server that fails first is this process's zombie only until
  // then).
  pid_t server = fork();
  if (server == 0) {
    close(pipeFds[0]);
    setsid();
    runServer(pipeFds[1], body);
  }
  close(pipeFds[1]);
  if (server < 0) {
    close(pipeFds[0]);
    *err = CANNOT_START;
    return false;
  }
  std::string reply = readStatus(pipeFds[0], Clock::now() + SERVER_STATUS_TIMEOUT);
  close(pipeFds[0]);
  if (reply == "1") return true;
  if (!reply.empty() && reply[0] == '0') {
    *err = reply.substr(1);
  } else {
    *err = "Clipboard unavailable: the clipboard server stopped";
  }
  return false;
}

}  // namespace pw
