// The C library against the program: the same palette, indices and lines for
// the same pixels, on several threads at once, and its errors.
#include "tintform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixtures.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"
#include "base/ProgramSettings.h"

namespace {

using namespace libraryfixtures;
using testsupport::TempDir;

// One picture and the switches it is quantized with. Name only labels a failure.
struct Case {
  const char* Name;
  int Kind, W, H;
  std::vector<std::string> Switches;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"gradient with alpha", 0, 64, 48, {}},
      {"many colours", 1, 96, 80, {}},
      {"many colours, 16 colours in RGB", 1, 40, 40, {"-colors", "16", "-rgb"}},
      {"pink screen found", 2, 50, 50, {"-pinkscreen"}},
      {"pink mask given", 2, 33, 17, {"-pinkmask"}},
      {"halved with mip levels", 1, 64, 64, {"-scale", "0.5", "0.5", "-mips"}},
      {"best", 0, 31, 29, {"-best"}},
      {"one pixel", 1, 1, 1, {}},
  };
  return cases;
}

// Runs the same pixels and switches through the library and through the built program, then
// compares size, palette and indices exactly.
TEST(LibraryTest, SamePaletteIndicesAndLinesAsTheProgram) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::vector<Pixel32> pixels = MakeTexture(c.Kind, c.W, c.H);
    const LibraryOutput lib = Quantize(c.Switches, ToRGBA(pixels), c.W, c.H);
    ASSERT_EQ(lib.Code, 0) << tintform_strerror(lib.Code);

    TempDir dir;
    testsupport::WriteTestTGA32(dir.File("in.tga"), c.W, c.H, pixels);
    std::vector<std::string> args{"in.tga", "out.bmp"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    const testsupport::RunResult run = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<unsigned char> palette, indices;
    int w = 0, h = 0;
    // Four bytes make one entry, so a library palette of 68 bytes asks for 17 entries from the
    // file.
    ReadProgramOutput(dir.File("out.bmp"), static_cast<int>(lib.Palette.size() / 4), palette, indices, w, h);
    EXPECT_EQ(lib.Width, w);
    EXPECT_EQ(lib.Height, h);
    EXPECT_EQ(lib.Palette, palette);
    EXPECT_EQ(lib.Indices, indices);
    // The image's lines, from its size to the remap, are the program's own.
    ASSERT_FALSE(lib.Log.empty());
    // A substring search, since the program may print more around these lines. An empty log would
    // be found in any text, which is why it is ruled out first.
    EXPECT_NE(run.output.find(lib.Log), std::string::npos) << lib.Log;
  }
}

// Threads with options of their own, at the same time, many times: each gets
// what it gets alone.
TEST(LibraryTest, ThreadsAtOnceGetWhatEachGetsAlone) {
  struct Job {
    std::vector<std::string> Switches;
    int Kind, W, H;
    std::vector<unsigned char> Rgba;
    LibraryOutput Alone;
  };
  std::vector<Job> jobs = {{{}, 1, 48, 48, {}, {}},
                           {{"-colors", "32", "-rgb"}, 0, 40, 30, {}, {}},
                           {{"-pinkscreen"}, 2, 36, 36, {}, {}},
                           {{}, 0, 20, 20, {}, {}}};
  // The reference results are made one after another, before a thread starts.
  for (Job& j : jobs) {
    j.Rgba = ToRGBA(MakeTexture(j.Kind, j.W, j.H));
    j.Alone = Quantize(j.Switches, j.Rgba, j.W, j.H);
    ASSERT_EQ(j.Alone.Code, 0);
  }
  // One counter per job, sized before the threads start. A thread writes only its own element, so
  // no lock is needed.
  std::vector<int> mismatches(jobs.size(), 0);
  std::vector<std::thread> threads;
  // k is captured by value because the loop changes it while threads run. The rest is captured by
  // reference and outlives them thanks to the joins below.
  for (size_t k = 0; k < jobs.size(); ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 12; ++round) {
        const Job& j = jobs[k];
        const LibraryOutput r = Quantize(j.Switches, j.Rgba, j.W, j.H);
        if (r.Code != 0 || r.Palette != j.Alone.Palette || r.Indices != j.Alone.Indices ||
            r.Log != j.Alone.Log)
          ++mismatches[k];
      }
    });
  // The counters may be read only after the joins, which also keep jobs alive for as long as a
  // thread uses it.
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < jobs.size(); ++k) EXPECT_EQ(mismatches[k], 0) << "job " << k;
}

bool SameOutput(const LibraryOutput& a, const LibraryOutput& b) {
  return a.Code == b.Code && a.Palette == b.Palette && a.Indices == b.Indices && a.Width == b.Width &&
         a.Height == b.Height && a.Log == b.Log;
}

// Two calls meet in their progress callbacks: each waits there until the other
// has arrived too. A wait that never ends (a call held back until the other is
// done) gives up after a minute and fails the test rather than hanging it.
struct Meeting {
  std::mutex Lock;
  std::condition_variable Changed;
  int Arrived = 0;
  std::atomic<int> Missed{0};

  static int AtStart(int Percent, void* User) {
    if (Percent != 0) return 0;
    Meeting& m = *static_cast<Meeting*>(User);
    std::unique_lock<std::mutex> Hold(m.Lock);
    ++m.Arrived;
    m.Changed.notify_all();
    if (!m.Changed.wait_for(Hold, std::chrono::minutes(1), [&m] { return m.Arrived >= 2; })) ++m.Missed;
    return 0;
  }
};

// Calls with different options are inside tintform_quantize at the same
// moment, and each still gets exactly what it gets alone.
TEST(LibraryTest, CallsWithDifferentOptionsRunAtTheSameMoment) {
  const std::vector<unsigned char> Noise = ToRGBA(MakeTexture(1, 48, 40));
  const std::vector<unsigned char> Screen = ToRGBA(MakeTexture(2, 36, 36));
  const std::vector<std::string> First{"-colors", "16", "-rgb"}, Second{"-pinkscreen", "-best"};
  const LibraryOutput FirstAlone = Quantize(First, Noise, 48, 40);
  const LibraryOutput SecondAlone = Quantize(Second, Screen, 36, 36);
  ASSERT_EQ(FirstAlone.Code, 0);
  ASSERT_EQ(SecondAlone.Code, 0);

  Meeting m;
  LibraryOutput FirstMet, SecondMet;
  std::thread a([&] { FirstMet = Quantize(First, Noise, 48, 40, Meeting::AtStart, &m); });
  std::thread b([&] { SecondMet = Quantize(Second, Screen, 36, 36, Meeting::AtStart, &m); });
  a.join();
  b.join();
  EXPECT_EQ(m.Arrived, 2);
  EXPECT_EQ(m.Missed.load(), 0) << "a call waited for the other to finish";
  EXPECT_TRUE(SameOutput(FirstMet, FirstAlone));
  EXPECT_TRUE(SameOutput(SecondMet, SecondAlone));
}

// A call with options of its own finishes while other threads keep calling
// with one option set; every result equals the serial one.
TEST(LibraryTest, ACallWithOtherOptionsFinishesWhileOthersKeepCalling) {
  const std::vector<unsigned char> Busy = ToRGBA(MakeTexture(0, 40, 32));
  const std::vector<unsigned char> Other = ToRGBA(MakeTexture(1, 32, 32));
  const std::vector<std::string> BusySwitches{"-colors", "32"}, OtherSwitches{"-colors", "8", "-rgb", "-dither", "50"};
  const LibraryOutput BusyAlone = Quantize(BusySwitches, Busy, 40, 32);
  const LibraryOutput OtherAlone = Quantize(OtherSwitches, Other, 32, 32);
  ASSERT_EQ(BusyAlone.Code, 0);
  ASSERT_EQ(OtherAlone.Code, 0);

  std::atomic<bool> Done{false};
  std::atomic<int> BusyCalls{0}, BusyMismatches{0};
  std::vector<std::thread> Callers;
  for (int k = 0; k < 3; ++k)
    Callers.emplace_back([&] {
      // At least one call each, so that the callers are under way before the other call.
      do {
        if (!SameOutput(Quantize(BusySwitches, Busy, 40, 32), BusyAlone)) ++BusyMismatches;
        ++BusyCalls;
      } while (!Done);
    });
  while (BusyCalls < 3) std::this_thread::yield();
  const LibraryOutput OtherMet = Quantize(OtherSwitches, Other, 32, 32);
  Done = true;
  for (std::thread& t : Callers) t.join();
  EXPECT_TRUE(SameOutput(OtherMet, OtherAlone));
  EXPECT_EQ(BusyMismatches.load(), 0);
}

// The progress callback sees the share of the work rise from 0 to 100, and a
// non-zero return at any step stops the call without a result.
TEST(LibraryTest, ProgressRisesAndStopsTheCallWhenAsked) {
  struct Watch {
    std::vector<int> Seen;
    int StopAt = -1;  // the percent at which to stop; -1: never
    static int Call(int Percent, void* User) {
      Watch& w = *static_cast<Watch*>(User);
      w.Seen.push_back(Percent);
      return Percent == w.StopAt ? 1 : 0;
    }
  };
  const std::vector<unsigned char> Rgba = ToRGBA(MakeTexture(0, 30, 20));
  Watch Whole;
  const LibraryOutput Watched = Quantize({}, Rgba, 30, 20, Watch::Call, &Whole);
  ASSERT_EQ(Watched.Code, 0);
  EXPECT_TRUE(SameOutput(Watched, Quantize({}, Rgba, 30, 20)));
  ASSERT_GE(Whole.Seen.size(), 2u);
  EXPECT_EQ(Whole.Seen.front(), 0);
  EXPECT_EQ(Whole.Seen.back(), 100);
  for (size_t i = 1; i < Whole.Seen.size(); ++i) EXPECT_LT(Whole.Seen[i - 1], Whole.Seen[i]);

  for (const int Stop : Whole.Seen) {
    SCOPED_TRACE(Stop);
    Watch Stopping;
    Stopping.StopAt = Stop;
    const LibraryOutput r = Quantize({}, Rgba, 30, 20, Watch::Call, &Stopping);
    EXPECT_EQ(r.Code, TINTFORM_E_ABORTED);
    EXPECT_TRUE(r.Indices.empty());
    EXPECT_EQ(Stopping.Seen.back(), Stop);  // nothing is called after the stop
  }
}

TEST(LibraryTest, ErrorsAndRefusedSwitches) {
  tintform_options* o = tintform_options_new();
  ASSERT_NE(o, nullptr);
  const unsigned char px[4] = {1, 2, 3, 255};
  tintform_result* r = reinterpret_cast<tintform_result*>(&o);  // must be reset to null
  EXPECT_EQ(tintform_quantize(o, px, 0, 1, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(tintform_quantize(o, nullptr, 1, 1, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_quantize(nullptr, px, 1, 1, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_quantize(o, px, 1, 1, nullptr), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_quantize(o, px, 70000, 1, &r), TINTFORM_E_ARGUMENT);
  const char* limit[] = {"-maxpixels", "100"};
  ASSERT_EQ(tintform_options_parse(o, 2, limit), 0);
  std::vector<unsigned char> big(4 * 11 * 10, 255);
  EXPECT_EQ(tintform_quantize(o, big.data(), 11, 10, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_quantize(o, big.data(), 10, 10, &r), 0);
  tintform_result_free(r);

  struct Refused {
    std::vector<const char*> Argv;
  };
  const std::vector<Refused> refused = {
      {{"-colors", "999"}}, {{"-colors"}}, {{"-nosuchswitch"}}, {{"in.tga"}}, {{"-?"}}, {{"-colors", "nan"}}};
  const char* sixteen[] = {"-colors", "16"};
  ASSERT_EQ(tintform_options_parse(o, 2, sixteen), 0);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.Argv[0]);
    EXPECT_EQ(tintform_options_parse(o, static_cast<int>(c.Argv.size()), c.Argv.data()), TINTFORM_E_OPTIONS);
  }
  // A refused list leaves the options as they were: still 16 colours.
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, 32, 32));
  ASSERT_EQ(tintform_quantize(o, rgba.data(), 32, 32, &r), 0);
  unsigned char pal[1024];
  EXPECT_LE(tintform_result_palette(r, pal), 17);
  tintform_result_free(r);
  tintform_options_free(o);

  for (int code : {0, TINTFORM_E_ARGUMENT, TINTFORM_E_OPTIONS, TINTFORM_E_OUT_OF_MEMORY, TINTFORM_E_FAILED,
                   TINTFORM_E_ABORTED, 99}) {
    EXPECT_GT(std::string(tintform_strerror(code)).size(), 3u) << code;
    if (code != 99) {
      EXPECT_STRNE(tintform_strerror(code), tintform_strerror(99)) << code;
    }
  }
}

// Nothing reaches standard output, also for a command error in the switches
// or a refused report name.
TEST(LibraryTest, NeverPrints) {
  TempDir dir;
  std::fflush(stdout);
  const int saved = ::dup(1);
  FILE* sink = std::fopen(dir.File("stdout").c_str(), "w");
  ASSERT_NE(sink, nullptr);
  ::dup2(::fileno(sink), 1);
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(0, 24, 24));
  const LibraryOutput ok = Quantize({"-colors", "8"}, rgba, 24, 24);
  const LibraryOutput bad = Quantize({"-colors", "0", "-bogus"}, rgba, 24, 24);
  const LibraryOutput badReport = Quantize({"-report", "x.txt"}, rgba, 24, 24);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(sink);
  EXPECT_EQ(ok.Code, 0);
  EXPECT_EQ(bad.Code, TINTFORM_E_OPTIONS);
  EXPECT_EQ(badReport.Code, TINTFORM_E_OPTIONS);
  EXPECT_TRUE(testsupport::ReadFileBytes(dir.File("stdout")).empty());
}

}  // namespace
