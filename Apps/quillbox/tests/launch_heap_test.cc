// The heap prepared before a launch: what the launch then allocates lies in
// pages already there, and touching them takes no page fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(LaunchHeapTest, MegabytesAllocatedAfterItAreTouchedWithoutPageFaults) {
  FILE* child = popen(LAUNCH_HEAP_CHILD, "r");
  ASSERT_NE(child, nullptr);
  std::string said;
  char buffer[128];
  while (fgets(buffer, sizeof buffer, child)) said += buffer;
  ASSERT_EQ(pclose(child), 0) << said;
  if (said == "not populated\n") GTEST_SKIP() << "this kernel does not populate pages ahead";
  long faults = -1;
  ASSERT_EQ(std::sscanf(said.c_str(), "faults %ld", &faults), 1) << said;
  // 1,536 pages without it.
  EXPECT_LT(faults, 64) << "pages of the prepared heap were faulted in when first touched";
}

}  // namespace
