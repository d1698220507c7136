#include "platform/heap_settings.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/resource_limits.h"

namespace pw {

namespace {

constexpr const char* TUNABLES = "GLIBC_TUNABLES";
// Set only in the copy started again: "-" when the caller had no GLIBC_TUNABLES, else "=" and the
// caller's value.
constexpr const char* CALLERS_TUNABLES = "PIXELWRIGHT_CALLERS_TUNABLES";
// Transparent huge pages for the heap (where the kernel offers them on request), and the heap
// grown 64 MiB at a time, so that a job's buffers come from a few large regions.
constexpr const char* LARGE_PAGE_HEAP = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";
// The same growth step, set from within the running program.
constexpr int LARGE_HEAP_STEP = 64 << 20;

// Under an address-space limit: the fewest that keep the line reader's and the networks' threads
// from waiting on one lock.
constexpr int ALLOCATOR_ARENAS_UNDER_LIMIT = 2;

void putBack(const std::string& saved) {
  if (!saved.empty() && saved[0] == '=') {
    setenv(TUNABLES, saved.c_str() + 1, 1);
  } else {
    unsetenv(TUNABLES);
  }
  unsetenv(CALLERS_TUNABLES);
}

// True when the file that holds this code, as mapped into the process (/proc/self/maps), is the
// file /proc/self/exe names: same device, same inode. False when either cannot be read.
bool runningImageIsProcSelfExe() {
  struct stat exe {};
  if (stat("/proc/self/exe", &exe) != 0) return false;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  const auto here = reinterpret_cast<uintptr_t>(&runningImageIsProcSelfExe);
  bool same = false;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    uintptr_t start = 0, end = 0;
    unsigned devMajor = 0, devMinor = 0;
    uint64_t inode = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %" SCNu64, &start, &end,
                    &devMajor, &devMinor, &inode) != 5) {
      continue;
    }
    if (here < start || here >= end) continue;
    same = inode == exe.st_ino && devMajor == major(exe.st_dev) && devMinor == minor(exe.st_dev);
    break;
  }
  std::fclose(maps);
  return same;
}

}  // namespace

bool wantsLargePageRestart(const char* switchValue, const char* callersTunables) {
  if (switchValue != nullptr && std::strcmp(switchValue, "0") == 0) return false;
  return callersTunables == nullptr ||
         std::strstr(callersTunables, "glibc.malloc.hugetlb") == nullptr;
}

std::string tunablesWithLargePages(const char* callers) {
  std::string tunables = LARGE_PAGE_HEAP;
  if (callers != nullptr && *callers != '\0') tunables += std::string(":") + callers;
  return tunables;
}

void restartWithLargePageHeap(char** argv) {
  if (const char* saved = std::getenv(CALLERS_TUNABLES)) {
    putBack(saved);
    return;
  }
  const char* callers = std::getenv(TUNABLES);
  if (!wantsLargePageRestart(std::getenv(LARGE_PAGE_HEAP_SWITCH), callers) ||
      !runningImageIsProcSelfExe()) {
    return;
  }
  const std::string saved = callers != nullptr ? "=" + std::string(callers) : "-";
  const std::string tunables = tunablesWithLargePages(callers);
  setenv(CALLERS_TUNABLES, saved.c_str(), 1);
  setenv(TUNABLES, tunables.c_str(), 1);
  execv("/proc/self/exe", argv);
  putBack(saved);
}

bool wantsLargeHeapSteps(const char* switchValue, const char* callersTunables) {
  if (switchValue != nullptr && std::strcmp(switchValue, "0") == 0) return false;
  return callersTunables == nullptr ||
         std::strstr(callersTunables, "glibc.malloc.top_pad") == nullptr;
}

void growHeapInLargeSteps() {
  if (wantsLargeHeapSteps(std::getenv(LARGE_PAGE_HEAP_SWITCH), std::getenv(TUNABLES))) {
    mallopt(M_TOP_PAD, LARGE_HEAP_STEP);
  }
}

void limitAllocatorArenas() {
  if (addressSpaceIsLimited()) mallopt(M_ARENA_MAX, ALLOCATOR_ARENAS_UNDER_LIMIT);
}

}  // namespace pw
