// A lazily started pool of worker threads that take chunks of an index range.
#include "base/WorkerPool.h"


#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {


// One ParallelFor call shared between the caller and the workers it woke.
struct Job {
  const std::function<void(int)>* Body = nullptr;
  int Count = 0;
  int Chunk = 1;
  std::atomic<int> Next{0};
  // The first exception a body threw (out of memory, say): no further chunks
  // are handed out, and the caller rethrows it once every thread has left.
  std::mutex ErrorLock;
  std::exception_ptr Error;
};

// Takes chunks of the job until none is left.
void RunChunks(Job& J) {
  try {
    for (;;) {
      const int First = J.Next.fetch_add(J.Chunk);
      if (First >= J.Count) return;
      const int Last = std::min(First + J.Chunk, J.Count);
      for (int i = First; i < Last; ++i) (*J.Body)(i);
    }
  } catch (...) {
    J.Next.store(J.Count);
    std::lock_guard<std::mutex> Lock(J.ErrorLock);
    if (!J.Error) J.Error = std::current_exception();
  }
}

thread_local bool InsideWorker = false;

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Stopping = true;
    }
    Wake.notify_all();
    for (std::thread& T : Workers) T.join();
  }

  // Runs J on the caller and up to Helpers workers; false when the pool is busy.
  bool Run(Job& J, int Helpers) {
    std::unique_lock<std::mutex> Caller(CallerMutex, std::try_to_lock);
    if (!Caller.owns_lock()) return false;
    Grow(Helpers);
    const int Used = std::min(Helpers, static_cast<int>(Workers.size()));
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Current = &J;
      Wanted = Used;
      Active = 0;
      ++Generation;
    }
    Wake.notify_all();
    RunChunks(J);
    std::unique_lock<std::mutex> Lock(Mutex);
    // Workers that have not joined yet are not waited for: the job is taken off.
    Wanted = 0;
    Done.wait(Lock, [this] { return Active == 0; });
    Current = nullptr;
    return true;
  }

 private:
  void Grow(int Helpers) {
    while (static_cast<int>(Workers.size()) < Helpers) {
      try {
        Workers.emplace_back([this] { WorkerLoop(); });
      } catch (const std::system_error&) {
        return;  // fewer threads than asked for
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  }

  void WorkerLoop() {
    InsideWorker = true;
    unsigned long Seen = 0;
    std::unique_lock<std::mutex> Lock(Mutex);
    for (;;) {
      Wake.wait(Lock, [&] { return Stopping || (Generation != Seen && Wanted > 0); });
      if (Stopping) return;
      Seen = Generation;
      --Wanted;
      ++Active;
      Job* J = Current;
      Lock.unlock();
      RunChunks(*J);
      Lock.lock();
      if (--Active == 0) Done.notify_all();
    }
  }

  std::mutex CallerMutex;  // one ParallelFor at a time uses the workers
  std::mutex Mutex;
  std::condition_variable Wake;
  std::condition_variable Done;
  std::vector<std::thread> Workers;
  Job* Current = nullptr;
  unsigned long Generation = 0;
  int Wanted = 0;  // workers still to join the current job
  int Active = 0;  // workers inside the current job
  bool Stopping = false;
};

Pool& ThePool() {
  static Pool P;
  return P;
}

}  // namespace

int UsableCores() {
  // The cores this process may run on (taskset, a container's or CI's share),
  // which can be fewer than the machine has.
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) == 0) {
    const int Count = CPU_COUNT(&Allowed);
    if (Count > 0) return Count;
  }
  const unsigned Cores = std::thread::hardware_concurrency();
  return Cores == 0 ? 1 : static_cast<int>(Cores);
}

namespace {

// The pool's size as set; read by every caller of the pool, written between runs.
std::atomic<int> ThreadSetting{0};

}  // namespace

int RunThreads() {
  const int Setting = ThreadSetting.load(std::memory_order_relaxed);
  if (Setting > 0) return std::min(Setting, MaxPoolThreads);
  return std::min(UsableCores(), MaxPoolThreads);
}

void SetRunThreads(int Threads) { ThreadSetting.store(std::max(Threads, 0), std::memory_order_relaxed); }

bool OtherThreadsMayHelp() { return RunThreads() > 1 && !InsideWorker; }

void ParallelFor(int Count, int MaxThreads, const std::function<void(int)>& Body, int Chunk) {
  if (Count <= 0) return;
  Job J;
  J.Body = &Body;
  J.Count = Count;
  J.Chunk = std::max(Chunk, 1);
  int Threads = MaxThreads > 0 ? std::min(MaxThreads, RunThreads()) : RunThreads();
  Threads = std::min(Threads, (Count + J.Chunk - 1) / J.Chunk);
  if (Threads <= 1 || InsideWorker || !ThePool().Run(J, Threads - 1)) RunChunks(J);
  if (J.Error) std::rethrow_exception(J.Error);
}
