// The allocator settings a job is started again with.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "platform/heap_settings.h"

namespace pw {
namespace {

// The names are compared as whole strings, since the order is the point: a caller's top_pad=0 has
// to stand after our top_pad=67108864 (64 MiB). An unset variable and an empty one both give our
// settings alone, with no colon trailing.
TEST(HeapSettings, OursComeFirstSoThatTheCallersOwnWin) {
  const std::string ours = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";
  struct Case {
    const char* callers;
    std::string expected;
  } cases[] = {
      {nullptr, ours},
      {"", ours},
      {"glibc.malloc.hugetlb=0", ours + ":glibc.malloc.hugetlb=0"},
      {"glibc.malloc.check=3:glibc.malloc.top_pad=0",
       ours + ":glibc.malloc.check=3:glibc.malloc.top_pad=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunablesWithLargePages(c.callers), c.expected) << (c.callers ? c.callers : "unset");
  }
}

// Any hugetlb entry of the caller's stops the restart, whatever its value and wherever it stands
// in the list; other tunables, such as check=3, do not. An empty switch counts as unset.
TEST(HeapSettings, NoRestartWhenTurnedOffOrWhenTheCallerChoseHugePagesAlready) {
  struct Case {
    const char* switchValue;
    const char* callers;
    bool restart;
  } cases[] = {
      {nullptr, nullptr, true},
      {"1", "", true},
      {"", "glibc.malloc.check=3", true},
      {"0", nullptr, false},
      {"0", "glibc.malloc.check=3", false},
      {nullptr, "glibc.malloc.hugetlb=0", false},
      {nullptr, "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wantsLargePageRestart(c.switchValue, c.callers), c.restart)
        << (c.switchValue ? c.switchValue : "unset") << " / " << (c.callers ? c.callers : "unset");
  }
}

// Here top_pad is the entry that decides: a caller's hugetlb=0 rules out the restart above but
// leaves the large steps on.
TEST(HeapSettings, LargeStepsUnlessTurnedOffOrTheCallerChoseTheStep) {
  struct Case {
    const char* switchValue;
    const char* callers;
    bool largeSteps;
  } cases[] = {
      {nullptr, nullptr, true},
      {"1", "", true},
      {nullptr, "glibc.malloc.hugetlb=0", true},
      {"0", nullptr, false},
      {nullptr, "glibc.malloc.check=3:glibc.malloc.top_pad=0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wantsLargeHeapSteps(c.switchValue, c.callers), c.largeSteps)
        << (c.switchValue ? c.switchValue : "unset") << " / " << (c.callers ? c.callers : "unset");
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define PW_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PW_SANITIZER_ALLOCATOR 1
#endif
#endif

// How far the C library's heap grows at once when it first runs out, in a child process started
// afresh from this one after growHeapInLargeSteps (when largeSteps) or without it.
intptr_t firstHeapGrowth(bool largeSteps) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    // Cleared before growHeapInLargeSteps runs, so that the settings of whoever runs the tests do
    // not reach it.
    unsetenv(LARGE_PAGE_HEAP_SWITCH);
    unsetenv("GLIBC_TUNABLES");
    if (largeSteps) growHeapInLargeSteps();
    // Blocks below the size the allocator maps on their own, so that they come from the heap.
    char* start = static_cast<char*>(sbrk(0));
    intptr_t growth = 0;
    std::vector<void*> blocks;
    // The child inherits the parent's heap with whatever room is free in it, so many blocks may
    // fit before the break moves. They are kept, not freed, to use that room up; after about 1.5
    // GiB the loop gives up and growth stays 0.
    for (int i = 0; i < 100000 && growth == 0; ++i) {
      blocks.push_back(std::malloc(16 * 1024));
      growth = static_cast<char*>(sbrk(0)) - start;
    }
    (void)!write(pipeEnds[1], &growth, sizeof growth);
    // Unlike exit, this runs no exit handlers and flushes no output buffers copied from the
    // parent.
    _exit(0);
  }
  // With the parent's own write end open, the read below would never see end of file if the child
  // died before writing.
  close(pipeEnds[1]);
  intptr_t growth = -1;
  if (read(pipeEnds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return growth;
}

TEST(HeapSettings, TheHeapGrowsSixtyFourMebibytesAtATime) {
#ifdef PW_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator does not grow the C library's heap";
#endif
  EXPECT_GE(firstHeapGrowth(true), 64 << 20);
  // The contrast run: above 0 shows that a growth was really measured, as a failure gives -1 or 0.
  const intptr_t usual = firstHeapGrowth(false);
  EXPECT_GT(usual, 0);
  EXPECT_LT(usual, 64 << 20);
}

}  // namespace
}  // namespace pw
