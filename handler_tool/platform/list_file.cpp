/*
 * Reads a list file together with a stamp of its version, and replaces it whole by renaming a
 * finished temporary over it, with flock on a separate file to keep writers apart. Reading
 * resolves links first, opens only what stat reports as a regular file and checks it again through
 * the descriptor. What it returns serves a later write: the version to compare with
 * currentFileVersion once the lock is held, the target and ownership to hand to
 * replaceFileAtomically. Temporaries lie in the target's own folder because rename cannot cross
 * file systems.
 */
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

// The mark and the suffix length serve both to make temporary names and to recognise leftovers, so
// changing either leaves earlier leftovers unmatched.
const char TEMP_MARK[] = ".tw";
constexpr int TEMP_SUFFIX_LENGTH = 6;

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the
// result can always be opened as a folder.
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
  // The array has 36 characters and a closing NUL, so sizeof is 37 and 35 is the last index that
  // may be picked.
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
    // A write of 0 bytes counts as failure, since retrying it could loop forever.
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
    // linkat fails with EEXIST instead of replacing a file, so the unnamed file cannot go straight
    // onto the target; it gets a free name first and rename does the replacing.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// A named temporary file beside the target, for file systems without unnamed files.
int createNamedTemporary(const std::string& target, std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = temporaryPrefix(target) + randomSuffix();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

FileVersion versionOf(const struct stat& info) {
  FileVersion version;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.modified = info.st_mtim;
  version.changed = info.st_ctim;
  return version;
}

// Whether the folder may be written, or, when it is not there yet, the nearest folder above it
// that is (where the missing ones would be made).
bool folderWritable(std::string folder) {
  for (;;) {
    if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
    // Only a folder that does not exist sends the search upwards; one that exists but refuses
    // writing settles the answer. "/" and "." have no parent here and end the loop.
    if (errno != ENOENT || folder == "/" || folder == ".") return false;
    folder = folderOf(folder);
  }
}

}  // namespace

// The change time is compared besides the modification time because a program can set the latter
// back, but not the former.
bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileVersion currentFileVersion(const std::string& target) {
  struct stat info {};
  // The all-zero result equals the version readListFile leaves for a missing file, so a list that
  // is still missing compares as unchanged.
  if (stat(target.c_str(), &info) != 0) return {};
  return versionOf(info);
}

// Writers need the final target because rename would replace a link itself, not the file it points
// to. After 40 hops, as in a loop of links, the path reached so far is returned and the caller's
// stat decides.
std::string resolveListTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // Some file systems report size 0 for a link, hence the fallback of 256.
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return current;
    link.resize(static_cast<size_t>(n));
    // A relative link counts from the folder of the link: "/a/l" pointing to "b/c" becomes
    // "/a/b/c".
    current = (!link.empty() && link.front() == '/') ? link : folderOf(current) + "/" + link;
  }
  return current;
}

ListFileContents readListFile(const std::string& path) {
  ListFileContents contents;
  contents.target = resolveListTarget(path);
  const bool canWriteFolder = folderWritable(folderOf(contents.target));

  struct stat info {};
  if (stat(contents.target.c_str(), &info) != 0) {
    const bool missing = errno == ENOENT;
    contents.state =
        missing ? ListFileContents::State::missing : ListFileContents::State::unreadable;
    contents.writable = missing && canWriteFolder;
    return contents;
  }
  contents.version = versionOf(info);
  if (!S_ISREG(info.st_mode)) {
    contents.state = ListFileContents::State::notRegular;
    return contents;
  }
  // The path may have become a FIFO or a terminal since stat. O_NONBLOCK keeps such an open from
  // waiting, O_NOCTTY from taking a controlling terminal, and the fstat below turns it away.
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
      // Half a list must not pass for a whole one.
      contents.text.clear();
      contents.state = ListFileContents::State::unreadable;
      return contents;
    }
    if (n == 0) break;
    contents.text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  contents.state = ListFileContents::State::regular;
  contents.ownership = FileOwnership{opened.st_uid, opened.st_gid, opened.st_mode & 07777};
  // This stamp was taken before the first read, so a write that lands during the reading shows up
  // as a different version later.
  contents.version = versionOf(opened);
  contents.writable = canWriteFolder && access(contents.target.c_str(), W_OK) == 0;
  return contents;
}

std::optional<ListLock> ListLock::acquire(const std::string& lockPath) {
  constexpr int FLAGS = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(lockPath.c_str(), O_RDWR | FLAGS);
  // A lock file that may only be read still serves: flock needs no write access.
  if (fd < 0 && errno == EACCES) fd = open(lockPath.c_str(), O_RDONLY | FLAGS);
  if (fd < 0 && errno == ENOENT) {
    fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | FLAGS, 0600);
    // Another run created the file in between. Opening that one makes both runs lock the same
    // inode.
    if (fd < 0 && errno == EEXIST) fd = open(lockPath.c_str(), O_RDONLY | FLAGS);
    struct stat folder {};
    if (fd >= 0 && stat(folderOf(lockPath).c_str(), &folder) == 0) {
      // Made by another user (the superuser, say) in the folder's owner's folder: the owner's
      // own runs must still be able to open it. Best effort; the lock works either way.
      struct stat mine {};
      if (fstat(fd, &mine) == 0 && (mine.st_uid != folder.st_uid || mine.st_gid != folder.st_gid)) {
        (void)!fchown(fd, folder.st_uid, folder.st_gid);
      }
    }
  }
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // Waits without a time limit; a signal only restarts the wait.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return std::nullopt;
    }
  }
  return ListLock(fd);
}

ListLock::~ListLock() {
  // The lock file stays in place: if it were unlinked, a waiting run could get the old inode while
  // another locks a new file under the same path.
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

bool replaceFileAtomically(const std::string& target, const std::string& bytes,
                           const std::optional<FileOwnership>& keep) {
  // A new file is made with 0666 and so gets the umask (or the folder's default ACL); an old
  // file's mode is set once its owner is.
  const mode_t createMode = keep ? 0600 : 0666;
  std::string name;
  int fd = open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = createNamedTemporary(target, name, createMode);
  // Returns ahead of the unlink below, because after 16 collisions `name` belongs to a file this
  // call did not create.
  if (fd < 0) return false;

  bool ok = writeAll(fd, bytes);
  if (ok && keep) {
    struct stat made {};
    ok = fstat(fd, &made) == 0;
    if (ok && (made.st_uid != keep->owner || made.st_gid != keep->group)) {
      ok = fchown(fd, keep->owner, keep->group) == 0;
    }
    // Follows fchown, which may clear the set-user-ID and set-group-ID bits.
    ok = ok && fchmod(fd, keep->mode) == 0;
  }
  // Flushed before the rename, or a crash could leave the target's name on a file whose data never
  // reached the disk.
  ok = ok && fsync(fd) == 0;
  if (ok && unnamed) {
    // Named only now, when it is complete: killed before this point, nothing is left behind.
    auto named = nameUnnamedFile(fd, target);
    ok = named.has_value();
    if (ok) name = *named;
  }
  // Closed only after naming, which goes through /proc/self/fd. A file that never got a name
  // disappears here.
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
    // For "mimeapps.list" the prefix has 17 characters, so only names of exactly 23 are removed.
    if (name.size() == prefix.size() + TEMP_SUFFIX_LENGTH &&
        name.compare(0, prefix.size(), prefix) == 0) {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

}  // namespace typewarden
