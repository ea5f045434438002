// The per-image message log: collected text is the text printed directly,
// once-per-run lines go to the first log flushed, and each thread prints to
// the log it made current.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageLog.h"

namespace {

// Prints the same lines, with formats of every kind the program uses, to Log.
void PrintSample(MessageLog& Log) {
  Log.Printf("Component sampling depths: %d, %d, %d, %d\n", 8, 7, 6, 5);
  Log.Printf("\rPass1: %5d ", 33);
  Log.Printf("MipLevel, ScaleY, IntScaleV: %d %e %d \n", 6, 1.0, 1);
  // An empty result has to come out the same in both modes, adding nothing to the collected text.
  Log.Printf("%s", "");
  Log.Printf(" Color Float entry:[%i]  %f %f %f %f \n", 3, 0.5, 255.0, -1.25, 1e-7);
  Log.Printf("Processing file:  %s\n", std::string(5000, 'x').c_str());
  Log.Printf("Quantizing...Colors: %i -> %i ", 70000, 255);
}

TEST(MessageLog, CollectedTextIsTheTextPrintedStraightThrough) {
  MessageLog direct(LogMode::PassThrough);
  // Stdout is buffered, so text left from earlier is pushed out before the capture begins and
  // cannot count as this test's output.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  PrintSample(direct);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();

  MessageLog collected(LogMode::Collect);
  PrintSample(collected);
  RunOnceLines run;
  EXPECT_EQ(collected.TakeText(run), printed);
  EXPECT_EQ(collected.TakeText(run), "");  // taking empties the log
  // Two texts cut off at the same place would still compare equal; the run of 5000 x's alone makes
  // this fail if the long line was shortened.
  EXPECT_GT(printed.size(), 5000u);
}

TEST(MessageLog, AOncePerRunLineGoesToTheFirstLogFlushedAtItsPlace) {
  const char* Warning = " Warning: once \n";
  struct Case {
    bool FirstFlushedIsA;
    std::string WantA, WantB;
  };
  // Both logs ask for the warning, but only the one flushed first shows it, between its own two
  // lines. The other log's text closes up as if it had never asked.
  const std::vector<Case> Cases{
      {true, "a1\n Warning: once \na2\n", "b1\nb2\n"},
      {false, "a1\na2\n", "b1\n Warning: once \nb2\n"},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.FirstFlushedIsA);
    MessageLog a(LogMode::Collect), b(LogMode::Collect);
    a.Printf("a1\n");
    a.PrintOncePerRun(OnceLine::EnlargingWarning, Warning);
    a.Printf("a2\n");
    b.Printf("b1\n");
    b.PrintOncePerRun(OnceLine::EnlargingWarning, Warning);
    // Asking twice within one log still gives one line: with b flushed first its text is "b1", the
    // warning once, then "b2".
    b.PrintOncePerRun(OnceLine::EnlargingWarning, Warning);
    b.Printf("b2\n");
    RunOnceLines run;
    std::string textA, textB;
    // The order of flushing decides, not the order of printing: a asks first in both cases, yet
    // loses the warning when b is flushed first.
    if (c.FirstFlushedIsA) {
      textA = a.TakeText(run);
      textB = b.TakeText(run);
    } else {
      textB = b.TakeText(run);
      textA = a.TakeText(run);
    }
    EXPECT_EQ(textA, c.WantA);
    EXPECT_EQ(textB, c.WantB);
    EXPECT_TRUE(run.WasPrinted(OnceLine::EnlargingWarning));
  }
}

TEST(MessageLog, PassedThroughAOncePerRunLineIsPrintedOncePerProgramRun) {
  // Direct printing consults a record shared by the whole process, so a warning printed earlier in
  // it would suppress the first "W" here.
  ProgramRunLines().Reset();
  MessageLog direct(LogMode::PassThrough);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  direct.PrintOncePerRun(OnceLine::EnlargingWarning, "W\n");
  direct.Printf("x\n");
  direct.PrintOncePerRun(OnceLine::EnlargingWarning, "W\n");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "W\nx\n");
  ProgramRunLines().Reset();
}

TEST(MessageLog, LogPrintfGoesToTheInnermostScopeOfItsOwnThread) {
  MessageLog outer(LogMode::Collect), inner(LogMode::Collect);
  {
    const LogScope a(outer);
    LogPrintf("1 ");
    {
      const LogScope b(inner);
      LogPrintf("2 ");
    }
    LogPrintf("3 ");
  }
  RunOnceLines run;
  EXPECT_EQ(outer.TakeText(run), "1 3 ");
  EXPECT_EQ(inner.TakeText(run), "2 ");

  // Two threads each collect only their own lines, however they interleave.
  std::vector<MessageLog> logs(2, MessageLog(LogMode::Collect));
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&logs, t] {
      // The scope has to be opened inside the thread, since it sets the current log for that
      // thread alone.
      const LogScope scope(logs[static_cast<size_t>(t)]);
      for (int i = 0; i < 2000; ++i) LogPrintf("%d:%d\n", t, i);
    });
  // Both threads must have finished before their logs are read.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    std::string want;
    // For thread 1 this builds "1:0" to "1:1999", one per line, so a lost, foreign or misplaced
    // line breaks the match.
    for (int i = 0; i < 2000; ++i) want += std::to_string(t) + ":" + std::to_string(i) + "\n";
    EXPECT_EQ(logs[static_cast<size_t>(t)].TakeText(run), want) << t;
  }
}

}  // namespace
