#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"

namespace pw {

// Opens a regular file for reading and returns its descriptor (close-on-exec, blocking reads).
// Anything else (a folder, a FIFO, a device) is refused at once without blocking: the open itself
// does not wait for a FIFO's writer. -1, with the reason in err, when it cannot be opened.
int openInputFile(const std::string& path, std::string* err);

// The whole content of a regular file. Anything else (a folder, a FIFO, a device) is refused at
// once without blocking. False, with the reason in err, when it cannot be read.
bool readFile(const std::string& path, std::string* bytes, std::string* err);

// A regular file's content mapped read-only into memory: no copy is made, and the pages are read in
// one go. The mapping stays valid in a child process forked while it is open.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file, refusing anything but a regular file at once (as readFile does). False, with
  // the reason in err, when it cannot be read.
  bool open(const std::string& path, std::string* err);
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Writes bytes to path, creating or replacing the file. The bytes go to a temporary file in the
// same folder which is then renamed over path, so a reader never sees a half-written file and a
// failed write leaves nothing behind. Where the file system allows, the temporary file has no name
// until it is complete, so not even a run killed while writing leaves anything behind; elsewhere
// it is named ".pw-" and six letters, and the next write into that folder sweeps it away. No folder
// is created. A symbolic link is written through to the file it names. Refused, leaving everything
// untouched: an existing path that is not a regular file (a folder, FIFO, socket or device), a link
// that leads nowhere or in a loop, and a file the user may not write or that is marked read-only.
// False, with the reason in err, on failure.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* err);

// Writes to path, as above, the bytes that `write` hands to its sink: they go straight to the
// temporary file, so the content is never held whole. When `write` returns false or throws,
// nothing is left behind and the exception goes on; err then holds the reason when a write to the
// file failed, and is left as it was when `write` itself gave up.
bool writeFileAtomically(const std::string& path,
                         const std::function<bool(const ByteSink& sink)>& write, std::string* err);

// For a run that ends soon after its writes: a file that a write replaces is then let go by a
// short-lived child process instead of by the write itself. Dropping the last hold on a large
// file makes the kernel release its cached pages and blocks, about 0.3 ms a megabyte, which the
// caller would otherwise wait for; the child does it while this process answers and exits. Not
// for a long-running process: each such child stays its zombie until that process ends.
void releaseReplacedFilesInChild();

// Removes from folder the temporary files of writes that ended without finishing: those no writer
// holds any more (unchanged for over TEMPORARY_GRACE_SECONDS), and any unchanged for over
// STALE_TEMPORARY_AGE_SECONDS. Only regular files of the current user with the temporary names
// are touched.
constexpr long TEMPORARY_GRACE_SECONDS = 60;
constexpr long STALE_TEMPORARY_AGE_SECONDS = 24 * 60 * 60;
void removeStaleTemporaries(const std::string& folder);

}  // namespace pw
