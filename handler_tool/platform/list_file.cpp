#include "platform/list_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace typewarden {

namespace {

const char TEMP_MARK[] = ".tw";
constexpr int TEMP_SUFFIX_LENGTH = 6;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.tw" + six letters: short, hidden, and recognisable as ours.
std::string temporaryPrefix(const std::string& target) {
  return folderOf(target) + "/." + baseOf(target) + TEMP_MARK;
}

std::string randomSuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int i = 0; i < TEMP_SUFFIX_LENGTH; ++i) suffix += letters[pick(generator)];
  return suffix;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives the unnamed file `fd` a fresh temporary name beside the target.
std::optional<std::string> nameUnnamedFile(int fd, const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporaryPrefix(target) + randomSuffix();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// A named temporary file beside the target, for file systems without unnamed files.
int createNamedTemporary(const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = temporaryPrefix(target) + randomSuffix();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string resolveListTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return current;
    link.resize(static_cast<size_t>(n));
    current = (!link.empty() && link.front() == '/') ? link : folderOf(current) + "/" + link;
  }
  return current;
}

ListFileContents readListFile(const std::string& path) {
  ListFileContents contents;
  contents.target = resolveListTarget(path);
  const std::string folder = folderOf(contents.target);
  const bool folderWritable = access(folder.c_str(), W_OK | X_OK) == 0;

  struct stat info {};
  if (stat(contents.target.c_str(), &info) != 0) {
    contents.state =
        errno == ENOENT ? ListFileContents::State::missing : ListFileContents::State::unreadable;
    contents.writable = errno == ENOENT && folderWritable;
    return contents;
  }
  if (!S_ISREG(info.st_mode)) {
    contents.state = ListFileContents::State::notRegular;
    return contents;
  }
  const int fd = open(contents.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    if (fd >= 0) close(fd);
    contents.state =
        fd < 0 ? ListFileContents::State::unreadable : ListFileContents::State::notRegular;
    return contents;
  }
  contents.text.reserve(static_cast<size_t>(opened.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      contents.text.clear();
      contents.state = ListFileContents::State::unreadable;
      return contents;
    }
    if (n == 0) break;
    contents.text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  contents.state = ListFileContents::State::regular;
  contents.mode = opened.st_mode & 07777;
  contents.writable = folderWritable && access(contents.target.c_str(), W_OK) == 0;
  return contents;
}

std::optional<ListLock> ListLock::acquire(const std::string& lockPath) {
  const int fd =
      open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return std::nullopt;
    }
  }
  return ListLock(fd);
}

ListLock::~ListLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

bool replaceFileAtomically(const std::string& target, const std::string& bytes, mode_t mode) {
  std::string name;
  int fd = open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = createNamedTemporary(target, name);
  if (fd < 0) return false;

  bool ok = writeAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (ok && unnamed) {
    // Named only now, when it is complete: killed before this point, nothing is left behind.
    auto named = nameUnnamedFile(fd, target);
    ok = named.has_value();
    if (ok) name = *named;
  }
  close(fd);
  if (ok && rename(name.c_str(), target.c_str()) == 0) return true;
  if (!name.empty()) unlink(name.c_str());
  return false;
}

void removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string prefix = "." + baseOf(target) + TEMP_MARK;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + TEMP_SUFFIX_LENGTH &&
        name.compare(0, prefix.size(), prefix) == 0) {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

}  // namespace typewarden
