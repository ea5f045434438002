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


// One ParallelFor call shared between its caller and the threads that joined it.
struct Job {
  const std::function<void(int)>* Body = nullptr;
  int Count = 0;
  int Chunk = 1;
  std::atomic<int> Next{0};
  // Guarded by the pool's mutex: helpers that may still join, helpers inside.
  int Wanted = 0;
  int Active = 0;
  const Job* Root = this;  // the outermost job whose body posted this one
  // The first exception a body threw (out of memory, say): no further chunks
  // are handed out, and the caller rethrows it once every thread has left.
  std::mutex ErrorLock;
  std::exception_ptr Error;
};

// The job whose body this thread is in: null on an idle worker or a thread
// outside every ParallelFor.
thread_local Job* Inside = nullptr;

// Takes chunks of the job until none is left.
void RunChunks(Job& J) {
  Job* const Outside = Inside;
  Inside = &J;
  try {
    for (;;) {
      const int First = J.Next.fetch_add(J.Chunk);
      if (First >= J.Count) break;
      const int Last = std::min(First + J.Chunk, J.Count);
      for (int i = First; i < Last; ++i) (*J.Body)(i);
    }
  } catch (...) {
    J.Next.store(J.Count);
    std::lock_guard<std::mutex> Lock(J.ErrorLock);
    if (!J.Error) J.Error = std::current_exception();
  }
  Inside = Outside;
}

// Workers take chunks of the open jobs: a call from outside the pool, or a
// nested one posted by a thread inside a body. Only an idle worker joins a
// job, so a thread in the middle of a body never runs another's chunks (its
// thread-local scratch stays its own), and a poster waits only for helpers
// that joined, who never wait for anything but their own nested jobs. A
// caller from outside the pool, once its own chunks are gone, helps the jobs
// nested in its job while it waits. Busy counts the threads inside jobs,
// posters included, and a worker joins only while it is below the thread
// setting.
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

  // Runs J on the caller and up to Helpers threads that join it.
  void Run(Job& J, int Helpers) {
    const bool Outer = Inside == nullptr;
    if (!Outer) J.Root = Inside->Root;
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Grow(Helpers);
      Open.push_back(&J);
      if (Outer) ++Busy;
      J.Wanted = Helpers;
    }
    Wake.notify_all();
    if (!Outer) Done.notify_all();  // the outer caller may help
    RunChunks(J);
    std::unique_lock<std::mutex> Lock(Mutex);
    // Workers that have not joined yet are not waited for: the job is taken off.
    Open.erase(std::find(Open.begin(), Open.end(), &J));
    for (;;) {
      Job* Nested = nullptr;
      Done.wait(Lock, [&] { return J.Active == 0 || (Outer && (Nested = Joinable(&J)) != nullptr); });
      if (J.Active == 0) break;
      Take(*Nested, Lock);
    }
    if (Outer) {
      --Busy;
      Lock.unlock();
      Wake.notify_all();
    }
  }

  // Whether a worker could join a job posted now.
  bool HasIdle() {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Idle > 0 && Busy < RunThreads();
  }

 private:
  // Called with Mutex held.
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

  // The earliest open job (of those nested in Under, if given) that still has
  // chunks and wants a helper; null otherwise. Called with Mutex held.
  Job* Joinable(const Job* Under = nullptr) const {
    for (Job* J : Open)
      if ((Under == nullptr || J->Root == Under) && J->Wanted > 0 &&
          J->Next.load(std::memory_order_relaxed) < J->Count)
        return J;
    return nullptr;
  }

  // Runs chunks of J as one of its helpers; called and returns with Lock held.
  void Take(Job& J, std::unique_lock<std::mutex>& Lock) {
    --J.Wanted;
    ++J.Active;
    Lock.unlock();
    RunChunks(J);
    Lock.lock();
    if (--J.Active == 0) Done.notify_all();
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> Lock(Mutex);
    for (;;) {
      Job* J = nullptr;
      ++Idle;
      Wake.wait(Lock, [&] { return Stopping || (Busy < RunThreads() && (J = Joinable()) != nullptr); });
      --Idle;
      if (Stopping) return;
      ++Busy;
      Take(*J, Lock);
      --Busy;
    }
  }

  std::mutex Mutex;
  std::condition_variable Wake;
  std::condition_variable Done;
  std::vector<std::thread> Workers;
  std::vector<Job*> Open;  // in the order posted
  int Busy = 0;            // threads inside jobs
  int Idle = 0;            // workers waiting for a job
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

bool OtherThreadsMayHelp() { return RunThreads() > 1 && (Inside == nullptr || ThePool().HasIdle()); }

void ParallelFor(int Count, int MaxThreads, const std::function<void(int)>& Body, int Chunk) {
  if (Count <= 0) return;
  Job J;
  J.Body = &Body;
  J.Count = Count;
  J.Chunk = std::max(Chunk, 1);
  int Threads = MaxThreads > 0 ? std::min(MaxThreads, RunThreads()) : RunThreads();
  Threads = std::min(Threads, (Count + J.Chunk - 1) / J.Chunk);
  if (Threads <= 1)
    RunChunks(J);
  else
    ThePool().Run(J, Threads - 1);
  if (J.Error) std::rethrow_exception(J.Error);
}
