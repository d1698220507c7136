#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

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

// Set in a run that ends soon after its writes.
bool releaseInChild = false;
// The least size of a replaced file whose release is worth a process of its own (a fork with its
// pipe costs about what releasing half a megabyte does).
constexpr off_t RELEASE_IN_CHILD_BYTES = off_t{1} << 20;

// Lets go of the file that `held` holds (its name already taken by its replacement) in a child
// process: this process's own copy is closed first, so the child's is the last hold. The child
// keeps no other descriptor, so that a caller reading this process's output sees its end as soon
// as this process ends.
void releaseInChildProcess(int held) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      // Only system calls from here: the child of a process that may run other threads.
      unsigned from = 0;
      for (int keep : {std::min(held, gate[0]), std::max(held, gate[0])}) {
        if (static_cast<unsigned>(keep) > from) {
          syscall(SYS_close_range, from, static_cast<unsigned>(keep) - 1U, 0U);
        }
        from = static_cast<unsigned>(keep) + 1U;
      }
      syscall(SYS_close_range, from, ~0U, 0U);
      // The pipe ends once the parent has closed its copies; the file is let go after that.
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      close(held);
      _exit(0);
    }
    close(gate[1]);
    close(gate[0]);
  }
  close(held);
}

// Temporary files are named ".pw-" and six letters or digits: short, because the target's own
// name may already be as long as a name can be.
constexpr char TEMP_PREFIX[] = ".pw-";
constexpr size_t TEMP_PREFIX_LENGTH = sizeof TEMP_PREFIX - 1;
constexpr size_t TEMP_SUFFIX_LENGTH = 6;
constexpr char TEMP_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temporaryName(const std::string& folder) {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(getpid()) << 32 ^
                                   static_cast<uint64_t>(std::time(nullptr))};
  std::uniform_int_distribution<size_t> pick(0, sizeof TEMP_LETTERS - 2);
  std::string name = folder + "/" + TEMP_PREFIX;
  for (size_t i = 0; i < TEMP_SUFFIX_LENGTH; ++i) name += TEMP_LETTERS[pick(generator)];
  return name;
}

bool isTemporaryName(const char* name) {
  size_t length = std::strlen(name);
  if (length != TEMP_PREFIX_LENGTH + TEMP_SUFFIX_LENGTH) return false;
  if (std::strncmp(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0) return false;
  return std::strspn(name + TEMP_PREFIX_LENGTH, TEMP_LETTERS) == TEMP_SUFFIX_LENGTH;
}

// Gives the unnamed file fd a fresh temporary name in folder; empty, with errno set, on failure.
std::string nameUnnamedFile(int fd, const std::string& folder) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporaryName(folder);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

// A temporary file for writing into folder. Where the file system allows, an unnamed one, given a
// name only once it is complete, so a run killed while writing leaves nothing behind. Elsewhere a
// named one, locked while it is written so that a later run can tell it from a live writer's and
// sweep it away. -1, with errno set, on failure; *name is empty for an unnamed file.
int createTemporary(const std::string& folder, std::string* name) {
  name->clear();
  static const bool canName = access("/proc/self/fd", X_OK) == 0;
  if (canName) {
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  removeStaleTemporaries(folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    *name = temporaryName(folder);
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);  // released when the writer ends, however it ends
      return fd;
    }
    if (errno != EEXIST) break;
  }
  int failure = errno;
  name->clear();
  errno = failure;
  return -1;
}

}  // namespace

void releaseReplacedFilesInChild() {
  releaseInChild = true;
}

void removeStaleTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (!isTemporaryName(entry->d_name)) continue;
    int fd = openat(dirfd(dir), entry->d_name,
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // A live writer holds its lock and keeps the file fresh; the grace period covers the moment
    // between a writer creating its file and locking it.
    bool stale =
        ours &&
        (now - st.st_mtime > STALE_TEMPORARY_AGE_SECONDS ||
         (now - st.st_mtime > TEMPORARY_GRACE_SECONDS && flock(fd, LOCK_EX | LOCK_NB) == 0));
    if (stale) unlinkat(dirfd(dir), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

int openInputFile(const std::string& path, std::string* err) {
  // Non-blocking open: a FIFO without a writer would otherwise block here for ever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = "Cannot read \"" + path + "\": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *err = "Cannot read \"" + path + "\": not a regular file";
    return -1;
  }
  // Reads of a regular file never block in the non-blocking sense; the flag is dropped so that
  // whoever reads it next (a library's own buffered reader) sees an ordinary descriptor.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::open(const std::string& path, std::string* err) {
  int fd = openInputFile(path, err);
  if (fd < 0) return false;
  struct stat st {};
  fstat(fd, &st);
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
  int fd = openInputFile(path, err);
  if (fd < 0) return false;
  struct stat st {};
  fstat(fd, &st);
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

  const std::string folder = folderOf(target);
  std::string temp;
  int fd = createTemporary(folder, &temp);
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
    if (!temp.empty()) unlink(temp.c_str());
    throw;
  }
  if (made && failure == 0 && fchmod(fd, mode) != 0) failure = errno;
  if (made && failure == 0 && temp.empty()) {
    // Complete: only now does the unnamed file get a name, to be renamed over the target.
    temp = nameUnnamedFile(fd, folder);
    if (temp.empty()) failure = errno;
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  // A hold on the file being replaced, when it is large and its release goes to a child. O_PATH:
  // nothing is opened on whatever the name leads to by now, yet the file stays while it is held.
  int replaced = -1;
  if (made && failure == 0 && releaseInChild && exists && st.st_size >= RELEASE_IN_CHILD_BYTES) {
    replaced = open(target.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  }
  if (made && failure == 0 && rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (replaced >= 0) {
    if (failure == 0) {
      releaseInChildProcess(replaced);
    } else {
      close(replaced);
    }
  }
  if (!made || failure != 0) {
    if (!temp.empty()) unlink(temp.c_str());
    if (failure != 0) *err = describe(path, failure);
    return false;
  }
  return true;
}

}  // namespace pw
