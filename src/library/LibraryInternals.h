// What the C interface's files share: the objects behind its handles, the
// settings a call runs with, and the caller's pixels taken into a record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "TextureClass/TextureClass.h"

namespace library {

constexpr int MaxSide = 1 << 16;  // the readers' largest side

// Whether every run setting of a equals b's.
bool SameSettings(const RunSettings& a, const RunSettings& b);

// The stages read the run settings as process-wide values, so a call installs
// its options' settings first and holds them installed while it works. Calls
// whose settings are equal share the installed settings and run at the same
// time; a call with other settings waits until the calls before it are done
// and then installs its own.
class InstalledSettings {
 public:
  explicit InstalledSettings(const RunSettings& Wanted);
  InstalledSettings(const InstalledSettings&) = delete;
  InstalledSettings& operator=(const InstalledSettings&) = delete;
  ~InstalledSettings();

 private:
  bool Held = false;
};

// Runs Change on the program's settings, starting from From, with every other
// call kept out, and returns what it left; the installed settings are put back.
template <class F>
RunSettings WithSettingsExclusively(const RunSettings& From, F Change);
void LockSettingsExclusively();
void UnlockSettingsExclusively();

template <class F>
RunSettings WithSettingsExclusively(const RunSettings& From, F Change) {
  LockSettingsExclusively();
  const RunSettings Saved = ProgramSettings();
  RunSettings Made;
  try {
    ProgramSettings() = From;
    Change();
    Made = ProgramSettings();
  } catch (...) {
    ProgramSettings() = Saved;
    UnlockSettingsExclusively();
    throw;
  }
  ProgramSettings() = Saved;
  UnlockSettingsExclusively();
  return Made;
}

// The caller's rows: Stride bytes apart, Format one of TINTFORM_RGBA...
struct Rows {
  const unsigned char* Pixels = nullptr;
  int Width = 0;
  int Height = 0;
  size_t Stride = 0;
  int Format = 0;
};

// 0 when the rows can be taken with the settings' pixel limit, else the error code.
int CheckRows(const Rows& In, const RunSettings& Settings);
// The record of an image read from Rows, as the readers leave a 32-bit image.
void TakeRows(const Rows& In, const RunSettings& Settings, Texture& Tex);

}  // namespace library

struct tintform_options {
  // What the switches and setters asked for, before the settings that follow
  // from them together; Settings is what the calls run with.
  RunSettings Requested;
  RunSettings Settings;
  std::string Error;  // the last refused parse or setter, "" after a good one
};

struct tintform_result {
  std::vector<PalEntry> Palette;  // the entries made
  // Level 0 (the output) and, with -mips, each mip level below it.
  struct Level {
    std::vector<unsigned char> Indices;
    int Width = 0;
    int Height = 0;
  };
  std::vector<Level> Levels;
  int EntriesUsed = 0;
  double Psnr = 0.0;
  double Error = 0.0;
  std::string Log;
};

namespace library {

// The result of an image remapped (Tex.Bit8Map at OutWidth x OutHeight, its
// level 0 still in TempMap): the palette, figures and, with -mips, every mip
// level remapped to the same palette. Null (and Code set) when it failed.
tintform_result* MakeResult(Texture& Tex, std::string Log, int& Code);

}  // namespace library
