#pragma once

// What the engines need to know of the resources a run was given: whether its address space is
// limited, and whether a library's words for a failure mean it ran out of memory.

#include <sys/resource.h>

#include <string_view>

namespace pw {

// True when the run has an address-space limit (ulimit -v, prlimit --as). Under one, mappings
// that only reserve address space (thread stacks, the allocator's per-thread arenas) can fail
// where memory itself would not.
inline bool addressSpaceIsLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// True for a message of a library (ONNX Runtime, the dynamic loader) that says it could not have
// the memory it asked for: the loader cannot map a library into an address space with no room
// left, and ONNX Runtime names its failed allocations in words.
inline bool namesFailedAllocation(std::string_view message) {
  for (std::string_view words :
       {"Failed to allocate", "bad_alloc", "Out of memory", "out of memory",
        "Cannot allocate memory", "failed to map segment"}) {
    if (message.find(words) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace pw
