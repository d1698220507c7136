/*
 * Runs a child program, captures both of its output streams and returns them with its exit status,
 * so that tests can judge a tool from outside. runProcess prepares the arguments and environment
 * before it forks, drains both pipes until they close, reaps the child and only then passes
 * standard output to the schema check, which can fail the calling test. parseSingleLineJson turns
 * such captured output into an object whose fields a test can read.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

#include "schema_check.h"

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> buildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // A changed name is dropped here even if it gets a new value below, so the child never sees
    // two entries for it. A name mapped to std::nullopt is just not added back.
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::string& cwd) {
  if (argv.empty()) throw std::invalid_argument("runProcess: empty argv");
  std::vector<std::string> envStrings = buildEnvironment(env);
  std::vector<char*> argvPtrs;
  for (const auto& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  std::vector<char*> envPtrs;
  for (const auto& e : envStrings) envPtrs.push_back(const_cast<char*>(e.c_str()));
  envPtrs.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC closes the original pipe ends at execve, while the copies that dup2 puts at 1 and 2
  // stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  // If the parent kept a write end, read would never return 0 and the loop below would not finish.
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can still be drained.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Every result object a tool prints in a test must match its published schema.
  expectRunOutputMatchesSchema(argv, result.out);
  return result;
}

nlohmann::json parseSingleLineJson(const std::string& out) {
  EXPECT_FALSE(out.empty()) << "no output";
  if (out.empty()) return nlohmann::json();
  EXPECT_EQ(out.back(), '\n') << "output does not end with a line feed: " << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "output is not one line: " << out;
  nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << out;
  EXPECT_TRUE(parsed.is_object()) << "not an object: " << out;
  return parsed;
}

}  // namespace testsupport
