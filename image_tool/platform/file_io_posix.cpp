/*
 * Reads whole regular files into memory, and replaces a file by filling a temporary one beside it
 * and renaming that over the target. The two public functions report in opposite senses: from the
 * reader nullopt means failure, from the writer it means success and a string holds the reason.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pw {

namespace {

std::string describe(const std::string& path, int err) {
  return "Cannot write \"" + path + "\": " + std::strerror(err);
}

// The mask can only be read by setting it, so it is cleared and put straight back.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (true) {
    // Also runs at the exact size: a zero-length read would return 0 like end of file. A 10-byte
    // file gets a 65546-byte buffer, reads 0, and is cut back to 10.
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& bytes) {
  if (path.empty()) return describe(path, ENOENT);
  // Write through a symbolic link to the file it names, as a plain write would.
  std::string target = path;
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return describe(path, EISDIR);
  // With umask 022 a new file gets 0644.
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());

  // Same folder, because rename cannot cross file systems.
  std::string temp = target + ".tmp-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return describe(path, errno);
  int err = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file as 0600, so the mode is set before the rename exposes it.
  if (err == 0 && fchmod(fd, mode) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return describe(path, err);
  }
  return std::nullopt;
}

}  // namespace pw
