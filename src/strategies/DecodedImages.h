// Images a batch run keeps decoded between its passes. The common and shared
// runs read every image once per sampling pass and once more to remap it;
// while the memory budget lasts an image is decoded once, and each later read
// only prints again what its reader printed, so the run's lines and results
// are those of reading it every time.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Settings.h"
#include "TextureClass/TextureClass.h"

namespace report {
class Recorder;
}

constexpr uint64_t DefaultKeptImageBytes = uint64_t{1} << 30;
constexpr int MaxKeepMemoryMiB = 1 << 24;  // "-keepmemory" in MiB: up to 16 TiB

// The memory a decoded image holds: its maps, levels, colours and reader lines.
uint64_t DecodedBytes(const Texture& Tex);

class DecodedImages {
 public:
  // The budget: "-keepmemory" MiB, or by default 1 GiB, a quarter of the
  // machine's memory or a quarter of the address-space limit, whichever is
  // least, less OtherNeeds, what the run holds besides its images. None with
  // -debug, whose lines tell each read and scaling as it happens. Report: the
  // run's report, told of each read and release (null: none).
  explicit DecodedImages(const RunSettings& Run, report::Recorder* Report, uint64_t OtherNeeds = 0);

  // Records a library caller holds decoded (KeptDecoded, no reader lines):
  // every read takes them as they are, and nothing is ever released. A record
  // read from the caller's own rows (ReadFromCaller) is read at each pass and
  // released after it, as without a budget.
  static DecodedImages HeldByCaller();

  // What a read of the kept image does with its scaled levels: a sampling
  // pass uses them as they are; a remap scales afresh, as after a new read.
  enum class Levels { Keep, Rescale };
  // ReadImage, or the kept image taken as read.
  bool Read(Texture& Tex, const char* FailedLine, bool CountFailure, Levels L = Levels::Keep);
  // After a pass: the image stays decoded while the budget lasts, else it is released.
  void Keep(Texture& Tex);
  // The image's last step in the run.
  void Release(Texture& Tex);

  uint64_t Budget() const { return BudgetBytes; }

 private:
  struct CallerHolds {};
  explicit DecodedImages(CallerHolds) : BudgetBytes(0), CallerHeld(true) {}

  report::Recorder* Report = nullptr;
  uint64_t BudgetBytes;
  bool CallerHeld = false;
  std::atomic<uint64_t> Used{0};
};
