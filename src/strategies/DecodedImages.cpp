/*
 * Gives each pass of a batch run its decoded image, either freshly read or still in memory from an
 * earlier pass, within a byte budget shared through the atomic counter Used. Read comes first in a
 * pass. Keep then charges the image to the budget or releases it, and Release ends its use and
 * gives the charge back. With a budget of 0, Read and Keep fall through to plain reading and
 * releasing, except for records already marked KeptDecoded.
 */
#include "strategies/DecodedImages.h"

#include <algorithm>
#include <string>

#include "base/Platform.h"
#include "strategies/QuietOutput.h"
#include "base/Settings.h"
#include "report/Recorder.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"

namespace {

constexpr uint64_t BudgetShare = 4;  // of the machine's memory and of the address space

template <class T>
uint64_t BytesOf(const std::vector<T>& v) {
  // Capacity, not size: a vector holds on to its whole allocation.
  return static_cast<uint64_t>(v.capacity()) * sizeof(T);
}

}  // namespace

uint64_t DecodedBytes(const Texture& Tex) {
  uint64_t Bytes = BytesOf(Tex.Bit24Map) + BytesOf(Tex.Bit32Map) + BytesOf(Tex.Input8BitField) +
                   BytesOf(Tex.InMask) + BytesOf(Tex.TempMap) + BytesOf(Tex.TempMask);
  for (const Texture::KeptLevel& k : Tex.KeptLevels) Bytes += BytesOf(k.Map) + BytesOf(k.Mask);
  return Bytes + Tex.SampledColours.Bytes() + Tex.KeptReaderLines.capacity();
}

namespace {

uint64_t BudgetFor(const RunSettings& Run, uint64_t OtherNeeds) {
  if (Run.DebugInfo) return 0;
  // A set value replaces the default and both limits, and OtherNeeds is not taken off it: 512
  // gives 536870912 bytes, 0 keeps nothing.
  if (Run.KeepMemoryMiB >= 0) return static_cast<uint64_t>(Run.KeepMemoryMiB) << 20;
  uint64_t Budget = DefaultKeptImageBytes;
  if (const uint64_t Memory = PhysicalMemoryBytes(); Memory > 0) Budget = std::min(Budget, Memory / BudgetShare);
  if (const uint64_t Space = AddressSpaceLimitBytes(); Space > 0) Budget = std::min(Budget, Space / BudgetShare);
  return Budget > OtherNeeds ? Budget - OtherNeeds : 0;
}

}  // namespace

DecodedImages::DecodedImages(const RunSettings& Run, report::Recorder* Report, uint64_t OtherNeeds)
    : Report(Report), BudgetBytes(BudgetFor(Run, OtherNeeds)) {}

DecodedImages DecodedImages::HeldByCaller() { return DecodedImages(CallerHolds{}); }

bool DecodedImages::Read(Texture& Tex, const char* FailedLine, bool CountFailure, Levels L) {
  if (Tex.KeptDecoded) {
    NoteImageStart(Tex);
    if (Report) Report->Begin(Tex);
    LogPrintf("%s", Tex.KeptReaderLines.c_str());
    // Sampling straight into a table leaves its mark on the levels (fully
    // transparent pixels made black); a remap must see them as a new read scales them.
    if (L == Levels::Rescale) Tex.ReleaseScaled();
    return true;
  }
  if (BudgetBytes == 0) return ReadImage(Tex, Report, FailedLine, CountFailure);
  // The reader's lines are kept for the reads to come.
  MessageLog Lines(LogMode::Collect);
  bool Read;
  {
    const LogScope Scope(Lines);
    Read = ReadImage(Tex, Report, FailedLine, CountFailure);
  }
  std::string Text = Lines.TakeText(ProgramRunLines());
  LogPrintf("%s", Text.c_str());
  if (Read) Tex.KeptReaderLines = std::move(Text);
  return Read;
}

void DecodedImages::Keep(Texture& Tex) {
  if (CallerHeld && Tex.KeptDecoded) return;
  if (BudgetBytes == 0) {
    ReleaseImage(Tex, Report);
    return;
  }
  const uint64_t Bytes = DecodedBytes(Tex);
  const uint64_t Before = Tex.KeptDecoded ? Tex.KeptBytes : 0;
  // The new size is added before the old one is taken off, so concurrent calls see each other's
  // claims. With a budget of 100, Used at 70 including Before 30, and Bytes 50, Now is 120; 120 -
  // 30 = 90 fits, and Used settles at 90.
  const uint64_t Now = Used.fetch_add(Bytes, std::memory_order_relaxed) + Bytes;
  if (Now - Before > BudgetBytes) {
    Used.fetch_sub(Bytes + Before, std::memory_order_relaxed);
    ReleaseImage(Tex, Report);
    return;
  }
  Used.fetch_sub(Before, std::memory_order_relaxed);
  Tex.KeptDecoded = true;
  Tex.KeptBytes = Bytes;
  if (Report) Report->Pause(Tex);
}

void DecodedImages::Release(Texture& Tex) {
  if (CallerHeld && Tex.KeptDecoded) return;
  // Gives back the amount charged by Keep, not a new count, as the image's buffers may have
  // changed since.
  if (Tex.KeptDecoded) Used.fetch_sub(Tex.KeptBytes, std::memory_order_relaxed);
  ReleaseImage(Tex, Report);
}
