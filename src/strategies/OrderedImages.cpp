#include "strategies/OrderedImages.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/BatchState.h"
#include "base/Platform.h"
#include "strategies/QuietOutput.h"
#include "base/Settings.h"
#include "base/WorkerPool.h"
#include "base/MessageLog.h"

// Each image waits on one of several condition variables, chosen by its
// position, so that passing a turn wakes the thread waiting for the next image
// and not every waiting thread.
constexpr int WaitStripes = 64;
// Images done with their work that may wait for their final turn, per thread.
constexpr int ParkedPerThread = 32;
// What waiting images may hold besides their lines (samples, decoded maps);
// one image may wait whatever it holds.
constexpr size_t ParkedBytesLimit = size_t{256} << 20;
// Images one stretch completes before it flushes and prints them, so that
// lines keep coming while workers stay ahead of the final turn.
constexpr size_t StretchImages = 64;

// A step left for the final turn, with the lines the image printed before it.
struct ParkedStep {
  MessageLog Before{LogMode::Collect};
  std::function<void()> Step;
};

// One image's share of the final turn, kept in a ring slot while it waits.
struct ImageTurns::Parked {
  int Image = -1;
  bool Named = false;    // the image passed its naming turn, or gave it up
  const std::function<void()>* Decide = nullptr;  // waiting to be run in the naming turn
  bool Announced = false;          // Words tells what the decision depends on
  std::vector<std::string> Words;
  bool Decided = false;  // Decide was run (not so when the run had stopped)
  std::exception_ptr DecideThrew;
  std::vector<ParkedStep> Steps;
  MessageLog After{LogMode::Collect};  // the lines printed after the last step
  size_t Bytes = 0;
  bool Failed = false;   // the image's work counted a failure
  bool Waiting = false;  // done with its work, waiting for its turn
};

struct ImageTurns::Shared {
  std::mutex Lock;
  std::condition_variable Moved[2][WaitStripes];  // per turn
  std::condition_variable Room;  // the final turn moved on: a slot or room to wait came free
  int Next[2] = {0, 0};          // the image whose turn it is, per turn
  // Every image before this one is done with its slot: its steps have run and
  // its lines wait, if at all, in the stretch that completes it. It runs ahead
  // of the final turn, which moves on only once a stretch is flushed and printed.
  int Freed = 0;
  int StoppedAt = -1;            // the first image whose work threw, or -1
  std::exception_ptr Failure;
  // Every image begun and not yet done has the slot of its position modulo
  // the ring's size: those are at most the threads plus the waiting images.
  std::vector<Parked> Ring;
  int WaitingLimit = 0;
  int WaitingCount = 0;
  size_t WaitingBytes = 0;
  int RoomWaiters = 0;
};

namespace {

int TurnSlot(Turn T) { return T == Turn::Naming ? 0 : 1; }

// Runs the steps in order into Lines, each after the lines printed before it;
// the exception a step threw, or null.
std::exception_ptr RunSteps(std::vector<ParkedStep>& Steps, MessageLog& Lines) {
  for (ParkedStep& s : Steps) {
    s.Before.PassOn(Lines);
    try {
      const LogScope Scope(Lines);
      s.Step();
    } catch (...) {
      return std::current_exception();
    }
  }
  return nullptr;
}

// Counts image Index as the one that stopped the run when it is the first.
void StopAt(ImageTurns::Shared& Run, int Index, std::exception_ptr Why) {
  std::lock_guard<std::mutex> Hold(Run.Lock);
  if (Run.StoppedAt < 0 || Index < Run.StoppedAt) {
    Run.StoppedAt = Index;
    Run.Failure = std::move(Why);
  }
}

}  // namespace

void ImageTurns::Take(Turn T) {
  const int s = TurnSlot(T);
  if (!Run || Held[s] || Passed[s]) return;
  std::unique_lock<std::mutex> Hold(Run->Lock);
  Run->Moved[s][Index % WaitStripes].wait(Hold, [&] { return Run->Next[s] == Index; });
  Held[s] = true;
}

namespace {

// Runs the decisions left for the naming turn that may run now, in queue
// order: an image's once every image before it is named, or once every image
// before it that is not named has told its words and shares none with it.
// Moves the turn past the images named; those whose decision ran go to
// Woken. Run.Lock is held.
void AdvanceNaming(ImageTurns::Shared& Run, std::vector<int>& Woken) {
  std::unordered_set<std::string_view> Undecided;  // the words of the images passed by, not named
  for (int k = Run.Next[0];; ++k) {
    ImageTurns::Parked& P = Run.Ring[static_cast<size_t>(k) % Run.Ring.size()];
    if (P.Image != k) return;
    const bool Free = k == Run.Next[0];  // every image before it is named
    if (!P.Named && P.Decide) {
      bool Shares = !Free && !P.Announced;
      for (const std::string& w : P.Words) Shares = Shares || Undecided.count(w) != 0;
      if (!Shares) {
        if (Run.StoppedAt < 0 || Run.StoppedAt >= k) {
          try {
            (*P.Decide)();
          } catch (...) {
            P.DecideThrew = std::current_exception();
          }
          P.Decided = true;
        }
        P.Decide = nullptr;
        P.Named = true;
        Woken.push_back(k);
      }
    }
    if (P.Named) {
      if (Free) Run.Next[0] = k + 1;
      continue;
    }
    // Not named: a later decision waits for it if it told nothing or shares a word.
    if (!P.Announced) return;
    for (const std::string& w : P.Words) Undecided.insert(w);
  }
}

// Wakes the images whose decision ran and the one whose turn it now is.
void WakeNamed(ImageTurns::Shared& Run, const std::vector<int>& Woken, int Next) {
  for (int k : Woken) Run.Moved[0][k % WaitStripes].notify_all();
  Run.Moved[0][Next % WaitStripes].notify_all();
}

}  // namespace

// Gives the naming turn on without waiting for it: an image that never took
// it holds no later image back; the turn moves past every image that gave it
// up before its turn came.
void ImageTurns::PassNaming() {
  if (!Run || Passed[0]) return;
  std::vector<int> Woken;
  int Next;
  {
    std::lock_guard<std::mutex> Hold(Run->Lock);
    Left->Named = true;
    AdvanceNaming(*Run, Woken);
    Next = Run->Next[0];
  }
  Held[0] = false;
  Passed[0] = true;
  WakeNamed(*Run, Woken, Next);
}

void ImageTurns::NameAhead(std::vector<std::string> Words) {
  if (!Run || Held[0] || Passed[0]) return;
  std::vector<int> Woken;
  int Next;
  {
    std::lock_guard<std::mutex> Hold(Run->Lock);
    Left->Words = std::move(Words);
    Left->Announced = true;
    AdvanceNaming(*Run, Woken);
    Next = Run->Next[0];
  }
  WakeNamed(*Run, Woken, Next);
}

bool ImageTurns::InNamingOrder(const std::function<void()>& Decide) {
  if (!Run || Held[0] || Passed[0]) {
    if (Stopped()) return false;
    Decide();
    return true;
  }
  std::vector<int> Woken;
  std::unique_lock<std::mutex> Hold(Run->Lock);
  Left->Decide = &Decide;
  AdvanceNaming(*Run, Woken);
  if (!Woken.empty()) {
    const int Next = Run->Next[0];
    Hold.unlock();
    WakeNamed(*Run, Woken, Next);
    Hold.lock();
  }
  Run->Moved[0][Index % WaitStripes].wait(Hold, [&] { return Left->Named; });
  Passed[0] = true;
  const bool Ran = Left->Decided;
  std::exception_ptr Threw = std::move(Left->DecideThrew);
  Left->Decided = false;
  Left->DecideThrew = nullptr;
  Hold.unlock();
  if (Threw) std::rethrow_exception(Threw);
  return Ran;
}

bool ImageTurns::Stopped() const {
  if (!Run) return false;
  std::lock_guard<std::mutex> Hold(Run->Lock);
  return Run->StoppedAt >= 0 && Run->StoppedAt < Index;
}

// In the final turn, before a step that runs there at once: the steps left
// earlier run first, so that everything keeps the order it was asked in.
void ImageTurns::RunParkedSteps() {
  if (!Left || Left->Steps.empty()) return;
  MessageLog Lines(LogMode::Collect);
  std::exception_ptr Threw = RunSteps(Left->Steps, Lines);
  Left->Steps.clear();
  // The lines printed since the last step left come after it, unless it threw
  // (then the work would have ended there).
  if (!Threw) Log->PassOn(Lines);
  *Log = MessageLog(LogMode::Collect);
  Lines.PassOn(*Log);
  if (Threw) std::rethrow_exception(Threw);
}

bool ImageTurns::InTurn(Turn T, const std::function<void()>& Step) {
  if (T == Turn::Final) {
    // The naming turn comes first: an image that never claimed a name gives it up here.
    PassNaming();
    Take(Turn::Final);
    if (Stopped()) return false;
    RunParkedSteps();
    Step();
    return true;  // passed when the image's work is done
  }
  Take(T);
  const bool Go = !Stopped();
  if (Go) Step();
  PassNaming();
  return Go;
}

void ImageTurns::Finally(std::function<void()> Step, size_t HeldBytes) {
  if (!Run || Held[TurnSlot(Turn::Final)]) {
    if (!Stopped()) Step();
    return;
  }
  // Lines caught by a capture around this call would be handed on after the
  // parked step's; such a step waits for its turn instead.
  if (&CurrentLog() != Log) {
    InTurn(Turn::Final, Step);
    return;
  }
  Left->Steps.emplace_back();
  ParkedStep& s = Left->Steps.back();
  Log->PassOn(s.Before);
  s.Step = std::move(Step);
  Left->Bytes += HeldBytes;
}

namespace {

using Parked = ImageTurns::Parked;
using Shared = ImageTurns::Shared;

Parked& SlotOf(Shared& Run, int Image) { return Run.Ring[static_cast<size_t>(Image) % Run.Ring.size()]; }

// Image Index's slot, once it is free: the image a ring's length before it
// has left it. By the bound on waiting images this holds already, unless a
// stretch is still being completed; the wait orders the slot's last use
// before this one.
Parked& WaitForSlot(Shared& Run, int Index) {
  const int Behind = Index - static_cast<int>(Run.Ring.size());
  std::unique_lock<std::mutex> Hold(Run.Lock);
  if (Run.Freed <= Behind) {
    ++Run.RoomWaiters;
    Run.Room.wait(Hold, [&] { return Run.Freed > Behind; });
    --Run.RoomWaiters;
  }
  Parked& P = SlotOf(Run, Index);
  P.Image = Index;
  P.Named = false;
  P.Decide = nullptr;
  P.Decided = false;
  P.DecideThrew = nullptr;
  P.Announced = false;
  P.Words.clear();
  return P;
}

// True when image Index (its work done) was left in its slot to wait for its
// turn; false when its turn has come. A worker waits while the buffer is full.
bool ParkImage(Shared& Run, int Index, Parked& P) {
  std::unique_lock<std::mutex> Hold(Run.Lock);
  const auto Decided = [&] {
    if (Run.Next[1] == Index) return true;
    return Run.WaitingCount < Run.WaitingLimit &&
           (Run.WaitingCount == 0 || Run.WaitingBytes + P.Bytes <= ParkedBytesLimit);
  };
  if (!Decided()) {
    ++Run.RoomWaiters;
    Run.Room.wait(Hold, Decided);
    --Run.RoomWaiters;
  }
  if (Run.Next[1] == Index) return false;
  P.Waiting = true;
  ++Run.WaitingCount;
  Run.WaitingBytes += P.Bytes;
  return true;
}

void ClearSlot(Parked& P) {
  P.Steps.clear();
  P.After = MessageLog(LogMode::Collect);
  P.Bytes = 0;
  P.Failed = false;
  P.Waiting = false;
}

// Image Index's steps, in its final turn on this thread; its lines go to
// Lines. False when the run stopped at an earlier image: nothing is run and
// nothing is printed for it.
bool RunImageSteps(Shared& Run, int Index, Parked& P, MessageLog& Lines) {
  {
    // An image after the one that stopped the run was never begun, as far as
    // anyone can see: its steps are not run and its lines go unprinted.
    std::lock_guard<std::mutex> Hold(Run.Lock);
    if (Run.StoppedAt >= 0 && Run.StoppedAt < Index) return false;
  }
  try {
    const int FailuresBefore = ThreadImageFailures();
    std::exception_ptr Threw = RunSteps(P.Steps, Lines);
    // A step that throws ends the image's work there, as it would have in the image's own thread.
    if (Threw)
      StopAt(Run, Index, Threw);
    else
      P.After.PassOn(Lines);
    if (ThreadImageFailures() != FailuresBefore) P.Failed = true;
  } catch (...) {
    StopAt(Run, Index, std::current_exception());
  }
  return true;
}

// What one image of a drained stretch prints once the stretch's folders are flushed.
struct DoneImage {
  int Index;
  bool Failed;
  MessageLog Lines{LogMode::Collect};
};

// Prints the lines of the images done, in queue order, with the quiet run's cut after each.
void PrintDone(std::vector<DoneImage>& Done, MessageLog& Caller, int Count) {
  for (DoneImage& d : Done) {
    try {
      d.Lines.PassOn(Caller);
      NoteImageDone(d.Index, Count, d.Failed);
    } catch (...) {
      // No memory to print: the lines are lost, the run goes on.
    }
  }
  Done.clear();
}

// Completes image Index, whose turn this thread holds, then every image after
// it already waiting, and hands the turn on. The files put in place in one
// such stretch share one flush of their folder, made before their lines are
// printed and the turn moves on. A slot is free for a later image as soon as
// its image is completed, before the stretch ends.
void CompleteInOrder(Shared& Run, int Index, MessageLog& Caller, int Count) {
  std::vector<DoneImage> Done;
  FolderFlushes Flushes;
  for (;;) {
    Parked& P = SlotOf(Run, Index);
    MessageLog Lines(LogMode::Collect);
    const bool Shown = RunImageSteps(Run, Index, P, Lines);
    if (Shown) {
      Done.push_back(DoneImage{Index, P.Failed});
      Lines.PassOn(Done.back().Lines);
    }
    ClearSlot(P);
    std::unique_lock<std::mutex> Hold(Run.Lock);
    ++Index;
    Run.Freed = Index;
    Parked* N = &SlotOf(Run, Index);
    bool Waiting = Index < Count && N->Waiting && N->Image == Index;
    if (!Waiting || Done.size() >= StretchImages) {
      // Nothing more to take without handing the turn on, or enough held
      // back from the user: flush, print, hand on.
      Hold.unlock();
      Flushes.Flush();
      PrintDone(Done, Caller, Count);
      Hold.lock();
      Run.Next[1] = Index;
      // Image Index may have come to wait meanwhile; its turn is this thread's now.
      Waiting = Index < Count && N->Waiting && N->Image == Index;
    }
    if (Waiting) {
      N->Waiting = false;
      --Run.WaitingCount;
      Run.WaitingBytes -= N->Bytes;
    }
    const bool Wake = Run.RoomWaiters > 0;
    Hold.unlock();
    if (Wake) Run.Room.notify_all();
    if (!Waiting) {
      Run.Moved[1][Index % WaitStripes].notify_all();
      return;
    }
  }
}

}  // namespace

void WorkImagesInQueueOrder(const RunSettings& S, report::Recorder* Report, int Count, const ImageWork& Work) {
  if (Count <= 0) return;
  // The lines go where the caller's go: standard output, or a library call's log.
  MessageLog& Caller = CurrentLog();
  if (Count == 1 || RunThreads() == 1) {
    // A quiet run cuts the lines at the end of each image here too, as on the
    // pool, so that it prints the same for any thread count.
    const QuietImages Quiet;
    for (int k = 0; k < Count; ++k) {
      ImageContext Ctx(S, Caller.Collecting() ? LogMode::Collect : LogMode::PassThrough);
      Ctx.Report = Report;
      const int FailuresBefore = ThreadImageFailures();
      {
        const LogScope Scope(Ctx.Log);
        ImageTurns Turns;
        Work(k, Ctx, Turns);
      }
      if (Caller.Collecting()) Ctx.Log.PassOn(Caller);
      NoteImageDone(k, Count, ThreadImageFailures() != FailuresBefore);
    }
    return;
  }
  ImageTurns::Shared Run;
  const int Threads = RunThreads();
  // Each waiting image holds its temporary output, which the interrupt handler must find.
  Run.WaitingLimit = std::max(0, std::min(ParkedPerThread * Threads, HeldOutputSlots - 2 * Threads));
  Run.Ring.resize(static_cast<size_t>(Threads + Run.WaitingLimit + 1));
  // A quiet run decides in each image's final turn whether its lines are shown.
  const QuietImages Quiet;
  ParallelFor(Count, 0, [&](int k) {
    Parked& P = WaitForSlot(Run, k);
    ImageContext Ctx(S, LogMode::Collect);
    Ctx.Report = Report;
    ImageTurns Turns(&Run, k, &Ctx.Log, &P);
    const int FailuresBefore = ThreadImageFailures();
    {
      const LogScope Scope(Ctx.Log);
      try {
        Work(k, Ctx, Turns);
      } catch (...) {
        StopAt(Run, k, std::current_exception());
      }
    }
    try {
      Ctx.Log.PassOn(P.After);
    } catch (...) {
      StopAt(Run, k, std::current_exception());
    }
    P.Failed = ThreadImageFailures() != FailuresBefore;
    Turns.PassNaming();
    if (!ParkImage(Run, k, P)) CompleteInOrder(Run, k, Caller, Count);
  });
  if (Run.Failure) std::rethrow_exception(Run.Failure);
}
