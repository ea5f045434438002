// Holding standard output back in quiet runs.
#include "strategies/QuietOutput.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

struct QuietRun {
  bool On = false;
  std::thread::id Owner;
  std::FILE* Held = nullptr;  // the buffer file standard output points at
  int RealOut = -1;           // the real standard output
  int FailuresAtCut = 0;      // failures counted when the held lines began
  bool Progress = false;      // standard error is a terminal
  size_t ProgressWidth = 0;   // length of the last progress line drawn
  const Texture* Current = nullptr;  // the record whose lines are being held
  bool AtOnce = false;               // images are worked on at once: cut in their final turns
};

QuietRun Run;

// Workers count failures while the lines of a finished image are cut.
int FailuresSoFar() { return ProgramOutcome().FailuresSoFar(); }

void WriteAll(int Fd, const char* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t n = ::write(Fd, Data, Count);
    if (n <= 0) return;
    Data += n;
    Count -= static_cast<size_t>(n);
  }
}

// Passes the held lines on (when Show) and empties the buffer.
void Cut(bool Show) {
  std::fflush(stdout);
  const off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (Show && end > 0) {
    std::vector<char> text(static_cast<size_t>(end));
    const ssize_t got = ::pread(STDOUT_FILENO, text.data(), text.size(), 0);
    if (got > 0) WriteAll(Run.RealOut, text.data(), static_cast<size_t>(got));
  }
  if (::ftruncate(STDOUT_FILENO, 0) == 0) ::lseek(STDOUT_FILENO, 0, SEEK_SET);
  Run.FailuresAtCut = FailuresSoFar();
}

void DrawProgress(const std::string& Line) {
  std::string shown = "\r" + Line;
  // Blanks over the rest of a longer previous line.
  if (Line.size() < Run.ProgressWidth) shown += std::string(Run.ProgressWidth - Line.size(), ' ') + "\r" + Line;
  Run.ProgressWidth = Line.size();
  std::fputs(shown.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void StartQuietOutput() {
  std::fflush(stdout);
  Run.Held = std::tmpfile();
  Run.RealOut = ::dup(STDOUT_FILENO);
  if (!Run.Held || Run.RealOut < 0 || ::dup2(::fileno(Run.Held), STDOUT_FILENO) < 0) {
    // Nothing can be held back: the run prints as it would without -quiet.
    if (Run.Held) std::fclose(Run.Held);
    if (Run.RealOut >= 0) ::close(Run.RealOut);
    Run = QuietRun{};
    return;
  }
  Run.On = true;
  Run.Owner = std::this_thread::get_id();
  Run.FailuresAtCut = FailuresSoFar();
  Run.Progress = ::isatty(STDERR_FILENO) == 1;
  Run.ProgressWidth = 0;
}

bool QuietOutputOn() { return Run.On; }

void StopQuietOutput(bool ShowHeld) {
  if (!Run.On) return;
  Cut(ShowHeld || FailuresSoFar() > Run.FailuresAtCut);
  if (Run.Progress && Run.ProgressWidth > 0) {
    std::string Blank(static_cast<size_t>(Run.ProgressWidth) + 2, ' ');
    Blank.front() = Blank.back() = '\r';
    std::fputs(Blank.c_str(), stderr);
    std::fflush(stderr);
  }
  ::dup2(Run.RealOut, STDOUT_FILENO);
  ::close(Run.RealOut);
  std::fclose(Run.Held);
  Run = QuietRun{};
}

// Only a quiet run (the program's, on its own thread) changes the state:
// library batches on several threads at once only read it.
QuietImages::QuietImages() : Was(Run.AtOnce) {
  if (Run.On) Run.AtOnce = true;
}

QuietImages::~QuietImages() {
  if (Run.On) Run.AtOnce = Was;
}

void NoteImageDone(int Index, int Count, bool Failed) {
  if (!Run.On || !Run.AtOnce) return;
  Cut(Failed);
  if (Run.Progress) DrawProgress(" [" + std::to_string(Index + 1) + "/" + std::to_string(Count) + "] ");
}

void NoteImageStart(const Texture& Tex) {
  if (!Run.On || Run.AtOnce || std::this_thread::get_id() != Run.Owner) return;
  // An image announced and then read is one image.
  if (&Tex == Run.Current) return;
  Run.Current = &Tex;
  Cut(FailuresSoFar() > Run.FailuresAtCut);
  if (!Run.Progress) return;
  // The record's place in the queue; a record outside it (a palette source) shows no count.
  const auto at = reinterpret_cast<std::uintptr_t>(&Tex);
  const auto first = reinterpret_cast<std::uintptr_t>(TextureList.data());
  const int queued = ProgramBatch().MultiFile;
  if (TextureList.empty() || at < first || at >= first + sizeof(Texture) * static_cast<size_t>(queued)) return;
  const size_t k = (at - first) / sizeof(Texture);
  DrawProgress(" [" + std::to_string(k + 1) + "/" + std::to_string(queued) + "] " + EscapeControls(Tex.InFileName, false) + " ");
}
