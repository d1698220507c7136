#pragma once

// How the C library's allocator is set up for a run. A job touches hundreds of megabytes (the
// decoded picture, the networks' activations, the line reader's models), which the allocator
// takes from the kernel 4 KiB page by page, each page a fault. Asked to grow its heap in large
// steps and to mark it for transparent huge pages, it faults once per 2 MiB instead: text
// recognition of a full-screen screenshot took 2.0 s before and 1.2 s after, and a cut-out of a
// 12-megapixel photo 3.2 s and 1.9 s. The C library reads these settings only as a program
// starts, so the tool starts itself once more with them.

#include <string>

namespace pw {

// The switch that turns the start again off: PIXELWRIGHT_LARGE_PAGE_HEAP=0.
constexpr const char* LARGE_PAGE_HEAP_SWITCH = "PIXELWRIGHT_LARGE_PAGE_HEAP";

// Whether to start again, given the switch's value and the caller's own GLIBC_TUNABLES (each null
// when unset): not when the switch is "0", nor when the caller's settings already choose huge pages
// or not (glibc.malloc.hugetlb): the caller's choice stands, and starting again would gain nothing.
bool wantsLargePageRestart(const char* switchValue, const char* callersTunables);

// Starts the tool again, once, with the allocator settings above, when wantsLargePageRestart says
// so and the running program is the file /proc/self/exe names (run through the dynamic loader or
// under valgrind, that file is the loader or valgrind, which must not be started with the tool's
// words; the job then runs on the default heap). Returns when no new start is
// made: in the copy started again, after putting the caller's own GLIBC_TUNABLES back (so that
// nothing the tool starts in turn sees ours), or when starting again fails, which costs only speed.
void restartWithLargePageHeap(char** argv);

// Whether to grow the heap in large steps without starting again, given the switch's value and
// the caller's own GLIBC_TUNABLES (each null when unset): not when the switch is "0", nor when the
// caller's settings choose the step themselves (glibc.malloc.top_pad).
bool wantsLargeHeapSteps(const char* switchValue, const char* callersTunables);

// For a job that gains from the heap's large steps but not from huge pages: the heap grows 64 MiB
// at a time, as on the huge-page heap, but in 4 KiB pages and without starting again, when
// wantsLargeHeapSteps says so. Called first thing in main, before anything is allocated that
// matters.
void growHeapInLargeSteps();

// Under an address-space limit (ulimit -v, prlimit --as), limits the allocator to two arenas. The
// C library gives every thread that allocates an arena of its own, up to eight per core, and each
// reserves 64 MiB of address space: on a machine with 15 cores the worker threads of a network and
// of OpenCV took 1.5 GB of address space that way, and remove-bg of the largest picture no longer
// fitted under a 2 GiB limit (3.4 GB at its peak; 1.96 GB with two arenas). Without a limit the
// reservations cost nothing, and the arenas of their own make text recognition of a screenshot
// 12 % faster, so they stay. Called first thing in main, before any thread starts.
void limitAllocatorArenas();

// The GLIBC_TUNABLES value to start again with, given the caller's own (null when unset): ours
// first, so that the caller's settings, read after ours, win.
std::string tunablesWithLargePages(const char* callers);

}  // namespace pw
