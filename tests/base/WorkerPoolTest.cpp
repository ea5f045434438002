#include "base/WorkerPool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

// With no thread setting the pool is sized by the cores the process may run
// on, not by the machine's: pinned to one core, a run uses one thread.
TEST(WorkerPoolTest, DefaultSizeFollowsTheAffinityMask) {
  cpu_set_t Saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof Saved, &Saved), 0);
  int First = 0;
  while (!CPU_ISSET(First, &Saved)) ++First;
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(First, &One);
  ASSERT_EQ(sched_setaffinity(0, sizeof One, &One), 0);
  SetRunThreads(0);
  const int Pinned = RunThreads();
  SetRunThreads(3);
  const int Set = RunThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof Saved, &Saved), 0);
  SetRunThreads(0);
  EXPECT_EQ(Pinned, 1);
  EXPECT_EQ(Set, 3);  // an explicit setting is kept
  EXPECT_EQ(RunThreads(), std::min(CPU_COUNT(&Saved), MaxPoolThreads));
}

// Every index is run exactly once, whatever the thread setting and chunk size,
// also when a body starts a nested loop of its own.
TEST(WorkerPoolTest, EveryIndexOnceForAnyThreadCountAndChunk) {
  const int Count = 1000;
  for (int Threads : {1, 2, 8, 0}) {
    for (int Chunk : {1, 7, 2000}) {
      SCOPED_TRACE(testing::Message() << "threads " << Threads << " chunk " << Chunk);
      SetRunThreads(Threads);
      std::vector<std::atomic<int>> Hits(Count);
      std::atomic<int> Nested{0};
      ParallelFor(Count, 0, [&](int i) {
        Hits[static_cast<size_t>(i)].fetch_add(1);
        if (i % 100 == 0) ParallelFor(10, 0, [&](int) { Nested.fetch_add(1); });
      }, Chunk);
      for (int i = 0; i < Count; ++i) ASSERT_EQ(Hits[static_cast<size_t>(i)].load(), 1) << i;
      EXPECT_EQ(Nested.load(), 100);
    }
  }
  SetRunThreads(0);
}

// A body that runs out of memory on any thread, the caller's or a worker's,
// hands the exception to the caller, and the pool still works afterwards.
TEST(WorkerPoolTest, AnExceptionInABodyReachesTheCaller) {
  const int Count = 400;
  for (int Threads : {1, 2, 8}) {
    for (int FailAt : {0, 1, 199, Count - 1}) {
      SCOPED_TRACE(testing::Message() << "threads " << Threads << " failing at " << FailAt);
      SetRunThreads(Threads);
      std::atomic<int> Ran{0};
      EXPECT_THROW(ParallelFor(Count, 0,
                               [&](int i) {
                                 Ran.fetch_add(1);
                                 if (i == FailAt) throw std::bad_alloc();
                               }),
                   std::bad_alloc);
      EXPECT_LE(Ran.load(), Count);
      std::atomic<int> After{0};
      ParallelFor(Count, 0, [&](int) { After.fetch_add(1); });
      EXPECT_EQ(After.load(), Count);
    }
  }
  SetRunThreads(0);
}

TEST(WorkerPoolTest, ThreadSettingIsHonoured) {
  SetRunThreads(3);
  EXPECT_EQ(RunThreads(), 3);
  SetRunThreads(0);
  EXPECT_GE(RunThreads(), 1);
}

}  // namespace
