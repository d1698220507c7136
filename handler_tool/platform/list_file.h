#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace typewarden {

// The file that holds a list: `path` with every symbolic link followed. A dangling link names
// the file that a write creates.
std::string resolveListTarget(const std::string& path);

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
  mode_t mode = 0644;     // permission bits to keep when the file is replaced
  bool writable = false;  // the file (when there) and its folder may be written
};

// Reads a list without ever blocking: only a regular file is opened.
ListFileContents readListFile(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, held until the object goes away. Runs that
// edit the same list take it before they read and keep it until they have written, so their
// read-modify-write cycles follow one another.
class ListLock {
 public:
  // Creates the lock file when needed and waits for the lock; none when the lock file cannot be
  // opened as a regular file (a folder that may not be written, say).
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
// target's folder, flushed, given `mode`, named and renamed over the target, so a reader sees the
// old file or the new one whole. False when anything fails; the target is then unchanged.
bool replaceFileAtomically(const std::string& target, const std::string& bytes, mode_t mode);

// Removes the temporary names that replaceFileAtomically leaves when it is killed between naming
// its file and renaming it. Call only while holding the target's lock.
void removeStaleTemporaries(const std::string& target);

}  // namespace typewarden
