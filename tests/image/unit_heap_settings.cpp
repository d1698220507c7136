// The allocator settings a job is started again with.

#include <gtest/gtest.h>

#include "platform/heap_settings.h"

namespace pw {
namespace {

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

}  // namespace
}  // namespace pw
