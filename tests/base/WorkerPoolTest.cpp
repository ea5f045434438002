#include "base/WorkerPool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <new>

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

// Waits (at most a while, so that a fault fails instead of hanging) until Ready.
template <class Fn>
bool WaitUntil(std::mutex& M, std::condition_variable& C, Fn Ready) {
  std::unique_lock<std::mutex> Lock(M);
  return C.wait_for(Lock, std::chrono::seconds(10), Ready);
}

// A loop nested in one index of an outer loop gets the threads that finished
// the outer loop's other indices: its first index holds on until another
// thread has run one of its indices, and every index runs once.
TEST(WorkerPoolTest, IdleThreadsHelpANestedLoop) {
  for (int Threads : {2, 4, 0}) {
    for (int Heavy : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "threads " << Threads << " nested loop in index " << Heavy);
      SetRunThreads(Threads);
      const int Inner = 64;
      std::vector<std::atomic<int>> Hits(Inner);
      std::mutex M;
      std::condition_variable C;
      std::set<std::thread::id> Seen;
      bool Helped = false;
      ParallelFor(std::max(RunThreads(), 2), 0, [&](int i) {
        if (i != Heavy) return;
        ParallelFor(Inner, 0, [&](int k) {
          Hits[static_cast<size_t>(k)].fetch_add(1);
          {
            std::lock_guard<std::mutex> Lock(M);
            Seen.insert(std::this_thread::get_id());
          }
          C.notify_all();
          if (k == 0) Helped = WaitUntil(M, C, [&] { return Seen.size() > 1; });
        });
      });
      EXPECT_TRUE(Helped);
      EXPECT_GT(Seen.size(), 1u);
      for (int k = 0; k < Inner; ++k) ASSERT_EQ(Hits[static_cast<size_t>(k)].load(), 1) << k;
    }
  }
  SetRunThreads(0);
}

// An exception thrown by a nested loop's body on a helper, not on the thread
// that started the nested loop, reaches that thread and then the outer caller.
TEST(WorkerPoolTest, AnExceptionOnANestedLoopsHelperReachesItsPoster) {
  for (int Threads : {2, 4}) {
    for (bool CatchInside : {false, true}) {
      SCOPED_TRACE(testing::Message() << "threads " << Threads << (CatchInside ? " caught in the body" : ""));
      SetRunThreads(Threads);
      std::mutex M;
      std::condition_variable C;
      bool Thrown = false;
      std::atomic<int> CaughtByPoster{0};
      const auto Outer = [&](int i) {
        if (i != 0) return;
        const std::thread::id Poster = std::this_thread::get_id();
        try {
          ParallelFor(32, 0, [&](int) {
            if (std::this_thread::get_id() != Poster) {
              {
                std::lock_guard<std::mutex> Lock(M);
                Thrown = true;
              }
              C.notify_all();
              throw std::bad_alloc();
            }
            WaitUntil(M, C, [&] { return Thrown; });
          });
        } catch (const std::bad_alloc&) {
          CaughtByPoster.fetch_add(1);
          if (!CatchInside) throw;
        }
      };
      if (CatchInside)
        EXPECT_NO_THROW(ParallelFor(Threads, 0, Outer));
      else
        EXPECT_THROW(ParallelFor(Threads, 0, Outer), std::bad_alloc);
      EXPECT_TRUE(Thrown);
      EXPECT_EQ(CaughtByPoster.load(), 1);
      std::atomic<int> After{0};
      ParallelFor(100, 0, [&](int) { ParallelFor(5, 0, [&](int) { After.fetch_add(1); }); });
      EXPECT_EQ(After.load(), 500);
    }
  }
  SetRunThreads(0);
}

// However loops nest, no more threads than the setting work at once, also
// when the pool has grown larger under an earlier setting.
TEST(WorkerPoolTest, NestedLoopsNeverExceedTheThreadSetting) {
  SetRunThreads(8);
  ParallelFor(64, 0, [](int) {});  // the pool now has more workers than the settings below
  for (int Threads : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "threads " << Threads);
    SetRunThreads(Threads);
    std::atomic<int> Working{0}, Most{0}, Ran{0};
    thread_local int Level = 0;
    const auto Work = [&](auto&& Inner) {
      if (Level++ == 0) {
        const int Now = Working.fetch_add(1) + 1;
        for (int m = Most.load(); Now > m && !Most.compare_exchange_weak(m, Now);) {
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      Inner();
      if (--Level == 0) Working.fetch_sub(1);
    };
    ParallelFor(12, 0, [&](int) {
      Work([&] {
        ParallelFor(6, 0, [&](int) {
          Work([&] { ParallelFor(3, 0, [&](int) { Work([&] { Ran.fetch_add(1); }); }); });
        });
      });
    });
    EXPECT_EQ(Ran.load(), 12 * 6 * 3);
    EXPECT_LE(Most.load(), Threads);
    EXPECT_GE(Most.load(), 1);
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
