// The lines one image's work prints. A log either passes every line straight
// to standard output (a plain serial run: same bytes, same order as printing
// directly) or collects them, so that a worker thread's lines can be printed
// later in queue order, or handed to a caller that never prints.
//
// Code that prints while an image is worked on uses LogPrintf: it goes to the
// log made current on this thread by a LogScope, else straight to standard output.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// Lines printed at most once per run, by whichever image meets them first in queue order.
enum class OnceLine { EnlargingWarning, Count };

// Which once-per-run lines a run has printed already.
class RunOnceLines {
 public:
  // True for the first caller only.
  bool Claim(OnceLine Line) { return !Printed[Index(Line)].exchange(true); }
  bool WasPrinted(OnceLine Line) const { return Printed[Index(Line)].load(); }
  void Reset() {
    for (std::atomic<bool>& p : Printed) p.store(false);
  }

 private:
  static size_t Index(OnceLine Line) { return static_cast<size_t>(Line); }
  std::array<std::atomic<bool>, static_cast<size_t>(OnceLine::Count)> Printed{};
};

// The once-per-run lines of the program's own run (the command line).
RunOnceLines& ProgramRunLines();

enum class LogMode { PassThrough, Collect };

class MessageLog {
 public:
  explicit MessageLog(LogMode Mode = LogMode::PassThrough) : Mode(Mode) {}

  void Printf(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* Format, std::va_list Args);
  // Text printed once per run: passed through, it is printed unless the
  // program's run printed it already; collected, that is decided when the log is flushed.
  void PrintOncePerRun(OnceLine Line, const char* Text);

  bool Collecting() const { return Mode == LogMode::Collect; }
  // The collected text, once-per-run lines resolved against Run; the log is emptied.
  std::string TakeText(RunOnceLines& Run);
  // Prints the collected text on Out (standard output by default) and empties the log.
  void FlushTo(RunOnceLines& Run, std::FILE* Out = stdout);
  // Hands the collected text on to To, as if it had been printed there, and empties the log.
  void PassOn(MessageLog& To);
  // The collected text so far, once-per-run lines left out.
  const std::string& CollectedText() const { return Text; }

 private:
  struct OnceMark {
    size_t At;  // offset in Text where the line belongs
    OnceLine Line;
    std::string Text;
  };
  LogMode Mode;
  std::string Text;
  std::vector<OnceMark> Marks;
};

// The log this thread prints to now (a pass-through log when none was made current).
MessageLog& CurrentLog();

// Makes Log the current log of this thread until the scope ends.
class LogScope {
 public:
  explicit LogScope(MessageLog& Log);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  MessageLog* Previous;
};

// Collects what this thread prints while it lives, so that a step can tell
// what it said (a failure's reason), and then hands it on to the log that
// was current before: the lines are printed exactly as without it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::string& Text() const { return Log.CollectedText(); }

 private:
  MessageLog Log{LogMode::Collect};
  MessageLog& Previous;
  LogScope Scope;
};

// printf into the current log.
void LogPrintf(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Text with its control characters written as \xHH, so that a file name
// holding an escape sequence never reaches the terminal as one. KeepLineEnds
// leaves '\n' and '\r' as they are (the messages' own line ends); every line
// printed through a log is shown so. A name (or any argument) put into a
// message takes false, so that its line ends cannot start a forged line.
std::string EscapeControls(const std::string& Text, bool KeepLineEnds);
