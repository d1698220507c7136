#include "platform/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pw {

namespace {

std::string describe(const std::string& path, const std::string& why) {
  return "Cannot write \"" + path + "\": " + why;
}

std::string describe(const std::string& path, int err) {
  return describe(path, std::strerror(err));
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens a regular file for reading; -1, with the reason in err, for anything else. Non-blocking
// open: a FIFO without a writer would otherwise block here for ever.
int openRegularFile(const std::string& path, struct stat* st, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = "Cannot read \"" + path + "\": " + std::strerror(errno);
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *err = "Cannot read \"" + path + "\": not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::open(const std::string& path, std::string* err) {
  struct stat st {};
  int fd = openRegularFile(path, &st, err);
  if (fd < 0) return false;
  size_ = static_cast<size_t>(st.st_size);
  if (size_ > 0) {
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
      *err = "Cannot read \"" + path + "\": " + std::strerror(errno);
      size_ = 0;
      close(fd);
      return false;
    }
    data_ = data;
  }
  close(fd);
  return true;
}

bool readFile(const std::string& path, std::string* bytes, std::string* err) {
  struct stat st {};
  int fd = openRegularFile(path, &st, err);
  if (fd < 0) return false;
  bytes->clear();
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (true) {
    if (done == bytes->size()) bytes->resize(bytes->size() + 65536);  // the file grew
    ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = "Cannot read \"" + path + "\": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(done);
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* err) {
  return writeFileAtomically(
      path, [&bytes](const ByteSink& sink) { return sink(bytes); }, err);
}

bool writeFileAtomically(const std::string& path,
                         const std::function<bool(const ByteSink& sink)>& write, std::string* err) {
  if (path.empty()) {
    *err = describe(path, ENOENT);
    return false;
  }
  // Write through a symbolic link to the file it names, as a plain write would; a link that leads
  // nowhere (or in a loop) is not replaced by a file.
  std::string target = path;
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      *err = errno == ENOENT ? describe(path, "the link leads to no file") : describe(path, errno);
      return false;
    }
    target = resolved;
  }
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *err = describe(path, EISDIR);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    *err = describe(path, "not a regular file");
    return false;
  }
  if (exists &&
      ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
    *err = describe(path, EACCES);
    return false;
  }
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());

  // A short temporary name: the target's own name may already be as long as a name can be.
  std::string temp = folderOf(target) + "/.pw-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *err = describe(path, errno);
    return false;
  }
  int failure = 0;
  auto sink = [fd, &failure](std::string_view bytes) {
    size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = errno;
      if (n > 0) done += static_cast<size_t>(n);
    }
    return failure == 0;
  };
  bool made = false;
  try {
    made = write(sink);
  } catch (...) {
    close(fd);
    unlink(temp.c_str());
    throw;
  }
  if (made && failure == 0 && fchmod(fd, mode) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (made && failure == 0 && rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (!made || failure != 0) {
    unlink(temp.c_str());
    if (failure != 0) *err = describe(path, failure);
    return false;
  }
  return true;
}

}  // namespace pw
