#include "strategies/OrderedImages.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "strategies/QuietOutput.h"
#include "base/BatchState.h"
#include "base/Settings.h"
#include "base/WorkerPool.h"
#include "base/MessageLog.h"

// Each image waits on one of several condition variables, chosen by its
// position, so that passing a turn wakes the thread waiting for the next image
// and not every waiting thread.
constexpr int WaitStripes = 64;

struct ImageTurns::Shared {
  std::mutex Lock;
  std::condition_variable Moved[2][WaitStripes];  // per turn
  int Next[2] = {0, 0};          // the image whose turn it is, per turn
  int StoppedAt = -1;            // the first image whose work threw, or -1
  std::exception_ptr Failure;
};

namespace {

int TurnSlot(Turn T) { return T == Turn::Naming ? 0 : 1; }

}  // namespace

void ImageTurns::Take(Turn T) {
  const int s = TurnSlot(T);
  if (!Run || Held[s] || Passed[s]) return;
  std::unique_lock<std::mutex> Hold(Run->Lock);
  Run->Moved[s][Index % WaitStripes].wait(Hold, [&] { return Run->Next[s] == Index; });
  Held[s] = true;
}

void ImageTurns::Pass(Turn T) {
  const int s = TurnSlot(T);
  if (!Run || Passed[s]) return;
  Take(T);
  {
    std::lock_guard<std::mutex> Hold(Run->Lock);
    Run->Next[s] = Index + 1;
  }
  Held[s] = false;
  Passed[s] = true;
  Run->Moved[s][(Index + 1) % WaitStripes].notify_all();
}

bool ImageTurns::Stopped() const {
  if (!Run) return false;
  std::lock_guard<std::mutex> Hold(Run->Lock);
  return Run->StoppedAt >= 0 && Run->StoppedAt < Index;
}

bool ImageTurns::InTurn(Turn T, const std::function<void()>& Step) {
  if (T == Turn::Final) {
    // The naming turn comes first: an image that never claimed a name gives it up here.
    Pass(Turn::Naming);
    Take(Turn::Final);
    if (Stopped()) return false;
    Step();
    return true;  // passed when the image's work is done
  }
  Take(T);
  const bool Go = !Stopped();
  if (Go) Step();
  Pass(T);
  return Go;
}

void WorkImagesInQueueOrder(const RunSettings& S, report::Recorder* Report, int Count, const ImageWork& Work) {
  if (Count <= 0) return;
  // The lines go where the caller's go: standard output, or a library call's log.
  MessageLog& Caller = CurrentLog();
  if (Count == 1 || RunThreads() == 1) {
    for (int k = 0; k < Count; ++k) {
      ImageContext Ctx(S, Caller.Collecting() ? LogMode::Collect : LogMode::PassThrough);
      Ctx.Report = Report;
      {
        const LogScope Scope(Ctx.Log);
        ImageTurns Turns(nullptr, k);
        Work(k, Ctx, Turns);
      }
      if (Caller.Collecting()) Ctx.Log.PassOn(Caller);
    }
    return;
  }
  ImageTurns::Shared Run;
  // A quiet run decides in each image's final turn whether its lines are shown.
  const QuietImages Quiet;
  ParallelFor(Count, 0, [&](int k) {
    ImageContext Ctx(S, LogMode::Collect);
    Ctx.Report = Report;
    ImageTurns Turns(&Run, k);
    const int failuresBefore = ThreadImageFailures();
    {
      const LogScope Scope(Ctx.Log);
      try {
        Work(k, Ctx, Turns);
      } catch (...) {
        std::lock_guard<std::mutex> Hold(Run.Lock);
        if (Run.StoppedAt < 0 || k < Run.StoppedAt) {
          Run.StoppedAt = k;
          Run.Failure = std::current_exception();
        }
      }
    }
    Turns.Pass(Turn::Naming);
    Turns.Take(Turn::Final);
    // An image after the one that stopped the run was never begun, as far as
    // anyone can see: its lines go unprinted.
    if (!Turns.Stopped()) {
      Ctx.Log.PassOn(Caller);
      NoteImageDone(k, Count, ThreadImageFailures() != failuresBefore);
    }
    Turns.Pass(Turn::Final);
  });
  if (Run.Failure) std::rethrow_exception(Run.Failure);
}
