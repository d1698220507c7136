#pragma once

// Work handed to a thread of its own where one can be had. Under a process limit (RLIMIT_NPROC) a
// thread cannot be started; the work is then done at once on the calling thread, slower but whole.

#include <functional>
#include <system_error>
#include <thread>

namespace pw {

// Starts work on a new thread, or runs it here and now when no thread can be started. The thread
// returned (not joinable when the work ran here) is joined when it goes.
inline std::jthread startOrRun(const std::function<void()>& work) {
  try {
    return std::jthread(work);
  } catch (const std::system_error&) {
    work();
    return std::jthread();
  }
}

}  // namespace pw
