// Test seam of the platform layer: the faults it injects when told to. Only
// code sets these (tests and fuzz harnesses); nothing on the command line or in
// the environment does.
#pragma once

#include <cstdint>

struct PlatformFaultPlan {
  int FailWriteAt = -1;   // the n-th OutputFile write (0-based) fails
  int ShortWriteAt = -1;  // the n-th OutputFile write stores only part of its bytes
  bool FailRename = false;
  bool FailSync = false;  // flushing an OutputFile to disk fails
  bool FailAllocation = false;  // every AllocateMap reports out of memory
  int FailAllocationAt = -1;     // the n-th AllocateMap call (0-based) reports out of memory
  bool RenameByLink = false;     // the no-replace rename takes the way of file systems without it
  uint64_t PhysicalMemory = 0;   // when set, the machine memory PhysicalMemoryBytes reports
  int WritesSeen = 0;
  int AllocationsSeen = 0;
};
extern PlatformFaultPlan PlatformFaults;
