// Images worked at once keep everything in queue order: the decisions of the
// naming turn, the steps left for the final turn, the lines, and the point
// where an exception stops the run, exactly as one image after another; and a
// worker done with an image goes on while an earlier image is still worked on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "strategies/OrderedImages.h"
#include "CaptureOutput.h"

namespace {

struct OrderCase {
  const char* Name;
  int Count;
  int Threads;
  int Slow;          // an image that waits for others to finish their work, or -1
  int OthersDone;    // how many it waits for (the threads' count in images)
  int WorkThrows;    // an image whose work throws after its steps were left, or -1
  int StepThrows;    // an image whose left step throws, or -1
  bool WaitInTurn;   // some images also wait for their turn, or leave a step inside a capture
  size_t HeldBytes;  // what each left step says it holds
  int DecideThrows = -1;  // an image whose naming decision throws, or -1
  // Every image tells its words ahead (none waits for its own turn), and the
  // slow image decides only after its wait.
  bool AllAhead = false;
};

// The images that tell their words ahead, and the word: images share one
// when they are four apart.
bool TellsAhead(const OrderCase& c, int k) { return c.AllAhead || k % 6 != 4; }
std::string WordOf(int k) { return "w" + std::to_string(k % 4); }

struct RunSeen {
  std::string Output;
  std::vector<int> Steps;  // images whose steps ran, in the order they ran
  std::vector<int> Named;  // images whose naming decisions ran, in the order they ran
  bool Threw = false;
  int DoneWhileSlow = 0;  // images whose work ended before the slow image's did
};

RunSeen RunImages(const OrderCase& c, int Threads) {
  SetRunThreads(Threads);
  RunSeen seen;
  std::atomic<int> done{0};
  const bool waitForOthers = Threads > 1 && c.Slow >= 0;
  CaptureOutput out;
  try {
    WorkImagesInQueueOrder(ProgramSettings(), nullptr, c.Count, [&](int k, ImageContext&, ImageTurns& turns) {
      LogPrintf("begin %d\n", k);
      // Most images decide in the naming turn on any thread, some wait for
      // the turn themselves, and some give it up.
      const auto name = [&] {
        if (!TellsAhead(c, k)) {
          turns.InTurn(Turn::Naming, [&seen, k] { seen.Named.push_back(k); });
        } else if (k % 6 != 5) {
          const bool decided = turns.InNamingOrder([&seen, k, &c] {
            seen.Named.push_back(k);
            if (k == c.DecideThrows) throw std::runtime_error("decide");
          });
          LogPrintf("named %d %d\n", k, decided ? 1 : 0);
        }
      };
      if (TellsAhead(c, k)) turns.NameAhead({WordOf(k)});
      const bool late = c.AllAhead && k == c.Slow;
      if (!late) name();
      if (k == c.Slow && waitForOthers) {
        // Bounded, so that a run whose workers wait for this image still ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < c.OthersDone && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen.DoneWhileSlow = done.load();
      }
      if (late) name();
      turns.Finally([&seen, k, &c] {
        seen.Steps.push_back(k);
        LogPrintf("step %d\n", k);
        if (k == c.StepThrows) throw std::runtime_error("step");
      }, c.HeldBytes);
      LogPrintf("after %d\n", k);
      if (c.WaitInTurn && k % 7 == 3) turns.InTurn(Turn::Final, [k] { LogPrintf("in turn %d\n", k); });
      if (c.WaitInTurn && k % 5 == 1) {
        const LogCapture caught;
        turns.Finally([&seen, k] {
          seen.Steps.push_back(-k);
          LogPrintf("caught %d\n", k);
        });
        LogPrintf("end of capture %d\n", k);
      }
      LogPrintf("last %d\n", k);
      if (k == c.WorkThrows) throw std::runtime_error("work");
      if (k != c.Slow) ++done;
    });
  } catch (const std::runtime_error&) {
    seen.Threw = true;
  }
  seen.Output = out.Text();
  SetRunThreads(0);
  return seen;
}

TEST(OrderedImages, StepsLinesAndStopsAsOneImageAfterAnother) {
  const OrderCase cases[] = {
      {"slow first image", 60, 4, 0, 12, -1, -1, false, 0},
      {"slow image, two threads", 80, 2, 0, 6, -1, -1, false, 0},
      {"slow image in the middle", 60, 3, 20, 9, -1, -1, false, 0},
      // Steps that hold much memory: one waits, the workers after it wait for room.
      {"slow image, buffer full", 30, 3, 0, 3, -1, -1, false, size_t{200} << 20},
      {"work throws", 60, 4, 0, 12, 30, -1, false, 0},
      {"left step throws", 60, 4, 0, 12, -1, 30, false, 0},
      {"slow image's step throws", 40, 4, 0, 12, -1, 0, false, 0},
      {"turns waited for", 40, 4, -1, 0, -1, -1, true, 0},
      {"turns waited for, work throws", 40, 4, -1, 0, 17, -1, true, 0},
      {"turns waited for, step throws", 40, 4, -1, 0, -1, 11, true, 0},
      // More images wait than one stretch completes before it prints; the
      // slots of the images completed serve later ones before it ends.
      {"slow first image, long stretch", 240, 10, 0, 80, -1, -1, false, 0},
      {"decision throws", 60, 4, 0, 12, -1, -1, false, 0, 27},
      {"decision throws, turns waited for", 40, 4, -1, 0, -1, -1, true, 0, 13},
      // The images that share no word with the slow one are decided and
      // worked while it waits; those that do wait for it.
      {"slow image decides last", 60, 4, 0, 6, -1, -1, false, 0, -1, true},
      {"slow image decides last, its neighbour's decision throws", 60, 4, 0, 6, -1, -1, false, 0, 9, true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const RunSeen serial = RunImages(c, 1);
    EXPECT_EQ(serial.Threw, c.WorkThrows >= 0 || c.StepThrows >= 0 || c.DecideThrows >= 0);
    EXPECT_NE(serial.Output.find("step 0\n"), std::string::npos);
    const RunSeen many = RunImages(c, c.Threads);
    EXPECT_EQ(many.Output, serial.Output);
    EXPECT_EQ(many.Steps, serial.Steps);
    EXPECT_EQ(many.Threw, serial.Threw);
    // The same decisions ran (those of images after the one that stopped the
    // run may have run before it stopped, and count for nothing); a decision
    // ran after every earlier one that told nothing ahead or shares its word.
    const int last = serial.Named.empty() ? -1 : *std::max_element(serial.Named.begin(), serial.Named.end());
    std::vector<int> named;
    for (int k : many.Named)
      if (k <= last) named.push_back(k);
    std::sort(named.begin(), named.end());
    std::vector<int> serialNamed = serial.Named;
    std::sort(serialNamed.begin(), serialNamed.end());
    EXPECT_EQ(named, serialNamed);
    bool early = false;
    for (size_t i = 0; i < many.Named.size(); ++i)
      for (size_t j = i + 1; j < many.Named.size(); ++j) {
        const int a = many.Named[j], b = many.Named[i];  // b decided before a
        if (a >= b) continue;
        early = true;
        EXPECT_TRUE(TellsAhead(c, a) && WordOf(a) != WordOf(b)) << b << " decided before " << a;
      }
    if (c.AllAhead) {
      EXPECT_TRUE(early);
    }
    // Workers done with later images went on to others instead of waiting for
    // the slow one (waiting, they would have ended fewer than one per thread).
    if (c.Slow >= 0) {
      EXPECT_GE(many.DoneWhileSlow, c.OthersDone);
    }
  }
}

}  // namespace
