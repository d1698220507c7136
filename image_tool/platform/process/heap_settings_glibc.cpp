#include "platform/heap_settings.h"

#include <unistd.h>

#include <cstdlib>

namespace pw {

namespace {

constexpr const char* TUNABLES = "GLIBC_TUNABLES";
// Set only in the copy started again: "-" when the caller had no GLIBC_TUNABLES, else "=" and the
// caller's value.
constexpr const char* CALLERS_TUNABLES = "PIXELWRIGHT_CALLERS_TUNABLES";
// Transparent huge pages for the heap (where the kernel offers them on request), and the heap
// grown 64 MiB at a time, so that a job's buffers come from a few large regions.
constexpr const char* LARGE_PAGE_HEAP = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";

void putBack(const std::string& saved) {
  if (!saved.empty() && saved[0] == '=') {
    setenv(TUNABLES, saved.c_str() + 1, 1);
  } else {
    unsetenv(TUNABLES);
  }
  unsetenv(CALLERS_TUNABLES);
}

}  // namespace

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
  const std::string saved = callers != nullptr ? "=" + std::string(callers) : "-";
  const std::string tunables = tunablesWithLargePages(callers);
  setenv(CALLERS_TUNABLES, saved.c_str(), 1);
  setenv(TUNABLES, tunables.c_str(), 1);
  execv("/proc/self/exe", argv);
  putBack(saved);
}

}  // namespace pw
