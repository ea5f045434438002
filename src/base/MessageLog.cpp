// The per-image message log and the thread's current log.
#include "base/MessageLog.h"

#include <cstdarg>
#include <string>

namespace {

MessageLog& StandardOutputLog() {
  // Passes straight through and keeps no state, so all threads may share it.
  static MessageLog Log(LogMode::PassThrough);
  return Log;
}

thread_local MessageLog* Current = nullptr;

}  // namespace

RunOnceLines& ProgramRunLines() {
  static RunOnceLines Lines;
  return Lines;
}

namespace {

bool IsControl(unsigned char c, bool KeepLineEnds) {
  if (KeepLineEnds && (c == '\n' || c == '\r')) return false;
  return c < 0x20 || c == 0x7F;
}

// Formats onto the end of Out, its control characters escaped.
void AppendFormatted(std::string& Out, const char* Format, std::va_list Args) {
  // Measuring uses up an argument list, so it works on a copy and Args stays fresh for the second
  // pass.
  std::va_list Copy;
  va_copy(Copy, Args);
  const int Length = std::vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  if (Length <= 0) return;
  const size_t Start = Out.size();
  // The extra byte holds the terminating null that vsnprintf writes; the later resize drops it.
  Out.resize(Start + static_cast<size_t>(Length) + 1);
  std::vsnprintf(Out.data() + Start, static_cast<size_t>(Length) + 1, Format, Args);
  Out.resize(Start + static_cast<size_t>(Length));
  for (size_t i = Start; i < Out.size(); ++i)
    if (IsControl(static_cast<unsigned char>(Out[i]), true)) {
      // One control character is enough to have the whole new part escaped at once; text before
      // Start stays as it was.
      const std::string Shown = EscapeControls(Out.substr(Start), true);
      Out.resize(Start);
      Out += Shown;
      return;
    }
}

}  // namespace

std::string EscapeControls(const std::string& Text, bool KeepLineEnds) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Text.size());
  for (char ch : Text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsControl(c, KeepLineEnds)) {
      Out += ch;
      continue;
    }
    Out += "\\x";
    // Two hex digits, high half first: byte 0x1B gives 1 and 11, written as \x1b.
    Out += Hex[c >> 4];
    Out += Hex[c & 15];
  }
  return Out;
}

void MessageLog::VPrintf(const char* Format, std::va_list Args) {
  if (Mode == LogMode::PassThrough) {
    std::string Line;
    AppendFormatted(Line, Format, Args);
    // A null byte from an argument is already escaped here, so fputs does not stop early.
    std::fputs(Line.c_str(), stdout);
    return;
  }
  AppendFormatted(Text, Format, Args);
}

void MessageLog::Printf(const char* Format, ...) {
  std::va_list Args;
  va_start(Args, Format);
  VPrintf(Format, Args);
  va_end(Args);
}

void MessageLog::PrintOncePerRun(OnceLine Line, const char* Text_) {
  if (Mode == LogMode::PassThrough) {
    if (ProgramRunLines().Claim(Line)) std::fputs(Text_, stdout);
    return;
  }
  // Text only grows between flushes, so marks are stored in ascending offset order, which TakeText
  // relies on.
  Marks.push_back(OnceMark{Text.size(), Line, Text_});
}

// Copies the text up to each mark, then the marked line if Run had not claimed it yet. With Text
// "ab" and a mark at 1, the result is "a", the line if claimed, then "b".
std::string MessageLog::TakeText(RunOnceLines& Run) {
  std::string Out;
  size_t From = 0;
  for (const OnceMark& m : Marks) {
    Out.append(Text, From, m.At - From);
    From = m.At;
    if (Run.Claim(m.Line)) Out += m.Text;
  }
  Out.append(Text, From, std::string::npos);
  Text.clear();
  Marks.clear();
  return Out;
}

void MessageLog::FlushTo(RunOnceLines& Run, std::FILE* Out) {
  const std::string All = TakeText(Run);
  if (!All.empty()) std::fwrite(All.data(), 1, All.size(), Out);
}

void MessageLog::PassOn(MessageLog& To) {
  if (To.Mode == LogMode::PassThrough) {
    FlushTo(ProgramRunLines());
    return;
  }
  // Offsets are shifted by To's length before the text is appended: with 10 characters in To, a
  // mark at 3 moves to 13.
  for (OnceMark& m : Marks) To.Marks.push_back(OnceMark{To.Text.size() + m.At, m.Line, std::move(m.Text)});
  To.Text += Text;
  Text.clear();
  Marks.clear();
}

MessageLog& CurrentLog() { return Current != nullptr ? *Current : StandardOutputLog(); }

LogScope::LogScope(MessageLog& Log) : Previous(Current) { Current = &Log; }

LogScope::~LogScope() { Current = Previous; }

// Previous is declared before Scope, so it is bound to the outer log before Scope makes Log
// current.
LogCapture::LogCapture() : Previous(CurrentLog()), Scope(Log) {}

LogCapture::~LogCapture() {
  // An exception leaving a destructor would end the program.
  try {
    Log.PassOn(Previous);
  } catch (...) {
    // No memory to hand the lines on: they are lost, the run goes on.
  }
}

void LogPrintf(const char* Format, ...) {
  std::va_list Args;
  va_start(Args, Format);
  CurrentLog().VPrintf(Format, Args);
  va_end(Args);
}
