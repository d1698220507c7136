#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace typewarden {

// The file that holds a list: `path` with every symbolic link followed. A dangling link names
// the file that a write creates.
std::string resolveListTarget(const std::string& path);

// What tells one version of a file from another: a replaced file is a new inode, a file written in
// place has a new change time.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileVersion& other) const;
};

// The owner, group and permission bits that a replaced file keeps.
struct FileOwnership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

struct ListFileContents {
  enum class State {
    missing,     // no file: an empty list that a write creates
    regular,     // read whole into `text`
    notRegular,  // a FIFO, device, folder or socket: never opened, never replaced
    unreadable,  // there, but could not be read
  };
  State state = State::missing;
  std::string target;  // resolveListTarget of the path
  std::string text;
  std::optional<FileOwnership> ownership;  // of the file, when it is there
  FileVersion version;                     // of whatever is there
  // The file (when there) and its folder may be written; for a missing folder, the nearest
  // folder above it that is there, in which the missing ones would be made.
  bool writable = false;
};

// The version of the file at `target` now (every field 0 when there is none).
FileVersion currentFileVersion(const std::string& target);

// Reads a list without ever blocking: only a regular file is opened.
ListFileContents readListFile(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, held until the object goes away. Runs that
// write the same list take it before they write and keep it to the end, so their writes follow
// one another.
class ListLock {
 public:
  // Creates the lock file when needed (owned like the folder it is in, so that the folder's owner
  // can lock it too) and waits for the lock; none when the lock file cannot be opened as a
  // regular file (a folder that may not be written, say).
  static std::optional<ListLock> acquire(const std::string& lockPath);
  ListLock(ListLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ListLock& operator=(ListLock&&) = delete;
  ListLock(const ListLock&) = delete;
  ~ListLock();

 private:
  explicit ListLock(int fd) : fd_(fd) {}
  int fd_;
};

// Replaces `target` with `bytes` in one rename: the new text is written to an unnamed file in the
// target's folder, flushed, given the old file's owner, group and mode (`keep`), named and
// renamed over the target, so a reader sees the old file or the new one whole. Without `keep`
// (a new file) it gets 0666 less the umask. False when anything fails, also when the owner or
// group cannot be kept: a list its owner could no longer read or write is worse than no change.
// The target is then unchanged.
bool replaceFileAtomically(const std::string& target, const std::string& bytes,
                           const std::optional<FileOwnership>& keep);

// Removes the temporary names that replaceFileAtomically leaves when it is killed between naming
// its file and renaming it. Call only while holding the target's lock.
void removeStaleTemporaries(const std::string& target);

}  // namespace typewarden
